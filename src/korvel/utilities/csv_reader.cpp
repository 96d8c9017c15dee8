#include "korvel/utilities/csv_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/utilities/registration.hpp"

namespace korvel::utilities {

using engine::Value;
using engine::VarType;

// ---- numbers ----

namespace {

// White space as the platform's number parsing knows it.
inline bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<int> parseCsvInt(std::string_view cell) {
  auto s = trimSpace(cell);
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '-' || s.front() == '+') {
    negative = s.front() == '-';
    s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
  }
  std::int64_t v = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > std::int64_t(std::numeric_limits<int>::max()) + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<float> parseCsvFloat(std::string_view cell, const engine::Culture& culture) {
  auto s = trimSpace(cell);
  if (s.empty()) return std::nullopt;
  // The plain form from_chars reads: sign, digits, '.', digits, 'e', sign, digits.
  char small[128];
  std::string large;
  char* out = small;
  char* end = small + sizeof small - 1;
  const auto put = [&](char c) {
    if (out == end) {
      large.assign(small, out);
      large.reserve(s.size() + 8);
      out = nullptr;
    }
    if (out) *out++ = c;
    else large += c;
  };
  const char decimal = culture.decimalMark();
  const std::string_view group = culture.groupMark();
  std::size_t i = 0;
  if (s[i] == '-' || s[i] == '+') {
    if (s[i] == '-') put('-');
    ++i;
  }
  bool digits = false;
  while (i < s.size()) {
    if (isDigit(s[i])) {
      put(s[i++]);
      digits = true;
    } else if (digits && !group.empty() && s.substr(i, group.size()) == group) {
      i += group.size();  // group marks only after the first digit of the whole part
    } else {
      break;
    }
  }
  if (i < s.size() && s[i] == decimal) {
    put('.');
    ++i;
    while (i < s.size() && isDigit(s[i])) {
      put(s[i++]);
      digits = true;
    }
  }
  if (!digits) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    put('e');
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
      if (s[i] == '-') put('-');
      ++i;
    }
    bool exponent = false;
    while (i < s.size() && isDigit(s[i])) {
      put(s[i++]);
      exponent = true;
    }
    if (!exponent) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::string_view plain = out ? std::string_view(small, out - small) : std::string_view(large);
  float v = 0;
  auto [p, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Too large becomes infinity, too small zero (or the nearest denormal), as the platform's
    // parsing does.
    std::string z(plain);
    return std::strtof(z.c_str(), nullptr);
  }
  if (ec != std::errc() || p != plain.data() + plain.size()) return std::nullopt;
  return v;
}

// ---- the table ----

std::size_t CsvTable::cellCount(std::size_t r) const {
  const std::size_t next = r + 1 < rowStart_.size() ? rowStart_[r + 1] : cells_.size();
  return next - rowStart_[r];
}

std::vector<std::size_t> CsvTable::columnsOf(std::string_view header) const {
  std::vector<std::size_t> out;
  for (std::size_t j = headers.size(); j-- > 0;)
    if (headers[j] == header) out.push_back(j);
  return out;
}

const CsvValue* CsvTable::find(std::size_t r, const std::vector<std::size_t>& columns) const {
  const std::size_t n = cellCount(r);
  for (std::size_t j : columns)
    if (j < n) return &cell(r, j);
  return nullptr;
}

const CsvValue* CsvTable::find(std::size_t r, std::string_view header) const { return find(r, columnsOf(header)); }

Value CsvTable::toValue(const CsvValue& v) const {
  switch (v.kind) {
    case CsvValue::Kind::Int: return v.i;
    case CsvValue::Kind::Float: return v.f;
    case CsvValue::Kind::Text: break;
  }
  return std::string(text(v));
}

Value CsvTable::value(std::size_t r, std::string_view header) const {
  const auto* v = find(r, header);
  return v ? toValue(*v) : Value{};
}

namespace {

// The bytes a line scan stops at.
constexpr auto kSpecial = [] {
  std::array<bool, 256> t{};
  t['\n'] = t['\r'] = t['"'] = t[','] = t['\\'] = true;
  return t;
}();

// One line of the text, scanned once: its end, its quotes, and its commas with the number of
// quotes before each.
struct Line {
  const char* begin;
  const char* end;
  const char* next;  // nullptr after the last line
  std::size_t quotes;
  bool backslash;    // any backslash on the line
};
struct Comma {
  const char* at;
  std::size_t quotesBefore;
};

// What one special byte does to the line; true at its end.
inline bool take(const char* p, const char* last, Line& line, std::vector<Comma>& commas) {
  switch (*p) {
    case '"': ++line.quotes; return false;
    case ',': commas.push_back({p, line.quotes}); return false;
    case '\\': line.backslash = true; return false;
    default: break;
  }
  // Breaks at CR LF, LF CR, LF or CR, in that order of preference.
  line.end = p;
  const char* after = p + 1;
  if (after != last && ((*p == '\r' && *after == '\n') || (*p == '\n' && *after == '\r'))) ++after;
  line.next = after;
  return true;
}

inline Line scanLine(const char* p, const char* last, std::vector<Comma>& commas) {
  commas.clear();
  Line line{p, last, nullptr, 0, false};
#if defined(__SSE2__)
  // Sixteen bytes at a time: a mask of the special bytes, taken in order.
  const __m128i nl = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), qu = _mm_set1_epi8('"'),
                co = _mm_set1_epi8(','), bs = _mm_set1_epi8('\\');
  while (last - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, nl), _mm_cmpeq_epi8(v, cr)),
                                                  _mm_or_si128(_mm_cmpeq_epi8(v, qu), _mm_cmpeq_epi8(v, co))),
                                     _mm_cmpeq_epi8(v, bs));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask; mask &= mask - 1)
      if (take(p + __builtin_ctz(mask), last, line, commas)) return line;
    p += 16;
  }
