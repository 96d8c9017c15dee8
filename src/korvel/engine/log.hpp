#pragma once
// The device's log. Every entry is one line at one level; a sink (the command line) prints them.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/engine/enums.hpp"

namespace korvel::engine {

KORVEL_ENUM(LogLevel, Info, Warning, Error)
std::string_view logLevelName(LogLevel);  // "info", "warning", "error"

struct LogEntry {
  LogLevel level;
  std::string text;
};

class Log {
 public:
  void info(std::string_view text) { write(LogLevel::Info, text); }
  void warning(std::string_view text) { write(LogLevel::Warning, text); }
  void error(std::string_view text) { write(LogLevel::Error, text); }
  void write(LogLevel level, std::string_view text);

  const std::vector<LogEntry>& entries() const { return entries_; }
  std::vector<std::string> lines() const;  // "info: text", for tests
  void clear() { entries_.clear(); }
  void setSink(std::function<void(const LogEntry&)> sink) { sink_ = std::move(sink); }
  const std::function<void(const LogEntry&)>& sink() const { return sink_; }
  void keepEntries(bool keep) { keep_ = keep; }

  // A fault at `level` that has no line of its own at that level (a back-end error that no
  // state handles is logged at info, as the game's text is): it prints nothing, and goes only to
  // the fault sink, which strict runs count with the entries.
  void fault(LogLevel level, std::string_view text) {
    if (faultSink_) faultSink_(LogEntry{level, std::string(text)});
  }
  void setFaultSink(std::function<void(const LogEntry&)> sink) { faultSink_ = std::move(sink); }

 private:
  std::vector<LogEntry> entries_;
  std::function<void(const LogEntry&)> sink_, faultSink_;
  bool keep_ = true;
};

}  // namespace korvel::engine
