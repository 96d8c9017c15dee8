/*
 * Forwards to nlohmann's own parser and serializer. The ordered_json overloads differ from the
 * json ones in that an object keeps its keys in the order of the text instead of sorted.
 */
#include "support/json.hpp"

#include <ostream>

namespace korvel::testing {

nlohmann::json parseJson(std::string_view text) { return nlohmann::json::parse(text); }
nlohmann::ordered_json parseOrderedJson(std::string_view text) { return nlohmann::ordered_json::parse(text); }
// The null callback filters nothing and the false turns exceptions off, so a caller must check
// is_discarded() before using the result.
nlohmann::json tryParseJson(std::string_view text) { return nlohmann::json::parse(text, nullptr, false); }
nlohmann::ordered_json tryParseOrderedJson(std::string_view text) {
  return nlohmann::ordered_json::parse(text, nullptr, false);
}

std::string dumpJson(const nlohmann::json& value) { return value.dump(); }
std::string dumpJson(const nlohmann::ordered_json& value) { return value.dump(); }

}  // namespace korvel::testing

namespace nlohmann {

void PrintTo(const json& value, std::ostream* os) { *os << value; }
void PrintTo(const ordered_json& value, std::ostream* os) { *os << value; }

}  // namespace nlohmann