#endif
  for (; p != last; ++p)
    if (kSpecial[static_cast<unsigned char>(*p)] && take(p, last, line, commas)) return line;
  line.end = last;
  return line;
}

// A comma splits when an even number of quotes follows it on its line.
inline bool splits(const Line& line, const Comma& c) { return ((line.quotes - c.quotesBefore) & 1) == 0; }

// Calls cell(begin, end) for every piece of the line until it returns false.
template <class F>
inline void eachCell(const Line& line, const std::vector<Comma>& commas, F&& cell) {
  const char* start = line.begin;
  for (const Comma& c : commas) {
    if (!splits(line, c)) continue;
    if (!cell(start, c.at)) return;
    start = c.at + 1;
  }
  cell(start, line.end);
}

// A number cell's value; false for text. Short plain cells take quick paths that give what the
// general parsers give.
inline bool toNumber(std::string_view c, const engine::Culture& culture, CsvValue& v) {
  if (c.empty()) return false;
  const char head = c.front();
  // Only a cell that starts like a number can be one; most cells are words.
  if (!(isDigit(head) || head == '-' || head == '+' || isSpace(head) || head == culture.decimalMark())) return false;
  if (c.size() <= 9) {
    int n = 0;
    std::size_t k = 0;
    while (k < c.size() && isDigit(c[k])) n = n * 10 + (c[k++] - '0');
    if (k == c.size()) {
      v.kind = CsvValue::Kind::Int;
      v.i = n;
      return true;
    }
  }
  if (auto n = parseCsvInt(c)) {
    v.kind = CsvValue::Kind::Int;
    v.i = *n;
    return true;
  }
  if (culture.decimalMark() == '.' && head != '+' && c.size() <= 32 &&
      c.find_first_not_of("0123456789.eE+-") == std::string_view::npos) {
    float f = 0;
    auto [p, ec] = std::from_chars(c.data(), c.data() + c.size(), f);
    if (ec == std::errc() && p == c.data() + c.size()) {
      v.kind = CsvValue::Kind::Float;
      v.f = f;
      return true;
    }
  }
  if (auto f = parseCsvFloat(c, culture)) {
    v.kind = CsvValue::Kind::Float;
    v.f = *f;
    return true;
  }
  return false;
}

}  // namespace

