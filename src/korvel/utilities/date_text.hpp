#pragma once
// Dates as texts in a culture: reading the forms the culture writes (and the ISO 8601 forms
// every culture reads), and writing a date with a custom date-and-time pattern.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/engine/culture.hpp"

namespace korvel::utilities {

using Millis = std::chrono::milliseconds;

struct ParsedDate {
  std::chrono::sys_time<Millis> reading;  // the calendar reading as written
  std::optional<int> offsetMinutes;       // when the text names a zone ("Z", "+03:00")
};

// Reads a date (and optional time) written in `culture`: invariant "12/01/2026 10:00[:00]",
// en-US "12/1/2026 10:00[:00] [AM|PM]", ru-RU "01.12.2026 10:00[:00]", and in every culture
// "2026-12-01[T| ]10:00[:00[.fff]][Z|±hh:mm]". Nothing when the text is not such a date.
std::optional<ParsedDate> parseDate(std::string_view text, const engine::Culture& culture);

// Writes `t` with a pattern: yyyy yy y, MMMM MMM MM M, dddd ddd dd d, HH H hh h, mm m, ss s,
// f… (fractions), tt t, 'quoted' and "quoted" literals, \c, "/" the culture's date separator,
// ":" the time separator; the one-letter standard forms d, D, t, T, g, G, s. Nothing for an
// unknown one-letter form.
std::optional<std::string> formatDate(std::chrono::sys_time<Millis> t, std::string_view pattern,
                                      const engine::Culture& culture);

}  // namespace korvel::utilities
