#pragma once
// What the benchmark programs with a summary share: run every registered case with some flags of
// their own put first (a flag on the command line still wins), print as usual, and keep the
// median of each counter of each case for the summary lines.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace korvel::bench {

class Medians : public benchmark::ConsoleReporter {
 public:
  // The median of `counter` ("items_per_second", "p99_us" ...) of the case `name` (the function,
  // then "/" and its arguments if it has any); 0 when that case did not run.
  double operator()(const std::string& name, const std::string& counter = "items_per_second") const {
    auto c = seen_.find(name);
    if (c == seen_.end()) return 0;
    auto v = c->second.find(counter);
    return v == c->second.end() ? 0 : v->second;
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.aggregate_name != "median") continue;
      const std::string name = r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
      for (const auto& [counter, value] : r.counters) seen_[name][counter] = value.value;
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> seen_;
};

// Runs the cases; false when the command line had arguments the library does not know.
inline bool runWithMedians(int argc, char** argv, std::vector<std::string> flags, Medians& medians) {
  std::vector<char*> args(argv, argv + argc);
  std::vector<char*> own;
  for (std::string& f : flags) own.push_back(f.data());
  args.insert(args.begin() + 1, own.begin(), own.end());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return false;
  benchmark::RunSpecifiedBenchmarks(&medians);
  return true;
}

}  // namespace korvel::bench
