#include "korvel/engine/document.hpp"

#include <nlohmann/json.hpp>

namespace korvel::engine {

std::optional<NestingFault> findExcessNesting(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, line = 1, column = 0;
  bool inString = false, escaped = false;
  for (char ch : text) {
    ++column;
    if (ch == '\n') {
      ++line;
      column = 0;
    }
    if (inString) {
      if (escaped)
        escaped = false;
      else if (ch == '\\')
        escaped = true;
      else if (ch == '"')
        inString = false;
      continue;
    }
    switch (ch) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > limit) return NestingFault{line, column};
        break;
      case ']':
      case '}':
        if (depth) --depth;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

namespace {
// Whether structured `v` holds more than `levels` levels (itself included). Recursion is safe
// here: it never goes past the limit, and a limit is a few hundred levels. Typed access to the
// containers skips the generic iterators, and leaves are never visited: the check costs a small
// part of a load.
bool nestingExceedsLevels(const nlohmann::json& v, std::size_t levels) {
  if (levels == 0) return true;
  if (v.is_array()) {
    for (const auto& child : v.get_ref<const nlohmann::json::array_t&>())
      if (child.is_structured() && nestingExceedsLevels(child, levels - 1)) return true;
  } else {
    for (const auto& member : v.get_ref<const nlohmann::json::object_t&>())
      if (member.second.is_structured() && nestingExceedsLevels(member.second, levels - 1)) return true;
  }
  return false;
}
}  // namespace

bool nestsDeeperThan(const nlohmann::json& value, std::size_t limit) {
  return value.is_structured() && nestingExceedsLevels(value, limit);
}

std::string nestingReason(const NestingFault& at, std::size_t limit) {
  return "nested deeper than " + std::to_string(limit) + " levels (line " + std::to_string(at.line) + ", column " +
         std::to_string(at.column) + ")";
}

}  // namespace korvel::engine
