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
  Lists() = default;
  Lists(const Lists&) = delete;
  Lists& operator=(const Lists&) = delete;
  ~Lists();

  // The document's bytes, readable for the parser's padding past the end: held in `owned`, or
  // the file's own pages mapped.
  std::string_view text;
  std::string owned;
  void* mapped = nullptr;
  std::size_t mappedLength = 0;
  std::string file;
  std::vector<List> lists;

  // Lets the mapped pages before `offset` go: what a load has read it does not keep resident
  // (a page read again comes back from the file's cache). One load reads a document at a time.
  void release(std::size_t offset) const;
  mutable std::size_t released = 0;

  const List* find(std::string_view key) const;
  // Calls `each` with every member of `list` in order, parsed into a tree that lives for the call.
  void forEach(const List& list, const std::function<void(std::size_t, const nlohmann::json&)>& each) const;
  // The tree reader's error for the text, which has a fault.
  [[noreturn]] void throwFault() const;
};

}  // namespace korvel::fsm
