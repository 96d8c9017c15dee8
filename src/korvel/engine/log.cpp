/*
 * Builds log entries and renders them as text. write() passes each entry to the sink when one is
 * set, then moves it into the list if keeping is on, so the sink must run first.
 */
#include "korvel/engine/log.hpp"

namespace korvel::engine {

std::string_view logLevelName(LogLevel l) {
  switch (l) {
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
  }
  return "info";
}

void Log::write(LogLevel level, std::string_view text) {
  LogEntry e{level, std::string(text)};
  if (sink_) sink_(e);
  if (keep_) entries_.push_back(std::move(e));
}

std::vector<std::string> Log::lines() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (auto& e : entries_) out.push_back(std::string(logLevelName(e.level)) + ": " + e.text);
  return out;
}

}  // namespace korvel::engine
