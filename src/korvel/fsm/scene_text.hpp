#pragma once
// The object lists of a scene document kept as text, each object parsed when it is loaded.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/fsm/loader.hpp"

namespace korvel::fsm {

struct SceneDocument::Lists {
  struct Span {
    std::uint32_t begin, end;
  };
  struct List {
    std::string key;  // "objects" or "prefabs"
    std::vector<Span> members;
  };
  // The file's bytes, with the parser's padding past the end.
  std::string text;
  std::string file;
  std::vector<List> lists;

  const List* find(std::string_view key) const;
  // Calls `each` with every member of `list` in order, parsed into a tree that lives for the call.
  void forEach(const List& list, const std::function<void(std::size_t, const nlohmann::json&)>& each) const;
  // The tree reader's error for the text, which has a fault.
  [[noreturn]] void throwFault() const;
};

}  // namespace korvel::fsm
