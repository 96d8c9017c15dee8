#pragma once
// How a run's log reaches the terminal: which levels print, in colour or not, each line of a
// multi-line entry with the first one's prefix; and what a strict run counts.

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>

#include "korvel/engine/log.hpp"

namespace korvel::runner {

enum class ColorMode { Auto, Always, Never };

struct LogOptions {
  engine::LogLevel level = engine::LogLevel::Info;  // lines below it are not printed
  bool quiet = false;                               // no log lines at all
  ColorMode color = ColorMode::Auto;
  std::optional<engine::LogLevel> failOn;  // a strict run: exit 3 when the run logged at this level or above
};

// Whether to colour what goes to this file descriptor: Always, Never, or (Auto) when it is a
// terminal, NO_COLOR is unset or empty, and TERM is not "dumb".
bool useColor(ColorMode mode, int fd);

// "error" and "warning" in the terminal's red and yellow.
std::string levelWord(engine::LogLevel level, bool color);

class LogPrinter {
 public:
  LogPrinter(const LogOptions& options, std::ostream& out, bool color);

  // Prints `prefix` + "level: " + the entry's text; each further line of the text gets the same
  // prefix, so every line names its device and level.
  void print(const std::string& prefix, const engine::LogEntry& e);
  // Counts an entry (a printed one, a fault, a document warning) for --fail-on.
  void count(engine::LogLevel level, const std::string& text);
  // 0, or 3 with a line to `err` saying what the strict run logged.
  int strictExit(std::ostream& err) const;

 private:
  LogOptions options_;
  std::ostream& out_;
  bool color_;
  std::size_t counted_ = 0;
  std::string first_;
};

}  // namespace korvel::runner
