#pragma once
// `fsmrun check`, and how every program of the runner reports a document error: as compilers
// do (FILE:LINE:COLUMN: error: …), or as JSON for tools.

#include <iosfwd>
#include <string>
#include <vector>

#include "korvel/engine/document.hpp"

namespace korvel::host {
class Catalogue;
}

namespace korvel::runner {

enum class DiagnosticFormat { Text, Json };

// Every error a document error holds, one per line (text) or as {"diagnostics": […]} (JSON).
void reportDocumentError(const engine::DocumentError& error, const host::Catalogue& catalogue, DiagnosticFormat format,
                         std::ostream& out);

// Loads each document without running it and reports its errors and findings. Exit code: 0 when
// every document is clean, 1 for findings, 2 when a document has errors.
int check(const host::Catalogue& catalogue, const std::vector<std::string>& scenes, DiagnosticFormat format,
          std::ostream& out);

}  // namespace korvel::runner
