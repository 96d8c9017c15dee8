#pragma once
// One instant type for every date the back-end sends or receives: UTC, millisecond precision.
// On the wire it is ISO 8601 text (see docs/wire.md).

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::backend {

class DateTime {
 public:
  using Clock = std::chrono::system_clock;
  using TimePoint = std::chrono::sys_time<std::chrono::milliseconds>;

  // Calendar fields of an instant, in UTC.
  struct Civil {
    int year = 1970;
    unsigned month = 1;   // 1..12
    unsigned day = 1;     // 1..31
    unsigned hour = 0;    // 0..23
    unsigned minute = 0;  // 0..59
    unsigned second = 0;  // 0..59
    unsigned millisecond = 0;
    unsigned weekday = 4;  // 0 = Sunday .. 6 = Saturday (1970-01-01 was a Thursday)
  };

  constexpr DateTime() = default;  // 1970-01-01T00:00:00Z
  constexpr explicit DateTime(TimePoint tp) : ms_(tp.time_since_epoch().count()) {}

  static constexpr DateTime fromUnixMillis(std::int64_t ms) {
    DateTime d;
    d.ms_ = ms;
    return d;
  }
  // Fields out of range are not normalised: the caller passes a valid calendar date.
  static DateTime fromCivil(int year, unsigned month, unsigned day, unsigned hour = 0,
                            unsigned minute = 0, unsigned second = 0, unsigned millisecond = 0);
  static DateTime now();

  // Accepts "YYYY-MM-DDTHH:MM:SS", optionally followed by a fraction of 1 to 9 digits (cut to
  // milliseconds) and a zone: "Z", "+HH:MM", "-HH:MM", "+HHMM" or "+HH". Without a zone the
  // text is taken as UTC. "t" or a space may stand for "T", "z" for "Z". Anything else, or an
  // impossible calendar date or time, gives nullopt.
  static std::optional<DateTime> parse(std::string_view text);
  // The same, without an optional: false (and `out` untouched) when the text is refused.
  static bool tryParse(std::string_view text, DateTime& out);

  // Canonical wire form: "2026-12-01T10:00:00Z", with ".mmm" before the "Z" only when the
  // instant has a millisecond part ("2026-12-01T10:00:00.250Z").
  std::string toIso() const;

  constexpr std::int64_t unixMillis() const { return ms_; }
  constexpr TimePoint timePoint() const { return TimePoint{std::chrono::milliseconds{ms_}}; }
  Civil civil() const;

  constexpr DateTime operator+(std::chrono::milliseconds d) const {
    return fromUnixMillis(ms_ + d.count());
  }
  constexpr DateTime operator-(std::chrono::milliseconds d) const {
    return fromUnixMillis(ms_ - d.count());
  }
  constexpr std::chrono::milliseconds operator-(DateTime other) const {
    return std::chrono::milliseconds{ms_ - other.ms_};
  }
  constexpr auto operator<=>(const DateTime&) const = default;

 private:
  std::int64_t ms_ = 0;  // milliseconds since 1970-01-01T00:00:00Z
};

}  // namespace korvel::backend
