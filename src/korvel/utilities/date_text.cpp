/*
 * Turns text into calendar dates and dates into text, by hand-written scanning on one side and
 * pattern expansion on the other. Reading tries the ISO form first and then the one numeric form
 * of the culture; both work on their own copy of a small cursor and end in the same range check.
 * Writing replaces a one-letter pattern with its full form, scans it once to learn whether a day
 * number occurs, then expands it from left to right. Nothing is converted between time zones: an
 * offset found in the text is handed back beside the reading. A failure comes back as an empty
 * optional, without a reason.
 */
#include "korvel/utilities/date_text.hpp"

#include <array>
#include <cctype>


namespace korvel::utilities {

namespace {

using namespace std::chrono;

// A cursor over the text, cheap to copy, so a caller can try one form and fall back to another
// from the same place.
struct Reader {
  std::string_view s;
  std::size_t i = 0;
  bool done() const { return i >= s.size(); }
  // The end reads as a NUL character, so eat, spaces and number stop there without a bounds check
  // of their own.
  char peek() const { return done() ? '\0' : s[i]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i;
    return true;
  }
  void spaces() {
    while (peek() == ' ') ++i;
  }
  // 1 to `max` digits.
  std::optional<int> number(int max, int min = 1) {
    // At most four digits are asked for in this file, so the sum cannot overflow. On failure the
    // digits stay consumed; callers give up or still hold an earlier copy.
    int n = 0, count = 0;
    // The cast matters: isdigit is undefined for negative values, which bytes of non-ASCII text
    // can be where char is signed.
    while (count < max && std::isdigit(static_cast<unsigned char>(peek()))) {
      n = n * 10 + (s[i++] - '0');
      ++count;
    }
    if (count < min) return std::nullopt;
    return n;
  }
};

enum class Order { MonthFirst, DayFirst };

// The range check for both forms. The calendar check must come before the conversion to days and
// refuses month 0 or 30 February; hour 24 and second 60 are refused too.
std::optional<sys_time<Millis>> makeTime(int y, int mo, int d, int h, int mi, int sec, int ms) {
  year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  return sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) + Millis(ms);
}

// "H:mm[:ss[.fff]]" with an optional AM / PM (12-hour) when `ampm` is allowed.
bool readTime(Reader& r, bool ampm, int& h, int& mi, int& sec, int& ms) {
  auto hh = r.number(2);
  if (!hh || !r.eat(':')) return false;
  auto mm = r.number(2, 2);
  if (!mm) return false;
  h = *hh;
  mi = *mm;
  sec = 0;
  ms = 0;
  if (r.eat(':')) {
    auto ss = r.number(2, 2);
    if (!ss) return false;
    sec = *ss;
    if (r.eat('.')) {
      int digits = 0, frac = 0;
      while (std::isdigit(static_cast<unsigned char>(r.peek()))) {
        // Digits past the third are counted but dropped, so .1239 gives 123 ms and a long fraction
        // cannot overflow.
        if (digits < 3) frac = frac * 10 + (r.s[r.i] - '0');
        ++digits;
        ++r.i;
      }
      if (digits == 0) return false;
      // Scales short fractions up to milliseconds: .5 is read as 5, then becomes 500.
      for (int k = digits; k < 3; ++k) frac *= 10;
      ms = frac;
    }
  }
  if (ampm) {
    // The spaces may turn out to be trailing ones, so the position is restored when no designator
    // follows and the hour keeps its 24-hour meaning.
    Reader save = r;
    r.spaces();
    auto rest = r.s.substr(r.i);
    auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
    if (rest.size() >= 2 && (upper(rest[0]) == 'A' || upper(rest[0]) == 'P') && upper(rest[1]) == 'M') {
      if (h < 1 || h > 12) return false;
      bool pm = upper(rest[0]) == 'P';
      // 12 wraps to 0 before the afternoon is added: 12:30 AM gives 0, 12:30 PM gives 12 and 1:05
      // PM gives 13.
      h = h % 12 + (pm ? 12 : 0);
      r.i += 2;
    } else {
      r = save;
    }
  }
  return true;
}

// Takes the cursor by value, so a failed attempt leaves the caller's position untouched for the
// culture's form.
std::optional<ParsedDate> parseIso(Reader r) {
  auto y = r.number(4, 4);
  if (!y || !r.eat('-')) return std::nullopt;
  auto mo = r.number(2, 2);
  if (!mo || !r.eat('-')) return std::nullopt;
  auto d = r.number(2, 2);
  if (!d) return std::nullopt;
  int h = 0, mi = 0, sec = 0, ms = 0;
  std::optional<int> offset;
  if (r.eat('T') || r.eat(' ')) {
    if (!readTime(r, false, h, mi, sec, ms)) return std::nullopt;
    if (r.eat('Z')) {
      offset = 0;
    } else if (r.peek() == '+' || r.peek() == '-') {
      int sign = r.s[r.i++] == '-' ? -1 : 1;
      auto oh = r.number(2, 2);
      if (!oh) return std::nullopt;
      // The colon is optional: +03:00 and +0300 both give 180 minutes, and -05:30 gives -330.
      r.eat(':');
      auto om = r.number(2, 2);
      if (!om || *oh > 14 || *om > 59) return std::nullopt;
      offset = sign * (*oh * 60 + *om);
    }
  }
  r.spaces();
  if (!r.done()) return std::nullopt;
  auto t = makeTime(*y, *mo, *d, h, mi, sec, ms);
  if (!t) return std::nullopt;
  return ParsedDate{*t, offset};
}

// Day and month may have one or two digits, the year exactly four. A missing time means midnight,
// and anything left after trailing spaces rejects the text.
std::optional<ParsedDate> parseCulture(Reader r, char separator, Order order, bool ampm) {
  auto a = r.number(2);
  if (!a || !r.eat(separator)) return std::nullopt;
  auto b = r.number(2);
  if (!b || !r.eat(separator)) return std::nullopt;
  auto y = r.number(4, 4);
  if (!y) return std::nullopt;
  int h = 0, mi = 0, sec = 0, ms = 0;
  if (r.peek() == ' ') {
    r.spaces();
    if (!r.done() && !readTime(r, ampm, h, mi, sec, ms)) return std::nullopt;
  }
  r.spaces();
  if (!r.done()) return std::nullopt;
  int mo = order == Order::MonthFirst ? *a : *b;
  int d = order == Order::MonthFirst ? *b : *a;
  auto t = makeTime(*y, mo, d, h, mi, sec, ms);
  if (!t) return std::nullopt;
  return ParsedDate{*t, std::nullopt};
}

// Matches the full name; any other culture takes the month-first, English branches.
bool isRussian(const engine::Culture& c) { return c.name() == "ru-RU"; }
bool isUs(const engine::Culture& c) { return c.name() == "en-US"; }

constexpr std::array<const char*, 12> kMonthsEn{"January", "February", "March",     "April",   "May",      "June",
                                                "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 12> kMonthsEnShort{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> kMonthsRu{"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                                                "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};
// Russian writes a month named after a day number in the genitive ("1 декабря").
constexpr std::array<const char*, 12> kMonthsRuGenitive{"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                                        "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
constexpr std::array<const char*, 12> kMonthsRuShort{"янв", "фев", "мар", "апр", "май", "июн",
                                                     "июл", "авг", "сен", "окт", "ноя", "дек"};
// Starts at Sunday because the index is the weekday's C encoding, where Sunday is 0. The other day
// tables share this order.
constexpr std::array<const char*, 7> kDaysEn{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 7> kDaysEnShort{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kDaysRu{"воскресенье", "понедельник", "вторник", "среда",
                                             "четверг",     "пятница",     "суббота"};
constexpr std::array<const char*, 7> kDaysRuShort{"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};

// An empty result means the letter is not a standard form, which formatDate turns into a failure.
std::string_view standardPattern(char c, const engine::Culture& culture) {
  const bool ru = isRussian(culture), us = isUs(culture);
  switch (c) {
    case 'd': return ru ? "dd.MM.yyyy" : us ? "M/d/yyyy" : "MM/dd/yyyy";
    case 'D': return ru ? "d MMMM yyyy 'г.'" : us ? "dddd, MMMM d, yyyy" : "dddd, dd MMMM yyyy";
    case 't': return ru ? "H:mm" : us ? "h:mm tt" : "HH:mm";
    case 'T': return ru ? "H:mm:ss" : us ? "h:mm:ss tt" : "HH:mm:ss";
    case 'g': return ru ? "dd.MM.yyyy H:mm" : us ? "M/d/yyyy h:mm tt" : "MM/dd/yyyy HH:mm";
    case 'G': return ru ? "dd.MM.yyyy H:mm:ss" : us ? "M/d/yyyy h:mm:ss tt" : "MM/dd/yyyy HH:mm:ss";
    case 's': return "yyyy'-'MM'-'dd'T'HH':'mm':'ss";
    default: return {};
  }
}

// At least `width` digits, zero-padded.
std::string digits(int v, std::size_t width) {
  // Longer numbers are not cut: 2026 at width 1 stays 2026.
  std::string t = std::to_string(v);
  if (t.size() < width) t.insert(0, width - t.size(), '0');
  return t;
}

}  // namespace

std::optional<ParsedDate> parseDate(std::string_view text, const engine::Culture& culture) {
  Reader r{text};
  r.spaces();
  if (auto iso = parseIso(r)) return iso;
  if (isRussian(culture)) return parseCulture(r, '.', Order::DayFirst, false);
  return parseCulture(r, '/', Order::MonthFirst, true);
}

std::optional<std::string> formatDate(sys_time<Millis> t, std::string_view pattern, const engine::Culture& culture) {
  // A single character is never a custom pattern, so "M" alone fails instead of writing the month.
  if (pattern.size() == 1) {
    auto standard = standardPattern(pattern[0], culture);
    if (standard.empty()) return std::nullopt;
    pattern = standard;
  }
  const bool ru = isRussian(culture);
  bool dayNumber = false;  // a run of one or two 'd' outside quotes
  // Looks ahead because the month may precede the day. Quotes and backslashes are skipped as in
  // the main loop, so a literal d does not count. In Russian "d MMMM" gives "1 декабря", but "MMMM
  // yyyy" gives "декабрь 2026".
  for (std::size_t k = 0; k < pattern.size();) {
    if (pattern[k] == '\'' || pattern[k] == '"') {
      auto end = pattern.find(pattern[k], k + 1);
      k = end == std::string_view::npos ? pattern.size() : end + 1;
    } else if (pattern[k] == 'd') {
      std::size_t n = 0;
      while (k + n < pattern.size() && pattern[k + n] == 'd') ++n;
      dayNumber |= n <= 2;
      k += n;
    } else {
      k += pattern[k] == '\\' ? 2 : 1;
    }
  }
  // Rounds down, not towards zero, so times before 1970 still get the right day and a non-negative
  // time of day.
  const auto dayPoint = floor<days>(t);
  const year_month_day ymd{dayPoint};
  const hh_mm_ss hms{t - dayPoint};
  const int y = int(ymd.year()), mo = int(unsigned(ymd.month())), d = int(unsigned(ymd.day()));
  const int h = int(hms.hours().count()), mi = int(hms.minutes().count()), s = int(hms.seconds().count());
  const int ms = int(hms.subseconds().count());
  const int wday = int(std::chrono::weekday{dayPoint}.c_encoding());

  std::string out;
  std::size_t i = 0;
  // Consumes the whole run of a letter and returns its length; the cases without it must advance
  // the index themselves or the loop would not end.
  auto run = [&](char c) {
    std::size_t n = 0;
    while (i + n < pattern.size() && pattern[i + n] == c) ++n;
    i += n;
    return n;
  };
  while (i < pattern.size()) {
    const char c = pattern[i];
    switch (c) {
      case 'y': {
        auto n = run(c);
        // For 2006, "y" gives 6 and "yy" gives 06; longer runs write the full year.
        if (n <= 2) out += digits(y % 100, n);
        else out += digits(y, n);
        break;
      }
      case 'M': {
        auto n = run(c);
        if (n <= 2) out += digits(mo, n);
        else if (n == 3) out += (ru ? kMonthsRuShort : kMonthsEnShort)[mo - 1];
        else out += (ru ? (dayNumber ? kMonthsRuGenitive : kMonthsRu) : kMonthsEn)[mo - 1];
        break;
      }
      case 'd': {
        auto n = run(c);
        if (n <= 2) out += digits(d, n);
        else if (n == 3) out += (ru ? kDaysRuShort : kDaysEnShort)[wday];
        else out += (ru ? kDaysRu : kDaysEn)[wday];
        break;
      }
      case 'H': out += digits(h, std::min<std::size_t>(run(c), 2)); break;
      case 'h': {
        // Midnight and noon are both written as 12, and 13 becomes 1.
        int h12 = h % 12 == 0 ? 12 : h % 12;
        out += digits(h12, std::min<std::size_t>(run(c), 2));
        break;
      }
      case 'm': out += digits(mi, std::min<std::size_t>(run(c), 2)); break;
      case 's': out += digits(s, std::min<std::size_t>(run(c), 2)); break;
      case 'f':
      case 'F': {
        auto n = std::min<std::size_t>(run(c), 7);
        // Milliseconds are padded to seven places, then cut: 50 ms gives 05 for "ff" and 0500 for
        // "ffff". With F trailing zeros go, possibly leaving nothing.
        auto frac = (digits(ms, 3) + "0000").substr(0, n);
        if (c == 'F') {
          while (!frac.empty() && frac.back() == '0') frac.pop_back();
        }
        out += frac;
        break;
      }
      case 't': {
        auto n = run(c);
        // The Russian culture writes no AM / PM designator.
        if (!ru) out += n == 1 ? std::string(1, h < 12 ? 'A' : 'P') : std::string(h < 12 ? "AM" : "PM");
        break;
      }
      case '/':
        out += ru ? '.' : '/';
        ++i;
        break;
      case ':':
        out += ':';
        ++i;
        break;
      case '\'':
      case '"': {
        auto end = pattern.find(c, i + 1);
        if (end == std::string_view::npos) return std::nullopt;  // an unclosed literal
        out += pattern.substr(i + 1, end - i - 1);
        i = end + 1;
        break;
      }
      case '\\':
        // A backslash with nothing after it fails the whole pattern.
        if (i + 1 >= pattern.size()) return std::nullopt;
        out += pattern[i + 1];
        i += 2;
        break;
      default:
        // Other bytes are copied one at a time, which keeps UTF-8 letters whole since their bytes
        // match no case above.
        out += c;
        ++i;
    }
  }
  return out;
}

}  // namespace korvel::utilities
