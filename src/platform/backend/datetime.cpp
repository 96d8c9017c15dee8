#include "platform/backend/datetime.hpp"

#include <charconv>

namespace korvel::backend {

namespace {

namespace chr = std::chrono;

constexpr std::int64_t kMsPerDay = 86'400'000;

// Floor division, so that instants before 1970 land in the right day.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  // Integer division truncates toward zero, so one is taken off when there is a remainder and the
  // signs differ: -1 / 86'400'000 is 0 with remainder -1, which becomes day -1.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, unsigned& out) {
  // The bounds test comes first so that a cut-off text is refused before a byte is read. `out` is
  // written only when all n characters are digits.
  if (pos + n > s.size()) return false;
  unsigned v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  out = v;
  return true;
}

void put(std::string& out, unsigned v, int width) {
  // The width may be at most 8; the callers pass 2, 3 or 4. Digits are filled from the right with
  // leading zeros, so 7 in width 2 gives "07", and higher digits that do not fit are dropped.
  char buf[8];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

}  // namespace

DateTime DateTime::fromCivil(int year, unsigned month, unsigned day, unsigned hour,
                             unsigned minute, unsigned second, unsigned millisecond) {
  const chr::sys_days days{chr::year{year} / chr::month{month} / chr::day{day}};
  const std::int64_t ms = static_cast<std::int64_t>(days.time_since_epoch().count()) * kMsPerDay +
                          ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1000 +
                          millisecond;
  return fromUnixMillis(ms);
}

DateTime DateTime::now() {
  return DateTime{chr::time_point_cast<chr::milliseconds>(Clock::now())};
}

DateTime::Civil DateTime::civil() const {
  const std::int64_t dayNumber = floorDiv(ms_, kMsPerDay);
  const std::int64_t msOfDay = ms_ - dayNumber * kMsPerDay;
  const chr::sys_days days{chr::days{dayNumber}};
  const chr::year_month_day ymd{days};
  Civil c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<unsigned>(ymd.month());
  c.day = static_cast<unsigned>(ymd.day());
  c.hour = static_cast<unsigned>(msOfDay / 3'600'000);
  c.minute = static_cast<unsigned>(msOfDay / 60'000 % 60);
  c.second = static_cast<unsigned>(msOfDay / 1000 % 60);
  c.millisecond = static_cast<unsigned>(msOfDay % 1000);
  c.weekday = chr::weekday{days}.c_encoding();
  return c;
}

std::string DateTime::toIso() const {
  const Civil c = civil();
  std::string out;
  // 24 is the length of the longer form, with milliseconds and a four-digit year.
  out.reserve(24);
  if (c.year < 0 || c.year > 9999) {
    // Outside ISO's four digits; written with a sign so the text stays unambiguous.
    char buf[16];
    // to_chars writes the minus itself, so only the plus is added by hand. tryParse refuses such a
    // text, because it wants a digit in the first place.
    auto r = std::to_chars(buf, buf + sizeof buf, c.year);
    if (c.year > 0) out.push_back('+');
    out.append(buf, r.ptr);
  } else {
    put(out, static_cast<unsigned>(c.year), 4);
  }
  out.push_back('-');
  put(out, c.month, 2);
  out.push_back('-');
  put(out, c.day, 2);
  out.push_back('T');
  put(out, c.hour, 2);
  out.push_back(':');
  put(out, c.minute, 2);
  out.push_back(':');
  put(out, c.second, 2);
  // Leaving out a zero fraction gives 20 characters instead of 24, the two lengths
  // parseCanonicalIso accepts.
  if (c.millisecond != 0) {
    out.push_back('.');
    put(out, c.millisecond, 3);
  }
  out.push_back('Z');
  return out;
}

std::optional<DateTime> DateTime::parse(std::string_view s) {
  unsigned year, month, day, hour, minute, second;
  if (s.size() < 19) return std::nullopt;
  if (!digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second))
    return std::nullopt;

  std::size_t pos = 19;
  unsigned millisecond = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t n = 0;
    unsigned frac = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (n < 3) frac = frac * 10 + static_cast<unsigned>(s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0 || n > 9) return std::nullopt;
    for (std::size_t i = n; i < 3; ++i) frac *= 10;
    millisecond = frac;
  }

  std::int64_t offsetMinutes = 0;
  if (pos < s.size()) {
    const char z = s[pos];
    if (z == 'Z' || z == 'z') {
      ++pos;
    } else if (z == '+' || z == '-') {
      unsigned oh = 0, om = 0;
      if (!digits(s, pos + 1, 2, oh)) return std::nullopt;
      std::size_t next = pos + 3;
      if (next < s.size()) {
        if (s[next] == ':') ++next;
        if (!digits(s, next, 2, om)) return std::nullopt;
        next += 2;
      }
      if (oh > 23 || om > 59) return std::nullopt;
      offsetMinutes = static_cast<std::int64_t>(oh) * 60 + om;
      if (z == '-') offsetMinutes = -offsetMinutes;
      pos = next;
    } else {
      return std::nullopt;
    }
  }
  if (pos != s.size()) return std::nullopt;

  const chr::year_month_day ymd{chr::year{static_cast<int>(year)}, chr::month{month},
                                chr::day{day}};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const DateTime local = fromCivil(static_cast<int>(year), month, day, hour, minute, second,
                                   millisecond);
  return local - chr::minutes{offsetMinutes};
}

}  // namespace korvel::backend
