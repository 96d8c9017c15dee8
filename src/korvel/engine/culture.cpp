#include "korvel/engine/culture.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "korvel/engine/utf8.hpp"

namespace korvel::engine {

namespace {
enum DateStyle { kInvariant, kUs, kRu };
}  // namespace

const Culture& Culture::invariant() {
  static const Culture c("", '.', ",", kInvariant);
  return c;
}

const Culture* Culture::find(std::string_view name) {
  static const Culture us("en-US", '.', ",", kUs);
  static const Culture ru("ru-RU", ',', "\u00A0", kRu);
  if (name.empty() || name == "invariant") return &invariant();
  if (name == "en-US") return &us;
  if (name == "ru-RU") return &ru;
  return nullptr;
}

std::string Culture::formatDateTime(std::chrono::sys_time<std::chrono::milliseconds> t) const {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<seconds>(t - day)};
  const int y = int(ymd.year()), mo = int(unsigned(ymd.month())), d = int(unsigned(ymd.day()));
  const int h = int(hms.hours().count()), mi = int(hms.minutes().count()), s = int(hms.seconds().count());
  switch (dateStyle_) {
    case kUs: {
      const int h12 = h % 12 == 0 ? 12 : h % 12;
      return fmt::format("{}/{}/{} {}:{:02}:{:02} {}", mo, d, y, h12, mi, s, h < 12 ? "AM" : "PM");
    }
    case kRu: return fmt::format("{:02}.{:02}.{} {}:{:02}:{:02}", d, mo, y, h, mi, s);
    default: return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", mo, d, y, h, mi, s);
  }
}

namespace {
// The shortest text that reads back as `v` in its own precision, with the culture's mark.
template <class F>
std::string shortestNumber(F v, char decimal) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string out(buf, end);
  if (decimal != '.')
    for (auto& c : out)
      if (c == '.') c = decimal;
  return out;
}
}  // namespace

std::string Culture::formatNumber(double v) const { return shortestNumber(v, decimal_); }
std::string Culture::formatNumber(float v) const { return shortestNumber(v, decimal_); }

namespace {
std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace

std::optional<long long> Culture::parseInteger(std::string_view text) const {
  auto s = trimSpaces(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  unsigned long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  if (v > static_cast<unsigned long long>(INT64_MAX) + (negative ? 1 : 0)) return std::nullopt;
  return negative ? static_cast<long long>(0 - v) : static_cast<long long>(v);
}

std::optional<double> Culture::parseNumber(std::string_view text) const {
  auto s = trimSpaces(text);
  std::string plain;
  plain.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (!group_.empty() && s.substr(i, group_.size()) == group_) {
      i += group_.size();
      continue;
    }
    char c = s[i++];
    if (c == decimal_) c = '.';
    else if (c == '.') return std::nullopt;  // another culture's decimal mark
    plain += c;
  }
  if (!plain.empty() && plain.front() == '+') plain.erase(0, 1);
  if (plain.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), v);
  if (ec != std::errc() || p != plain.data() + plain.size()) return std::nullopt;
  return v;
}

int Culture::compare(std::string_view a, std::string_view b) const {
  // Primary: letters without case; secondary: lower case before upper case; last: code points.
  int secondary = 0;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t ca = utf8::next(a, i), cb = utf8::next(b, j);
    const char32_t la = utf8::toLower(ca), lb = utf8::toLower(cb);
    if (la != lb) {
      const bool da = utf8::isLetter(la), db = utf8::isLetter(lb);
      if (da != db) return da ? 1 : -1;  // digits and marks before letters
      return la < lb ? -1 : 1;
    }
    if (secondary == 0 && ca != cb) secondary = (ca == la) ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return secondary;
}

}  // namespace korvel::engine
