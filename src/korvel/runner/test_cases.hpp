#pragma once
// `fsmrun test`: test-case files, each a run of one or more devices and what must hold after it
// (log lines in order, lines that must not appear, machines' final states, variables' final
// values, dump fields, the exit code). Each case runs as its own `fsmrun run` process, so cases
// share nothing and run in parallel; results go to the terminal and, for CI, to JUnit XML.
// The case format is in docs/testing.md.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace korvel::runner {

struct TestOptions {
  std::vector<std::string> paths;  // case files, or folders of *.case.json
  std::string program;             // the fsmrun executable that runs each case
  unsigned jobs = 1;               // cases at once
  std::string junitFile;           // write a JUnit XML report here
  std::string root;                // paths in the cases are relative to this (default: each case's folder)
  bool replay = false;             // each passing run is recorded and must replay to the same lines and dump
  double timeoutSeconds = 300;     // a case running longer fails
  bool color = false;              // ok, FAIL and skip in green, red and yellow
};

// What one case found; empty problems when it passed.
struct CaseResult {
  std::string name, file;
  std::vector<std::string> problems;
  std::optional<std::string> skipped;  // the reason, when the case is skipped
  double seconds = 0;
  std::string output;  // the run's standard output and error, for the report
  bool malformed = false;  // the case file itself could not be read
};

// Checks the output of a finished run against a case's expectations (exposed for its tests).
// `dump` is the run's dump when the case asks about states, variables or dump fields.
std::vector<std::string> checkExpectations(const nlohmann::json& testCase, const std::string& stdoutText,
                                           const std::string& stderrText, int exitCode, const nlohmann::json* dump,
                                           const std::string& tmp);

// The JUnit XML of a set of results.
std::string junitXml(const std::vector<CaseResult>& results, double seconds);

// Runs the cases, prints one line per case and a summary; exit code 0 when every case passed,
// 1 when any failed, 2 when the options are bad (no cases found).
int testCommand(const TestOptions& options, std::ostream& out, std::ostream& err);

}  // namespace korvel::runner
