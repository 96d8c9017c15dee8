/*
 * Converts action parameters between JSON and their C++ types. loadParams matches each key of an
 * object to a descriptor, which calls the load for its member's type. Variable references go
 * through bindVariable, so a parameter ends up holding the address of the Variable itself. Bad
 * input is reported through s.ctx.fail, and the lines after a check are written on the basis that
 * fail does not return.
 */
#include "platform/fsm/param_traits.hpp"

#include "platform/fsm/fsm.hpp"

namespace korvel::fsm {

using nlohmann::json;

// Defined here because it needs the full Fsm type, while the header gets by with a forward
// declaration.
Variable* lookupVariable(LoadScope& s, std::string_view name) { return s.fsm.findVariable(name); }

namespace {
// These three kinds all store an ObjectRef, so a variable of one can back a parameter of another.
// GameObject stores a GameObjectRef and must stay out.
bool objectKind(VarType t) { return t == VarType::Object || t == VarType::Material || t == VarType::Texture; }

// Callers keep the address of the returned variable, so it must stay in place for as long as the
// parameter is used.
Variable& bindVariable(const json& j, LoadScope& s, const ParamDesc& d) {
  const auto& n = j["var"];
  if (!n.is_string()) s.ctx.fail("'" + d.name + "': \"var\" must name a variable");
  auto* v = lookupVariable(s, n.get<std::string>());
  if (!v) s.ctx.fail("unknown variable '" + n.get<std::string>() + "'");
  return *v;
}

// The size test keeps a larger object that happens to contain "var" from being taken as a
// reference: {"var": "hp"} is one, {"var": "hp", "x": 1} is not.
bool isVarRef(const json& j) { return j.is_object() && j.size() == 1 && j.contains("var"); }
}  // namespace

namespace detail {

// Fills one of three results: none, bound or constant. The caller passes bound as null and none as
// false, since neither is reset here.
void loadTypedValue(const json& j, LoadScope& s, const ParamDesc& d, VarType kind, VarType elementType,
                    const std::string& enumType, const std::string& objectType, Variable*& bound, bool& none,
                    Value& constant) {
  if (j.is_null()) {
    none = true;
    return;
  }
  if (isVarRef(j)) {
    auto& v = bindVariable(j, s, d);
    // FsmTyped::value() dereferences get_if on the variable without testing it, so a wrong kind
    // has to be stopped here. An Int parameter refuses a Float variable, but an Object parameter
    // takes a Texture one.
    const bool kindOk = v.type == kind || (objectKind(kind) && objectKind(v.type));
    if (!kindOk)
      s.ctx.fail("variable '" + v.name + "' is " + std::string(engine::varTypeName(v.type)) + ", '" + d.name +
                 "' needs " + std::string(engine::varTypeName(kind)));
    // An element type of None on the parameter accepts an array of any element type.
    if (kind == VarType::Array && elementType != VarType::None && v.elementType != elementType &&
        !(objectKind(elementType) && objectKind(v.elementType)))
      s.ctx.fail("array variable '" + v.name + "' holds " + std::string(engine::varTypeName(v.elementType)) + ", '" +
                 d.name + "' needs " + std::string(engine::varTypeName(elementType)));
    // Names are compared only when both sides declare one; an undeclared enumeration on either
    // side binds.
    if (!enumType.empty() && !v.enumType.empty() && v.enumType != enumType)
      s.ctx.fail("variable '" + v.name + "' is of enumeration " + v.enumType + ", '" + d.name + "' needs " + enumType);
    // Class names are compared as text, so a variable declared with a derived class does not match
    // a parameter that names the base.
    if (!objectType.empty() && !v.objectType.empty() && v.objectType != objectType)
      s.ctx.fail("variable '" + v.name + "' holds " + v.objectType + ", '" + d.name + "' needs " + objectType);
    bound = &v;
    return;
  }
  // Tested after the null and variable branches, so both stay allowed for a variable-only
  // parameter.
  if (d.variableOnly) s.ctx.fail("'" + d.name + "' accepts only a variable ({\"var\": name}) or null");
  engine::loadValue(j, kind, elementType, enumType, s.ctx, constant);
}

json typedToJson(const Variable* bound, bool none, const Value& constant, const std::string& enumType) {
  // The one-key object written here is the shape isVarRef recognises on loading.
  if (bound) return json{{"var", bound->name}};
  if (none) return nullptr;
  return engine::toJson(constant, enumType);
}

}  // namespace detail

// This parameter has no fixed kind, so a variable of any kind binds, and a constant takes its kind
// from the JSON.
void ParamTraits<FsmVar>::load(FsmVar& p, const json& j, LoadScope& s, const ParamDesc& d) {
  if (j.is_null()) {
    p.setNone();
    return;
  }
  if (isVarRef(j)) {
    p.bind(&bindVariable(j, s, d));
    return;
  }
  if (d.variableOnly) s.ctx.fail("'" + d.name + "' accepts only a variable ({\"var\": name}) or null");
  Value v;
  if (j.is_object() && j.contains("type")) {
    // A "type" that is not text becomes nullopt and fails the same way as an unknown name.
    auto t = j["type"].is_string() ? engine::varTypeFromName(j["type"].get<std::string>()) : std::nullopt;
    if (!t) s.ctx.fail("unknown value type in '" + d.name + "'");
    // A missing or unknown element type falls back to None instead of failing.
    const auto elem = j.contains("elementType") && j["elementType"].is_string()
                          ? engine::varTypeFromName(j["elementType"].get<std::string>()).value_or(VarType::None)
                          : VarType::None;
    const auto enumType = j.value("enumType", std::string());
    auto _ = s.ctx.at("value");
    // When "value" is absent, loadValue receives a JSON null.
    engine::loadValue(j.value("value", json()), *t, elem, enumType, s.ctx, v);
  } else if (j.is_string()) {
    v = j.get<std::string>();
  } else if (j.is_boolean()) {
    v = j.get<bool>();
  } else if (j.is_number_integer()) {
    // The integer test has to come before is_number, which is true for integers too: 3 becomes an
    // int and 3.5 a float.
    v = j.get<int>();
  } else if (j.is_number()) {
    v = j.get<float>();
  } else {
    s.ctx.fail("'" + d.name + "': write a value of another kind as {\"type\": kind, \"value\": value}");
  }
  p.setConstant(std::move(v));
}

json ParamTraits<FsmVar>::toJson(const FsmVar& p) {
  if (p.variable()) return json{{"var", p.variable()->name}};
  if (p.isNone()) return nullptr;
  return engine::toJson(p.value());
}

void ParamTraits<FsmVarList>::load(FsmVarList& p, const json& j, LoadScope& s, const ParamDesc& d) {
  if (!j.is_array()) s.ctx.fail("'" + d.name + "' expects a list");
  // Replaces earlier entries with fresh ones that are None until loaded. An empty list is
  // accepted, null is not.
  p.assign(j.size(), FsmVar{});
  for (std::size_t i = 0; i < j.size(); ++i) {
    auto _ = s.ctx.at(i);
    ParamTraits<FsmVar>::load(p[i], j[i], s, d);
  }
}

json ParamTraits<FsmVarList>::toJson(const FsmVarList& p) {
  json out = json::array();
  for (auto& v : p) out.push_back(ParamTraits<FsmVar>::toJson(v));
  return out;
}

void ParamTraits<FsmEvent>::load(FsmEvent& p, const json& j, LoadScope& s, const ParamDesc& d) {
  if (j.is_null()) {
    p = FsmEvent{};
    return;
  }
  if (!j.is_string()) s.ctx.fail("'" + d.name + "' expects an event name");
  p = FsmEvent(j.get<std::string>());
  // Naming an event in a parameter also declares it to the state machine; an empty choice declares
  // nothing.
  if (!p.empty()) s.fsm.declareEvent(p.id, false);
}

void ParamTraits<FsmOwner>::load(FsmOwner& p, const json& j, LoadScope& s, const ParamDesc& d) {
  if (j.is_null() || (j.is_string() && j.get<std::string>() == "self")) {
    p.useOwner = true;
    return;
  }
  // Cleared before the object is loaded, because resolving and saving look at this flag first.
  p.useOwner = false;
  if (isVarRef(j)) {
    ParamTraits<FsmGameObject>::load(p.gameObject, j, s, d);
    return;
  }
  if (j.is_object() && j.contains("object") && j["object"].is_string()) {
    // Passes on the bare path, which the game object loader stores for resolving later.
    ParamTraits<FsmGameObject>::load(p.gameObject, j["object"], s, d);
    return;
  }
  // Bare text other than "self" ends up here: "Door" has to be written as {"object": "Door"}.
  s.ctx.fail("'" + d.name + "' expects \"self\", {\"object\": path} or {\"var\": name}");
}

json ParamTraits<FsmOwner>::toJson(const FsmOwner& p) {
  if (p.useOwner) return "self";
  return ParamTraits<FsmGameObject>::toJson(p.gameObject);
}

void ParamTraits<FsmEventTarget>::load(FsmEventTarget& p, const json& j, LoadScope& s, const ParamDesc& d) {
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
    // Walks every key so that a misspelt one fails. Flags that are not named keep their current
    // values.
    for (auto& [k, v] : j.items()) {
      auto _ = s.ctx.at(k);
      if (k == "object") {
        // The owner loader refuses bare paths, so "Door" is wrapped as {"object": "Door"}. "self"
        // and {"var": name} pass through unchanged.
        ParamTraits<FsmOwner>::load(p.gameObject, v.is_string() && v.get<std::string>() != "self" ? json{{"object", v}} : v, s, d);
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

json ParamTraits<FsmEventTarget>::toJson(const FsmEventTarget& p) {
  switch (p.target) {
    case FsmEventTarget::Target::Self: return "self";
    case FsmEventTarget::Target::BroadcastAll: return "broadcastAll";
    case FsmEventTarget::Target::GameObject:
      return json{{"object", ParamTraits<FsmOwner>::toJson(p.gameObject)}, {"sendToChildren", p.sendToChildren},
                  {"excludeSelf", p.excludeSelf}};
  }
  // Reached only if target holds a value outside the enumeration.
  return "self";
}

#define PLAIN_LOAD(T, CHECK, WHAT)                                                              \
  void ParamTraits<T>::load(T& p, const json& j, LoadScope& s, const ParamDesc& d) {            \
    if (!(CHECK)) s.ctx.fail("'" + d.name + "' expects " WHAT);                                 \
    p = j.get<T>();                                                                             \
  }
// The check runs before get, so no silent conversion takes place: 3.5 is refused for an int, while
// 3 is accepted for a float.
PLAIN_LOAD(bool, j.is_boolean(), "true or false")
PLAIN_LOAD(int, j.is_number_integer(), "a whole number")
PLAIN_LOAD(float, j.is_number(), "a number")
PLAIN_LOAD(std::string, j.is_string(), "text")
#undef PLAIN_LOAD

void ParamTraits<std::vector<std::string>>::load(std::vector<std::string>& p, const json& j, LoadScope& s,
                                                 const ParamDesc& d) {
  if (!j.is_array()) s.ctx.fail("'" + d.name + "' expects a list of texts");
  p.clear();
  for (std::size_t i = 0; i < j.size(); ++i) {
    auto _ = s.ctx.at(i);
    if (!j[i].is_string()) s.ctx.fail("expected text");
    p.push_back(j[i].get<std::string>());
  }
}

// Parameters the JSON does not name keep their values, and required ones are not checked here. The
// list must have been built for the real type of owner, because the descriptors cast the pointer
// back without a check.
void loadParams(const ParamList& list, void* owner, const json& j, LoadScope& s,
                std::initializer_list<std::string_view> ignoredKeys) {
  for (auto& [key, value] : j.items()) {
    if (std::find(ignoredKeys.begin(), ignoredKeys.end(), key) != ignoredKeys.end()) continue;
    const ParamDesc* d = nullptr;
    // The scan does not stop at a match, so the last of two parameters with the same name wins.
    for (auto& p : list)
      if (p->name == key) d = p.get();
    // Entered before the unknown-key test so that this failure also falls under the key.
    auto _ = s.ctx.at(key);
    if (!d) s.ctx.fail("unknown parameter '" + key + "'");
    d->load(owner, value, s);
  }
}

}  // namespace korvel::fsm
