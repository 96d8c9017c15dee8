/*
 * Walks a catalogue's actions and then its components, and renders them as a JSON tree or as plain
 * text lines. The text form is the shorter one: defaults, object types and the variable-only mark
 * appear only in the JSON.
 */
#include "korvel/runner/listing.hpp"

#include <ostream>

#include "korvel/fsm/action.hpp"

namespace korvel::runner {

using nlohmann::json;

json listing(const fsm::Catalogue& catalogue) {
  json out{{"actions", json::array()}, {"components", json::array()}};
  for (auto& [name, type] : catalogue.actions.all()) {
    // A newly created action, made only so that each parameter can report the value it holds there
    // as its default.
    auto probe = type->create();
    json params = json::array();
    for (auto& p : type->params) {
      json e{{"name", p.name}, {"kind", p.kind()}, {"required", p.required}, {"default", p.toJson(probe.get())}};
      // These two keys are left out rather than written empty or false, so a reader has to test
      // for them.
      if (!p.objectType.empty()) e["objectType"] = p.objectType;
      if (p.variableOnly) e["variableOnly"] = true;
      params.push_back(std::move(e));
    }
    out["actions"].push_back({{"name", name}, {"parameters", std::move(params)}});
  }
  for (auto& [name, type] : catalogue.all()) {
    json fields = json::array();
    for (auto& f : type.fields) fields.push_back({{"name", f.name}, {"kind", f.kind}});
    out["components"].push_back({{"name", name}, {"fields", std::move(fields)}});
  }
  return out;
}

void printListing(const fsm::Catalogue& catalogue, bool asJson, std::ostream& out) {
  if (asJson) {
    out << listing(catalogue).dump(2) << '\n';
    return;
  }
  for (auto& [name, type] : catalogue.actions.all()) {
    out << name << '(';
    for (std::size_t i = 0; i < type->params.size(); ++i)
      out << (i ? ", " : "") << type->params[i].name << ": " << type->params[i].kind()
          << (type->params[i].required ? " (required)" : "");
    out << ")\n";
  }
  for (auto& [name, type] : catalogue.all()) {
    out << "component " << name << " {";
    for (std::size_t i = 0; i < type.fields.size(); ++i)
      out << (i ? ", " : " ") << type.fields[i].name << ": " << type.fields[i].kind;
    // Without fields the line ends `{}`; with one it reads `{ a: kind }`, the inner spaces coming
    // from the first separator and this ending.
    out << (type.fields.empty() ? "}\n" : " }\n");
  }
}

}  // namespace korvel::runner
