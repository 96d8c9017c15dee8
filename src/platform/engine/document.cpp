#include "platform/engine/document.hpp"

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

bool nestsDeeperThan(const nlohmann::json& value, std::size_t limit) {
  // Depth-first with an explicit stack of (value, its depth).
  std::vector<std::pair<const nlohmann::json*, std::size_t>> stack{{&value, value.is_structured() ? 1 : 0}};
  while (!stack.empty()) {
    auto [v, depth] = stack.back();
    stack.pop_back();
    if (depth > limit) return true;
    if (!v->is_structured()) continue;
    for (const auto& child : *v)
      if (child.is_structured()) stack.emplace_back(&child, depth + 1);
  }
  return false;
}

std::string nestingReason(const NestingFault& at, std::size_t limit) {
  return "nested deeper than " + std::to_string(limit) + " levels (line " + std::to_string(at.line) + ", column " +
         std::to_string(at.column) + ")";
}

}  // namespace korvel::engine
