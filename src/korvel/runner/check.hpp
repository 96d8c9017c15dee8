#pragma once
// `fsmrun check`: scene documents loaded without running them, and what the loader found; and
// how every command of the runner reports a document error: as compilers do
// (FILE:LINE:COLUMN: error: …), or as JSON for tools.

#include <iosfwd>
#include <string>
#include <vector>

#include "korvel/engine/document.hpp"

namespace korvel::fsm {
class Catalogue;
}

namespace korvel::runner {

enum class DiagnosticFormat { Text, Json };

// The findings of loading `scene` (unset required parameters, editor-check texts), in document
// order; empty when it is clean. Throws engine::DocumentError for a document that does not load.
std::vector<std::string> checkScene(const fsm::Catalogue& catalogue, const std::string& scene);

// Prints each finding as a diagnostic, then "SCENE: ok" or "SCENE: N finding(s)"; exit code 0
// when clean, 1 otherwise. Throws as checkScene.
int check(const fsm::Catalogue& catalogue, const std::string& scene, std::ostream& out);

// Every document, each error and finding as a diagnostic line (text) or all of them as
// {"diagnostics": […]} (JSON); with text, one summary line per document. Exit code: 0 when every
// document is clean, 1 for findings, 2 when a document has errors. Throws nothing for a bad
// document: its errors are what it reports.
int check(const fsm::Catalogue& catalogue, const std::vector<std::string>& scenes, DiagnosticFormat format,
          std::ostream& out, bool color = false);

// Every error a document error holds (a load gathers several), placed in its file.
void reportDocumentError(const engine::DocumentError& error, const fsm::Catalogue& catalogue, DiagnosticFormat format,
                         std::ostream& out, bool color = false);

}  // namespace korvel::runner
