#include "korvel/runner/check.hpp"

#include <algorithm>
#include <ostream>

#include <nlohmann/json.hpp>

#include "korvel/engine/world.hpp"
#include "korvel/fsm/action.hpp"
#include "korvel/fsm/diagnostics.hpp"
#include "korvel/fsm/loader.hpp"

namespace korvel::runner {

namespace {

using nlohmann::json;

void print(const std::vector<fsm::Diagnostic>& found, DiagnosticFormat format, std::ostream& out, bool color = false) {
  if (format == DiagnosticFormat::Text) {
    for (const auto& d : found) out << fsm::format(d, color) << '\n';
    return;
  }
  json list = json::array();
  for (const auto& d : found) list.push_back(fsm::toJson(d));
  out << json{{"diagnostics", std::move(list)}}.dump(2) << '\n';
}

std::vector<fsm::Diagnostic> diagnoseAll(const engine::DocumentError& error, const fsm::Catalogue& catalogue) {
  auto found = fsm::diagnose(error, catalogue);
  const auto* several = dynamic_cast<const engine::DocumentErrors*>(&error);
  if (several && several->truncated) {
    fsm::Diagnostic more;
    more.file = error.file;
    more.pointer = "/";
    more.message = "too many errors (" + std::to_string(several->all.size()) + "); the rest of the file is not checked";
    found.push_back(std::move(more));
  }
  return found;
}

std::string counted(std::size_t n, const char* what) { return std::to_string(n) + " " + what + "(s)"; }

// Transitions on an event that nothing in the document sends or declares, when a name that is
// sent or declared is close: a misspelt event never fires, and nothing else would say so. (An
// event that only components or the network raise has no close name in the document, and is
// left alone.)
void misspeltEvents(const fsm::Catalogue& catalogue, const json& doc, const std::string& scene,
                    std::vector<fsm::Diagnostic>& found) {
  std::vector<std::string> known{"FINISHED"};
  struct Use {
    std::string pointer, event;
  };
  std::vector<Use> uses;
  static const json kNone = json::array();
  // A list member by reference (value() would copy it).
  const auto list = [](const json& o, const char* key) -> const json& {
    const auto it = o.find(key);
    return it != o.end() && it->is_array() ? *it : kNone;
  };
  const auto walkMachine = [&](const json& m, const std::string& at) {
    for (const auto& e : list(m, "events")) {
      if (e.is_string()) known.push_back(e.get<std::string>());
      else if (e.is_object() && e.value("name", json()).is_string()) known.push_back(e["name"].get<std::string>());
    }
    const auto& states = list(m, "states");
    for (std::size_t i = 0; i < states.size(); ++i) {
      const auto& s = states[i];
      if (!s.is_object()) continue;
      for (const auto& a : list(s, "actions")) {
        const auto* type = a.is_object() && a.value("type", json()).is_string() ? catalogue.actions.find(a["type"].get<std::string>()) : nullptr;
        if (!type) continue;
        for (const auto& p : type->params)
          if (p.kind() == "event" && a.contains(p.name) && a[p.name].is_string()) known.push_back(a[p.name].get<std::string>());
      }
      if (const auto t = s.find("transitions"); t != s.end() && t->is_object())
        for (const auto& [event, target] : t->items())
          uses.push_back({at + "/states/" + std::to_string(i) + "/transitions/" + event, event});
    }
    if (const auto g = m.find("globalTransitions"); g != m.end() && g->is_object())
      for (const auto& [event, target] : g->items()) known.push_back(event);
  };
  std::vector<std::pair<const json*, std::string>> objects;
  for (const char* list : {"objects", "prefabs"})
    if (doc.contains(list) && doc[list].is_array())
      for (std::size_t i = 0; i < doc[list].size(); ++i) objects.push_back({&doc[list][i], "/" + std::string(list) + "/" + std::to_string(i)});
  while (!objects.empty()) {
    auto [o, at] = objects.back();
    objects.pop_back();
    if (!o->is_object()) continue;
    const auto& components = list(*o, "components");
    for (std::size_t c = 0; c < components.size(); ++c)
      if (components[c].is_object() && components[c].value("type", "") == "Fsm") walkMachine(components[c], at + "/components/" + std::to_string(c));
    if (const auto ch = o->find("children"); ch != o->end() && ch->is_array())
      for (std::size_t i = 0; i < ch->size(); ++i) objects.push_back({&(*ch)[i], at + "/children/" + std::to_string(i)});
  }
  for (const auto& u : uses) {
    if (std::find(known.begin(), known.end(), u.event) != known.end()) continue;
    const auto near = fsm::closest(u.event, known);
    if (near.empty()) continue;
    auto d = fsm::diagnoseFinding(scene + ": " + u.pointer + ": a transition on event '" + u.event +
                                      "', which nothing in the document sends or declares",
                                  catalogue);
    d.suggestion = near;
    found.push_back(std::move(d));
  }
}

}  // namespace

namespace {
std::vector<std::string> loadFindings(const fsm::Catalogue& catalogue, const fsm::SceneDocument& doc, const std::string& scene) {
  auto options = fsm::readDeviceOptions(doc, scene);
  options.types = &catalogue;
  engine::World world(std::move(options));
  return fsm::loadScene(catalogue, world, doc, scene);
}
}  // namespace

std::vector<std::string> checkScene(const fsm::Catalogue& catalogue, const std::string& scene) {
  return loadFindings(catalogue, fsm::SceneDocument::read(scene), scene);
}

int check(const fsm::Catalogue& catalogue, const std::string& scene, std::ostream& out) {
  const auto notes = checkScene(catalogue, scene);
  for (const auto& d : fsm::diagnoseFindings(notes, catalogue)) out << fsm::format(d) << '\n';
  out << scene << ": " << (notes.empty() ? "ok" : counted(notes.size(), "finding")) << '\n';
  return notes.empty() ? 0 : 1;
}

int check(const fsm::Catalogue& catalogue, const std::vector<std::string>& scenes, DiagnosticFormat format,
          std::ostream& out, bool color) {
  std::vector<fsm::Diagnostic> found;
  std::vector<std::string> summaries;
  bool errors = false;
  for (const auto& scene : scenes) {
    const auto before = found.size();
    try {
      const auto doc = fsm::SceneDocument::read(scene);
      for (auto& d : fsm::diagnoseFindings(loadFindings(catalogue, doc, scene), catalogue)) found.push_back(std::move(d));
      // The whole tree, once the load has found the document sound.
      misspeltEvents(catalogue, doc.tree(), scene, found);
    } catch (const engine::DocumentError& e) {
      errors = true;
      auto more = diagnoseAll(e, catalogue);
      found.insert(found.end(), more.begin(), more.end());
    }
    std::size_t nErrors = 0, nFindings = 0;
    for (auto i = before; i < found.size(); ++i) (found[i].severity == fsm::Diagnostic::Severity::Error ? nErrors : nFindings)++;
    std::string summary = scene + ": ";
    if (nErrors + nFindings == 0) summary += "ok";
    if (nErrors) summary += counted(nErrors, "error");
    if (nErrors && nFindings) summary += ", ";
    if (nFindings) summary += counted(nFindings, "finding");
    summaries.push_back(std::move(summary));
  }
  print(found, format, out, color);
  if (format == DiagnosticFormat::Text)
    for (const auto& s : summaries) out << s << '\n';
  return errors ? 2 : found.empty() ? 0 : 1;
}

void reportDocumentError(const engine::DocumentError& error, const fsm::Catalogue& catalogue, DiagnosticFormat format,
                         std::ostream& out, bool color) {
  print(diagnoseAll(error, catalogue), format, out, color);
}

}  // namespace korvel::runner
