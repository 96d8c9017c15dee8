/*
 * Converts parameters between their JSON form and typed C++ members. Each parameter type maps to a
 * ParamKind table of functions that name the kind, load it, write it back and tell whether it is
 * unset; a ParamDesc points at its table and adds the name, offset and limits. Loading starts in
 * loadParams, which matches document keys to descriptors, and groups come back to it for their own
 * members. Variable references are looked up at once, so a state machine's variables must exist
 * before its parameters load, while object paths wait in the load context until the scene is
 * built. Code after a failed check relies on ctx.fail not returning.
 */
#include "korvel/fsm/param_traits.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "korvel/fsm/fsm.hpp"

namespace korvel::fsm {

using nlohmann::json;

namespace {

// These three kinds are interchangeable when a variable is bound; a mismatch of class is caught
// separately through objectType.
bool objectKind(VarType t) { return t == VarType::Object || t == VarType::Material || t == VarType::Texture; }
// The size test matters: {"var": "hp"} is a reference, but an object with a second key beside
// "var" is not and goes on to be read as a value.
bool isVarRef(const json& j) { return j.is_object() && j.size() == 1 && j.contains("var"); }

// Returns the machine's own variable, not a copy, so the parameter follows it. The kind is not
// checked here: loadTyped calls checkBinding afterwards, and loadVar takes any kind.
Variable& bindVariable(const json& j, LoadScope& s, const ParamDesc& d) {
  const auto& n = j["var"];
  if (!n.is_string()) s.ctx.fail("'" + d.name + "': \"var\" must name a variable");
  auto* v = s.fsm.findVariable(n.get<std::string>());
  if (!v) s.ctx.fail("unknown variable '" + n.get<std::string>() + "'");
  return *v;
}

// Checks that `v` may stand for a parameter of `kind`. An enumeration parameter takes a
// variable of any enumeration: only the number counts.
void checkBinding(const Variable& v, LoadScope& s, const ParamDesc& d, VarType kind, VarType elementType) {
  // An Object variable may stand for a Material parameter and the reverse, but Int for Float is
  // refused: there is no numeric conversion.
  const bool kindOk = v.type == kind || (objectKind(kind) && objectKind(v.type));
  if (!kindOk)
    s.ctx.fail("variable '" + v.name + "' is " + std::string(engine::varTypeName(v.type)) + ", '" + d.name +
               "' needs " + std::string(engine::varTypeName(kind)));
  // An element type of None on the parameter accepts an array of any element type. Otherwise the
  // types must match, again with the object kinds counted as one.
  if (kind == VarType::Array && elementType != VarType::None && v.elementType != elementType &&
      !(objectKind(elementType) && objectKind(v.elementType)))
    s.ctx.fail("array variable '" + v.name + "' holds " + std::string(engine::varTypeName(v.elementType)) + ", '" +
               d.name + "' needs " + std::string(engine::varTypeName(elementType)));
  // Class names are compared as exact text, with no notion of a base class. If either side leaves
  // its class empty, the test is skipped.
  if (!d.objectType.empty() && !v.objectType.empty() && v.objectType != d.objectType)
    s.ctx.fail("variable '" + v.name + "' holds " + v.objectType + ", '" + d.name + "' needs " + d.objectType);
}

// ---- variable kinds ----

template <class P>
VarType elementTypeOf(const P& p) {
  // Only FsmArray carries its element type per instance. The constexpr branch keeps the member
  // access from being compiled for the other types.
  if constexpr (std::is_same_v<P, FsmArray>) return p.elementType;
  else return VarType::None;
}

// Null clears the parameter, {"var": name} binds it, and anything else is a constant. Null and
// references are handled before the variableOnly tests because a variable-only parameter accepts
// both.
template <class P>
void loadTyped(void* m, const json& j, LoadScope& s, const ParamDesc& d) {
  auto& p = *static_cast<P*>(m);
  if (j.is_null()) {
    p.setNone();
    return;
  }
  if (isVarRef(j)) {
    auto& v = bindVariable(j, s, d);
    checkBinding(v, s, d, P::kind, elementTypeOf(p));
    p.bind(&v);
    return;
  }
  if constexpr (std::is_same_v<P, FsmGameObject>) {
    // Constants are object paths, resolved once the scene exists.
    if (j.is_string() || (j.is_object() && j.contains("object"))) {
      // This branch returns early, so it needs its own variableOnly test; the general one below is
      // not reached for object paths.
      if (d.variableOnly) s.ctx.fail("'" + d.name + "' accepts only a variable");
      auto path = j.is_string() ? j.get<std::string>() : j["object"].get<std::string>();
      auto& ctx = s.ctx;
      // The callback owns a copy of the path but refers to the parameter and the context by
      // address. Both must stay in place until the deferred work has run, so a container of
      // parameters must not be resized after its elements load.
      ctx.later([&p, path, &ctx] { p.set(&engine::resolveObjectPath(path, ctx)); });
      return;
    }
  }
  if (d.variableOnly) s.ctx.fail("'" + d.name + "' accepts only a variable ({\"var\": name}) or null");
  Value constant;
  engine::loadValue(j, P::kind, elementTypeOf(p), d.enumInfo, s.ctx, constant);
  // The dereference has no test: it relies on loadValue having stored exactly P::value_type for
  // P::kind. A new parameter type must keep its kind and value_type in step.
  p.setConstant(std::move(*constant.template as<typename P::value_type>()));
}

template <class P>
json typedToJson(const void* m, const ParamDesc& d) {
  const auto& p = *static_cast<const P*>(m);
  // The binding is asked for first, so a bound parameter is written as a reference and not as the
  // variable's current value.
  if (p.variable()) return json{{"var", p.variable()->name}};
  if (p.isNone()) return nullptr;
  return engine::toJson(Value(p.value()), d.enumInfo);
}

// The table form of a toJson function.
template <auto F>
void toJsonInto(const void* m, const ParamDesc& d, json& out) {
  out = F(m, d);
}

// Tells whether a parameter still lacks a value. A bound one counts as set whatever the variable
// holds. Among constants, an empty string, a null object and an expired game object are unset,
// while 0 and false are real values.
template <class P>
bool typedUnset(const void* m) {
  const auto& p = *static_cast<const P*>(m);
  if (p.isNone()) return true;
  if (p.isBound()) return false;
  if constexpr (std::is_same_v<typename P::value_type, std::string>) return p.value().empty();
  if constexpr (std::is_same_v<typename P::value_type, ObjectRef>) return !p.value();
  if constexpr (std::is_same_v<typename P::value_type, GameObjectRef>) return p.value().expired();
  return false;
}

template <class P>
const ParamKind kTyped{[](const ParamDesc&) { return std::string(engine::varTypeName(P::kind)); }, &loadTyped<P>,
                       &toJsonInto<&typedToJson<P>>, &typedUnset<P>, nullptr};

// ---- any kind ----

void loadVar(FsmVar& p, const json& j, LoadScope& s, const ParamDesc& d) {
  if (j.is_null()) {
    p.setNone();
    return;
  }
  if (isVarRef(j)) {
    // There is no checkBinding call, since this parameter takes a variable of any kind.
    p.bind(&bindVariable(j, s, d));
    return;
  }
  if (d.variableOnly) s.ctx.fail("'" + d.name + "' accepts only a variable ({\"var\": name}) or null");
  Value v;
  // The explicit form is for kinds that bare JSON cannot express, and it must come before the bare
  // forms. "type" is required to be a known name, while a missing or unknown "elementType" falls
  // back to None.
  if (j.is_object() && j.contains("type")) {
    auto t = j["type"].is_string() ? engine::varTypeFromName(j["type"].get<std::string>()) : std::nullopt;
    if (!t) s.ctx.fail("unknown value type in '" + d.name + "'");
    const auto elem = j.contains("elementType") && j["elementType"].is_string()
                          ? engine::varTypeFromName(j["elementType"].get<std::string>()).value_or(VarType::None)
                          : VarType::None;
    const engine::EnumInfo* info = nullptr;
    if (j.contains("enumType")) {
      // The path entry lasts only for this block, so a fault in the value below is reported under
      // "value" and not under "enumType".
      auto _ = s.ctx.at("enumType");
      if (!j["enumType"].is_string()) s.ctx.fail("expected an enumeration name");
      info = s.types.findEnum(j["enumType"].get<std::string>());
      if (!info) s.ctx.fail("unknown enumeration '" + j["enumType"].get<std::string>() + "'");
    }
    auto _ = s.ctx.at("value");
    // A missing "value" key is passed on as null.
    engine::loadValue(j.value("value", json()), *t, elem, info, s.ctx, v);
  } else if (j.is_string()) {
    v = j.get<std::string>();
  } else if (j.is_boolean()) {
    v = j.get<bool>();
  } else if (j.is_number_integer()) {
    // The range is tested in 64 bits because get<int> would narrow silently: 2147483647 passes and
    // 2147483648 fails. Integers must be tested before is_number, which is true for them too; so 3
    // becomes an int and 3.0 a float.
    if (j.get<long long>() > INT32_MAX || j.get<long long>() < INT32_MIN) s.ctx.fail("number out of the int range");
    v = j.get<int>();
  } else if (j.is_number()) {
    v = engine::loadFloat(j, s.ctx);
  } else {
    s.ctx.fail("'" + d.name + "': write a value of another kind as {\"type\": kind, \"value\": value}");
  }
  p.setConstant(std::move(v));
}

json varToJson(const FsmVar& p) {
  if (p.variable()) return json{{"var", p.variable()->name}};
  if (p.isNone()) return nullptr;
  return engine::toJson(p.value());
}

// Only none counts as unset here, so an empty string constant is a value, unlike in an FsmString.
const ParamKind kVar{[](const ParamDesc&) { return std::string("var"); },
                     [](void* m, const json& j, LoadScope& s, const ParamDesc& d) { loadVar(*static_cast<FsmVar*>(m), j, s, d); },
                     [](const void* m, const ParamDesc&, json& out) { out = varToJson(*static_cast<const FsmVar*>(m)); },
                     [](const void* m) { return static_cast<const FsmVar*>(m)->isNone(); }, nullptr};

const ParamKind kVarList{
    [](const ParamDesc&) { return std::string("var list"); },
    [](void* m, const json& j, LoadScope& s, const ParamDesc& d) {
      auto& p = *static_cast<FsmVarList*>(m);
      if (!j.is_array()) s.ctx.fail("'" + d.name + "' expects a list");
      // The list gets its full size before any element loads, which discards old entries and keeps
      // elements from moving while they are filled.
      p.assign(j.size(), FsmVar{});
      for (std::size_t i = 0; i < j.size(); ++i) {
        auto _ = s.ctx.at(i);
        loadVar(p[i], j[i], s, d);
      }
    },
    [](const void* m, const ParamDesc&, json& out) {
      out = json::array();
      for (auto& v : *static_cast<const FsmVarList*>(m)) out.push_back(varToJson(v));
    },
    [](const void*) { return false; }, nullptr};

// ---- events, owners, targets ----

const ParamKind kEvent{
    [](const ParamDesc&) { return std::string("event"); },
    [](void* m, const json& j, LoadScope& s, const ParamDesc& d) {
      auto& p = *static_cast<FsmEvent*>(m);
      if (j.is_null()) {
        p = FsmEvent{};
        return;
      }
      if (!j.is_string()) s.ctx.fail("'" + d.name + "' expects an event name");
      // The name becomes an id in the shared event table, and a non-empty event is also declared
      // on this machine. An empty event is written back as null, which loads as empty again.
      p = FsmEvent(s.events.intern(j.get<std::string>()));
      if (!p.empty()) s.fsm.declareEvent(p.id, false);
    },
    [](const void* m, const ParamDesc&, json& out) {
      const auto& p = *static_cast<const FsmEvent*>(m);
      out = p.empty() ? json(nullptr) : json(p.name());
    },
    [](const void* m) { return static_cast<const FsmEvent*>(m)->empty(); }, nullptr};

// Null and "self" both mean the owner. An object whose path really is "self" can still be named as
// {"object": "self"}, because that form goes straight to the path loader. Other bare strings are
// refused.
void loadOwner(FsmOwner& p, const json& j, LoadScope& s, const ParamDesc& d) {
  if (j.is_null() || (j.is_string() && j.get<std::string>() == "self")) {
    p.useOwner = true;
    return;
  }
  p.useOwner = false;
  if (isVarRef(j)) {
    loadTyped<FsmGameObject>(&p.gameObject, j, s, d);
    return;
  }
  if (j.is_object() && j.contains("object") && j["object"].is_string()) {
    // Hands over the inner string, so the path is resolved later in the same way as for a game
    // object parameter.
    loadTyped<FsmGameObject>(&p.gameObject, j["object"], s, d);
    return;
  }
  s.ctx.fail("'" + d.name + "' expects \"self\", {\"object\": path} or {\"var\": name}");
}

json ownerToJson(const FsmOwner& p, const ParamDesc& d) {
  // The flag is tested first because loadOwner leaves gameObject untouched when it selects the
  // owner, so that member may hold an older value.
  if (p.useOwner) return "self";
  return typedToJson<FsmGameObject>(&p.gameObject, d);
}

const ParamKind kOwner{[](const ParamDesc&) { return std::string("owner"); },
                       [](void* m, const json& j, LoadScope& s, const ParamDesc& d) { loadOwner(*static_cast<FsmOwner*>(m), j, s, d); },
                       [](const void* m, const ParamDesc& d, json& out) { out = ownerToJson(*static_cast<const FsmOwner*>(m), d); },
                       [](const void*) { return false; }, nullptr};

// A bare string may only be "self" or "broadcastAll"; a path or a variable must sit under
// "object", as in {"object": {"var": "enemy"}}. Flags absent from the document keep their present
// values.
void loadTarget(FsmEventTarget& p, const json& j, LoadScope& s, const ParamDesc& d) {
  if (j.is_null() || (j.is_string() && j.get<std::string>() == "self")) {
    p.target = FsmEventTarget::Target::Self;
    return;
  }
  if (j.is_string() && j.get<std::string>() == "broadcastAll") {
    p.target = FsmEventTarget::Target::BroadcastAll;
    return;
  }
  if (j.is_object() && j.contains("object")) {
    p.target = FsmEventTarget::Target::GameObject;
    for (auto& [k, v] : j.items()) {
      auto _ = s.ctx.at(k);
      if (k == "object") {
        // Wraps a bare path because loadOwner refuses one: "Door/Lock" becomes {"object":
        // "Door/Lock"}. "self" passes unwrapped, so here it means the owner and not an object of
        // that name.
        loadOwner(p.gameObject, v.is_string() && v.get<std::string>() != "self" ? json{{"object", v}} : v, s, d);
      } else if (k == "sendToChildren" || k == "excludeSelf") {
        if (!v.is_boolean()) s.ctx.fail("expected true or false");
        (k == "sendToChildren" ? p.sendToChildren : p.excludeSelf) = v.get<bool>();
      } else {
        s.ctx.fail("unknown event target key '" + k + "'");
      }
    }
    return;
  }
  s.ctx.fail("'" + d.name + "' expects \"self\", \"broadcastAll\" or {\"object\": path, \"sendToChildren\": bool}");
}

json targetToJson(const FsmEventTarget& p, const ParamDesc& d) {
  switch (p.target) {
    case FsmEventTarget::Target::Self: return "self";
    case FsmEventTarget::Target::BroadcastAll: return "broadcastAll";
    case FsmEventTarget::Target::GameObject:
      return json{{"object", ownerToJson(p.gameObject, d)}, {"sendToChildren", p.sendToChildren},
                  {"excludeSelf", p.excludeSelf}};
  }
  // Reached only for a value outside the enumerators; without it the function could end with no
  // result.
  return "self";
}

const ParamKind kTarget{[](const ParamDesc&) { return std::string("eventTarget"); },
                        [](void* m, const json& j, LoadScope& s, const ParamDesc& d) {
                          loadTarget(*static_cast<FsmEventTarget*>(m), j, s, d);
                        },
                        [](const void* m, const ParamDesc& d, json& out) {
                          out = targetToJson(*static_cast<const FsmEventTarget*>(m), d);
                        },
                        [](const void*) { return false; }, nullptr};

// ---- plain fields: set in the editor only, never bound ----

template <class T>
const ParamKind kPlain{[](const ParamDesc&) { return "plain " + engine::Reflect<T>::kind(); },
                       [](void* m, const json& j, LoadScope& s, const ParamDesc& d) {
                         // Null and references are valid for bindable parameters, so they are
                         // refused here with a clear message before the type's own loader sees
                         // them.
                         if (j.is_null()) s.ctx.fail("'" + d.name + "' is a plain field: it takes a value, not null");
                         if (isVarRef(j)) s.ctx.fail("'" + d.name + "' is a plain field: it takes a value, not a variable");
                         engine::Reflect<T>::load(*static_cast<T*>(m), j, s.ctx);
                       },
                       [](const void* m, const ParamDesc&, json& out) {
                         out = engine::toJson(engine::Reflect<T>::get(*static_cast<const T*>(m)));
                       },
                       [](const void*) { return false; }, nullptr};

}  // namespace

// The tables, one per parameter type.
#define KORVEL_PARAM_KIND(T, TABLE) \
  template <>                       \
  const ParamKind& paramKind<T>() { \
    return TABLE;                   \
  }
// The C++ type alone selects the table: FsmBool gets the bindable one and bool the plain one. The
// tables have static lifetime, so a descriptor may keep a pointer to one.
KORVEL_PARAM_KIND(FsmString, kTyped<FsmString>)
KORVEL_PARAM_KIND(FsmInt, kTyped<FsmInt>)
KORVEL_PARAM_KIND(FsmFloat, kTyped<FsmFloat>)
KORVEL_PARAM_KIND(FsmBool, kTyped<FsmBool>)
KORVEL_PARAM_KIND(FsmColor, kTyped<FsmColor>)
KORVEL_PARAM_KIND(FsmVector2, kTyped<FsmVector2>)
KORVEL_PARAM_KIND(FsmVector3, kTyped<FsmVector3>)
KORVEL_PARAM_KIND(FsmQuaternion, kTyped<FsmQuaternion>)
KORVEL_PARAM_KIND(FsmRect, kTyped<FsmRect>)
KORVEL_PARAM_KIND(FsmObject, kTyped<FsmObject>)
KORVEL_PARAM_KIND(FsmMaterial, kTyped<FsmMaterial>)
KORVEL_PARAM_KIND(FsmTexture, kTyped<FsmTexture>)
KORVEL_PARAM_KIND(FsmGameObject, kTyped<FsmGameObject>)
KORVEL_PARAM_KIND(FsmEnum, kTyped<FsmEnum>)
KORVEL_PARAM_KIND(FsmArray, kTyped<FsmArray>)
KORVEL_PARAM_KIND(FsmVar, kVar)
KORVEL_PARAM_KIND(FsmVarList, kVarList)
KORVEL_PARAM_KIND(FsmEvent, kEvent)
KORVEL_PARAM_KIND(FsmOwner, kOwner)
KORVEL_PARAM_KIND(FsmEventTarget, kTarget)
KORVEL_PARAM_KIND(bool, kPlain<bool>)
KORVEL_PARAM_KIND(int, kPlain<int>)
KORVEL_PARAM_KIND(float, kPlain<float>)
KORVEL_PARAM_KIND(std::string, kPlain<std::string>)
KORVEL_PARAM_KIND(std::vector<std::string>, kPlain<std::vector<std::string>>)
#undef KORVEL_PARAM_KIND

json ParamDesc::toJson(const void* owner) const {
  json out;
  // The table function sees only an untyped member address, so the descriptor goes along to supply
  // details such as enumeration names.
  ops->toJson(member(owner), *this, out);
  return out;
}

ParamRef& ParamRef::tooltip(std::string_view t) {
  d().tooltip = std::string(t);
  return *this;
}

namespace detail {

// Appends a descriptor and returns a handle for chained settings. The handle holds the list and an
// index, not a reference to the descriptor, because later additions may move the descriptors.
ParamRef addParam(ParamList& list, std::string_view name, Section section, std::ptrdiff_t offset, const ParamKind& ops,
                  bool holder, std::string_view holderClass, const engine::EnumInfo* enumInfo,
                  std::string_view tooltip) {
  ParamDesc& d = list.emplace_back();
  d.name = std::string(name);
  d.section = section;
  d.offset = offset;
  d.ops = &ops;
  // A holder parameter can only be bound or null: variableOnly makes the loaders refuse constants,
  // and objectType lets checkBinding compare the class.
  if (holder) {
    d.objectType = std::string(holderClass);
    d.variableOnly = true;
  }
  d.enumInfo = enumInfo;
  d.tooltip = std::string(tooltip);
  return ParamRef(list, list.size() - 1);
}

int loadEnumIndex(const engine::EnumInfo& info, const json& j, LoadScope& s, const ParamDesc& d) {
  if (j.is_null() || isVarRef(j)) s.ctx.fail("'" + d.name + "' is a plain field: it takes a value name");
  return engine::loadEnumIndex(info, j, s.ctx);
}

void enumName(const engine::EnumInfo& info, int value, json& out) { out = std::string(info.nameOf(value)); }

std::string plainKind(const std::string& kind) { return "plain " + kind; }

// Unlike the kPlain loader, this lets null through to the caller.
void refuseVariable(const json& j, LoadScope& s, const ParamDesc& d) {
  if (isVarRef(j)) s.ctx.fail("'" + d.name + "' is a plain field: it takes a value, not a variable");
}

void valueToJson(const engine::Value& v, json& out) { out = engine::toJson(v); }

// A group is loaded like an owner in its own right: `g` is the base for the offsets in `list`, and
// `d` describes the group itself and only serves the message.
void loadGroup(const ParamList& list, void* g, const json& j, LoadScope& s, const ParamDesc& d) {
  if (!j.is_object()) s.ctx.fail("'" + d.name + "' expects an object");
  loadParams(list, g, j, s);
}

void groupToJson(const ParamList& list, const void* g, json& out) {
  out = json::object();
  for (auto& p : list) out[p.name] = p.toJson(g);
}

void loadGroupList(const ParamList& list, void* v, void (*resize)(void*, std::size_t),
                   void* (*element)(void*, std::size_t), const json& j, LoadScope& s, const ParamDesc& d) {
  if (!j.is_array()) s.ctx.fail("'" + d.name + "' expects a list");
  // Resizes once, before any element loads. Deferred object paths refer to parameters inside the
  // elements, so resizing afterwards could leave them pointing at freed memory.
  resize(v, j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    auto _ = s.ctx.at(i);
    loadGroup(list, element(v, i), j[i], s, d);
  }
}

void groupListToJson(const ParamList& list, const void* v, std::size_t (*count)(const void*),
                     const void* (*element)(const void*, std::size_t), json& out) {
  // Starting from an array makes an empty list come out as [] and not null, which loadGroupList
  // would refuse.
  out = json::array();
  for (std::size_t i = 0; i < count(v); ++i) {
    json g;
    groupToJson(list, element(v, i), g);
    out.push_back(std::move(g));
  }
}

}  // namespace detail

// Walks the document's keys, not the descriptors, so a parameter the document omits keeps the
// value it had. `ignoredKeys` are those the caller reads itself; without them they would fail as
// unknown parameters.
void loadParams(const ParamList& list, void* owner, const json& j, LoadScope& s,
                std::initializer_list<std::string_view> ignoredKeys) {
  for (auto& [key, value] : j.items()) {
    if (std::find(ignoredKeys.begin(), ignoredKeys.end(), key) != ignoredKeys.end()) continue;
    const ParamDesc* d = nullptr;
    for (auto& p : list)
      if (p.name == key) d = &p;
    // Entered before the unknown-key test so that this error, too, carries the key in its path.
    auto _ = s.ctx.at(key);
    if (!d) s.ctx.fail("unknown parameter '" + key + "'");
    d->load(owner, value, s);
  }
}

}  // namespace korvel::fsm

namespace korvel::engine {

// Gives a target as plain text: a keyword or the object's path. The sendToChildren and excludeSelf
// flags are not part of it.
Value Reflect<fsm::FsmEventTarget>::get(const fsm::FsmEventTarget& t) {
  switch (t.target) {
    case fsm::FsmEventTarget::Target::Self: return std::string("self");
    case fsm::FsmEventTarget::Target::BroadcastAll: return std::string("broadcastAll");
    case fsm::FsmEventTarget::Target::GameObject: break;
  }
  // Both the owner and a game object that yields null end up as "self".
  auto* go = t.gameObject.useOwner ? nullptr : t.gameObject.gameObject.get();
  return go ? go->path() : std::string("self");
}

}  // namespace korvel::engine
