/*
 * Carries state machine variables and events between networked game objects. One component builds
 * a table of a machine's variables marked for synchronising, then writes or reads their values in
 * table order, so sender and receiver must build the same table. The other sends named events as
 * remote calls; an arriving call either raises a boolean on a target machine or becomes an event
 * sent to the game object. That target machine is looked up once, when the component is first
 * enabled, and is held weakly, so each use checks that it still exists.
 */
#include "network/net_object_proxy.hpp"

#include "network/net_proxy.hpp"
#include "platform/engine/world.hpp"

namespace korvel::network {

using engine::Value;
using engine::VarType;
using fsm::Fsm;
using net::RpcResult;

// ---- FsmNetVariableDefinition ----

fsm::Variable* FsmNetVariableDefinition::pointer() const {
  // Returns the slot that belongs to `type`; the other slots play no part. The serializer
  // dereferences the result without a check, so whoever fills an entry must set `type` and the
  // matching slot together, as SetUpFsmVariableToSynch does from one row of kKinds.
  switch (type) {
    case FsmNetVarTypes::Bool: return FsmBoolPointer;
    case FsmNetVarTypes::Int: return FsmIntPointer;
    case FsmNetVarTypes::Float: return FsmFloatPointer;
    case FsmNetVarTypes::String: return FsmStringPointer;
    case FsmNetVarTypes::Vector2: return FsmVector2Pointer;
    case FsmNetVarTypes::Vector3: return FsmVector3Pointer;
    case FsmNetVarTypes::Quaternion: return FsmQuaternionPointer;
    case FsmNetVarTypes::Rect: return FsmRectPointer;
    case FsmNetVarTypes::Color: return FsmColorPointer;
  }
  return nullptr;
}

// ---- FsmNetView ----

namespace {
// One row ties together the engine's type of a variable, its type in the table, the label used in
// the log and the slot that holds its pointer. A new kind needs a row here, a case in pointer(),
// and a case in both the writing and the reading switch.
struct KindEntry {
  VarType varType;
  FsmNetVarTypes netType;
  const char* label;
  // A pointer to a member, not to a variable: `d.*k.pointer` picks the slot inside whichever
  // definition `d` is being filled.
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

Fsm* FsmNetView::observed() const {
  // The weak reference is locked only to test it. A destroyed machine and one that is no longer
  // alive both give null, and the pointer returned is borrowed, so it should not be stored.
  auto f = _observed.lock();
  return f && f->alive() ? f.get() : nullptr;
}

void FsmNetView::setObserved(Fsm* f) {
  // Held weakly so that the view does not keep the machine alive. The cast brings the pointer from
  // shared_from_this() back to Fsm.
  _observed = f ? std::static_pointer_cast<Fsm>(f->shared_from_this()) : std::weak_ptr<Fsm>{};
  SetUpFsmVariableToSynch();
}

void FsmNetView::SetUpFsmVariableToSynch() {
  Fsm* f = observed();
  if (!f) return;
  // Kinds form the outer loop, so the table is grouped by kind and keeps the machine's own order
  // within a kind. Synchronised variables declared as int a, bool b, int c, bool d give the table
  // b, d, a, c.
  for (const auto& k : kKinds)
    for (auto& v : f->variables()) {
      if (v->type != k.varType || !v->networkSync) continue;
      world().log.info(std::string("network synched ") + k.label + ": '" + v->name + "' in fsm:'" + f->name +
                       "' in gameObject:'" + f->gameObject().name + "'");
      FsmNetVariableDefinition d;
      d.name = v->name;
      d.type = k.netType;
      // Stores a plain pointer to the live variable, so serializing always works on its current
      // value and not on a copy made during set-up.
      d.*k.pointer = v.get();
      variableLOT.push_back(std::move(d));
    }
}

void FsmNetView::onSerializeNetworkView(net::Stream& stream, const net::MessageInfo&) {
  if (stream.isWriting()) {
    auto& w = stream.writer();
    // Only the values are written here, with no names and no count, so the position in the table
    // is all that tells the receiver which variable a value is for.
    for (const auto& d : variableLOT) {
      // The value must hold the kind recorded in the table, because the result of `as` is
      // dereferenced directly in each case below.
      const Value& v = d.pointer()->value;
      switch (d.type) {
        case FsmNetVarTypes::Bool: w.writeBool(*v.as<bool>()); break;
        case FsmNetVarTypes::Int: w.writeInt(*v.as<int>()); break;
        case FsmNetVarTypes::Float: w.writeFloat(*v.as<float>()); break;
        case FsmNetVarTypes::String: w.writeString(*v.as<std::string>()); break;
        case FsmNetVarTypes::Vector2: w.writeVector2(*v.as<engine::Vector2>()); break;
        case FsmNetVarTypes::Vector3: w.writeVector3(*v.as<engine::Vector3>()); break;
        case FsmNetVarTypes::Quaternion: w.writeQuaternion(*v.as<engine::Quaternion>()); break;
        case FsmNetVarTypes::Rect: w.writeRect(*v.as<engine::Rect>()); break;
        case FsmNetVarTypes::Color: {
          std::uint8_t bytes[16];
          // A colour travels as one block of exactly 16 bytes, the length that the reading side
          // insists on.
          net::encodeColor16(*v.as<engine::Color>(), bytes);
          w.writeBytes(bytes);
          break;
        }
      }
    }
    return;
  }
  // Entry i of the stream belongs to entry i of the table; a value of another kind ends the
  // read there and the remaining variables keep their values.
  auto& r = stream.reader();
  // Values are stored as soon as they are read. If entry 3 fails, entries 0 to 2 already have
  // their new values; nothing is rolled back.
  for (const auto& d : variableLOT) {
    Value& target = d.pointer()->value;
    switch (d.type) {
      case FsmNetVarTypes::Bool: {
        bool x;
        if (!r.readBool(x)) return;
        target = x;
        break;
      }
      case FsmNetVarTypes::Int: {
        std::int32_t x;
        if (!r.readInt(x)) return;
        target = static_cast<int>(x);
        break;
      }
      case FsmNetVarTypes::Float: {
        float x;
        if (!r.readFloat(x)) return;
        target = x;
        break;
      }
      case FsmNetVarTypes::String: {
        std::string_view x;
        if (!r.readString(x)) return;
        // `x` is only a view of the text, so the characters are copied. Assigning into an existing
        // string can reuse its storage; a value that holds no string yet gets a new one.
        if (auto* s = target.as<std::string>()) s->assign(x);
        else target = std::string(x);
        break;
      }
      case FsmNetVarTypes::Vector2: {
        engine::Vector2 x;
        if (!r.readVector2(x)) return;
        target = x;
        break;
      }
      case FsmNetVarTypes::Vector3: {
        engine::Vector3 x;
        if (!r.readVector3(x)) return;
        target = x;
        break;
      }
      case FsmNetVarTypes::Quaternion: {
        engine::Quaternion x;
        if (!r.readQuaternion(x)) return;
        target = x;
        break;
      }
      case FsmNetVarTypes::Rect: {
        engine::Rect x;
        if (!r.readRect(x)) return;
        target = x;
        break;
      }
      case FsmNetVarTypes::Color: {
        net::ByteView bytes;
        if (!r.readBytes(bytes)) return;
        // decodeColor16 receives a bare pointer and cannot tell how long the block is, so the
        // length has to be checked before the call.
        if (bytes.size() != 16) {
          r.fail();
          return;
        }
        target = net::decodeColor16(bytes.data());
        break;
      }
    }
  }
}

void FsmNetView::describe(engine::ComponentBuilder<FsmNetView>& b) {
  b.property("observed", "string", [](const FsmNetView& v) {
    // Shows the machine by name; an empty string stands for no live machine.
    auto* f = v.observed();
    return Value(f ? f->name : std::string());
  });
  b.property("variableCount", "int", [](const FsmNetView& v) { return Value(static_cast<int>(v.variableLOT.size())); });
}

// ---- FsmNetGameObjectProxy ----

const std::vector<Value>& FsmNetGameObjectProxy::lastrpc_d_data(engine::World& world) {
  // The data lives in the world's shared state, not in the component: all proxies in one world see
  // the same list, and each arriving "rpc_d" call replaces it.
  return world.state<ObjectProxyShared>().lastrpc_d_data;
}

void FsmNetGameObjectProxy::whenEnabled() {
  // Once per object: a pooled object comes back enabled, not created.
  if (started_) return;
  // Set before the start-up runs, so a start-up that returns early, for example because the scene
  // has no proxy object, is not repeated at the next enable.
  started_ = true;
  startUp();
}

void FsmNetGameObjectProxy::startUp() {
  // The configured machine is tried first. An empty path means this game object, and the first
  // machine with the right name wins. Without a name the search is skipped and the fallback
  // further down decides.
  if (!proxyName_.empty()) {
    auto* holder = proxyPath_.empty() ? &gameObject() : world().find(proxyPath_);
    if (holder)
      for (auto* f : holder->getComponents<Fsm>())
        if (f->name == proxyName_) {
          fsmProxy = std::static_pointer_cast<Fsm>(f->shared_from_this());
          break;
        }
  }
  // The scene's shared proxy object is needed even when the configured machine was found, since
  // the log settings come from it. Without it the method ends here, keeping any machine already
  // found but trying no fallback.
  auto* proxyObject = world().find(kNetProxyObject);
  if (!proxyObject) {
    world().log.error(
        "Working with realtime network require that you add a 'Fsm Net Proxy' component to the gameObject. You can "
        "do so from the menu 'Fsm Net/components/Add net proxy to scene'");
    return;
  }
  auto* proxy = proxyObject->getComponent<FsmNetProxy>();
  if (proxy) {
    // The scene-wide settings replace the values this component was loaded with.
    debug = proxy->debug;
    LogMessageInfo = proxy->LogMessageInfo;
  }
  // Still empty when no name was configured, the holder was not found, or it has no machine of
  // that name. The machine on the scene's proxy object then becomes the target.
  if (fsmProxy.expired())
    if (auto* f = proxyObject->getComponent<Fsm>()) fsmProxy = std::static_pointer_cast<Fsm>(f->shared_from_this());
  if (!fsmProxy.expired() && proxy) proxy->SanitizeGameObject(&gameObject());
}

void FsmNetGameObjectProxy::onNetInstantiate(const net::MessageInfo& info) {
  if (debug) {
    if (info.isEmpty()) world().log.info("Fsm Net proxy:OnNetInstantiate with no NetMessageInfo");
    else if (info.sender) world().log.info("Fsm Net proxy:OnNetInstantiate " + info.sender->nickName);
    else world().log.info("Fsm Net proxy:OnNetInstantiate with no sender info");
  }
  // With no target machine the instantiate event is not scheduled at all.
  if (fsmProxy.expired()) {
    world().log.warning("FsmProxy is null");
    return;
  }
  // The event is delayed by 0.1 instead of being sent from within this callback. The lambda
  // captures a plain `this`, which is why the shared pointer to the same object is handed over
  // with it.
  world().invoke(0.1, [this] { sendNetInstantiationFsmEvent(); }, shared_from_this());
}

void FsmNetGameObjectProxy::sendNetInstantiationFsmEvent() {
  if (debug) world().log.info("sending NET INSTANTIATE event to " + gameObject().name);
  // Null data makes sendToObject build the default event data; `true` includes the children of
  // this object.
  sendToObject("NET / NET INSTANTIATE", nullptr, true);
}

void FsmNetGameObjectProxy::help() { world().log.info("FsmNetGameObjectProxy help: " + helpUrl); }

void FsmNetGameObjectProxy::sendToObject(std::string_view event, fsm::EventDataRef data, bool children) {
  // Only missing data is filled in. Data supplied by a caller goes on unchanged, so such a caller
  // has to set `sentBy` itself, as onRpc does. `sentBy` is the object that owns the target
  // machine, not the remote player, and stays unset if that machine is gone.
  if (!data) {
    auto d = std::make_shared<fsm::EventData>();
    if (auto f = fsmProxy.lock()) d->sentBy = f->gameObject().sharedFromThis();
    data = std::move(d);
  }
  fsm::FsmSystem::of(world()).sendToObject(gameObject(), fsm::internEvent(event), std::move(data), children);
}

bool FsmNetGameObjectProxy::raiseFlag(std::string_view flag) {
  auto f = fsmProxy.lock();
  if (!f) return false;
  // Succeeds only if the target machine exists and has a boolean of this name. The flag is only
  // ever set to true here, so two calls that arrive before something clears it look like one.
  auto* v = f->findVariable(flag);
  if (!v || v->type != VarType::Bool) return false;
  v->value = true;
  return true;
}

bool FsmNetGameObjectProxy::send(std::string_view method, std::span<const Value> args, net::NetworkTarget target) {
  auto* c = client();
  auto* v = networkView();
  // Sending needs both a client and a network view. The message says which is lacking, with the
  // missing client reported first if both are.
  if (!c || !v) {
    world().log.error("FsmNetGameObjectProxy on '" + gameObject().name +
                      (c ? "' has no NetworkView" : "': this device has no network client") +
                      ": remote events cannot be sent");
    return false;
  }
  return c->rpc(*v, method, target, args);
}

void FsmNetGameObjectProxy::NetRpcSendFsmEvent(net::NetworkTarget target, const std::string& globalEventName) {
  if (LogMessageInfo)
    world().log.info("RPC to send global Fsm Event:" + globalEventName + " to self, with network target:" +
                     std::string(net::networkTargetName(target)));
  // The method name fixes the argument layout: "rpc" carries a name, "rpc_s" a name and a text,
  // "rpc_d" a name and an array. onRpc compares against these same strings, so both sides have to
  // change together.
  const Value args[] = {Value(globalEventName)};
  send("rpc", args, target);
}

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
  engine::ArrayValue values{VarType::None, {}};
  values.items.reserve(data.size());
  for (auto& v : data) values.items.push_back(v.value());  // each read live from its variable
  // The count has to be logged before `values` is moved into the arguments below, because the move
  // gives its items away.
  if (LogMessageInfo)
    world().log.info("RPC to send " + std::to_string(values.items.size()) + " data with global Fsm Event:" +
                     globalEventName + " to self, with network target:" + std::string(net::networkTargetName(target)));
  const Value args[] = {Value(globalEventName), Value(std::move(values))};
  send("rpc_d", args, target);
}

net::RpcResult FsmNetGameObjectProxy::onRpc(std::string_view method, std::span<const Value> args,
                                           const net::MessageInfo& info) {
  const std::string sender = info.sender ? info.sender->nickName : std::string();
  // Each branch first checks the arguments against its layout and answers BadArguments on a
  // mismatch, before anything is changed or sent.
  if (method == "rpc") {
    const std::string* name;
    if (!net::rpcArgs(args, name)) return RpcResult::BadArguments;
    if (LogMessageInfo) world().log.info(net::playerText(info.sender));
    // These two names set a flag and send no event; any other name is sent to the object and its
    // children. The result of raiseFlag is ignored, so the call counts as handled even if no flag
    // was set.
    if (*name == "RPC/Fire") raiseFlag("rpcB/fire");
    else if (*name == "RPC/Reload") raiseFlag("rpcB/reload");
    else sendToObject(*name, nullptr, true);
    return RpcResult::Handled;
  }
  if (method == "rpc_s") {
    const std::string *name, *text;
    if (!net::rpcArgs(args, name, text)) return RpcResult::BadArguments;
    if (LogMessageInfo) world().log.info(sender + " sent RPC string:" + *text + " from Fsm Event:" + *name);
    // Building the data here means sendToObject will not fill in `sentBy`, so it is set below. The
    // text is copied because `text` only points at the argument.
    auto d = std::make_shared<fsm::EventData>();
    d->stringData = *text;
    if (auto f = fsmProxy.lock()) d->sentBy = f->gameObject().sharedFromThis();
    sendToObject(*name, std::move(d), true);
    return RpcResult::Handled;
  }
  if (method == "rpc_d") {
    const std::string* name;
    const engine::ArrayValue* values;
    if (!net::rpcArgs(args, name, values)) return RpcResult::BadArguments;
    if (LogMessageInfo)
      world().log.info(sender + " sent RPC Data " + std::to_string(values->items.size()) + " " + *name + " " +
                       std::to_string(info.view ? info.view->viewID : 0));
    // Stored before the name is examined, so the values are in place by the time a flag or an
    // event makes a machine react. For the flag names below this is the only way the values are
    // passed on.
    world().state<ObjectProxyShared>().lastrpc_d_data = values->items;
    static constexpr std::pair<std::string_view, std::string_view> kFlags[] = {
        {"RPC/ItemPers", "rpcB/item"},   {"RPC/Spawn", "rpcB/spawn"},         {"RPC/Swap", "rpcB/swap"},
        {"RPC/OneSpawn", "rpcB/spawnOne"}, {"RPC/Zombie", "rpcB/zombie"},     {"RPC/Dead", "rpcB/dead"},
        {"RPC/OneZombie", "rpcB/zombieOne"}, {"RPC/OneItemPers", "rpcB/itemOne"},
    };
    // A call named "RPC/Spawn" raises "rpcB/spawn" and returns, so the event itself is not sent. A
    // name outside the table falls through to the event below.
    for (auto& [event, flag] : kFlags)
      if (*name == event) {
        raiseFlag(flag);  // a missing flag variable sets nothing, and still no event
        return RpcResult::Handled;
      }
    auto d = std::make_shared<fsm::EventData>();
    d->values = values->items;
    if (auto f = fsmProxy.lock()) d->sentBy = f->gameObject().sharedFromThis();
    // Unlike the other two calls, this one goes to the object alone and not to its children.
    sendToObject(*name, std::move(d), false);
    return RpcResult::Handled;
  }
  // An unknown method name is not an error here; the caller learns that this component did not
  // take the call.
  return RpcResult::NotMine;
}

void FsmNetGameObjectProxy::cloneInto(engine::Component& copy) const {
  auto& other = static_cast<FsmNetGameObjectProxy&>(copy);
  // Only the configuration is copied. The machine found by the original is left out because an
  // empty path means the component's own object, so a copy has to search for itself when it
  // starts.
  other.proxyPath_ = proxyPath_;
  other.proxyName_ = proxyName_;
}

void FsmNetGameObjectProxy::describe(engine::ComponentBuilder<FsmNetGameObjectProxy>& b) {
  b.field("debug", &FsmNetGameObjectProxy::debug);
  b.field("LogMessageInfo", &FsmNetGameObjectProxy::LogMessageInfo);
  b.field("helpUrl", &FsmNetGameObjectProxy::helpUrl);
  b.property("fsmProxy", "string", [](const FsmNetGameObjectProxy& p) {
    auto f = p.fsmProxy.lock();
    return Value(f ? f->name : std::string());
  });
  b.property("lastrpc_d_data", "array", [](const FsmNetGameObjectProxy& p) {
    // Hands out a copy of the shared list, so whoever reads the property cannot change the stored
    // data.
    return Value(engine::ArrayValue{VarType::None, lastrpc_d_data(p.world())});
  });
  b.method("sendNetInstantiationFsmEvent", &FsmNetGameObjectProxy::sendNetInstantiationFsmEvent);
  b.method("help", &FsmNetGameObjectProxy::help);
  b.method("NetRpcSendFsmEvent", &FsmNetGameObjectProxy::NetRpcSendFsmEvent);
  b.method("NetRpcSendFsmEventWithString", &FsmNetGameObjectProxy::NetRpcSendFsmEventWithString);
  // "fsmProxy": a state machine on this object by name, or {"object": path, "name": name}.
  b.load(
      [](FsmNetGameObjectProxy& p, const nlohmann::json& j, engine::LoadContext& ctx) {
        if (!j.contains("fsmProxy")) return;
        auto _ = ctx.at("fsmProxy");
        const auto& v = j["fsmProxy"];
        // "Door" and {"object": "self", "name": "Door"} mean the same: the machine Door on this
        // object, stored with an empty path. {"object": "Gate", "name": "Door"} makes startUp look
        // up Gate first. Only the names are stored here; the search waits until then.
        if (v.is_string()) {
          p.proxyName_ = v.get<std::string>();
        } else if (v.is_object() && v.contains("name") && v["name"].is_string() &&
                   (!v.contains("object") || v["object"].is_string())) {
          p.proxyName_ = v["name"].get<std::string>();
          p.proxyPath_ = v.value("object", std::string());
          if (p.proxyPath_ == "self") p.proxyPath_.clear();
        } else {
          ctx.fail("expected a state machine name, or {\"object\": path, \"name\": state machine name}");
        }
      },
      {"fsmProxy"});
}

void registerNetObjectProxy(fsm::Catalogue& c) {
  c.component<FsmNetView>();
  c.component<FsmNetGameObjectProxy>();
}

}  // namespace korvel::network
