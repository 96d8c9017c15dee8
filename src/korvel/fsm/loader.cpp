/*
 * Builds a World's objects, components and state machines from JSON documents. A load walks
 * prefabs, objects and input frames; an object loads its components and children, and loadFsm
 * fills a machine from its part of the tree. One LoadContext goes through the whole load: scopes
 * from ctx.at keep the path that errors report, ctx.later queues work that needs the finished
 * scene, and notes collects findings that do not stop the load. The queue runs after the document
 * is read and before endLoading. Device options are read apart, without a World, and a loaded
 * machine component keeps a packed form of its JSON for copies.
 */
#include "korvel/fsm/loader.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <fstream>
#include <functional>
#include <sstream>

#include "korvel/engine/reflection.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/fsm/scene_text.hpp"

namespace korvel::fsm {

using nlohmann::json;
using engine::LoadContext;

namespace {

// The member `key` of an object, or null: one lookup where contains() and [] make two.
const json* member(const json& j, const char* key) {
  // A value that is no object has no members, so optional parts need no type check first. A key
  // whose value is JSON null still counts as present: the result then points to a null value.
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// Depends on ctx.fail not returning, as `found` is dereferenced right after; the checks in the
// rest of the loader count on the same. The reference points into `j`, so `j` must outlive it.
const json& require(const json& j, const char* key, LoadContext& ctx) {
  const json* found = member(j, key);
  if (!found) ctx.fail(std::string("missing '") + key + "'");
  return *found;
}

// Callers enter the key with ctx.at first, so that the error names the key and not the object that
// holds it.
std::string text(const json& j, LoadContext& ctx) {
  if (!j.is_string()) ctx.fail("expected text");
  return j.get<std::string>();
}

// Fails on the first key that is not in `known`. The path scope is entered for the bad key alone,
// so good keys cost no path handling.
void checkKeys(const json& j, std::initializer_list<std::string_view> known, LoadContext& ctx, const char* what) {
  auto check = [&](const std::string& k) {
    for (auto n : known)
      if (k == n) return;
    auto _ = ctx.at(k);
    ctx.fail(std::string("unknown ") + what + " key '" + k + "'");
  };
  if (j.is_object()) {
    for (const auto& member : j.get_ref<const json::object_t&>()) check(member.first);
  } else {
    // An array is walked by index, so a non-empty list given in place of an object fails on key
    // '0'. An empty list or null has nothing to check and passes; the caller's own checks must
    // refuse it.
    for (auto& item : j.items()) check(item.key());  // as the library names a value's parts
  }
}

// A value of an unexpected JSON type that a check missed still becomes a document error (at
// the path of the part being loaded), never a raw library exception.
template <class F>
void guarded(LoadContext& ctx, F&& load) {
  // The scopes opened inside `load` have unwound by the time the handler runs, so the error
  // carries the path of the guarded part, such as one variable or action, and not the deeper key
  // that held the value.
  try {
    load();
  } catch (const nlohmann::json::exception& e) {
    ctx.fail(std::string("unexpected value: ") + e.what());
  }
}

// Reads the type before the value, because the type, element type and enumeration decide how the
// value is read. The variable is added before the next one loads, which is what lets the check for
// a second declaration find it.
void loadVariable(const Catalogue& cat, Fsm& fsm, const json& j, LoadContext& ctx) {
  if (!j.is_object()) ctx.fail("a variable is an object");
  checkKeys(j, {"name", "type", "value", "networkSync", "elementType", "enumType", "objectType"}, ctx, "variable");
  std::string name;
  {
    auto _ = ctx.at("name");
    name = text(require(j, "name", ctx), ctx);
  }
  if (fsm.findVariable(name)) ctx.fail("variable '" + name + "' declared twice");
  VarType type;
  {
    auto _ = ctx.at("type");
    auto t = engine::varTypeFromName(text(require(j, "type", ctx), ctx));
    if (!t) ctx.fail("unknown variable type '" + j["type"].get<std::string>() + "'");
    type = *t;
  }
  // The element type is required for arrays and not read for other types. An array of arrays is
  // refused.
  VarType element = VarType::None;
  if (type == VarType::Array) {
    auto _ = ctx.at("elementType");
    auto t = engine::varTypeFromName(text(require(j, "elementType", ctx), ctx));
    if (!t || *t == VarType::Array) ctx.fail("unknown array element type");
    element = *t;
  }
  const engine::EnumInfo* enumInfo = nullptr;
  // An enumeration may be named for other types too, such as an array whose elements are enums; a
  // plain enum variable must name one.
  if (const json* given = member(j, "enumType")) {
    auto _ = ctx.at("enumType");
    const auto enumType = text(*given, ctx);
    enumInfo = cat.findEnum(enumType);
    if (!enumInfo) ctx.fail("unknown enumeration '" + enumType + "'");
  } else if (type == VarType::Enum) {
    ctx.fail("an enum variable needs \"enumType\"");
  }
  // The machine owns each variable through its own pointer, so `v` keeps its address while the
  // list grows. The setting queued below relies on this, as more variables are added before it
  // runs.
  auto& v = fsm.addVariable(name, type, {}, element, enumInfo);
  if (const json* given = member(j, "objectType")) {
    auto _ = ctx.at("objectType");
    v.objectType = text(*given, ctx);
  }
  if (const json* given = member(j, "networkSync")) {
    auto _ = ctx.at("networkSync");
    if (!given->is_boolean()) ctx.fail("expected true or false");
    v.networkSync = given->get<bool>();
  }
  if (const json* value = member(j, "value")) {
    auto _ = ctx.at("value");
    // Object paths in the value resolve once the scene exists (queued by loadValue, in order
    // before the setting queued here).
    if (type == VarType::GameObject || type == VarType::Array) {
      // The queued resolution writes into the value later: it must outlive this call.
      auto initial = std::make_shared<Value>();
      engine::loadValue(*value, type, element, enumInfo, ctx, *initial);
      // The variable gets the value as read so far; the queued call sets it again after the paths
      // in `initial` have been resolved.
      v.set(*initial);
      ctx.later([var = &v, initial] { var->set(*initial); });
    } else {
      // This value ends with the block, so it suits types whose loading finishes within the call.
      // A type whose loadValue queues a later write into its result belongs in the branch above.
      Value initial;
      engine::loadValue(*value, type, element, enumInfo, ctx, initial);
      v.set(initial);
    }
  }
}

// An action to check once the scene exists, by its place in the machine (the path is written
// only for a finding: a load queues one check per action).
struct PendingCheck {
  // The state holds its actions by pointer, so this address stays good while more actions are
  // added. The two numbers are positions in the document's lists, from which the path is rebuilt.
  Action* action;
  std::uint32_t state, index;
};

// Looks the type up by name, creates the action, puts it in the state and then fills its
// parameters in place. The caller gets a reference to the action the state now owns.
Action& loadAction(const Catalogue& cat, State& state, const json& j, LoadContext& ctx) {
  if (!j.is_object()) ctx.fail("an action is an object");
  std::string typeName;
  {
    auto _ = ctx.at("type");
    typeName = text(require(j, "type", ctx), ctx);
  }
  const ActionType* type = cat.actions.find(typeName);
  if (!type) {
    auto _ = ctx.at("type");
    ctx.fail("unknown action type '" + typeName + "'");
  }
  Action& a = state.add(type->create());
  LoadScope scope{ctx, state.fsm(), FsmSystem::of(ctx.world).events, cat};
  loadParams(type->params, &a, j, scope, {"type"});
  return a;
}

}  // namespace

// The order of the steps matters: variables and events are in place before actions load, and all
// states exist before a transition or the start state looks one up by name. Keys it does not know
// are passed over here; loadComponent checks a component's keys.
void loadFsm(const Catalogue& cat, Fsm& fsm, const json& j, LoadContext& ctx) {
  auto& events = FsmSystem::of(ctx.world).events;
  // Without this key the machine keeps the name it has, "FSM" unless something changed it.
  if (j.contains("name")) {
    auto _ = ctx.at("name");
    fsm.name = text(j["name"], ctx);
  }
  if (const json* variables = member(j, "variables")) {
    auto _ = ctx.at("variables");
    if (!variables->is_array()) ctx.fail("expected a list of variables");
    for (std::size_t i = 0; i < variables->size(); ++i) {
      auto __ = ctx.at(i);
      guarded(ctx, [&] { loadVariable(cat, fsm, (*variables)[i], ctx); });
    }
  }
  if (const json* declared = member(j, "events")) {
    auto _ = ctx.at("events");
    if (!declared->is_array()) ctx.fail("expected a list of events");
    for (std::size_t i = 0; i < declared->size(); ++i) {
      auto __ = ctx.at(i);
      const auto& e = (*declared)[i];
      if (e.is_string()) {
        // A bare string is the short form of an event that is not global. Names are interned in
        // the World's table, so machines of one World that use the same name get the same id.
        fsm.declareEvent(events.intern(e.get<std::string>()), false);
        continue;
      }
      checkKeys(e, {"name", "global"}, ctx, "event");
      std::string name;
      {
        auto ___ = ctx.at("name");
        name = text(require(e, "name", ctx), ctx);
      }
      bool global = false;
      if (e.contains("global")) {
        auto ___ = ctx.at("global");
        if (!e["global"].is_boolean()) ctx.fail("expected true or false");
        global = e["global"].get<bool>();
      }
      fsm.declareEvent(events.intern(name), global);
    }
  }
  // Gives `states` something to refer to when the key is absent, so a machine without states
  // passes through the loops below with nothing to do.
  static const json kNoStates = json::array();
  const json* found = member(j, "states");
  const json& states = found ? *found : kNoStates;  // by reference: a copy would double the load
  if (!states.is_array()) {
    auto _ = ctx.at("states");
    ctx.fail("expected a list of states");
  }
  // States first, so transitions can point forward.
  for (std::size_t i = 0; i < states.size(); ++i) {
    auto _ = ctx.at("states");
    auto __ = ctx.at(i);
    const auto& s = states[i];
    if (!s.is_object()) ctx.fail("a state is an object");
    checkKeys(s, {"name", "actions", "transitions"}, ctx, "state");
    std::string name;
    {
      auto ___ = ctx.at("name");
      name = text(require(s, "name", ctx), ctx);
      // Searches the whole machine, so a name also clashes with a state it had before this load.
      if (fsm.findState(name)) ctx.fail("state '" + name + "' declared twice");
    }
    fsm.addState(name);
  }
  // Shared by the states' own transitions and the global ones; `add` decides where a transition
  // goes. Each event is interned and declared here, so one used in a transition needs no entry
  // under "events". The JSON library keeps an object's members sorted by key, so transitions are
  // added in order of event name and not as written, and an event has one target per object.
  auto transitionsOf = [&](const json& t, const std::function<void(EventId, State*)>& add) {
    if (!t.is_object()) ctx.fail("transitions are an object {\"EVENT\": \"State\"}");
    for (auto& [event, target] : t.items()) {
      auto _ = ctx.at(event);
      if (!target.is_string()) ctx.fail("expected a state name");
      State* to = fsm.findState(target.get<std::string>());
      if (!to) ctx.fail("transition to missing state '" + target.get<std::string>() + "'");
      const auto id = events.intern(event);
      fsm.declareEvent(id, false);
      add(id, to);
    }
  };
  std::vector<PendingCheck> checks;
  for (std::size_t i = 0; i < states.size(); ++i) {
    auto _ = ctx.at("states");
    auto __ = ctx.at(i);
    // The loop above appended this document's states at the end, so they are counted from there.
    // With 2 states from before and 3 loaded now, size is 5 and i = 0 gives 5 - 3 + 0 = 2, the
    // first new one.
    State& state = *fsm.states()[fsm.states().size() - states.size() + i];
    const auto& s = states[i];
    if (const json* actions = member(s, "actions")) {
      auto ___ = ctx.at("actions");
      if (!actions->is_array()) ctx.fail("expected a list of actions");
      for (std::size_t k = 0; k < actions->size(); ++k) {
        auto ____ = ctx.at(k);
        Action* a = nullptr;
        guarded(ctx, [&] { a = &loadAction(cat, state, (*actions)[k], ctx); });
        // `a` is set by now: if loadAction fails, the exception leaves loadFsm before this line.
        checks.push_back({a, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(k)});
      }
    }
    if (const json* transitions = member(s, "transitions")) {
      auto ___ = ctx.at("transitions");
      transitionsOf(*transitions, [&](EventId e, State* to) { state.addTransition(e, to); });
    }
  }
  if (j.contains("globalTransitions")) {
    auto _ = ctx.at("globalTransitions");
    transitionsOf(j["globalTransitions"], [&](EventId e, State* to) {
      fsm.addGlobalTransition(e, to);
      // transitionsOf has just declared the event as not global; this declares the same id again,
      // now as global.
      fsm.declareEvent(e, true);
    });
  }
  // Without this key startState is left as it was, null on a new machine.
  if (j.contains("startState")) {
    auto _ = ctx.at("startState");
    auto* s = fsm.findState(text(j["startState"], ctx));
    if (!s) ctx.fail("start state '" + j["startState"].get<std::string>() + "' does not exist");
    fsm.startState = s;
  }
  // Required parameters and editor checks, once every reference is resolved (run at this
  // machine's path).
  ctx.later([checks = std::move(checks), &ctx] {
    for (auto& c : checks) {
      auto path = [&] {
        // State 2 and action 0 give the machine's path followed by "/states/2/actions/0".
        return ctx.path() + "/states/" + std::to_string(c.state) + "/actions/" + std::to_string(c.index);
      };
      for (auto& p : c.action->type().params)
        if (p.required && p.isUnset(c.action))
          ctx.notes.push_back(ctx.file + ": " + path() + "/" + p.name + ": required parameter '" + p.name + "' of " +
                              c.action->typeName() + " is not set");
      if (auto msg = c.action->errorCheck(); !msg.empty())
        ctx.notes.push_back(ctx.file + ": " + path() + ": " + c.action->typeName() + ": " + msg);
    }
  });
}

namespace {

// MessagePack of a document value, written straight into the buffer: the library's writer goes
// through a virtual call per byte, which made packing a third of loading a distinct machine.
// Numbers take the same shortest forms as the library's, so that both read back alike. False
// for what a parsed document never holds (binary values), which the library's writer packs.
class FsmFormPacker {
 public:
  // Writing starts behind what `out` already holds. Until the packer is destroyed, `out` may end
  // in spare bytes, so it must not be read before then.
  explicit FsmFormPacker(std::vector<std::uint8_t>& out) : out_(out), size_(out.size()) {}
  ~FsmFormPacker() { out_.resize(size_); }

