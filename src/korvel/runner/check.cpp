#include "korvel/runner/check.hpp"

#include <ostream>

#include <nlohmann/json.hpp>

#include "korvel/engine/world.hpp"
#include "korvel/fsm/diagnostics.hpp"
#include "korvel/fsm/loader.hpp"
#include "korvel/host/host.hpp"

namespace korvel::runner {

namespace {

using nlohmann::json;

void print(const std::vector<fsm::Diagnostic>& found, DiagnosticFormat format, std::ostream& out) {
  if (format == DiagnosticFormat::Text) {
    for (const auto& d : found) out << fsm::format(d) << '\n';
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
    more.severity = fsm::Diagnostic::Severity::Error;
    more.message = "too many errors (" + std::to_string(several->all.size()) + "); the rest of the file is not checked";
    found.push_back(std::move(more));
  }
  return found;
}

}  // namespace

void reportDocumentError(const engine::DocumentError& error, const host::Catalogue& catalogue, DiagnosticFormat format,
                         std::ostream& out) {
  print(diagnoseAll(error, catalogue), format, out);
}

int check(const host::Catalogue& catalogue, const std::vector<std::string>& scenes, DiagnosticFormat format,
          std::ostream& out) {
  std::vector<fsm::Diagnostic> found;
  bool errors = false;
  std::vector<std::string> summaries;
  for (const auto& scene : scenes) {
    std::size_t before = found.size();
    try {
      auto doc = fsm::readDocument(scene);
      auto options = fsm::readDeviceOptions(doc, scene);
      options.types = &catalogue;
      engine::World world(std::move(options));
      for (const auto& note : fsm::loadScene(catalogue, world, doc, scene)) found.push_back(fsm::diagnoseFinding(note, catalogue));
    } catch (const engine::DocumentError& e) {
      errors = true;
      auto more = diagnoseAll(e, catalogue);
      found.insert(found.end(), more.begin(), more.end());
    }
    std::size_t nErrors = 0, nWarnings = 0;
    for (std::size_t i = before; i < found.size(); ++i)
      (found[i].severity == fsm::Diagnostic::Severity::Error ? nErrors : nWarnings)++;
    std::string summary = scene + ": ";
    if (nErrors + nWarnings == 0) summary += "ok";
    if (nErrors) summary += std::to_string(nErrors) + (nErrors == 1 ? " error" : " errors");
    if (nErrors && nWarnings) summary += ", ";
    if (nWarnings) summary += std::to_string(nWarnings) + (nWarnings == 1 ? " finding" : " findings");
    summaries.push_back(std::move(summary));
  }
  if (format == DiagnosticFormat::Json) {
    print(found, format, out);
  } else {
    print(found, format, out);
    for (const auto& s : summaries) out << s << '\n';
  }
  return errors ? 2 : found.empty() ? 0 : 1;
}

}  // namespace korvel::runner
