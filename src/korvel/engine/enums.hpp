#pragma once
// Names of enumerations, so documents and listings speak of values by name. An enumeration
// declared with KORVEL_ENUM has values 0..n-1 in the listed order.

#include <array>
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

// Builds the info from the stringified list "A, B, C". Registering it by name, so documents
// can declare variables of it, is the job of its topic's registration (TypeRegistry).
EnumInfo makeEnumInfo(std::string_view typeName, std::string_view commaList);

template <class E>
const EnumInfo& enumInfo() {
  return korvelEnumInfo(static_cast<E*>(nullptr));
}

}  // namespace korvel::engine

namespace korvel::engine::detail {
constexpr std::size_t countEnumNames(std::string_view list) {
  std::size_t n = 1;
  for (char c : list) n += c == ',';
  return n;
}
template <std::size_t N>
constexpr std::array<std::string_view, N> splitEnumNames(std::string_view list) {
  std::array<std::string_view, N> out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < N; ++i) {
    auto comma = list.find(',', at);
    auto piece = list.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\n')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\n')) piece.remove_suffix(1);
    out[i] = piece;
    at = comma == std::string_view::npos ? list.size() : comma + 1;
  }
  return out;
}
}  // namespace korvel::engine::detail

// An enumeration whose values are numbered from 0 in the order given and are known by name:
// documents and listings use the names (its topic registers it under its own name), and the
// back-end codec sends them by name. Place it in the enumeration's namespace.
#define KORVEL_ENUM(Type, ...)                                                                     \
  enum class Type { __VA_ARGS__ };                                                                 \
  [[maybe_unused]] constexpr auto korvelEnumNames(Type) noexcept {                                 \
    constexpr std::string_view list = #__VA_ARGS__;                                                \
    return ::korvel::engine::detail::splitEnumNames<::korvel::engine::detail::countEnumNames(list)>(list); \
  }                                                                                                \
  [[maybe_unused]] inline const ::korvel::engine::EnumInfo& korvelEnumInfo(Type*) {                \
    static const ::korvel::engine::EnumInfo info = ::korvel::engine::makeEnumInfo(#Type, #__VA_ARGS__); \
    return info;                                                                                   \
  }