  // Recurses once per level, so the caller must bound the nesting. False can come from deep
  // inside, and the bytes written up to then stay in the buffer.
  bool pack(const json& v) {
    switch (v.type()) {
      case json::value_t::null: byte(0xc0); return true;
      case json::value_t::boolean: byte(v.get_ref<const json::boolean_t&>() ? 0xc3 : 0xc2); return true;
      case json::value_t::number_unsigned: unsignedNumber(v.get_ref<const json::number_unsigned_t&>()); return true;
      case json::value_t::number_integer: {
        const auto n = v.get_ref<const json::number_integer_t&>();
        // A signed number that is not negative takes the unsigned form, so that 5 packs to the
        // same byte whichever way the JSON value holds it.
        if (n >= 0)
          unsignedNumber(static_cast<std::uint64_t>(n));
        else
          negativeNumber(n);
        return true;
      }
      case json::value_t::number_float: floatNumber(v.get_ref<const json::number_float_t&>()); return true;
      case json::value_t::string: string(v.get_ref<const json::string_t&>()); return true;
      case json::value_t::array: {
        const auto& a = v.get_ref<const json::array_t&>();
        header(a.size(), 0x90, 15, 0xdc, 0xdd);
        for (const auto& e : a)
          if (!pack(e)) return false;
        return true;
      }
      case json::value_t::object: {
        const auto& o = v.get_ref<const json::object_t&>();
        header(o.size(), 0x80, 15, 0xde, 0xdf);
        // Members come sorted by key, so two objects that differ just in the order they were
        // written pack to the same bytes.
        for (const auto& [k, e] : o) {
          string(k);
          if (!pack(e)) return false;
        }
        return true;
      }
      default: return false;
    }
  }

