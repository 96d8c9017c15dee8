#pragma once
// Reading a whole input file (a document, a title file, content) with a bound on its size, so
// that a device file or a runaway file is refused instead of filling memory.

#include <cstddef>
#include <filesystem>
#include <string>

namespace korvel::engine {

struct BoundedText {
  enum class Fault { None, CannotOpen, TooLarge, CannotRead };
  std::string text;
  Fault fault = Fault::None;
  explicit operator bool() const { return fault == Fault::None; }
};

// Reads at most `limit` bytes; a file with more is refused as TooLarge (having read only one
// byte past the limit, whatever the file is).
BoundedText readBounded(const std::filesystem::path& file, std::size_t limit);

// "cannot open the file", "larger than 256 MiB (the limit for documents)", "cannot read the file"
std::string faultText(BoundedText::Fault fault, std::size_t limit, const char* what);

}  // namespace korvel::engine
