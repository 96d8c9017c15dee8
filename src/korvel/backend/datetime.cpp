/*
 * Converts between milliseconds since 1970, calendar fields and ISO 8601 text. Reading goes
 * through tryParse, which first tries parseCanonicalIso, a reader that takes eight bytes at a
 * time, and falls back on a byte-by-byte reader for the other accepted forms. Both check the time
 * of day themselves, get the day number from daysOf and write the result only on success. In the
 * other direction toIso takes its fields from civil, which splits the instant into a day number
 * and the milliseconds within that day. The only state kept between calls is daysOf's per-thread
 * memory of the last date.
 */
#include "korvel/backend/datetime.hpp"

#include <charconv>
#include <cstring>

namespace korvel::backend {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Floor division, so that instants before 1970 land in the right day.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  // C++ division rounds toward zero, so one is taken off when there is a remainder and the signs
  // differ: -1 / 86400000 is 0, and floorDiv gives -1.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Reads exactly n decimal digits at pos. `out` is written only when all of them are there, so a
// refusal leaves the caller's value alone.
bool digits(std::string_view s, std::size_t pos, std::size_t n, unsigned& out) {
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
  char buf[8];
  // Filling from the right pads with zeros: 7 at width 2 gives "07". Digits beyond the width are
  // dropped, and the width must not exceed buf.
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

// Calendar arithmetic on the proleptic Gregorian calendar (H. Hinnant's algorithms): exact for
// every year, and cheaper than going through <chrono>'s calendar types on the decoding path.
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day comes last; January and February belong to
  // the year before. 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 *
  // 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Ymd {
  std::int64_t y;
  unsigned m, d;
};

// The inverse of daysFromCivil, through the same March-based years. Day -1 gives z 719467, era 4,
// doe 135079, yoe 369, doy 305 and mp 9, which is day 31 of month 12 in 1969.
constexpr Ymd civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr bool validDate(unsigned y, unsigned m, unsigned d) {
  constexpr unsigned char kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be checked first, because it indexes kDays below.
  if (m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1u : 0u);
}

// The day number of a calendar date, false for an impossible one. Dates of one answer mostly
// fall on few days: the last day's number is remembered.
inline bool daysOf(unsigned year, unsigned month, unsigned day, std::int64_t& days) {
  // year * 10000 + month * 100 + day; none yet is a value no date gives (0 is 0000-00-00).
  thread_local unsigned lastYmd = 0xFFFFFFFFu;
  thread_local std::int64_t lastDays = 0;
  const unsigned ymd = year * 10000 + month * 100 + day;
  // Only a valid date is remembered, so a hit needs no second check. The key is unique while month
  // and day stay below 100, which the two-digit fields of both readers ensure.
  if (ymd != lastYmd) {
    if (!validDate(year, month, day)) return false;
    lastDays = daysFromCivil(year, month, day);
    lastYmd = ymd;
  }
  days = lastDays;
  return true;
}

static_assert(daysFromCivil(1970, 1, 1) == 0);
static_assert(civilFromDays(-1).y == 1969 && civilFromDays(-1).d == 31);

}  // namespace

DateTime DateTime::fromCivil(int year, unsigned month, unsigned day, unsigned hour,
                             unsigned minute, unsigned second, unsigned millisecond) {
  const std::int64_t ms = daysFromCivil(year, month, day) * kMsPerDay +
                          ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1000 +
                          millisecond;
  return fromUnixMillis(ms);
}

DateTime DateTime::now() {
  return DateTime{std::chrono::time_point_cast<std::chrono::milliseconds>(Clock::now())};
}