 private:
  // Room for `n` more bytes; the buffer grows ahead and is cut to size when packing ends, so
  // that each write is a store rather than a checked append.
  std::uint8_t* room(std::size_t n) {
    // Grows to twice the size or to what is needed plus 256, whichever is more: the first byte
    // into an empty buffer makes it 257 long. Growing can move the buffer, so the returned pointer
    // is good until the next call.
    if (size_ + n > out_.size()) out_.resize(std::max(out_.size() * 2, size_ + n + 256));
    std::uint8_t* at = out_.data() + size_;
    size_ += n;
    return at;
  }
  void byte(std::uint8_t b) { *room(1) = b; }
  template <class T>
  void bigEndian(T n) {
    // MessagePack stores numbers with the highest byte first. For 16 bits the shift runs 8, then
    // 0, so 0x1234 is written as 0x12, 0x34 on any machine.
    std::uint8_t* at = room(sizeof(T));
    for (int shift = 8 * (static_cast<int>(sizeof(T)) - 1); shift >= 0; shift -= 8)
      *at++ = static_cast<std::uint8_t>(static_cast<std::uint64_t>(n) >> shift);
  }
  void unsignedNumber(std::uint64_t n) {
    // 127 is its own single byte, 200 becomes 0xcc 0xc8, and 300 becomes 0xcd 0x01 0x2c.
    if (n < 128) {
      byte(static_cast<std::uint8_t>(n));
    } else if (n <= 0xff) {
      byte(0xcc);
      bigEndian(static_cast<std::uint8_t>(n));
    } else if (n <= 0xffff) {
      byte(0xcd);
      bigEndian(static_cast<std::uint16_t>(n));
    } else if (n <= 0xffffffffu) {
      byte(0xce);
      bigEndian(static_cast<std::uint32_t>(n));
    } else {
      byte(0xcf);
      bigEndian(n);
    }
  }
  // Expects n below zero; pack sends the rest to unsignedNumber. The two's complement bits are
  // written in the smallest width that holds them: -32 is the single byte 0xe0, -33 becomes 0xd0
  // 0xdf, and -200 becomes 0xd1 0xff 0x38.
  void negativeNumber(std::int64_t n) {
    if (n >= -32) {
      byte(static_cast<std::uint8_t>(static_cast<std::int8_t>(n)));
    } else if (n >= INT8_MIN) {
      byte(0xd0);
      bigEndian(static_cast<std::uint8_t>(static_cast<std::int8_t>(n)));
    } else if (n >= INT16_MIN) {
      byte(0xd1);
      bigEndian(static_cast<std::uint16_t>(static_cast<std::int16_t>(n)));
    } else if (n >= INT32_MIN) {
      byte(0xd2);
      bigEndian(static_cast<std::uint32_t>(static_cast<std::int32_t>(n)));
    } else {
      byte(0xd3);
      bigEndian(static_cast<std::uint64_t>(n));
    }
  }
  // The range is tested before the cast because converting a double beyond a float's range is
  // undefined. Infinities and NaN fail that test and take eight bytes. 0.5 survives the round trip
  // and takes four; 0.1 does not and takes eight.
  void floatNumber(double d) {
    // Four bytes where a float holds the value exactly, as the library writes it.
    if (d >= -std::numeric_limits<float>::max() && d <= std::numeric_limits<float>::max() &&
        static_cast<double>(static_cast<float>(d)) == d) {
      byte(0xca);
      bigEndian(std::bit_cast<std::uint32_t>(static_cast<float>(d)));
    } else {
      byte(0xcb);
      bigEndian(std::bit_cast<std::uint64_t>(d));
    }
  }
  // The length counts bytes, not characters. 5 bytes start with 0xa5, 40 with 0xd9 0x28, and 300
  // go through header as 0xda 0x01 0x2c.
  void string(const std::string& text) {
    const auto n = text.size();
    if (n <= 31) {
      byte(static_cast<std::uint8_t>(0xa0 | n));
    } else if (n <= 0xff) {
      byte(0xd9);
      bigEndian(static_cast<std::uint8_t>(n));
    } else {
      header(n, 0, 0, 0xda, 0xdb);
    }
    if (n) std::memcpy(room(n), text.data(), n);
  }
  // A container's (or long text's) size: the short form up to `shortMax`, then 16 or 32 bits.
  void header(std::size_t n, std::uint8_t shortTag, std::size_t shortMax, std::uint8_t tag16, std::uint8_t tag32) {
    // A shortTag of 0 means there is no short form here, as for text, which handles its own. An
    // array of 3 starts with 0x90 | 3 = 0x93, one of 20 with 0xdc 0x00 0x14.
    if (shortTag && n <= shortMax) {
      byte(static_cast<std::uint8_t>(shortTag | n));
    } else if (n <= 0xffff) {
      byte(tag16);
      bigEndian(static_cast<std::uint16_t>(n));
    } else {
      byte(tag32);
      bigEndian(static_cast<std::uint32_t>(n));
    }
  }