CsvTable parseCsv(std::string_view text, const engine::Culture& culture) {
  CsvTable t;
  if (text.size() > kMaxCsvBytes) return t;  // offsets are 32-bit
  const char* last = text.data() + text.size();
  std::vector<Comma> commas;
  const Line first = scanLine(text.data(), last, commas);
  if (!first.next) return t;  // at most one line: no rows
  eachCell(first, commas, [&](const char* b, const char* e) {
    t.headers.emplace_back(b, e);
    return true;
  });
  const std::size_t columns = t.headers.size();
  // Room for typical tables up front, so the vectors rarely copy themselves while growing.
  t.store_.reserve(text.size());
  t.cells_.reserve(text.size() / 8 + 16);
  t.rowStart_.reserve(text.size() / 16 + 16);
  std::string cleaned;
  for (const char* at = first.next; at;) {
    const Line line = scanLine(at, last, commas);
    at = line.next;
    // An empty first cell skips the line: a blank line, or a leading comma that splits.
    if (line.begin == line.end || (!commas.empty() && commas.front().at == line.begin && splits(line, commas.front())))
      continue;
    t.rowStart_.push_back(static_cast<std::uint32_t>(t.cells_.size()));
    std::size_t j = 0;
    eachCell(line, commas, [&](const char* b, const char* e) {
      if (j == columns) return false;  // cells beyond the last header are ignored
      ++j;
      while (b != e && *b == '"') ++b;
      while (e != b && e[-1] == '"') --e;
      std::string_view c(b, static_cast<std::size_t>(e - b));
      if (line.backslash && std::memchr(b, '\\', c.size())) {
        cleaned.clear();
        for (char ch : c)
          if (ch != '\\') cleaned += ch;
        c = cleaned;
      }
      CsvValue v;
      if (!toNumber(c, culture, v)) {
        v.offset = static_cast<std::uint32_t>(t.store_.size());
        v.length = static_cast<std::uint32_t>(c.size());
        t.store_.append(c);
      }
      t.cells_.push_back(v);
      return true;
    });
  }
  return t;
}

// ---- the shared source ----

namespace {
struct CsvSource {
  explicit CsvSource(engine::World&) {}
  std::shared_ptr<devices::TextAsset> data;
};
}  // namespace

std::shared_ptr<devices::TextAsset> csvReader::data(engine::World& world) { return world.state<CsvSource>().data; }

void csvReader::setData(engine::World& world, std::shared_ptr<devices::TextAsset> asset) {
  world.state<CsvSource>().data = std::move(asset);
}

std::optional<CsvTable> csvReader::Read(engine::World& world, std::string_view /*file*/) {
  const auto& source = world.state<CsvSource>().data;
  if (!source) {
    world.log.info("Нету файла");
    return std::nullopt;
  }
  if (source->text.size() > kMaxCsvBytes) {
    world.log.error("The language table '" + source->name + "' is larger than 4 GiB and is not read");
    return CsvTable{};
  }
  return parseCsv(source->text, world.culture());
}

// ---- csvRead ----

void csvRead::parameters(fsm::ParamBuilder<csvRead>& p) {
  p.param("key", &csvRead::key).tooltip("Header of the column to read");
  p.param("array", &csvRead::array).variableOnly().tooltip("Receives the column's values, one per row");
  p.param("failLoad", &csvRead::failLoad).tooltip("Sent when no language table has been loaded");
}

void csvRead::onEnter() {
  // Written with the bound variable's own element type, which the parameter does not fix.
  const VarType element = array.value().elementType;
  array.setValue(engine::ArrayValue{element, {}});
  world().log.info("Запуск");
  auto table = csvReader::Read(world(), "Languages_qavi");
  world().log.info("Запуск Стоп");
  if (!table) {
    finish();
    fire(failLoad);
    return;
  }
  const auto columns = table->columnsOf(key.value());
  std::vector<Value> items;
  items.reserve(table->size());
  std::size_t misfits = 0;
  for (std::size_t r = 0; r < table->size(); ++r) {
    const CsvValue* cell = table->find(r, columns);
    // A row without the column keeps its place with the element's default, so indices stay
    // row numbers.
    if (!cell) {
      items.push_back(engine::defaultValue(element));
      continue;
    }
    Value v = table->toValue(*cell);
    if (element == VarType::String && cell->kind != CsvValue::Kind::Text) {
      // A user-visible text: a decimal cell reads as its single-precision value's own form.
      v = cell->kind == CsvValue::Kind::Int ? std::to_string(cell->i) : world().culture().formatNumber(cell->f);
    } else if (element != VarType::None) {
      auto converted = engine::convert(v, element);
      if (!converted) {
        ++misfits;
        converted = engine::defaultValue(element);
      }
      v = std::move(*converted);
    }
    items.push_back(std::move(v));
  }
  array.setValue(engine::ArrayValue{element, std::move(items)});
  if (misfits)
    actionError(std::to_string(misfits) + " value(s) of column '" + key.value() + "' do not fit the array's elements");
  finish();
}

void registerCsvReader(fsm::Catalogue& c) { c.actions.add<csvRead>("utilities"); }

}  // namespace korvel::utilities
