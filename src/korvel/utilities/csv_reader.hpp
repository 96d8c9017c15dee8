#pragma once
// The reader of the language table: comma-separated text whose first line holds the column
// headers. Each later line becomes a row mapping header to value; cells that read as numbers in
// the device's culture become numbers. `csvRead` fills an array variable with one column.
//
// Lines break at CR LF, LF CR, a lone LF or a lone CR. A line splits at every comma followed by
// an even number of double quotes up to the end of the line (commas outside quoted text, when
// the line's quotes pair up). Quotes at either end of a cell are trimmed and backslashes dropped.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/devices/content/assets.hpp"
#include "korvel/engine/culture.hpp"
#include "korvel/engine/value.hpp"
#include "korvel/fsm/action.hpp"

namespace korvel::engine {
class World;
}

namespace korvel::utilities {

// One cell of a row: a 32-bit whole number, a single-precision number or text (kept in the
// table's text store).
struct CsvValue {
  enum class Kind : std::uint8_t { Int, Float, Text };
  Kind kind = Kind::Text;
  union {
    int i;
    float f;
  };
  std::uint32_t offset = 0, length = 0;  // Text: where it stands in CsvTable's store
  CsvValue() : i(0) {}
};

// The rows of a read, in file order. Rows keep a cell for every column below both the header
// count and the line's cell count; a header that appears twice names its later column.
class CsvTable {
 public:
  std::vector<std::string> headers;  // exactly as the first line has them

  std::size_t size() const { return rowStart_.size(); }
  bool empty() const { return rowStart_.empty(); }
  // Cells of row r (at most one per header).
  std::size_t cellCount(std::size_t r) const;
  const CsvValue& cell(std::size_t r, std::size_t column) const { return cells_[rowStart_[r] + column]; }
  std::string_view text(const CsvValue& v) const { return std::string_view(store_).substr(v.offset, v.length); }

  // The columns a header names, latest first (what a lookup tries in turn).
  std::vector<std::size_t> columnsOf(std::string_view header) const;
  // The entry of row r under `header`, or nullptr when the row has none.
  const CsvValue* find(std::size_t r, std::string_view header) const;
  const CsvValue* find(std::size_t r, const std::vector<std::size_t>& columns) const;
  // As a variable value: int, float or text; None when the row has no entry.
  engine::Value value(std::size_t r, std::string_view header) const;
  engine::Value toValue(const CsvValue& v) const;

 private:
  friend CsvTable parseCsv(std::string_view text, const engine::Culture& culture);
  std::vector<CsvValue> cells_;
  std::vector<std::uint32_t> rowStart_;
  std::string store_;
};

// Reads a whole table (the work of csvReader::Read, without the shared source). Texts beyond
// kMaxCsvBytes give no rows.
inline constexpr std::size_t kMaxCsvBytes = 0xFFFFFFFFu;
CsvTable parseCsv(std::string_view text, const engine::Culture& culture);

// A cell's value after trimming: a whole number when it reads as one (white space and a leading
// sign allowed), else a decimal number (also a decimal mark, group marks in the whole part and
// an exponent), else nothing. Exposed for tests.
std::optional<int> parseCsvInt(std::string_view cell);
std::optional<float> parseCsvFloat(std::string_view cell, const engine::Culture& culture);

// The shared reader. Its source is per device: the language table that LoadAddressableLanguage
// publishes.
struct csvReader {
  static constexpr std::string_view SPLIT_RE = R"(,(?=(?:[^"]*"[^"]*")*(?![^"]*")))";
  static constexpr std::string_view LINE_SPLIT_RE = "\r\n|\n\r|\n|\r";
  static constexpr char TRIM_CHARS[] = {'"'};

  static std::shared_ptr<devices::TextAsset> data(engine::World& world);
  static void setData(engine::World& world, std::shared_ptr<devices::TextAsset> asset);
  // The rows of the shared source, or nothing (after logging "Нету файла") when none is loaded.
  // `file` is accepted for the callers' sake and not used.
  static std::optional<CsvTable> Read(engine::World& world, std::string_view file);
};
static_assert(csvReader::SPLIT_RE.size() == 32);

// Fills `array` with one column of the language table, row by row.
class csvRead final : public fsm::Action {
 public:
  fsm::FsmString key{fsm::none};
  fsm::FsmArray array{engine::VarType::None, fsm::none};
  fsm::FsmEvent failLoad;

  static void parameters(fsm::ParamBuilder<csvRead>& p);
  void onEnter() override;
};

void registerCsvReader(fsm::Catalogue& c);

}  // namespace korvel::utilities
