/*
 * Turns the comma-separated list of an enumeration into a table whose positions are the values,
 * and looks entries up both ways. An unknown name gives nullopt, a number outside the table an
 * empty view.
 */
#include "korvel/engine/enums.hpp"

namespace korvel::engine {

namespace {
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}
}  // namespace

std::optional<int> EnumInfo::find(std::string_view valueName) const {
  if (valueName.empty()) return std::nullopt;  // the gaps of a table with unnamed numbers
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] == valueName) return static_cast<int>(i);
  return std::nullopt;
}

// The view points into `values`, so it holds only while this info lives and its table is
// unchanged.
std::string_view EnumInfo::nameOf(int value) const {
  if (value < 0 || static_cast<std::size_t>(value) >= values.size()) return {};
  return values[static_cast<std::size_t>(value)];
}

EnumInfo makeEnumInfo(std::string_view typeName, std::string_view commaList) {
  EnumInfo info;
  info.name = std::string(typeName);
  std::size_t start = 0;
  // `start` may equal the size: "A," leaves an empty last piece, which is dropped, so the table
  // has one name.
  while (start <= commaList.size()) {
    const auto comma = commaList.find(',', start);
    const auto piece = commaList.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (auto name = trim(piece); !name.empty()) info.values.push_back(std::move(name));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return info;
}

}  // namespace korvel::engine
