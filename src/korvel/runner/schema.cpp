/*
 * Builds a JSON Schema (draft-07) for scene documents from the types registered in a catalogue, so
 * it follows whatever actions and components were added before the call. Every action and
 * component gets its own definition, made from its parameters or fields by way of constant(),
 * which maps a kind's name to the JSON that may be written for it. tagged() then ties an item's
 * type name to its definition. The state machine, objects, input and device settings are written
 * out by hand, and the parts refer to each other by name under definitions.
 */
#include "korvel/runner/schema.hpp"

#include <string>
#include <string_view>

#include "korvel/engine/reflection.hpp"
#include "korvel/fsm/action.hpp"

namespace korvel::runner {

namespace {

using nlohmann::json;

// The name may be referred to before it is defined, since only the schema's reader resolves it,
// but documentSchema must add it to the definitions by the end.
json refTo(const std::string& name) { return {{"$ref", "#/definitions/" + name}}; }
// Expects an array of schemas. In nlohmann's brace lists, a list whose entries are all pairs
// starting with a string becomes an object, any other an array; the number of braces at the calls
// decides which one comes out.
json anyOf(json options) { return {{"anyOf", std::move(options)}}; }
json numbers(std::size_t n) {
  return {{"type", "array"}, {"items", {{"type", "number"}}}, {"minItems", n}, {"maxItems", n}};
}

// The constant a document may write for a value of this kind ({} where any value may stand).
json constant(std::string_view kind, const engine::EnumInfo* enumInfo, const engine::TypeRegistry& types) {
  if (kind == "string" || kind == "gameObject") return {{"type", "string"}};
  // Bounded to 32 bits, so a larger number is reported by the schema.
  if (kind == "int") return {{"type", "integer"}, {"minimum", INT32_MIN}, {"maximum", INT32_MAX}};
  if (kind == "float") return {{"type", "number"}};
  if (kind == "bool") return {{"type", "boolean"}};
  if (kind == "color")
    return {{"type", "array"}, {"items", {{"type", "number"}}}, {"minItems", 3}, {"maxItems", 4}};
  if (kind == "vector2") return numbers(2);
  if (kind == "vector3") return numbers(3);
  if (kind == "quaternion" || kind == "rect") return numbers(4);
  if (kind == "material" || kind == "texture") return {{"type", "string"}};
  // No constant can be written for such a value, so only null is accepted.
  if (kind == "object") return {{"type", "null"}};
  if (kind == "array") return {{"type", "array"}};
  if (kind.starts_with("enum")) {
    // The name follows the five characters of the prefix: "enum Ease" looks up "Ease". The length
    // test keeps a bare "enum" out of substr(5), which would throw on four characters.
    if (!enumInfo && kind.size() > 5) enumInfo = types.findEnum(kind.substr(5));
    // Without a known enumeration neither names nor numbers can be checked, so both are let
    // through.
    if (!enumInfo) return {{"type", {"string", "integer"}}};
    // Names must be among the enumeration's values, while integers are accepted whatever their
    // value.
    return anyOf({{{"enum", enumInfo->values}}, {{"type", "integer"}}});
  }
  if (kind.ends_with(" array")) {
    // Cuts the six characters of the suffix and asks again for the element: "vector3 array"
    // becomes "vector3", so each item must be three numbers. An unknown element kind gives an
    // empty schema, which accepts anything.
    const auto element = constant(kind.substr(0, kind.size() - 6), nullptr, types);
    return {{"type", "array"}, {"items", element}};
  }
  // An unknown kind restricts nothing; callers test for the empty result.
  return json::object();
}

// The first matching branch wins, so the special kinds are tested before variableOnly and the
// general case. The probe is an action as freshly created, whose values become the defaults; with
// a null probe no default is written.
json parameter(const fsm::ParamDesc& p, const void* probe, const engine::TypeRegistry& types) {
  const auto kind = p.kind();
  json s;
  if (kind == "event") {
    s = {{"type", {"string", "null"}}};
  } else if (kind == "owner") {
    s = anyOf({{{"const", "self"}}, refTo("objectReference"), refTo("variableReference"), {{"type", "null"}}});
  } else if (kind == "eventTarget") {
    s = anyOf({{{"enum", {"self", "broadcastAll"}}}, refTo("eventTarget"), {{"type", "null"}}});
  } else if (kind == "var") {
    s = json::object();
  } else if (kind == "var list") {
    s = {{"type", "array"}};
  } else if (kind.starts_with("plain ")) {
    // A plain parameter takes the constant alone: "plain int" is looked up as "int" and, unlike
    // the general case below, gets neither a variable reference nor null.
    s = constant(std::string_view(kind).substr(6), p.enumInfo, types);
    if (s.empty()) s = json::object();
  } else if (kind == "group" || kind == "group list" || kind == "storeReference" || kind.starts_with("list of ")) {
    // These kinds are left unrestricted; only the description and default added below say more
    // about them.
    s = json::object();
  } else if (p.variableOnly) {
    // A constant is refused here, because the parameter has to name a variable.
    s = anyOf({refTo("variableReference"), {{"type", "null"}}});
  } else {
    // A value of the parameter's kind, a bound variable, or nothing.
    auto c = constant(kind, p.enumInfo, types);
    // A float, for instance, accepts 1.5, {"var": "speed"} or null. A kind without a constant
    // schema stays open.
    s = c.empty() ? json::object() : anyOf({std::move(c), refTo("variableReference"), {{"type", "null"}}});
  }
  std::string description = p.tooltip;
  // The tooltip "Speed" on a required float gives "Speed (float, required)"; without a tooltip the
  // text is just "(float, required)".
  description += (description.empty() ? "" : " ") + std::string("(") + kind + (p.required ? ", required" : "") + ")";
  s["description"] = std::move(description);
  // A key outside the standard vocabulary, which validators ignore; it is there for tools that
  // want the enumeration's name.
  if (p.enumInfo && kind.find("enum") != std::string::npos) s["x-enumeration"] = p.enumInfo->name;
  if (probe) {
    auto d = p.toJson(probe);
    // A null default is left out, as it would tell the reader nothing.
    if (!d.is_null()) s["default"] = std::move(d);
  }
  return s;
}

// A list of tagged items ({"type": NAME, …}): each NAME is checked against its own definition.
json tagged(const std::vector<std::string>& names, const std::string& prefix, const std::string& what) {
  // An if that does not match lets its case pass, so of all the cases only the one for the item's
  // own type has an effect. The if must also require the type: without that, an item lacking one
  // would match every case and be held to all definitions at once.
  json cases = json::array();
  for (const auto& n : names)
    cases.push_back({{"if", {{"properties", {{"type", {{"const", n}}}}}, {"required", {"type"}}}},
                     {"then", refTo(prefix + n)}});
  // The list of names is what refuses an unknown type, since no case would match it.
  return {{"type", "object"},
          {"description", what},
          {"required", {"type"}},
          {"properties", {{"type", {{"enum", names}, {"description", "the " + what + "'s type"}}}}},
          {"allOf", std::move(cases)}};
}

json stateMachine() {
  // Used for both a state's transitions and the global ones. The target is checked only to be a
  // string, not to name an existing state.
  const json transitions = {{"type", "object"},
                            {"description", "{\"EVENT\": \"State\"}: the state each event leads to"},
                            {"additionalProperties", {{"type", "string"}}}};
  // The value is described but not checked against the declared type.
  const json variable = {
      {"type", "object"},
      {"required", {"name", "type"}},
      {"additionalProperties", false},
      {"properties",
       {{"name", {{"type", "string"}}},
        {"type",
         {{"enum", {"string", "int", "float", "bool", "color", "vector2", "vector3", "quaternion", "rect",
                    "gameObject", "object", "material", "texture", "enum", "array"}}}},
        {"value", {{"description", "the initial value, in the variable's kind"}}},
        {"networkSync", {{"type", "boolean"}, {"default", false}}},
        {"elementType", {{"type", "string"}, {"description", "the kind of an array's elements"}}},
        {"enumType", {{"type", "string"}, {"description", "the enumeration of an enum"}}},
        {"objectType", {{"type", "string"}, {"description", "the class of an object"}}}}}};
  // An event is either just its name or an object that can also mark it global.
  const json event = anyOf(
      {{{"type", "string"}},
       {{"type", "object"},
        {"required", {"name"}},
        {"additionalProperties", false},
        {"properties", {{"name", {{"type", "string"}}}, {"global", {{"type", "boolean"}, {"default", false}}}}}}});
  const json state = {{"type", "object"},
                      {"required", {"name"}},
                      {"additionalProperties", false},
                      {"properties",
                       {{"name", {{"type", "string"}}},
                        {"actions", {{"type", "array"}, {"items", refTo("action")}}},
                        {"transitions", transitions}}}};
  // The type is not required here because tagged() already requires it for every component.
  return {{"type", "object"},
          {"description", "a state machine"},
          {"properties",
           {{"type", {{"const", "Fsm"}}},
            {"name", {{"type", "string"}}},
            {"variables", {{"type", "array"}, {"items", variable}}},
            {"events", {{"type", "array"}, {"items", event}}},
            {"startState", {{"type", "string"}}},
            {"states", {{"type", "array"}, {"items", state}}},
            {"globalTransitions", transitions}}},
          {"additionalProperties", false}};
}

}  // namespace

json documentSchema(const fsm::Catalogue& catalogue) {
  json defs;
  // Closed to other keys, which keeps the reference forms apart: an object with both "var" and
  // "object" fits neither this nor objectReference.
  defs["variableReference"] = {{"type", "object"},
                               {"description", "the state machine's variable of this name"},
                               {"required", {"var"}},
                               {"additionalProperties", false},
                               {"properties", {{"var", {{"type", "string"}}}}}};
  defs["objectReference"] = {{"type", "object"},
                             {"description", "the object at this path (Parent/Child)"},
                             {"required", {"object"}},
                             {"additionalProperties", false},
                             {"properties", {{"object", {{"type", "string"}}}}}};
  defs["eventTarget"] = {{"type", "object"},
                         {"required", {"object"}},
                         {"additionalProperties", false},
                         {"properties",
                          {{"object", anyOf({{{"type", "string"}}, refTo("objectReference"), refTo("variableReference")})},
                           {"sendToChildren", {{"type", "boolean"}}},
                           {"excludeSelf", {{"type", "boolean"}}}}}};

  std::vector<std::string> actionNames;
  for (const auto& [name, type] : catalogue.actions.all()) {
    actionNames.push_back(name);
    // One instance per action type, kept only while its parameters' defaults are read.
    const auto probe = type->create();
    // The type has to be listed as well, because additionalProperties below refuses any key that
    // is not.
    json properties{{"type", {{"const", name}}}};
    json required = json::array();
    for (const auto& p : type->params) {
      properties[p.name] = parameter(p, probe.get(), catalogue);
      if (p.required) required.push_back(p.name);
    }
    json a{{"type", "object"},
           {"title", name},
           {"properties", std::move(properties)},
           {"additionalProperties", false}};
    if (!type->category.empty()) a["description"] = type->category + " action";
    if (!required.empty()) a["required"] = std::move(required);
    // The prefix lets an action and a component share a name in the one definitions table; it must
    // match the one given to tagged().
    defs["action." + name] = std::move(a);
  }
  // Comes after the loop, since it needs the complete list of names.
  defs["action"] = tagged(actionNames, "action.", "action");

  std::vector<std::string> componentNames;
  for (const auto& [name, type] : catalogue.all()) {
    // A type that cannot be created is left out of the names too, so a document using it fails the
    // schema.
    if (!type.create) continue;
    componentNames.push_back(name);
    // A state machine's content is nested, so its schema is written by hand instead of built from
    // fields. The name is already in the list, so tagged() still covers it.
    if (name == "Fsm") {
      defs["component.Fsm"] = stateMachine();
      continue;
    }
    json properties{{"type", {{"const", name}}}};
    for (const auto& f : type.fields) {
      // A field without a loader is not offered, and writing it in a document is then an error
      // under additionalProperties.
      if (!f.load) continue;
      auto c = constant(f.kind, nullptr, catalogue);
      // Component fields take a constant or null; unlike action parameters they get no variable
      // reference.
      json field = c.empty() ? json::object() : anyOf({std::move(c), {{"type", "null"}}});
      field["description"] = "(" + f.kind + ")";
      properties[f.name] = std::move(field);
    }
    // Keys without a kind accept any value, but must be listed or they would be refused.
    for (const auto& key : type.customKeys) properties[key] = {{"description", "read by the component itself"}};
    defs["component." + name] = {{"type", "object"},
                                 {"title", name},
                                 {"properties", std::move(properties)},
                                 {"additionalProperties", false}};
  }
  defs["component"] = tagged(componentNames, "component.", "component");

  const json vector3 = numbers(3);
  // Children refer back to this same definition, which allows nesting to any depth.
  defs["object"] = {
      {"type", "object"},
      {"required", {"name"}},
      {"additionalProperties", false},
      {"properties",
       {{"name", {{"type", "string"}}},
        {"tag", {{"type", "string"}, {"default", "Untagged"}}},
        {"layer", {{"type", "integer"}, {"minimum", 0}, {"maximum", 31}, {"default", 0}}},
        {"active", {{"type", "boolean"}, {"default", true}}},
        {"position", vector3},
        {"rotation", {{"type", "array"}, {"items", {{"type", "number"}}}, {"minItems", 3}, {"maxItems", 3},
                      {"description", "Euler angles in degrees"}}},
        {"scale", vector3},
        {"components", {{"type", "array"}, {"items", refTo("component")}}},
        {"children", {{"type", "array"}, {"items", refTo("object")}}}}}};
  // Only the frame is required, and it counts from 1.
  defs["input"] = {{"type", "object"},
                   {"required", {"frame"}},
                   {"additionalProperties", false},
                   {"properties",
                    {{"frame", {{"type", "integer"}, {"minimum", 1}}},
                     {"keysDown", {{"type", "array"}, {"items", {{"type", "string"}}}}},
                     {"keysUp", {{"type", "array"}, {"items", {{"type", "string"}}}}},
                     {"axes", {{"type", "object"}, {"additionalProperties", {{"type", "number"}}}}}}}};
  const json text = {{"type", "string"}};
  defs["device"] = {{"type", "object"},
                    {"additionalProperties", false},
                    {"properties",
                     {{"uniqueIdentifier", text},
                      {"operatingSystem", text},
                      {"deviceModel", text},
                      {"culture", {{"enum", {"invariant", "en-US", "ru-RU"}}}},
                      {"dataPath", text},
                      {"screenDpi", {{"type", "number"}, {"minimum", 0}, {"maximum", 100000}}},
                      {"dragThreshold", {{"type", "integer"}, {"minimum", 0}, {"maximum", 100000}}},
                      {"screenCutouts", {{"type", "array"}, {"items", numbers(4)}}}}}};

  // The document may carry its own $schema key only because it is listed here. No key is required,
  // so an empty object is valid.
  return {{"$schema", "http://json-schema.org/draft-07/schema#"},
          {"title", "Korvel scene document"},
          {"type", "object"},
          {"additionalProperties", false},
          {"properties",
           {{"$schema", {{"type", "string"}, {"description", "the schema this document follows"}}},
            {"name", text},
            {"device", refTo("device")},
            {"objects", {{"type", "array"}, {"items", refTo("object")}}},
            {"prefabs", {{"type", "array"}, {"items", refTo("object")}, {"description", "templates, not placed in the scene"}}},
            {"input", {{"type", "array"}, {"items", refTo("input")}}}}},
          {"definitions", std::move(defs)}};
}

}  // namespace korvel::runner