  std::vector<std::uint8_t>& out_;
  std::size_t size_;  // bytes written; out_ may hold more, cut off at the end
};

}  // namespace

// The packer is a temporary, so its destructor cuts `out` to size before the caller gets the
// result. On false `out` holds part of a form and must be cleared.
bool packFsmForm(const json& component, std::vector<std::uint8_t>& out) { return FsmFormPacker(out).pack(component); }

namespace {

// The document forms of the machines of one load, kept for copies. Generated and repetitive
// scenes list the same machine many times in a row: such a run shares one form. (Comparing
// with the one before costs a fraction of a lookup by content, which is what a load pays for.)
class Sources {
 public:
  // One file name is shared by all forms made here. Each form also keeps the catalogue's address,
  // so the catalogue must outlive the machines' sources.
  Sources(const Catalogue& cat, std::string file) : cat_(cat), file_(std::make_shared<const std::string>(std::move(file))) {}

  // Packs into a buffer reused between calls and compares the bytes with the latest form alone.
  // Machines A, A, B, A give three forms: the first two share one, and the last A gets a new one
  // because B came between.
  std::shared_ptr<const Fsm::Source> of(const json& component) {
    scratch_.clear();
    if (!packFsmForm(component, scratch_)) {
      // Drops what the failed pack left behind, because the library's writer appends to the
      // buffer.
      scratch_.clear();
      json::to_msgpack(component, scratch_);
    }
    if (!last_ || last_->packed != scratch_) last_ = std::make_shared<Fsm::Source>(Fsm::Source{&cat_, file_, scratch_, nullptr});
    return last_;
  }

