#pragma once
// Culture-dependent text: the general date-and-time form, number parsing and formatting, and
// culture-aware text comparison. Known cultures: invariant (""), "en-US", "ru-RU".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::engine {

class Culture {
 public:
  static const Culture& invariant();
  static const Culture* find(std::string_view name);  // nullptr for an unknown culture

  std::string_view name() const { return name_; }
  // The general date and time form: invariant "12/01/2026 10:00:00", en-US "12/1/2026 10:00:00 AM",
  // ru-RU "01.12.2026 10:00:00".
  std::string formatDateTime(std::chrono::sys_time<std::chrono::milliseconds> t) const;
  std::string formatNumber(double v) const;            // shortest round-trip form with the culture's decimal mark
  std::string formatNumber(float v) const;             // the same for a single-precision number: 0.1f gives "0.1"
  std::optional<long long> parseInteger(std::string_view text) const;  // allows sign, group marks, surrounding spaces
  std::optional<double> parseNumber(std::string_view text) const;
  // Culture-aware comparison: letters compare ignoring case first, then lower case before upper
  // case; digits before letters; -1, 0, 1.
  int compare(std::string_view a, std::string_view b) const;

  char decimalMark() const { return decimal_; }
  std::string_view groupMark() const { return group_; }

 private:
  Culture(std::string name, char decimal, std::string group, int dateStyle)
      : name_(std::move(name)), decimal_(decimal), group_(std::move(group)), dateStyle_(dateStyle) {}
  std::string name_;
  char decimal_;
  std::string group_;
  int dateStyle_;
};

}  // namespace korvel::engine