DateTime::Civil DateTime::civil() const {
  // With the floored day, msOfDay lies in 0..86399999 even before 1970: -1 ms gives day -1 and
  // 86399999, which is 1969-12-31T23:59:59.999.
  const std::int64_t dayNumber = floorDiv(ms_, kMsPerDay);
  const std::int64_t msOfDay = ms_ - dayNumber * kMsPerDay;
  const Ymd ymd = civilFromDays(dayNumber);
  Civil c;
  c.year = static_cast<int>(ymd.y);
  c.month = ymd.m;
  c.day = ymd.d;
  c.hour = static_cast<unsigned>(msOfDay / 3'600'000);
  c.minute = static_cast<unsigned>(msOfDay / 60'000 % 60);
  c.second = static_cast<unsigned>(msOfDay / 1000 % 60);
  c.millisecond = static_cast<unsigned>(msOfDay % 1000);
  // 1970-01-01 was a Thursday (4).
  c.weekday = static_cast<unsigned>(((dayNumber % 7) + 11) % 7);
  return c;
}

std::string DateTime::toIso() const {
  const Civil c = civil();
  std::string out;
  out.reserve(24);
  if (c.year < 0 || c.year > 9999) {
    // Outside ISO's four digits; written with a sign so the text stays unambiguous.
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, c.year);
    // to_chars writes a minus itself, so only the plus is added. tryParse refuses text with such a
    // sign, as it wants a digit first.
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
  if (c.millisecond != 0) {
    out.push_back('.');
    put(out, c.millisecond, 3);
  }
  out.push_back('Z');
  return out;
}

namespace {

// The form this side writes, "YYYY-MM-DDTHH:MM:SSZ" or "YYYY-MM-DDTHH:MM:SS.mmmZ", read in
// three words of eight bytes. A word matches when each byte is a digit where `digitLanes` has
// 0xFF and equal to `fixed` elsewhere; `pairs` then has, in byte k, the number of the digits
// at k and k + 1 (where both are digits), and `values` each digit's value.
struct IsoWord {
  std::uint64_t values, pairs;
};

inline bool isoWordMatches(const char* p, std::uint64_t digitLanes, std::uint64_t fixed, IsoWord& out) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if ((w & ~digitLanes) != fixed) return false;
  // The fixed bytes were compared above and are set to '0' here, so that the digit test passes
  // over them. A digit has high nibble 3 and keeps it when 6 is added: 0x39 gives 0x3F, but 0x3A
  // gives 0x40. Both nibbles together must make 0x33. A byte big enough to carry into its
  // neighbour already fails on its own high nibble.
  const std::uint64_t d = (w & digitLanes) | (0x3030303030303030ull & ~digitLanes);
  // Every byte 0x30..0x39 (the test of eight digits in one word).
  if (((d & 0xF0F0F0F0F0F0F0F0ull) | (((d + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) !=
      0x3333333333333333ull)
    return false;
  out.values = d ^ 0x3030303030303030ull;  // digits 0..9, 0 elsewhere: nothing carries below
  // For "2026-12-" bytes 0, 2 and 5 of `pairs` are 20, 26 and 12. A byte reaches 99 at most, so
  // nothing carries upward either.
  out.pairs = out.values * 10 + (out.values >> 8);
  return true;
}

constexpr unsigned isoByte(std::uint64_t word, int k) { return static_cast<unsigned>(word >> (8 * k)) & 0xFFu; }

// A '9' in the pattern marks a digit; other characters stand for themselves. Counting down leaves
// pattern[0] in the lowest byte, where memcpy puts p[0] on a little-endian machine, and isoByte
// numbers the bytes the same way.
constexpr std::uint64_t isoLanes(const char (&pattern)[9], bool digitsWanted) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) {
    const bool digit = pattern[i] == '9';
    const std::uint64_t byte = digitsWanted ? (digit ? 0xFFu : 0u) : (digit ? 0u : static_cast<unsigned char>(pattern[i]));
    v = (v << 8) | byte;
  }
  return v;
}

bool parseCanonicalIso(std::string_view s, DateTime& out) {
  const std::size_t n = s.size();
  // These lengths also keep the three eight-byte reads inside the text.
  if (n != 20 && n != 24) return false;
  const char* p = s.data();
  static constexpr std::uint64_t kDateDigits = isoLanes("9999-99-", true), kDateFixed = isoLanes("9999-99-", false);
  static constexpr std::uint64_t kTimeDigits = isoLanes("99T99:99", true), kTimeFixed = isoLanes("99T99:99", false);
  // Bytes 12..19 ("9:99:99Z") or 16..23 (":99.999Z") end either form.
  static constexpr std::uint64_t kShortDigits = isoLanes("9:99:99Z", true), kShortFixed = isoLanes("9:99:99Z", false);
  static constexpr std::uint64_t kLongDigits = isoLanes(":99.999Z", true), kLongFixed = isoLanes(":99.999Z", false);
  IsoWord date, time, rest;
  if (!isoWordMatches(p, kDateDigits, kDateFixed, date) || !isoWordMatches(p + 8, kTimeDigits, kTimeFixed, time))
    return false;
  unsigned second = 0, millisecond = 0;
  // The short form's last word starts at 12 and overlaps the second one, so that it ends exactly
  // at the "Z". The seconds are text bytes 17 and 18: byte 5 of a word from 12, byte 1 of a word
  // from 16.
  if (n == 20) {
    if (!isoWordMatches(p + 12, kShortDigits, kShortFixed, rest)) return false;
    second = isoByte(rest.pairs, 5);
  } else {
    if (!isoWordMatches(p + 16, kLongDigits, kLongFixed, rest)) return false;
    second = isoByte(rest.pairs, 1);
    // For ".250" the pair at byte 4 is 25 and the digit at byte 6 is 0: 25 * 10 + 0 = 250.
    millisecond = isoByte(rest.pairs, 4) * 10 + isoByte(rest.values, 6);
  }
  const unsigned year = isoByte(date.pairs, 0) * 100 + isoByte(date.pairs, 2), month = isoByte(date.pairs, 5);
  const unsigned day = isoByte(time.pairs, 0), hour = isoByte(time.pairs, 3), minute = isoByte(time.pairs, 6);
  if (hour > 23 || minute > 59 || second > 59) return false;
  std::int64_t days = 0;
  if (!daysOf(year, month, day, days)) return false;
  out = DateTime::fromUnixMillis(days * kMsPerDay +
                                 ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond);
  return true;
}

}  // namespace

bool DateTime::tryParse(std::string_view s, DateTime& out) {
  if (parseCanonicalIso(s, out)) return true;
  if (s.size() < 19) return false;
  // Fixed layout "YYYY-MM-DDTHH:MM:SS": check the digits, then combine them (without branches:
  // each check is a 0 or 1 and they are and-ed bitwise).
  const char* p = s.data();
  // Characters below '0' wrap round to large unsigned values, so one comparison tests both ends of
  // the range.
  auto digit = [p](int i) { return static_cast<unsigned>(static_cast<unsigned char>(p[i] - '0') <= 9); };
  const bool digitsOk = digit(0) & digit(1) & digit(2) & digit(3) & digit(5) & digit(6) &
                        digit(8) & digit(9) & digit(11) & digit(12) & digit(14) & digit(15) &
                        digit(17) & digit(18);
  if (!digitsOk || p[4] != '-' || p[7] != '-' || p[13] != ':' || p[16] != ':' ||
      (p[10] != 'T' && p[10] != 't' && p[10] != ' '))
    return false;
  auto two = [p](int i) { return static_cast<unsigned>((p[i] - '0') * 10 + (p[i + 1] - '0')); };
  const unsigned year = two(0) * 100 + two(2);
  const unsigned month = two(5), day = two(8), hour = two(11), minute = two(14), second = two(17);

  std::size_t pos = 19;
  unsigned millisecond = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t n = 0;
    unsigned frac = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the third are counted but cut, not rounded: ".1239" gives 123. Shorter
      // fractions are scaled up below, so ".25" gives 250.
      if (n < 3) frac = frac * 10 + static_cast<unsigned>(s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0 || n > 9) return false;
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
      if (!digits(s, pos + 1, 2, oh)) return false;
      std::size_t next = pos + 3;
      if (next < s.size()) {
        // The colon is optional, but two minute digits must follow it: "+05", "+0530" and "+05:30"
        // pass, "+05:" does not.
        if (s[next] == ':') ++next;
        if (!digits(s, next, 2, om)) return false;
        next += 2;
      }
      if (oh > 23 || om > 59) return false;
      offsetMinutes = static_cast<std::int64_t>(oh) * 60 + om;
      if (z == '-') offsetMinutes = -offsetMinutes;
      pos = next;
    } else {
      return false;
    }
  }
  if (pos != s.size()) return false;

  if (hour > 23 || minute > 59 || second > 59) return false;
  std::int64_t days = 0;
  if (!daysOf(year, month, day, days)) return false;
  // The offset is subtracted, since the written time is ahead of UTC by that much:
  // 2026-01-01T00:30:00+01:00 becomes 2025-12-31T23:30:00Z. The date was checked as written,
  // before this shift.
  const std::int64_t ms = days * kMsPerDay +
                          ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1000 +
                          millisecond - offsetMinutes * 60'000;
  out = fromUnixMillis(ms);
  return true;
}

std::optional<DateTime> DateTime::parse(std::string_view text) {
  DateTime d;
  if (!tryParse(text, d)) return std::nullopt;
  return d;
}

}  // namespace korvel::backend