 private:
  const Catalogue& cat_;
  std::shared_ptr<const std::string> file_;
  std::vector<std::uint8_t> scratch_;
  std::shared_ptr<const Fsm::Source> last_;
};

// Creates the component, sets its plain fields, attaches it to the object and then lets the type's
// own loader read the whole JSON. A machine gets its source last, after both kinds of loading have
// succeeded.
void loadComponent(const Catalogue& cat, engine::GameObject& go, const json& j, LoadContext& ctx, Sources& sources) {
  if (!j.is_object()) ctx.fail("a component is an object");
  std::string typeName;
  {
    auto _ = ctx.at("type");
    typeName = text(require(j, "type", ctx), ctx);
  }
  const auto* type = cat.find(typeName);
  // A type that is registered but cannot be created counts as unknown too.
  if (!type || !type->create) {
    auto _ = ctx.at("type");
    ctx.fail("unknown component type '" + typeName + "'");
  }
  auto c = type->create();
  for (auto& [key, value] : j.items()) {
    if (key == "type") continue;
    // These keys are not plain fields; they are left to customLoad, which is given all of `j`.
    if (std::find(type->customKeys.begin(), type->customKeys.end(), key) != type->customKeys.end()) continue;
    auto _ = ctx.at(key);
    const auto* f = type->field(key);
    if (!f || !f->load) ctx.fail("unknown field '" + key + "' of " + typeName);
    f->load(*c, value, ctx);
  }
  go.attach(c);  // wakes only when loading ends
  if (type->customLoad) type->customLoad(*c, j, ctx);
  if (auto* fsm = dynamic_cast<Fsm*>(c.get())) fsm->setSource(sources.of(j));
}

// Creates the object first and then loads its parts into it, calling itself for the children. The
// depth of that recursion is bounded by the nesting checks made before a listed object loads.
void loadObject(const Catalogue& cat, engine::World& world, engine::GameObject* parent, bool asTemplate, const json& j, LoadContext& ctx,
                Sources& sources) {
  if (!j.is_object()) ctx.fail("an object is an object");
  checkKeys(j, {"name", "tag", "layer", "active", "position", "rotation", "scale", "components", "children"}, ctx,
            "object");
  std::string name;
  {
    auto _ = ctx.at("name");
    name = text(require(j, "name", ctx), ctx);
  }
  // Just the root of a prefab is made as a template. Its children have a parent, so they are
  // created as ordinary objects below it, although `asTemplate` is passed on to them.
  auto& go = asTemplate && !parent ? world.createTemplate(name) : world.createObject(name, parent);
  if (j.contains("tag")) {
    auto _ = ctx.at("tag");
    go.tag = text(j["tag"], ctx);
  }
  if (j.contains("layer")) {
    auto _ = ctx.at("layer");
    if (!j["layer"].is_number_integer() || j["layer"].get<int>() < 0 || j["layer"].get<int>() > 31)
      ctx.fail("a layer is a whole number from 0 to 31");
    go.layer = j["layer"].get<int>();
  }
  // An absent key leaves `out` alone, so the transform keeps the value it was created with. The
  // dereference at the end relies on loadValue having either stored a Vector3 or failed.
  auto vec = [&](const char* key, engine::Vector3& out) {
    const json* given = member(j, key);
    if (!given) return;
    auto _ = ctx.at(key);
    engine::Value v;
    engine::loadValue(*given, VarType::Vector3, VarType::None, nullptr, ctx, v);
    out = *v.as<engine::Vector3>();
  };
  vec("position", go.transform().localPosition);
  engine::Vector3 euler;
  // The document gives Euler angles while the transform holds a quaternion. The conversion happens
  // when the key is given; otherwise the rotation is not touched.
  if (j.contains("rotation")) {
    vec("rotation", euler);
    go.transform().localRotation = engine::Quaternion::euler(euler);
  }
  vec("scale", go.transform().localScale);
  if (j.contains("active")) {
    auto _ = ctx.at("active");
    if (!j["active"].is_boolean()) ctx.fail("expected true or false");
    go.setActive(j["active"].get<bool>());
  }
  if (const json* components = member(j, "components")) {
    auto _ = ctx.at("components");
    if (!components->is_array()) ctx.fail("expected a list of components");
    for (std::size_t i = 0; i < components->size(); ++i) {
      auto __ = ctx.at(i);
      guarded(ctx, [&] { loadComponent(cat, go, (*components)[i], ctx, sources); });
    }
  }
  if (const json* children = member(j, "children")) {
    auto _ = ctx.at("children");
    if (!children->is_array()) ctx.fail("expected a list of objects");
    for (std::size_t i = 0; i < children->size(); ++i) {
      auto __ = ctx.at(i);
      // `go` must stay valid while the World creates the children, since each of them is given its
      // address.
      loadObject(cat, world, &go, asTemplate, (*children)[i], ctx, sources);
    }
  }
}

// Collects the frames first and hands them to the World in one call, so an error in a late frame
// leaves the World's input as it was. Frames are passed on in the order they are listed.
void loadInput(engine::World& world, const json& j, LoadContext& ctx) {
  if (!j.is_array()) ctx.fail("expected a list of input frames");
  std::vector<engine::Input::FrameInput> frames;
  for (std::size_t i = 0; i < j.size(); ++i) {
    auto _ = ctx.at(i);
    const auto& f = j[i];
    if (!f.is_object()) ctx.fail("an input frame is an object");
    checkKeys(f, {"frame", "keysDown", "keysUp", "axes"}, ctx, "input");
    engine::Input::FrameInput in;
    {
      auto __ = ctx.at("frame");
      if (!require(f, "frame", ctx).is_number_integer() || f["frame"].get<long long>() < 1)
        ctx.fail("a frame is a whole number from 1");
      in.frame = f["frame"].get<long long>();
    }
    for (const char* key : {"keysDown", "keysUp"}) {
      if (!f.contains(key)) continue;
      auto __ = ctx.at(key);
      if (!f[key].is_array()) ctx.fail("expected a list of key names");
      for (std::size_t k = 0; k < f[key].size(); ++k) {
        auto ___ = ctx.at(k);
        (std::string(key) == "keysDown" ? in.keysDown : in.keysUp).push_back(text(f[key][k], ctx));
      }
    }
    if (f.contains("axes")) {
      auto __ = ctx.at("axes");
      if (!f["axes"].is_object()) ctx.fail("expected {\"Horizontal\": value, ...}");
      for (auto& [axis, v] : f["axes"].items()) {
        auto ___ = ctx.at(axis);
        if (!v.is_number()) ctx.fail("expected a number");
        in.axes.emplace_back(axis, v.get<float>());
      }
    }
    frames.push_back(std::move(in));
  }
  world.input.script(std::move(frames));
}

}  // namespace

// Works without a LoadContext, which needs a World, so it writes its paths by hand. Options that
// are not given keep their defaults; without a "device" part just the scene name is set.
engine::WorldOptions readDeviceOptions(const json& scene, const std::string& file) {
  auto fail = [&](const std::string& path, const std::string& reason) {
    throw engine::DocumentError(file, path, reason);
  };
  engine::WorldOptions o;
  if (!scene.is_object()) fail("/", "a scene document is a JSON object");
  // Checked first because value() throws a library exception when the member exists with another
  // type.
  if (scene.contains("name") && !scene["name"].is_string()) fail("/name", "expected text");
  o.device.sceneName = scene.value("name", std::string("scene"));
  if (!scene.contains("device")) return o;
  const auto& d = scene["device"];
  if (!d.is_object()) fail("/device", "expected an object");
  for (auto& [k, v] : d.items()) {
    static const char* known[] = {"uniqueIdentifier", "operatingSystem", "deviceModel", "culture", "dataPath",
                                  "screenDpi", "dragThreshold", "screenCutouts"};
    if (std::find(std::begin(known), std::end(known), k) == std::end(known)) fail("/device/" + k, "unknown device key '" + k + "'");
    if (k == "screenDpi") {
      if (!v.is_number() || v.get<double>() < 0 || v.get<double>() > 1e5) fail("/device/" + k, "expected dots per inch, 0 to 100000");
      o.device.screenDpi = v.get<float>();
    } else if (k == "dragThreshold") {
      if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 100000)
        fail("/device/" + k, "expected whole pixels, 0 to 100000");
      o.device.dragThreshold = v.get<int>();
    } else if (k == "screenCutouts") {
      auto bad = [&, key = k] { fail("/device/" + key, "expected a list of rectangles [x, y, width, height]"); };
      if (!v.is_array()) bad();
      for (auto& r : v) {
        // The size is tested before the four elements are read below. `bad` throws, so a rectangle
        // of the wrong shape does not reach the push_back.
        if (!r.is_array() || r.size() != 4) bad();
        for (auto& n : r)
          if (!n.is_number()) bad();
        o.device.screenCutouts.push_back({r[0].get<float>(), r[1].get<float>(), r[2].get<float>(), r[3].get<float>()});
      }
    } else if (!v.is_string()) {
      fail("/device/" + k, "expected text");
    }
  }
  // The loop above has made sure that these are text where they are present, so value() yields
  // either that text or the default already in `o`.
  o.device.uniqueIdentifier = d.value("uniqueIdentifier", o.device.uniqueIdentifier);
  o.device.operatingSystem = d.value("operatingSystem", o.device.operatingSystem);
  o.device.deviceModel = d.value("deviceModel", o.device.deviceModel);
  o.culture = d.value("culture", o.culture);
  // Looked up after the default is filled in, so the same check covers a given culture and the
  // default one.
  if (!engine::Culture::find(o.culture)) fail("/device/culture", "unknown culture '" + o.culture + "' (known: invariant, en-US, ru-RU)");
  if (d.contains("dataPath")) o.device.dataPath = d["dataPath"].get<std::string>();
  return o;
}

namespace {

// `lists`, when given, holds the object lists as text (the scene's own lists are empty).
std::vector<std::string> loadSceneFrom(const Catalogue& cat, engine::World& world, const json& scene,
                                       const SceneDocument::Lists* lists, const std::string& file) {
  LoadContext ctx(world, file);
  if (!scene.is_object()) ctx.fail("a scene document is a JSON object");
  // The loaders of objects and values recurse per level: nothing loads before the bound is
  // checked. Each listed object is checked just before it loads, so that the check and the
  // load read it while it is in cache (a walk of the whole tree first read every object
  // twice from memory); the rest of the document is checked here. The error is the same.
  const auto tooDeep = [&] {
    throw engine::DocumentError(file, "/", "nested deeper than " + std::to_string(engine::kMaxJsonDepth) + " levels");
  };
  auto isObjectList = [](const std::string& key, const json& v) {
    return (key == "objects" || key == "prefabs") && v.is_array();
  };
  // The scene object is itself one level, so its values may use one less than the limit. An
  // "objects" or "prefabs" that is not a list is checked here as well and refused further down.
  for (const auto& [key, value] : scene.get_ref<const json::object_t&>())
    if (!isObjectList(key, value) && engine::nestsDeeperThan(value, engine::kMaxJsonDepth - 1)) tooDeep();
  checkKeys(scene, {"name", "device", "objects", "prefabs", "input"}, ctx, "scene");
  Sources sources(cat, file);
  // `end` closes the loading on every way out, also when an exception leaves the function. It is
  // declared after `ctx` and `sources`, so it is destroyed before them and they still exist while
  // endLoading runs.
  world.beginLoading();
  struct EndLoading {
    engine::World& w;
    ~EndLoading() { w.endLoading(); }
  } end{world};
  guarded(ctx, [&] {
    for (const char* key : {"prefabs", "objects"}) {
      if (!scene.contains(key)) continue;
      auto _ = ctx.at(key);
      const bool asTemplate = std::string(key) == "prefabs";
      // Without text for this key the list is taken from the JSON tree below.
      if (const auto* text = lists ? lists->find(key) : nullptr) {
        // Read from text whose nesting was checked as a whole: each object parses as it loads.
        lists->forEach(*text, [&](std::size_t i, const json& object) {
          auto __ = ctx.at(i);
          loadObject(cat, world, nullptr, asTemplate, object, ctx, sources);
        });
        continue;
      }
      const auto& list = scene[key];
      if (!list.is_array()) ctx.fail("expected a list of objects");
      for (std::size_t i = 0; i < list.size(); ++i) {
        // The scene and its list are the first two levels.
        if (engine::nestsDeeperThan(list[i], engine::kMaxJsonDepth - 2)) tooDeep();
        auto __ = ctx.at(i);
        loadObject(cat, world, nullptr, asTemplate, list[i], ctx, sources);
      }
    }
    if (scene.contains("input")) {
      auto _ = ctx.at("input");
      loadInput(world, scene["input"], ctx);
    }
    // Must happen before this function ends: queued work refers to `ctx`, and the components wake
    // in endLoading, by which time their references should be resolved.
    ctx.runLater();
    ctx.runLater();  // checks queued by the first pass
  });
  // Moved by hand because a member of a local is not moved on return by itself. The result is
  // built before `end` is destroyed, so it holds the notes made up to here and none from
  // endLoading.
  return std::move(ctx.notes);
}

}  // namespace

std::vector<std::string> loadScene(const Catalogue& cat, engine::World& world, const json& scene,
                                   const std::string& file) {
  return loadSceneFrom(cat, world, scene, nullptr, file);
}

std::vector<std::string> loadScene(const Catalogue& cat, engine::World& world, const SceneDocument& scene,
                                   const std::string& file) {
  try {
    return loadSceneFrom(cat, world, scene.head(), scene.lists_.get(), file);
  } catch (const engine::DocumentError&) {
    // Objects are parsed as they load, so a failure may come up before the rest of the text has
    // been read. Malformed text takes precedence over the error at hand, which is rethrown if the
    // text is well formed. Objects loaded before the failure are already in the World.
    scene.throwIfMalformed();
    throw;
  }
}

engine::WorldOptions readDeviceOptions(const SceneDocument& scene, const std::string& file) {
  try {
    return readDeviceOptions(scene.head(), file);
  } catch (const engine::DocumentError&) {
    scene.throwIfMalformed();
    throw;
  }
}

json readDocument(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw engine::DocumentError(file.string(), "/", "cannot open the file");
  std::stringstream buf;
  // An empty file puts nothing into `buf` and sets its fail bit, which does not throw;
  // parseDocument then reports the empty text as invalid JSON.
  buf << in.rdbuf();
  return parseDocument(buf.str(), file.string());
}

json parseDocument(std::string_view text, const std::string& file) {
  // The nesting is measured on the raw text, so a document that is too deep is refused before a
  // tree is built from it.
  if (auto deep = engine::findExcessNesting(text)) throw engine::DocumentError(file, "/", engine::nestingReason(*deep));
  // parse_error derives from json::exception, so its handler has to come first or the general one
  // would take both.
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    throw engine::DocumentError(file, "/", std::string("not valid JSON: ") + e.what());
  } catch (const json::exception& e) {
    // Well-formed but beyond what the reader holds, such as a number past the range of a double.
    throw engine::DocumentError(file, "/", std::string("cannot read the JSON: ") + e.what());
  }
}

}  // namespace korvel::fsm
