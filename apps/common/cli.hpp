#pragma once
// What the three programs share on their command lines: the exit codes, numbers checked for
// range (NaN and infinities refused: CLI11's own range checks let NaN through), and how a
// parse error ends the program.

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <system_error>

namespace korvel::cli {

// The exit codes of fsmrun, backend-server and net-relay (docs/fsmrun.md).
enum Exit : int {
  kOk = 0,        // done, nothing found
  kFailed = 1,    // findings, a failed run or case, a runtime failure
  kBadInput = 2,  // a bad document or title file, bad options
  kStrict = 3,    // the run logged at or above the --fail-on level
};

inline std::string shortNumber(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// A finite number from `lo` to `hi`; with `whole`, a whole one.
inline CLI::Validator number(double lo, double hi, bool whole = false) {
  const std::string range = (whole ? "a whole number from " : "a number from ") + shortNumber(lo) + " to " + shortNumber(hi);
  return CLI::Validator(
      [lo, hi, whole, range](std::string& text) -> std::string {
        double v = 0;
        const char* end = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(text.data(), end, v);
        if (ec != std::errc() || ptr != end || !std::isfinite(v) || v < lo || v > hi || (whole && std::floor(v) != v))
          return "'" + text + "' is not " + range;
        return {};
      },
      whole ? "INT in [" + shortNumber(lo) + " - " + shortNumber(hi) + "]"
            : "NUMBER in [" + shortNumber(lo) + " - " + shortNumber(hi) + "]");
}

// Ends a failed parse: help goes to standard output with 0, an error to standard error with 2.
// An unknown subcommand is named as such, with the ones there are.
inline int parseFailed(const CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
  if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
    app.exit(e);
    return kOk;
  }
  const auto subcommands = app.get_subcommands([](const CLI::App*) { return true; });
  if (!subcommands.empty() && argc > 1 && argv[1][0] != '-') {
    const std::string given = argv[1];
    std::string names;
    bool known = false;
    for (const auto* s : subcommands) {
      known = known || s->get_name() == given;
      names += (names.empty() ? "" : ", ") + s->get_name();
    }
    if (!known) {
      std::cerr << app.get_name() << ": unknown subcommand '" << given << "' (the subcommands: " << names << ")\n";
      return kBadInput;
    }
  }
  std::cerr << app.get_name() << ": " << e.what() << "\n";
  if (const auto* failed = app.get_subcommands().empty() ? &app : app.get_subcommands().front())
    std::cerr << "Run " << app.get_name() << (failed == &app ? "" : " " + failed->get_name()) << " --help for the options.\n";
  return kBadInput;
}

}  // namespace korvel::cli
