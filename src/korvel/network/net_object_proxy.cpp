/*
 * Carries state machines over the network in two ways. FsmNetView copies the variables marked
 * networkSync to and from a stream: setObserved builds a table of them, and write and read walk
 * that table in the same order. No names travel, so both ends must have built the same table.
 * FsmNetGameObjectProxy carries events: its NetRpc methods pass through send as remote calls, and
 * onRpc turns arriving ones into local events or into boolean flags on the machine in fsmProxy,
 * which startUp looks up when the object is first enabled.
 */
#include "korvel/network/net_object_proxy.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "korvel/network/net_proxy.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/network/registration.hpp"

namespace korvel::network {

using engine::Value;
using engine::VarType;
using fsm::Fsm;
using net::RpcResult;

// ---- FsmNetView ----

namespace {
// One row per kind of variable. `pointer` names the member of a definition that holds a variable
// of this kind, so a single loop can fill any of them.
struct KindEntry {
  VarType varType;
  FsmNetVarTypes netType;
  const char* label;
  fsm::Variable* FsmNetVariableDefinition::*pointer;
};
// The wire order: every bool first, then every int, and so on.
constexpr KindEntry kKinds[] = {
    {VarType::Bool, FsmNetVarTypes::Bool, "FsmBool", &FsmNetVariableDefinition::FsmBoolPointer},
    {VarType::Int, FsmNetVarTypes::Int, "fsmInt", &FsmNetVariableDefinition::FsmIntPointer},
    {VarType::Float, FsmNetVarTypes::Float, "FsmFloat", &FsmNetVariableDefinition::FsmFloatPointer},
    {VarType::String, FsmNetVarTypes::String, "FsmString", &FsmNetVariableDefinition::FsmStringPointer},
    {VarType::Vector2, FsmNetVarTypes::Vector2, "fsmVector2", &FsmNetVariableDefinition::FsmVector2Pointer},
    {VarType::Vector3, FsmNetVarTypes::Vector3, "fsmVector3", &FsmNetVariableDefinition::FsmVector3Pointer},
    {VarType::Quaternion, FsmNetVarTypes::Quaternion, "fsmQuaternion",
     &FsmNetVariableDefinition::FsmQuaternionPointer},
    {VarType::Rect, FsmNetVarTypes::Rect, "fsmRect", &FsmNetVariableDefinition::FsmRectPointer},
    {VarType::Color, FsmNetVarTypes::Color, "fsmColor", &FsmNetVariableDefinition::FsmColorPointer},
};
}  // namespace

// The lock ends with the call, so the raw pointer is for immediate use and not for keeping. Null
// once the machine is destroyed or no longer alive.
Fsm* FsmNetView::observed() const {
  auto f = _observed.lock();
  return f && f->alive() ? f.get() : nullptr;
}

// Observing a machine appends its variables to the table. Entries of machines observed earlier
// stay where they are, because an entry's index is its place in the stream. Null only clears the
// reference.
void FsmNetView::setObserved(Fsm* f) {
  _observed = f ? std::static_pointer_cast<Fsm>(f->shared_from_this()) : std::weak_ptr<Fsm>{};
  SetUpFsmVariableToSynch();
}

void FsmNetView::SetUpFsmVariableToSynch() {
  Fsm* f = observed();
  if (!f) return;
  // Kinds are the outer loop, so the order of declaration counts only within a kind: float a, bool
  // b, float c become b, a, c.
  for (const auto& k : kKinds)
    for (auto& v : f->variables()) {
      if (v->type != k.varType || !v->networkSync) continue;
      world().log.info(std::string("network synched ") + k.label + ": '" + v->name + "' in fsm:'" + f->name +
                       "' in gameObject:'" + f->gameObject().name + "'");
      FsmNetVariableDefinition d;
      d.name = v->name;
      d.type = k.netType;
      // Borrowed from the machine, not owned: it may be followed only while the machine is held,
      // which eachRun sees to.
      d.*k.pointer = v.get();
      variableLOT.push_back(std::move(d));
    }
  // The end is exclusive and counts from the start of the table: machines with 3 and then 2
  // synched variables give runs ending at 3 and 5. The run's weak reference later tells whether
  // its pointers may still be used.
  runs_.push_back({_observed, variableLOT.size()});
}

// Calls f(from, to, live) for each stretch of the table that belongs to one machine, skipping
// empty ones. When `live` is false the entries' pointers must not be followed. With runs ending at
// 3 and 5 and a table of 6, f gets 0 to 3, 3 to 5, and then 5 to 6 as not live, since no run owns
// that last entry.
template <class F>
void FsmNetView::eachRun(F&& f) const {
  std::size_t i = 0;
  for (const auto& run : runs_) {
    const auto owner = run.fsm.lock();  // held for the run: its variables stay valid meanwhile
    // Keeps the run inside the table should the table be shorter than when the run was recorded.
    const std::size_t end = std::min(run.end, variableLOT.size());
    if (i < end) f(i, end, owner && owner->alive());
    i = std::max(i, end);
  }
  if (i < variableLOT.size()) f(i, variableLOT.size(), false);
}

// Calls f(entry, live) in table order until f returns false. eachRun cannot be broken off, so `go`
// outlives the single run and makes the loops of later runs end at once. An entry without a
// pointer counts as not live even when its machine is.
template <class F>
void FsmNetView::eachEntry(F&& f) const {
  bool go = true;
  eachRun([&](std::size_t from, std::size_t to, bool live) {
    for (std::size_t i = from; go && i < to; ++i) go = f(variableLOT[i], live && variableLOT[i].pointer());
  });
}

namespace {
template <class T>
const T& held(const fsm::Variable& v) {
  // Stands in when the variable holds another kind of value. Sizing and encoding both read through
  // here, so they agree on the same fallback, and a string is reached by reference without a copy.
  static const T empty{};
  auto* x = v.valueIf<T>();
  return x ? *x : empty;
}

// The table is written straight into the message: its size is known before a byte is written,
// so the bytes grow once per run of entries instead of once per value.
std::uint8_t* put32(std::uint8_t* p, std::uint32_t v) {
  // Lowest byte first whatever the machine's own byte order: 258 is written as 2, 1, 0, 0.
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
  return p + 4;
}
std::uint8_t* putFloats(std::uint8_t* p, net::Tag tag, std::initializer_list<float> fs) {
  *p++ = static_cast<std::uint8_t>(tag);
  for (float f : fs) {
    // Copies the float's bits unchanged into an integer, so put32 can fix their byte order.
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    p = put32(p, u);
  }
  return p;
}

// Bytes of one entry as the stream carries it: a tag and the value (colours as 16 raw bytes).
std::size_t encodedSize(const FsmNetVariableDefinition& d, const fsm::Variable* v) {
  if (!v) return 1;
  // Must agree with encode case by case, because write makes exactly this much room. A Vector3 is
  // 1 tag byte and 3 times 4, so 13; the string "abc" is 1 tag byte, 4 for the length and 3 of
  // text, so 8; a colour is 1, 4 for the length and 16, so 21.
  switch (d.type) {
    case FsmNetVarTypes::Bool: return 2;
    case FsmNetVarTypes::Int:
    case FsmNetVarTypes::Float: return 5;
    case FsmNetVarTypes::String: return 5 + held<std::string>(*v).size();
    case FsmNetVarTypes::Vector2: return 9;
    case FsmNetVarTypes::Vector3: return 13;
    case FsmNetVarTypes::Quaternion:
    case FsmNetVarTypes::Rect: return 17;
    case FsmNetVarTypes::Color: return 21;
  }
  return 1;
}

// Writes one entry at p and returns the place just after it. There is no bounds check: the caller
// must have made room by encodedSize for the same entry and the same `v`.
std::uint8_t* encode(const FsmNetVariableDefinition& d, const fsm::Variable* v, std::uint8_t* p) {
  if (!v) {
    *p++ = static_cast<std::uint8_t>(net::Tag::Null);  // nothing to say for it: the receivers keep what they have
    return p;
  }
  switch (d.type) {
    case FsmNetVarTypes::Bool:
      *p++ = static_cast<std::uint8_t>(net::Tag::Bool);
      *p++ = held<bool>(*v) ? 1 : 0;
      return p;
    case FsmNetVarTypes::Int:
      *p++ = static_cast<std::uint8_t>(net::Tag::Int);
      return put32(p, static_cast<std::uint32_t>(held<int>(*v)));
    case FsmNetVarTypes::Float: return putFloats(p, net::Tag::Float, {held<float>(*v)});
    case FsmNetVarTypes::String: {
      const auto& text = held<std::string>(*v);
      *p++ = static_cast<std::uint8_t>(net::Tag::String);
      p = put32(p, static_cast<std::uint32_t>(text.size()));
      if (!text.empty()) std::memcpy(p, text.data(), text.size());
      return p + text.size();
    }
    case FsmNetVarTypes::Vector2: {
      const auto& x = held<engine::Vector2>(*v);
      return putFloats(p, net::Tag::Vector2, {x.x, x.y});
    }
    case FsmNetVarTypes::Vector3: {
      const auto& x = held<engine::Vector3>(*v);
      return putFloats(p, net::Tag::Vector3, {x.x, x.y, x.z});
    }
    case FsmNetVarTypes::Quaternion: {
      const auto& x = held<engine::Quaternion>(*v);
      return putFloats(p, net::Tag::Quaternion, {x.x, x.y, x.z, x.w});
    }
    case FsmNetVarTypes::Rect: {
      const auto& x = held<engine::Rect>(*v);
      return putFloats(p, net::Tag::Rect, {x.x, x.y, x.width, x.height});
    }
    case FsmNetVarTypes::Color:
      *p++ = static_cast<std::uint8_t>(net::Tag::Bytes);
      // A colour travels as a byte array, so its length goes ahead of the 16 bytes; read checks
      // that length before decoding.
      p = put32(p, 16);
      net::encodeColor16(held<engine::Color>(*v), p);
      return p + 16;
  }
  return p;
}
}  // namespace

// Goes over each run twice, first to add up the sizes and then to encode. Both passes happen
// inside one eachRun call, which holds the machine throughout. Entries of a machine that is gone
// are written as Null, one byte each, so the entries after them keep their places.
void FsmNetView::write(net::Writer& w) const {
  auto& out = w.bytes();
  eachRun([&](std::size_t from, std::size_t to, bool live) {
    std::size_t size = 0;
    for (std::size_t i = from; i < to; ++i)
      size += encodedSize(variableLOT[i], live ? variableLOT[i].pointer() : nullptr);
    // Earlier contents of the message are kept and the run is added behind them.
    const std::size_t at = out.size();
    out.resize(at + size);
    // Taken after the resize, which may move the buffer.
    std::uint8_t* p = out.data() + at;
    for (std::size_t i = from; i < to; ++i) p = encode(variableLOT[i], live ? variableLOT[i].pointer() : nullptr, p);
  });
}

void FsmNetView::read(net::Reader& r) const {
  // Entry i of the stream belongs to entry i of the table; a value of another kind ends the
  // read there and the remaining variables keep their values. An entry of a machine that is
  // gone is read all the same and dropped.
  eachEntry([&](const FsmNetVariableDefinition& d, bool live) {
    // The Null is still consumed, so that the next entry of the table meets the next value of the
    // stream.
    if (r.peekTag() == net::Tag::Null) {  // the sender had nothing for this entry
      Value nothing;
      return r.readValue(nothing);
    }
    // For an entry that is not live the value is parsed with no target, which moves the reader on
    // without touching a dangling pointer.
    fsm::Variable* target = live ? d.pointer() : nullptr;
    // Each value is stored as soon as it is read. If a later entry fails, the ones before it keep
    // their new values.
    auto store = [&](auto x) {
      if (target) target->setExact(std::move(x));
    };
    switch (d.type) {
      case FsmNetVarTypes::Bool: {
        bool x;
        if (!r.readBool(x)) return false;
        store(x);
        break;
      }
      case FsmNetVarTypes::Int: {
        std::int32_t x;
        if (!r.readInt(x)) return false;
        store(static_cast<int>(x));
        break;
      }
      case FsmNetVarTypes::Float: {
        float x;
        if (!r.readFloat(x)) return false;
        store(x);
        break;
      }
      case FsmNetVarTypes::String: {
        std::string_view x;
        if (!r.readString(x)) return false;
        // Unchanged text is the common case: no copy then.
        if (target && held<std::string>(*target) != x) store(std::string(x));
        break;
      }
      case FsmNetVarTypes::Vector2: {
        engine::Vector2 x;
        if (!r.readVector2(x)) return false;
        store(x);
        break;
      }
      case FsmNetVarTypes::Vector3: {
        engine::Vector3 x;
        if (!r.readVector3(x)) return false;
        store(x);
        break;
      }
      case FsmNetVarTypes::Quaternion: {
        engine::Quaternion x;
        if (!r.readQuaternion(x)) return false;
        store(x);
        break;
      }
      case FsmNetVarTypes::Rect: {
        engine::Rect x;
        if (!r.readRect(x)) return false;
        store(x);
        break;
      }
      case FsmNetVarTypes::Color: {
        net::ByteView bytes;
        if (!r.readBytes(bytes)) return false;
        // decodeColor16 gets a bare pointer and no length, so anything but 16 bytes has to be
        // turned away first. The reader is marked as failed and the walk over the table ends.
        if (bytes.size() != 16) {
          r.fail();
          return false;
        }
        store(net::decodeColor16(bytes.data()));
        break;
      }
    }
    return true;
  });
}

// The stream's direction decides: the sending side writes the table, the receiving side reads into
// it.
void FsmNetView::onSerializeNetworkView(net::Stream& stream, const net::MessageInfo&) {
  if (stream.isWriting()) write(stream.writer());
  else read(stream.reader());
}

void FsmNetView::describe(engine::ComponentBuilder<FsmNetView>& b) {
  b.property("_observed", [](const FsmNetView& v) {
    auto* f = v.observed();
    return f ? engine::ObjectRef(f->shared_from_this()) : engine::ObjectRef();
  });
  // The table as its variables' names, in wire order.
  b.property("variableLOT", [](const FsmNetView& v) {
    engine::ArrayValue names{VarType::String, {}};
    for (auto& d : v.variableLOT) names.items.emplace_back(d.name);
    return names;
  });
  b.property(
      "observed",
      [](const FsmNetView& v) {
        auto* f = v.observed();
        return f ? engine::ObjectRef(f->shared_from_this()) : engine::ObjectRef();
      },
      [](FsmNetView& v, engine::ObjectRef o) {
        auto f = std::dynamic_pointer_cast<Fsm>(o);
        // Null passes this test and clears the observed machine. An object of another class gives
        // a warning and leaves the current machine in place.
        if (o && !f) {
          v.world().log.warning("FsmNetView on '" + v.gameObject().name + "': observed takes a state machine, not " +
                                o->className());
          return;
        }
        v.setObserved(f.get());
      });
}

// ---- FsmNetGameObjectProxy ----

const std::vector<Value>& FsmNetGameObjectProxy::lastrpc_d_data(engine::World& world) {
  // Kept in the World's state and not in the component, so the proxies of one World share it and
  // each "rpc_d" replaces the last one's values.
  return world.state<ObjectProxyShared>().lastrpc_d_data;
}

void FsmNetGameObjectProxy::whenEnabled() {
  // Once per object: a pooled object comes back enabled, not created.
  if (started_) return;
  started_ = true;
  startUp();
}

// Picks the machine for fsmProxy and takes over the scene proxy's settings. A machine named in the
// document is tried first, on the object at proxyPath_ or on this object when the path is empty,
// and the first with that name wins. If that leaves nothing, the first machine on the
// kNetProxyObject object is used. When that object is missing, an error is logged and a machine
// found by name stays set.
void FsmNetGameObjectProxy::startUp() {
  if (!proxyName_.empty()) {
    auto* holder = proxyPath_.empty() ? &gameObject() : world().find(proxyPath_);
    if (holder)
      for (auto* f : holder->getComponents<Fsm>())
        if (f->name == proxyName_) {
          fsmProxy = std::static_pointer_cast<Fsm>(f->shared_from_this());
          break;
        }
  }
  auto* proxyObject = world().find(kNetProxyObject);
  if (!proxyObject) {
    world().log.error(
        "Working with realtime network require that you add a 'Fsm Net Proxy' component to the gameObject. You can "
        "do so from the menu 'Fsm Net/components/Add net proxy to scene'");
    return;
  }
  auto* proxy = proxyObject->getComponent<FsmNetProxy>();
  // The scene proxy's logging switches replace whatever this component had.
  if (proxy) {
    debug = proxy->debug;
    LogMessageInfo = proxy->LogMessageInfo;
  }
  if (fsmProxy.expired())
    if (auto* f = proxyObject->getComponent<Fsm>()) fsmProxy = std::static_pointer_cast<Fsm>(f->shared_from_this());
  // Done last, and only when there is both a machine to work with and a scene proxy.
  if (!fsmProxy.expired() && proxy) proxy->SanitizeGameObject(&gameObject());
}

void FsmNetGameObjectProxy::onNetInstantiate(const net::MessageInfo& info) {
  if (debug) {
    if (info.isEmpty()) world().log.info("Fsm Net proxy:OnNetInstantiate with no NetMessageInfo");
    else if (info.sender) world().log.info("Fsm Net proxy:OnNetInstantiate " + info.sender->nickName);
    else world().log.info("Fsm Net proxy:OnNetInstantiate with no sender info");
  }
  // Without a machine the NET INSTANTIATE event is not sent at all.
  if (fsmProxy.expired()) {
    world().log.warning("FsmProxy is null");
    return;
  }
  // Delayed, so the event goes out after this call has returned and not in the middle of the
  // creation.
  world().invoke(0.1, [this] { sendNetInstantiationFsmEvent(); }, shared_from_this());
}

void FsmNetGameObjectProxy::sendNetInstantiationFsmEvent() {
  if (debug) world().log.info("sending NET INSTANTIATE event to " + gameObject().name);
  // This fixed name is interned, so it gets an id even if no machine has used it yet;
  // receivedEvent only looks names up. Null data lets sendToObject fill in the sender, and `true`
  // includes the children.
  sendToObject(fsm::FsmSystem::of(world()).events.intern("NET / NET INSTANTIATE"), nullptr, true);
}

void FsmNetGameObjectProxy::help() { world().log.info("FsmNetGameObjectProxy help: " + helpUrl); }

fsm::EventId FsmNetGameObjectProxy::receivedEvent(std::string_view name) const {
  // Names from other devices are only looked up, never added to the World's table.
  return fsm::FsmSystem::of(world()).events.find(name);
}

// Sends an event to the machines of this object and, with `children`, of those below it. Without
// data it makes some that names the object of fsmProxy as the sender, if that machine still
// exists. Data passed in is sent on as it is, so a caller with its own data sets sentBy itself, as
// onRpc does.
void FsmNetGameObjectProxy::sendToObject(fsm::EventId event, fsm::EventDataRef data, bool children) {
  if (event == fsm::kNoEvent) return;  // no machine here knows it: nothing could handle it
  if (!data) {
    auto d = std::make_shared<fsm::EventData>();
    if (auto f = fsmProxy.lock()) d->sentBy = f->gameObject().sharedFromThis();
    data = std::move(d);
  }
  fsm::FsmSystem::of(world()).sendToObject(gameObject(), event, std::move(data), children);
}

// Sets a boolean variable of the machine in fsmProxy to true; it never lowers one. Returns false
// without any message when the machine is gone, the variable is missing or it is not a Bool.
bool FsmNetGameObjectProxy::raiseFlag(std::string_view flag) {
  auto f = fsmProxy.lock();
  if (!f) return false;
  auto* v = f->findVariable(flag);
  if (!v || v->type != VarType::Bool) return false;
  return v->set(true);
}

// The common way out for the NetRpc methods. They ignore the result, so a missing client or view
// shows only as this error in the log.
bool FsmNetGameObjectProxy::send(std::string_view method, std::span<const Value> args, net::NetworkTarget target) {
  auto* c = client();
  auto* v = networkView();
  if (!c || !v) {
    world().log.error("FsmNetGameObjectProxy on '" + gameObject().name +
                      (c ? "' has no NetworkView" : "': this device has no network client") +
                      ": remote events cannot be sent");
    return false;
  }
  return c->rpc(*v, method, target, args);
}

// The method name and the order of the arguments are a contract with onRpc on the receiving
// device: "rpc" carries the event name alone.
void FsmNetGameObjectProxy::NetRpcSendFsmEvent(net::NetworkTarget target, const std::string& globalEventName) {
  if (LogMessageInfo)
    world().log.info("RPC to send global Fsm Event:" + globalEventName + " to self, with network target:" +
                     std::string(net::networkTargetName(target)));
  const Value args[] = {Value(globalEventName)};
  send("rpc", args, target);
}

// As "rpc", with the text as second argument; onRpc hands it to the event as stringData.
void FsmNetGameObjectProxy::NetRpcSendFsmEventWithString(net::NetworkTarget target, const std::string& globalEventName,
                                                         const std::string& stringData) {
  if (LogMessageInfo)
    world().log.info("RPC to send string:" + stringData + "  with global Fsm Event:" + globalEventName +
                     " to self, with network target:" + std::string(net::networkTargetName(target)));
  const Value args[] = {Value(globalEventName), Value(stringData)};
  send("rpc_s", args, target);
}

void FsmNetGameObjectProxy::NetRpcSendFsmEventWithData(net::NetworkTarget target, const std::string& globalEventName,
                                                       const fsm::FsmVarList& data) {
  // The variables may be of different kinds, so the array names no single element type.
  engine::ArrayValue values{VarType::None, {}};
  values.items.reserve(data.size());
  for (auto& v : data) values.items.push_back(v.value());  // each read live from its variable
  if (LogMessageInfo)
    world().log.info("RPC to send " + std::to_string(values.items.size()) + " data with global Fsm Event:" +
                     globalEventName + " to self, with network target:" + std::string(net::networkTargetName(target)));
  const Value args[] = {Value(globalEventName), Value(std::move(values))};
  send("rpc_d", args, target);
}

// Tells three calls apart by method name and answers NotMine to the rest. Arguments are checked
// before anything happens, so BadArguments means that no flag, event or stored value has changed.
net::RpcResult FsmNetGameObjectProxy::onRpc(std::string_view method, std::span<const Value> args,
                                           const net::MessageInfo& info) {
  const std::string sender = info.sender ? info.sender->nickName : std::string();
  if (method == "rpc") {
    const std::string* name;
    if (!net::rpcArgs(args, name)) return RpcResult::BadArguments;
    if (LogMessageInfo) world().log.info(net::playerText(info.sender));
    // These two names raise a flag in place of an event. "RPC/Fire" sets rpcB/fire and sends
    // nothing, even when the variable is missing; another name, such as "Jump", goes out as an
    // event to this object and its children.
    if (*name == "RPC/Fire") raiseFlag("rpcB/fire");
    else if (*name == "RPC/Reload") raiseFlag("rpcB/reload");
    else sendToObject(receivedEvent(*name), nullptr, true);
    return RpcResult::Handled;
  }
  if (method == "rpc_s") {
    const std::string *name, *text;
    if (!net::rpcArgs(args, name, text)) return RpcResult::BadArguments;
    if (LogMessageInfo) world().log.info(sender + " sent RPC string:" + *text + " from Fsm Event:" + *name);
    // Built here because the event has to carry the text, which means the sender must be filled in
    // here as well.
    auto d = std::make_shared<fsm::EventData>();
    d->stringData = *text;
    if (auto f = fsmProxy.lock()) d->sentBy = f->gameObject().sharedFromThis();
    sendToObject(receivedEvent(*name), std::move(d), true);
    return RpcResult::Handled;
  }
  if (method == "rpc_d") {
    const std::string* name;
    const engine::ArrayValue* values;
    if (!net::rpcArgs(args, name, values)) return RpcResult::BadArguments;
    if (LogMessageInfo)
      world().log.info(sender + " sent RPC Data " + std::to_string(values->items.size()) + " " + *name + " " +
                       std::to_string(info.view ? info.view->viewID : 0));
    // Stored before any flag or event, so a machine that reacts to either already finds the new
    // values. For the flag names below it is the only place the values go.
    world().state<ObjectProxyShared>().lastrpc_d_data = values->items;
    static constexpr std::pair<std::string_view, std::string_view> kFlags[] = {
        {"RPC/ItemPers", "rpcB/item"},   {"RPC/Spawn", "rpcB/spawn"},         {"RPC/Swap", "rpcB/swap"},
        {"RPC/OneSpawn", "rpcB/spawnOne"}, {"RPC/Zombie", "rpcB/zombie"},     {"RPC/Dead", "rpcB/dead"},
        {"RPC/OneZombie", "rpcB/zombieOne"}, {"RPC/OneItemPers", "rpcB/itemOne"},
    };
    // Names are compared whole: "RPC/Dead" raises rpcB/dead and returns, while "RPC/Deadly"
    // matches nothing and goes on to be sent as an event with the values attached.
    for (auto& [event, flag] : kFlags)
      if (*name == event) {
        raiseFlag(flag);  // a missing flag variable sets nothing, and still no event
        return RpcResult::Handled;
      }
    auto d = std::make_shared<fsm::EventData>();
    d->values = values->items;
    if (auto f = fsmProxy.lock()) d->sentBy = f->gameObject().sharedFromThis();
    // Unlike "rpc" and "rpc_s", this event stays with the object's own machines and does not reach
    // its children.
    sendToObject(receivedEvent(*name), std::move(d), false);
    return RpcResult::Handled;
  }
  return RpcResult::NotMine;
}

// Copies how to find the machine, not the machine found. The copy's own startUp then looks it up,
// and with an empty path that means the copy's object and not the original's.
void FsmNetGameObjectProxy::cloneInto(engine::Component& copy) const {
  auto& other = static_cast<FsmNetGameObjectProxy&>(copy);
  other.proxyPath_ = proxyPath_;
  other.proxyName_ = proxyName_;
}

void FsmNetGameObjectProxy::describe(engine::ComponentBuilder<FsmNetGameObjectProxy>& b) {
  b.field("debug", &FsmNetGameObjectProxy::debug);
  b.field("LogMessageInfo", &FsmNetGameObjectProxy::LogMessageInfo);
  b.property(
      "fsmProxy",
      [](const FsmNetGameObjectProxy& p) {
        auto f = p.fsmProxy.lock();
        return f && f->alive() ? engine::ObjectRef(f) : engine::ObjectRef();
      },
      [](FsmNetGameObjectProxy& p, engine::ObjectRef o) {
        auto f = std::dynamic_pointer_cast<Fsm>(o);
        if (o && !f) {
          p.world().log.warning("FsmNetGameObjectProxy on '" + p.gameObject().name +
                                "': fsmProxy takes a state machine, not " + o->className());
          return;
        }
        // Null clears it. A machine set before startUp has run is replaced if the name from the
        // document finds one, and otherwise kept.
        p.fsmProxy = f;
      });
  b.property("lastrpc_d_data", [](const FsmNetGameObjectProxy& p) {
    return engine::ArrayValue{VarType::None, lastrpc_d_data(p.world())};
  });
  b.method("sendNetInstantiationFsmEvent", &FsmNetGameObjectProxy::sendNetInstantiationFsmEvent);
  b.method("help", &FsmNetGameObjectProxy::help);
  b.method("NetRpcSendFsmEvent", &FsmNetGameObjectProxy::NetRpcSendFsmEvent);
  b.method("NetRpcSendFsmEventWithString", &FsmNetGameObjectProxy::NetRpcSendFsmEventWithString);
  // "fsmProxy": a state machine on this object by name, or {"object": path, "name": name}.
  b.load(
      [](FsmNetGameObjectProxy& p, const nlohmann::json& j, engine::LoadContext& ctx) {
        if (j.contains("helpUrl")) {
          auto _ = ctx.at("helpUrl");
          if (!j["helpUrl"].is_string()) ctx.fail("expected the help page's address as text");
          p.helpUrl = j["helpUrl"].get<std::string>();
        }
        if (!j.contains("fsmProxy")) return;
        auto _ = ctx.at("fsmProxy");
        const auto& v = j["fsmProxy"];
        // Only the text is stored here; the machine is looked up in startUp. The string "Main"
        // gives the name Main and an empty path, meaning this object.
        if (v.is_string()) {
          p.proxyName_ = v.get<std::string>();
        } else if (v.is_object() && v.contains("name") && v["name"].is_string() &&
                   (!v.contains("object") || v["object"].is_string())) {
          p.proxyName_ = v["name"].get<std::string>();
          p.proxyPath_ = v.value("object", std::string());
          // "self" means the same as leaving "object" out: an empty path, which startUp reads as
          // this object.
          if (p.proxyPath_ == "self") p.proxyPath_.clear();
        } else {
          ctx.fail("expected a state machine name, or {\"object\": path, \"name\": state machine name}");
        }
      },
      {"fsmProxy", "helpUrl"});
}

// The two enumerations are registered along with the components that use them: NetworkTarget is a
// parameter of the NetRpc methods.
void registerNetObjectProxy(fsm::Catalogue& c) {
  c.component<FsmNetView>();
  c.component<FsmNetGameObjectProxy>();
  c.enumeration<FsmNetVarTypes>();
  c.enumeration<net::NetworkTarget>();
}

}  // namespace korvel::network
