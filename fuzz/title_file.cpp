// The emulator's title file: a bad file must end in a TitleFileError naming the file, nothing
// else; a good one must answer lookups for every title it names.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common.hpp"
#include "korvel/emulator/title_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvel::emulator::TitleCatalog;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const TitleCatalog catalog = TitleCatalog::parse(text, "title.json");
    korvel::fuzz::require(catalog.fromFile(), "a parsed file counts as a file");
    for (const auto& title : catalog.titles())
      korvel::fuzz::require(catalog.find(title->titleId) == title.get(), "every title is found by its identifier");
  } catch (const korvel::emulator::TitleFileError& e) {
    korvel::fuzz::refused(e.what());
    korvel::fuzz::require(std::string_view(e.what()).starts_with("title.json"), "the error names the file");
  }
  return 0;
}
