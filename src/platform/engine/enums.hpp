#pragma once
// Names of enumerations, so documents and listings speak of values by name. An enumeration
// declared with KORVEL_ENUM has values 0..n-1 in the listed order.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::engine {

struct EnumInfo {
  std::string name;                 // e.g. "LogLevel"
  std::vector<std::string> values;  // index == value
  std::optional<int> find(std::string_view valueName) const;
  std::string_view nameOf(int value) const;  // empty when out of range
};

// Builds the info from the stringified list "A, B, C" and registers it by name.
const EnumInfo& makeEnumInfo(std::string_view typeName, std::string_view commaList);
// Enumerations known by name (for enum variables in documents).
const EnumInfo* findEnum(std::string_view typeName);

template <class E>
const EnumInfo& enumInfo() {
  return korvelEnumInfo(static_cast<E*>(nullptr));
}

}  // namespace korvel::engine

// Place right after the enum, in its namespace.
#define KORVEL_ENUM(E, TypeName, ...)                                                        \
  enum class E { __VA_ARGS__ };                                                               \
  inline const ::korvel::engine::EnumInfo& korvelEnumInfo(E*) {                               \
    static const ::korvel::engine::EnumInfo& info = ::korvel::engine::makeEnumInfo(TypeName, #__VA_ARGS__); \
    return info;                                                                              \
  }
