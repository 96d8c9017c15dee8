#include "korvel/runner/check.hpp"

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

}  // namespace

std::vector<std::string> checkScene(const fsm::Catalogue& catalogue, const std::string& scene) {
  auto doc = fsm::readDocument(scene);
  auto options = fsm::readDeviceOptions(doc, scene);
  options.types = &catalogue;
  engine::World world(std::move(options));
  return fsm::loadScene(catalogue, world, doc, scene);
}

int check(const fsm::Catalogue& catalogue, const std::string& scene, std::ostream& out) {
  const auto notes = checkScene(catalogue, scene);
  for (const auto& n : notes) out << fsm::format(fsm::diagnoseFinding(n, catalogue)) << '\n';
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
      for (const auto& note : checkScene(catalogue, scene)) found.push_back(fsm::diagnoseFinding(note, catalogue));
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
