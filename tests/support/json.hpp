#pragma once
// JSON for the tests, with its heavy parts compiled once, in json.cpp: the parser and the
// printer (gtest prints a JSON value through PrintTo, exactly as `os << value` would).
// Test code parses with parseJson / parseOrderedJson and writes with dumpJson rather than
// json::parse and dump(), which would build the parser or the serializer in every test file.

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace korvel::testing {

// The value of a JSON text; throws nlohmann::json::parse_error when it is not JSON.
nlohmann::json parseJson(std::string_view text);
nlohmann::ordered_json parseOrderedJson(std::string_view text);
// The same, but a text that is not JSON gives a discarded value rather than an exception.
nlohmann::json tryParseJson(std::string_view text);
nlohmann::ordered_json tryParseOrderedJson(std::string_view text);

// The compact text of a value, as dump() writes it.
std::string dumpJson(const nlohmann::json& value);
std::string dumpJson(const nlohmann::ordered_json& value);

}  // namespace korvel::testing

namespace nlohmann {

void PrintTo(const json& value, std::ostream* os);
void PrintTo(const ordered_json& value, std::ostream* os);

}  // namespace nlohmann
