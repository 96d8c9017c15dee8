/*
 * Turns document errors and loader findings into diagnostics with a line and column, a path in
 * names and a spelling suggestion. `diagnose` and `diagnoseFindings` read the file again into a
 * `FileView` and hand each problem to `build`, which works from its JSON pointer. The position
 * comes from scanning the raw text, so a document that does not parse can still have one; the
 * names come from the parsed document. The opening words of the message choose the candidates for
 * a suggestion, and `closest` picks among them. `format` and `toJson` render the finished
 * diagnostic.
 */
#include "korvel/fsm/diagnostics.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <regex>

#include <nlohmann/json.hpp>

#include "korvel/engine/bounded_read.hpp"
#include "korvel/fsm/action.hpp"
#include "korvel/fsm/loader.hpp"

namespace korvel::fsm {

using nlohmann::json;

namespace {

// Both "" and "/" mean the whole document and give no tokens. The leading slash is optional: "a/0"
// and "/a/0" both give "a" and "0".
std::vector<std::string> pointerTokens(std::string_view pointer) {
  std::vector<std::string> tokens;
  if (pointer.empty() || pointer == "/") return tokens;
  std::size_t at = pointer.front() == '/' ? 1 : 0;
  while (true) {
    const auto end = pointer.find('/', at);
    std::string token(pointer.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    // "~1" is "/" and "~0" is "~", in that order.
    for (std::size_t i = 0; (i = token.find("~1", i)) != std::string::npos;) token.replace(i, 2, "/");
    for (std::size_t i = 0; (i = token.find("~0", i)) != std::string::npos;) token.replace(i, 2, "~");
    tokens.push_back(std::move(token));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return tokens;
}

// At most nine digits, so `std::stoul` cannot overflow or throw. Signs, an empty token and the "-"
// of a JSON pointer give nothing.
std::optional<std::size_t> indexOf(const std::string& token) {
  if (token.empty() || token.size() > 9 || !std::all_of(token.begin(), token.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  return static_cast<std::size_t>(std::stoul(token));
}

// A forward scanner over JSON text that finds the place of one pointer. It skips what the
// pointer does not enter without building anything, and gives up on text that is not JSON.
class Locator {
 public:
  explicit Locator(std::string_view text) : t_(text) {}

  // `at_` only moves forward and is not reset, so a `Locator` serves one call. Each token leaves
  // `at_` on the value it names; with no tokens the result is the first character that is not
  // blank.
  std::optional<std::size_t> find(const std::vector<std::string>& tokens) {
    space();
    for (const auto& token : tokens) {
      if (at_ >= t_.size()) return std::nullopt;
      if (t_[at_] == '{') {
        if (!enterMember(token)) return std::nullopt;
        // Compared by address, since an earlier token may have the same text as the last one.
        if (&token == &tokens.back()) return keyAt_;
      } else if (t_[at_] == '[') {
        const auto index = indexOf(token);
        if (!index || !enterElement(*index)) return std::nullopt;
      } else {
        return std::nullopt;
      }
    }
    return at_;
  }

 private:
  void space() {
    while (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\n' || t_[at_] == '\r')) ++at_;
  }
  // A string at `at_`, decoded only as far as comparing needs (escapes kept as written, apart
  // from the common ones); leaves `at_` after it.
  bool string(std::string* out) {
    if (at_ >= t_.size() || t_[at_] != '"') return false;
    ++at_;
    while (at_ < t_.size() && t_[at_] != '"') {
      char c = t_[at_++];
      if (c == '\\' && at_ < t_.size()) {
        c = t_[at_++];
        if (c == 'n') c = '\n';
        else if (c == 't') c = '\t';
        else if (c == 'u') {
          if (out) *out += "\\u";
          continue;
        }
      }
      if (out) *out += c;
    }
    if (at_ >= t_.size()) return false;
    ++at_;
    return true;
  }
  // Skips one value, nested ones without recursion.
  bool skip() {
    space();
    std::size_t depth = 0;
    // A counter stands in for a stack: `{"a":[1,2]}` takes `depth` to 1, 2, 1 and 0, where the
    // loop ends. It does not check that a `]` closes a `[`.
    do {
      if (at_ >= t_.size()) return false;
      const char c = t_[at_];
      if (c == '"') {
        // Strings are passed whole, so a bracket inside one does not change the depth.
        if (!string(nullptr)) return false;
      } else if (c == '{' || c == '[') {
        ++depth;
        ++at_;
      } else if (c == '}' || c == ']') {
        if (depth == 0) return false;
        --depth;
        ++at_;
      } else {
        ++at_;
        // A scalar at the top ends at the next separator.
        if (depth == 0) {
          while (at_ < t_.size() && !std::strchr(",]} \t\r\n", t_[at_])) ++at_;
        }
      }
    } while (depth > 0);
    space();
    return true;
  }
  // Expects `at_` on the brace. On success `at_` is at the member's value and `keyAt_` at the
  // opening quote of its key; the first member of that name is taken.
  bool enterMember(const std::string& wanted) {
    ++at_;  // '{'
    while (true) {
      space();
      if (at_ >= t_.size() || t_[at_] == '}') return false;
      keyAt_ = at_;
      std::string key;
      if (!string(&key)) return false;
      space();
      if (at_ >= t_.size() || t_[at_] != ':') return false;
      ++at_;
      space();
      if (key == wanted) return true;
      if (!skip()) return false;
      // A missing comma is let through. Each round still passes a key, so the loop ends.
      if (at_ < t_.size() && t_[at_] == ',') ++at_;
    }
  }
  // Counts elements by skipping them: for index 2 in `[10, 20, 30]` it skips 10 and 20 and stops
  // at offset 9, the 3 of 30. False when the list ends sooner.
  bool enterElement(std::size_t wanted) {
    ++at_;  // '['
    for (std::size_t i = 0;; ++i) {
      space();
      if (at_ >= t_.size() || t_[at_] == ']') return false;
      if (i == wanted) return true;
      if (!skip()) return false;
      if (at_ < t_.size() && t_[at_] == ',') ++at_;
    }
  }

  std::string_view t_;
  std::size_t at_ = 0, keyAt_ = 0;
};

// A null `at` gives null, so lookups can be chained without checks between them. An object takes
// the token as a key even when it is all digits.
const json* child(const json* at, const std::string& token) {
  if (!at) return nullptr;
  if (at->is_object()) {
    auto it = at->find(token);
    return it == at->end() ? nullptr : &*it;
  }
  if (at->is_array()) {
    const auto index = indexOf(token);
    return index && *index < at->size() ? &(*at)[*index] : nullptr;
  }
  return nullptr;
}

std::string nameOf(const json* v) {
  if (v && v->is_object()) {
    auto it = v->find("name");
    if (it != v->end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

std::string typeOf(const json* v) {
  if (v && v->is_object()) {
    auto it = v->find("type");
    if (it != v->end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

std::string quoted(const std::string& name) { return '"' + name + '"'; }

// The machine (the component of type Fsm) that the pointer runs through, if any.
const json* enclosingMachine(const json& document, const std::vector<std::string>& tokens) {
  const json* at = &document;
  const json* machine = nullptr;
  for (std::size_t i = 0; i < tokens.size() && at; ++i) {
    at = child(at, tokens[i]);
    // A later match replaces an earlier one, so the innermost machine wins. One already found is
    // kept when a later token leads nowhere.
    if (i > 0 && tokens[i - 1] == "components" && typeOf(at) == "Fsm") machine = at;
  }
  return machine;
}

std::vector<std::string> namesIn(const json* list) {
  std::vector<std::string> names;
  if (list && list->is_array())
    for (const auto& e : *list)
      if (auto n = nameOf(&e); !n.empty()) names.push_back(n);
  return names;
}

// Gives paths such as "Game" and "Game/Player", each parent before its children. An unnamed object
// is left out with everything below it, since the path would lack a name.
void objectPaths(const json& list, const std::string& prefix, std::vector<std::string>& out) {
  if (!list.is_array()) return;
  for (const auto& o : list) {
    const auto name = nameOf(&o);
    if (name.empty()) continue;
    out.push_back(prefix + name);
    if (auto it = o.find("children"); it != o.end()) objectPaths(*it, prefix + name + "/", out);
  }
}

// The names the misspelt one in `message` should be compared with, and that name.
std::string suggest(const std::string& message, const json* document, const std::vector<std::string>& tokens,
                    const Catalogue& catalogue) {
  static const std::regex quotedName("'([^']*)'");
  std::smatch m;
  // The first text in single quotes is taken as the misspelt name; a message without one gets no
  // suggestion.
  if (!std::regex_search(message, m, quotedName)) return {};
  const std::string word = m[1];
  const auto starts = [&](const char* prefix) { return message.rfind(prefix, 0) == 0; };
  std::vector<std::string> candidates;
  if (starts("unknown action type ")) {
    for (const auto& [name, type] : catalogue.actions.all()) candidates.push_back(name);
  } else if (starts("unknown component type ")) {
    for (const auto& [name, type] : catalogue.all())
      if (type.create) candidates.push_back(name);
  } else if (starts("unknown parameter ") && document && !tokens.empty()) {
    const json* action = document;
    // Stops one token short: the pointer ends in the parameter, and its parent is the action whose
    // type lists the valid ones.
    for (std::size_t i = 0; i + 1 < tokens.size() && action; ++i) action = child(action, tokens[i]);
    if (const auto* type = catalogue.actions.find(typeOf(action)))
      for (const auto& p : type->params) candidates.push_back(p.name);
  } else if (starts("unknown field ")) {
    // The type's name is whatever follows the last " of ", up to the end of the message.
    const auto of = message.rfind(" of ");
    if (const auto* type = of == std::string::npos ? nullptr : catalogue.find(message.substr(of + 4))) {
      for (const auto& f : type->fields)
        if (f.load) candidates.push_back(f.name);
      candidates.insert(candidates.end(), type->customKeys.begin(), type->customKeys.end());
    }
  } else if (starts("unknown variable '") && document) {
    if (const auto* machine = enclosingMachine(*document, tokens)) candidates = namesIn(child(machine, "variables"));
  } else if ((starts("transition to missing state ") || starts("start state ")) && document) {
    if (const auto* machine = enclosingMachine(*document, tokens)) candidates = namesIn(child(machine, "states"));
  } else if (starts("no object ") && document) {
    for (const char* list : {"objects", "prefabs"})
      if (const auto* l = child(document, list)) objectPaths(*l, "", candidates);
  } else if (starts("unknown ")) {
    // "unknown LogLevel value 'Warn'"
    const auto space = message.find(' ', 8);
    // The 8 skips "unknown ", so in the example `space` is 16 and the enum looked up is
    // "LogLevel".
    if (space != std::string::npos && message.compare(space, 8, " value '") == 0)
      if (const auto* e = catalogue.findEnum(message.substr(8, space - 8))) candidates = e->values;
  }
  return closest(word, candidates);
}

std::string severityName(Diagnostic::Severity s) { return s == Diagnostic::Severity::Error ? "error" : "warning"; }

// `text` is empty when the file could not be read; `document` is also missing when the text is not
// JSON.
struct FileView {
  std::string text;
  std::optional<json> document;
};

FileView readForDiagnosis(const std::string& file) {
  FileView v;
  auto read = engine::readBounded(file, kMaxDocumentBytes);
  if (!read) return v;
  // Kept before parsing, so that a syntax error can still be placed by its offset.
  v.text = std::move(read.text);
  try {
    v.document = json::parse(v.text);
  } catch (const json::exception&) {
  }
  return v;
}

Diagnostic build(Diagnostic::Severity severity, const std::string& file, const std::string& pointer,
                 const std::string& message, std::optional<std::size_t> offset, const FileView& view,
                 const Catalogue& catalogue) {
  Diagnostic d;
  d.severity = severity;
  d.file = file;
  d.pointer = pointer.empty() ? "/" : pointer;
  d.message = message;
  const auto tokens = pointerTokens(d.pointer);
  // An offset from the error wins over the pointer. One equal to the size is the end of the text
  // and still counts; one beyond it does not fit the text read now, and the pointer is looked up
  // instead.
  if (offset && *offset <= view.text.size())
    d.position = positionOf(view.text, *offset);
  else if (!view.text.empty())
    d.position = locate(view.text, d.pointer);
  if (view.document) {
    // The whole document has no path in names, so `named` stays empty for "/".
    if (!tokens.empty()) d.named = namedPath(*view.document, d.pointer);
    d.suggestion = suggest(message, &*view.document, tokens, catalogue);
  } else {
    // Without a document, only the kinds of message that need nothing but the catalogue can get a
    // suggestion.
    d.suggestion = suggest(message, nullptr, tokens, catalogue);
  }
  return d;
}

}  // namespace

TextPosition positionOf(std::string_view text, std::size_t offset) {
  TextPosition p;
  offset = std::min(offset, text.size());
  for (std::size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++p.line;
      p.column = 1;
    } else if ((c & 0xC0) != 0x80) {  // continuation bytes of a character count with its first
      ++p.column;
    }
  }
  return p;
}

std::optional<TextPosition> locate(std::string_view text, std::string_view pointer) {
  Locator l(text);
  if (auto offset = l.find(pointerTokens(pointer))) return positionOf(text, *offset);
  return std::nullopt;
}

std::string namedPath(const json& document, std::string_view pointer) {
  const auto tokens = pointerTokens(pointer);
  std::vector<std::string> parts;
  const json* at = &document;
  // `at` follows the pointer down, and each token found adds at most one part. With a machine Flow
  // as second component of an object Game, "/objects/0/components/1" gives two parts, `object
  // "Game"` and `machine "Flow"`.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto& token = tokens[i];
    const json* next = child(at, token);
    const bool listed = at && at->is_array() && next;
    const std::string& list = i > 0 ? tokens[i - 1] : token;
    if (!listed) {
      // A list's name is said by its element ("object", "state"), a member's by itself.
      static const char* lists[] = {"objects", "prefabs", "children", "components", "states", "actions",
                                    "variables", "events", "input"};
      // A list is left out only when another token follows. As the last token, "/objects" still
      // gives "objects", or the path would be empty.
      const bool isList = next && next->is_array() && i + 1 < tokens.size() &&
                          std::find(std::begin(lists), std::end(lists), token) != std::end(lists);
      if (at && at->is_array() && i > 0) {
        // An element the list does not have.
        parts.push_back(list + " " + (indexOf(token) ? std::to_string(*indexOf(token) + 1) : token));
      } else if (!isList) {
        // A token under `transitions` that is not a list index is shown as a quoted name, as in
        // `transition "FINISHED"`. The word `transitions` itself adds nothing.
        if (i > 0 && (tokens[i - 1] == "transitions" || tokens[i - 1] == "globalTransitions"))
          parts.push_back((tokens[i - 1] == "globalTransitions" ? "global transition " : "transition ") + quoted(token));
        else if (token != "transitions" && token != "globalTransitions")
          parts.push_back(token);
      }
    } else {
      // `listed` means that `child` took the token as an index, so `indexOf` has a value here.
      // Elements are counted from 1: "/actions/0" is action 1.
      const auto number = std::to_string(*indexOf(token) + 1);
      const auto name = nameOf(next);
      const auto type = typeOf(next);
      if (list == "objects" || list == "children")
        parts.push_back("object " + (name.empty() ? number : quoted(name)));
      else if (list == "prefabs")
        parts.push_back("template " + (name.empty() ? number : quoted(name)));
      else if (list == "components")
        parts.push_back(type == "Fsm" ? "machine " + (name.empty() ? number : quoted(name))
                                      : "component " + number + (type.empty() ? "" : " (" + type + ")"));
      else if (list == "states")
        parts.push_back("state " + (name.empty() ? number : quoted(name)));
      else if (list == "actions")
        parts.push_back("action " + number + (type.empty() ? "" : " (" + type + ")"));
      else if (list == "variables")
        parts.push_back("variable " + (name.empty() ? number : quoted(name)));
      else if (list == "events")
        parts.push_back("event " + (next->is_string() ? quoted(next->get<std::string>()) : name.empty() ? number : quoted(name)));
      else if (list == "input")
        parts.push_back("input " + number);
      else
        parts.push_back(list + " " + number);
    }
    // The token that led nowhere has its part already. Those after it are added as written, since
    // there is no value left to describe them.
    if (!next) {
      for (std::size_t k = i + 1; k < tokens.size(); ++k) parts.push_back(tokens[k]);
      break;
    }
    at = next;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " \u203a ") + p;
  return out;
}

std::string closest(std::string_view word, const std::vector<std::string>& candidates) {
  // Optimal string alignment distance, in half steps: a change of case costs 1, any other edit 2.
  const auto distance = [](std::string_view a, std::string_view b) {
    // `d[i][j]` is the cost of turning the first `i` characters of `a` into the first `j` of `b`.
    std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(2 * i);
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(2 * j);
    for (std::size_t i = 1; i <= a.size(); ++i)
      for (std::size_t j = 1; j <= b.size(); ++j) {
        const char x = a[i - 1], y = b[j - 1];
        const int change = x == y ? 0 : std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)) ? 1 : 2;
        d[i][j] = std::min({d[i - 1][j] + 2, d[i][j - 1] + 2, d[i - 1][j - 1] + change});
        // Two neighbours swapped count as one edit: "cuont" to "count" costs 2, where two changes
        // would cost 4.
        if (i > 1 && j > 1 && x == b[j - 2] && a[i - 2] == y) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 2);
      }
    return d[a.size()][b.size()];
  };
  // The table grows with both lengths, so a very long word is not compared at all.
  if (word.empty() || word.size() > 200) return {};
  // Up to a third of the word's letters may be wrong, and always one.
  const int allowed = 2 * std::max<int>(1, static_cast<int>(word.size()) / 3);
  std::string best;
  // One above the limit, so a distance equal to `allowed` is accepted. For "cont", 4 / 3 gives one
  // letter and `allowed` is 2; "count" is one insertion away, costs 2 and is taken.
  int bestDistance = allowed + 1;
  const auto lower = [](std::string_view v) {
    std::string l(v);
    for (auto& ch : l) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return l;
  };
  // A name cut short ("Warn" for "Warning") is the likeliest slip of all.
  if (word.size() >= 3) {
    // "Warn" to "Warning" costs 6 with only 2 allowed, so the distance alone would miss it. The
    // first candidate that continues the word is returned at once, so their order matters.
    const auto w = lower(word);
    for (const auto& c : candidates)
      if (c.size() > word.size() && lower(c).rfind(w, 0) == 0) return c;
  }
  for (const auto& c : candidates) {
    // The word itself would be no correction. Lengths more than 8 apart are passed over before the
    // table is built.
    if (c == word || c.size() > word.size() + 8 || word.size() > c.size() + 8) continue;
    const int dist = distance(word, c);
    // Strictly less, so the earlier of two equally close candidates stays.
    if (dist < bestDistance) {
      bestDistance = dist;
      best = c;
    }
  }
  return best;
}

std::vector<Diagnostic> diagnose(const engine::DocumentError& error, const Catalogue& catalogue) {
  // Read once for all gathered errors: each keeps its own file name but is placed in the text of
  // `error.file`.
  const auto view = readForDiagnosis(error.file);
  std::vector<Diagnostic> out;
  const auto* several = dynamic_cast<const engine::DocumentErrors*>(&error);
  if (several) {
    for (const auto& e : several->all)
      out.push_back(build(Diagnostic::Severity::Error, e.file, e.path, e.reason, e.offset, view, catalogue));
  } else {
    out.push_back(build(Diagnostic::Severity::Error, error.file, error.path, error.reason, error.offset, view, catalogue));
  }
  // In the order of the text, as they were found where the text gives no place.
  std::stable_sort(out.begin(), out.end(), [](const Diagnostic& a, const Diagnostic& b) {
    if (!a.position || !b.position) return false;
    return std::pair(a.position->line, a.position->column) < std::pair(b.position->line, b.position->column);
  });
  return out;
}

std::vector<Diagnostic> diagnoseFindings(const std::vector<std::string>& findings, const Catalogue& catalogue) {
  std::vector<Diagnostic> out;
  std::string viewed;
  FileView view;
  for (const auto& finding : findings) {
    // "FILE: POINTER: TEXT", as the loader writes its findings.
    const auto pointerAt = finding.find(": /");
    // Without ": /" there is no place to look up, so the whole text becomes the message, and
    // `file` and `pointer` stay empty.
    if (pointerAt == std::string::npos) {
      Diagnostic d;
      d.severity = Diagnostic::Severity::Warning;
      d.message = finding;
      out.push_back(std::move(d));
      continue;
    }
    // For "a.json: /x: bad", `pointerAt` is 6 and `textAt` is 10, which gives the pointer "/x" and
    // the text "bad". Starting at the slash keeps the search from finding the first separator
    // again.
    const auto textAt = finding.find(": ", pointerAt + 2);
    const std::string file = finding.substr(0, pointerAt);
    const std::string pointer =
        finding.substr(pointerAt + 2, textAt == std::string::npos ? std::string::npos : textAt - pointerAt - 2);
    const std::string text = textAt == std::string::npos ? std::string() : finding.substr(textAt + 2);
    // Only findings of one file that follow each other share a read; a file that comes up again
    // after another one is read again.
    if (out.empty() || viewed != file) {
      view = readForDiagnosis(file);
      viewed = file;
    }
    out.push_back(build(Diagnostic::Severity::Warning, file, pointer, text, std::nullopt, view, catalogue));
  }
  return out;
}

Diagnostic diagnoseFinding(const std::string& finding, const Catalogue& catalogue) {
  // Each finding gives exactly one diagnostic, with or without a pointer, so the list is not empty
  // here.
  return diagnoseFindings({finding}, catalogue).front();
}

std::string format(const Diagnostic& d, bool color) {
  std::string out = d.file;
  if (d.position) out += ':' + std::to_string(d.position->line) + ':' + std::to_string(d.position->column);
  const auto severity = severityName(d.severity);
  // Only the severity word is coloured; the reset follows it at once, so the rest keeps the
  // terminal's own colour.
  out += ": " + (color ? (d.severity == Diagnostic::Severity::Error ? "\033[1;31m" : "\033[1;33m") + severity + "\033[0m" : severity) + ": ";
  if (!d.named.empty()) out += d.named + ": ";
  out += d.message;
  if (!d.suggestion.empty()) out += " (did you mean '" + d.suggestion + "'?)";
  return out;
}

json toJson(const Diagnostic& d) {
  json j{{"file", d.file}, {"severity", severityName(d.severity)}, {"pointer", d.pointer}, {"message", d.message}};
  // These keys are present only when their value is known, so a reader must allow for a missing
  // `line`, `column`, `path` or `suggestion`.
  if (d.position) {
    j["line"] = d.position->line;
    j["column"] = d.position->column;
  }
  if (!d.named.empty()) j["path"] = d.named;
  if (!d.suggestion.empty()) j["suggestion"] = d.suggestion;
  return j;
}

}  // namespace korvel::fsm
