#pragma once
// Document errors and findings as people and editors read them:
//   scene.json:12:9: error: object "Game" › machine "Flow" › state "Count" › action 1 (FormatString) ›
//   storeResult: unknown variable 'cont' (did you mean 'count'?)
// Positions are found by scanning the text only when something is reported, so loading keeps no
// positions and does not depend on the parser that read the text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "korvel/engine/document.hpp"

namespace korvel::fsm {

class Catalogue;

struct TextPosition {
  std::size_t line = 1, column = 1;  // both from 1; columns count characters, not bytes
};

// The line and column of a byte offset.
TextPosition positionOf(std::string_view text, std::size_t offset);

// Where the value a JSON pointer names sits in the text: an object member's key, an array
// element's first character. Nothing when the text holds no such value (or is not JSON).
std::optional<TextPosition> locate(std::string_view text, std::string_view pointer);

// `object "Game" › machine "Flow" › state "Count" › action 1 (FormatString) › storeResult`;
// the pointer itself where the document does not hold what it names.
std::string namedPath(const nlohmann::json& document, std::string_view pointer);

// The candidate closest to `word` by edit distance, when it is close enough to be a slip of
// the keyboard (case differences count as half); empty otherwise.
std::string closest(std::string_view word, const std::vector<std::string>& candidates);

struct Diagnostic {
  enum class Severity { Error, Warning };
  Severity severity = Severity::Error;
  std::string file;
  std::optional<TextPosition> position;
  std::string pointer;  // the JSON pointer of the place ("/" for the whole document)
  std::string named;    // the place in names
  std::string message;
  std::string suggestion;  // what the misspelt name was probably meant to be
};

// Builds the diagnostics of a document error (each of several gathered errors) or of a
// finding's text ("FILE: POINTER: TEXT"), reading the file again to place them. `catalogue`
// gives the names a misspelt type or parameter is compared with.
std::vector<Diagnostic> diagnose(const engine::DocumentError& error, const Catalogue& catalogue);
Diagnostic diagnoseFinding(const std::string& finding, const Catalogue& catalogue);
// Several findings, each file read once.
std::vector<Diagnostic> diagnoseFindings(const std::vector<std::string>& findings, const Catalogue& catalogue);

// `FILE:LINE:COLUMN: error: NAMED: MESSAGE (did you mean 'X'?)`, and the JSON form for tools
// (which also holds the pointer).
// With `color`, the severity in the terminal's red (error) or yellow (warning).
std::string format(const Diagnostic& d, bool color = false);
nlohmann::json toJson(const Diagnostic& d);

}  // namespace korvel::fsm
