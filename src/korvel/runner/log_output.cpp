/*
 * Prints log entries with their level in front and keeps a tally that decides the run's exit code.
 * print() hands each entry to count() before any filtering; strictExit() reads the tally, so it
 * belongs after the last entry.
 */
#include "korvel/runner/log_output.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ostream>

namespace korvel::runner {

// Auto needs a terminal on `fd`; an empty NO_COLOR does not forbid color, nor does an unset TERM.
bool useColor(ColorMode mode, int fd) {
  if (mode != ColorMode::Auto) return mode == ColorMode::Always;
  const char* noColor = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  return ::isatty(fd) && !(noColor && *noColor) && !(term && std::strcmp(term, "dumb") == 0);
}

std::string levelWord(engine::LogLevel level, bool color) {
  const std::string word(engine::logLevelName(level));
  if (!color || level == engine::LogLevel::Info) return word;
  return (level == engine::LogLevel::Error ? "\033[1;31m" : "\033[1;33m") + word + "\033[0m";
}

LogPrinter::LogPrinter(const LogOptions& options, std::ostream& out, bool color)
    : options_(options), out_(out), color_(color) {}

void LogPrinter::print(const std::string& prefix, const engine::LogEntry& e) {
  // Counted first, so that quiet or a stricter print level cannot change the exit code.
  count(e.level, e.text);
  if (options_.quiet || e.level < options_.level) return;
  const auto head = prefix + levelWord(e.level, color_) + ": ";
  std::size_t at = 0;
  // Each line of the text gets its own head: "a\nb" gives two, and an empty text or a trailing
  // newline still gives a bare head.
  while (true) {
    const auto nl = e.text.find('\n', at);
    out_ << head;
    out_.write(e.text.data() + at, static_cast<std::streamsize>((nl == std::string::npos ? e.text.size() : nl) - at));
    out_ << '\n';
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
}

void LogPrinter::count(engine::LogLevel level, const std::string& text) {
  if (!options_.failOn || level < *options_.failOn) return;
  if (counted_++ == 0) first_ = text.substr(0, text.find('\n'));
}

int LogPrinter::strictExit(std::ostream& err) const {
  // The tally rises only when failOn is set, so past this check it can be dereferenced.
  if (!counted_) return 0;
  err << "fsmrun: the run logged " << counted_ << " time(s) at " << engine::logLevelName(*options_.failOn)
      << " level or above (--fail-on " << engine::logLevelName(*options_.failOn) << "); the first: " << first_ << '\n';
  return 3;
}

}  // namespace korvel::runner
