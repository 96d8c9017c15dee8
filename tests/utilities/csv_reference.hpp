/*
 * Builds rows from CSV text with regular expressions and compares them with the rows of the fast
 * reader. Reader::read cuts the text into lines and cells, cleans each cell and passes it to
 * convert, which tries int, then float, and otherwise keeps the string. rowsOf turns a CsvTable
 * into the same header-to-value maps, and sameRows compares two lists of them row by row.
 */
#pragma once
// The language table read the slow, literal way: the two splitting patterns run by std::regex
// (ECMAScript), the number grammar as patterns too. The fast reader must give the same rows;
// the differential test and the benchmark compare against this.

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "korvel/engine/culture.hpp"
#include "korvel/engine/value.hpp"
#include "korvel/utilities/csv_reader.hpp"

namespace korvel::csvref {

using Row = std::map<std::string, engine::Value>;

// Pieces between the matches, the empty ones included (also before the first and after the
// last match), as splitting by a pattern does.
inline std::vector<std::string> split(const std::string& text, const std::regex& re) {
  std::vector<std::string> out;
  auto from = text.begin();
  // from marks the end of the previous match, so n matches give n + 1 pieces, and an empty text
  // without a match still gives one empty piece.
  for (std::sregex_iterator m(text.begin(), text.end(), re), end; m != end; ++m) {
    out.emplace_back(from, (*m)[0].first);
    from = (*m)[0].second;
  }
  out.emplace_back(from, text.end());
  return out;
}

inline std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

class Reader {
 public:
  explicit Reader(const engine::Culture& culture)
      : culture_(culture),
        split_(std::string(utilities::csvReader::SPLIT_RE), std::regex::ECMAScript),
        lines_(std::string(utilities::csvReader::LINE_SPLIT_RE), std::regex::ECMAScript),
        int_(R"(^[\t\n\v\f\r ]*[+-]?[0-9]+[\t\n\v\f\r ]*$)", std::regex::ECMAScript) {
    const std::string d = escaped(std::string(1, culture.decimalMark()));
    // (?!) matches nowhere, so without a group mark the repetition in float_ accepts digits alone.
    const std::string g = culture.groupMark().empty() ? std::string("(?!)") : "(?:" + escaped(culture.groupMark()) + ")";
    float_ = std::regex(R"(^[\t\n\v\f\r ]*[+-]?(?:[0-9](?:[0-9]|)" + g + ")*(?:" + d + "[0-9]*)?|" + d +
                            R"([0-9]+)(?:[eE][+-]?[0-9]+)?[\t\n\v\f\r ]*$)",
                        std::regex::ECMAScript);
  }

  engine::Value convert(const std::string& cell) const {
    if (std::regex_match(cell, int_)) {
      // strtoll sets errno on overflow but does not clear it, so an old error would reject a good
      // number. A value such as 2147483648 fails the range check, falls through to float_ and
      // becomes a float.
      errno = 0;
      const long long v = std::strtoll(cell.c_str(), nullptr, 10);
      if (errno == 0 && v >= INT32_MIN && v <= INT32_MAX) return static_cast<int>(v);
    }
    if (std::regex_match(cell, float_)) {
      std::string plain;
      const std::string group(culture_.groupMark());
      for (std::size_t i = 0; i < cell.size();) {
        // Group marks are dropped and the decimal mark becomes '.': with '.' for groups and ','
        // for decimals, 1.234,5 becomes 1234.5.
        if (!group.empty() && cell.compare(i, group.size(), group) == 0) {
          i += group.size();
          continue;
        }
        const char c = cell[i++];
        plain += c == culture_.decimalMark() ? '.' : c;
      }
      return std::strtof(plain.c_str(), nullptr);
    }
    return cell;
  }

  std::vector<Row> read(const std::string& text) const {
    std::vector<Row> rows;
    const auto lines = split(text, lines_);
    if (lines.size() <= 1) return rows;
    const auto headers = split(lines[0], split_);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const auto cells = split(lines[i], split_);
      // This looks at the raw cell, before quotes are stripped: an empty first cell drops the row,
      // one holding just two quotes keeps it.
      if (cells.empty() || cells[0].empty()) continue;
      Row row;
      for (std::size_t j = 0; j < headers.size() && j < cells.size(); ++j) {
        std::string c = cells[j];
        // A cell of nothing but quotes is erased whole here; on the next line npos + 1 wraps to 0,
        // and erase(0) acts on an empty string.
        c.erase(0, c.find_first_not_of('"') == std::string::npos ? c.size() : c.find_first_not_of('"'));
        c.erase(c.find_last_not_of('"') + 1);
        std::string clean;
        for (char ch : c)
          if (ch != '\\') clean += ch;
        // With a repeated header the later column wins, and a short row lacks the keys of its
        // missing cells.
        row[headers[j]] = convert(clean);
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  // Held by reference, so the culture must outlive the Reader.
  const engine::Culture& culture_;
  std::regex split_, lines_, int_, float_;
};

// Same kind and, for numbers, the same bits (so 0 and -0, or 7 and 7.0, differ).
inline bool same(const engine::Value& a, const engine::Value& b) {
  if (a.index() != b.index()) return false;
  if (auto* f = a.as<float>()) return std::memcmp(f, b.as<float>(), sizeof(float)) == 0;
  return a == b;
}

inline bool sameRows(const std::vector<Row>& a, const std::vector<Row>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (auto ia = a[i].begin(), ib = b[i].begin(); ia != a[i].end(); ++ia, ++ib)
      if (ia->first != ib->first || !same(ia->second, ib->second)) return false;
  }
  return true;
}

// The fast reader's table in the reference's shape.
inline std::vector<Row> rowsOf(const utilities::CsvTable& t) {
  std::vector<Row> rows;
  rows.reserve(t.size());
  for (std::size_t r = 0; r < t.size(); ++r) {
    Row row;
    // j indexes the headers without a check, so cellCount(r) must not exceed their number.
    for (std::size_t j = 0; j < t.cellCount(r); ++j) row[t.headers[j]] = t.toValue(t.cell(r, j));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace korvel::csvref
