// The speed of a run with and without the live inspector, no page connected: the two-device
// network example through fsmrun's own run loop, the same options but --inspect. Goal: the
// per-frame cost is the same (the inspector's frame hooks are a few relaxed loads while nobody
// watches); what --inspect adds is its start (laying out the graphs, opening the server),
// measured on its own at 0 frames.
//
// Both arms run the same frames, write the same dump (checked afterwards: bob saw alice's hp,
// so the network work really happened) and print the same log to /dev/null.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "korvel/runner/run.hpp"
#include "quiet_run.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = fs::path(__FILE__).parent_path().parent_path();

using korvel::bench::catalogue;
using korvel::bench::Quiet;

void checkDump(const fs::path& dump) {
  std::ifstream in(dump);
  auto j = nlohmann::json::parse(in);
  for (auto& d : j["devices"])
    if (d["name"] == "bob")
      for (auto& f : d["fsms"])
        if (f["name"] == "Hull" && f["variables"]["hp"] == 42) return;
  throw std::runtime_error("the run did not do its work: bob never saw hp 42");
}

void BM_Run(benchmark::State& state) {
  const bool inspect = state.range(0) != 0;
  const long long frames = state.range(1);
  const fs::path tmp = fs::temp_directory_path() / ("bench-inspector-" + std::to_string(getpid()));
  fs::create_directories(tmp);
  korvel::runner::RunOptions o;
  o.scenes = {(kRoot / "examples/net_alice.json").string()};
  o.extraDevices = {(kRoot / "examples/net_bob.json").string()};
  o.frames = frames;
  o.dataRoot = (tmp / "data").string();
  o.dumpFile = (tmp / "dump.json").string();
  o.inspectPort = inspect ? 0 : -1;
  int rc = 0;
  for (auto _ : state) {
    Quiet quiet;
    rc |= korvel::runner::run(catalogue(), o);
  }
  if (rc != 0) state.SkipWithError("the run failed");
  else if (frames > 0) checkDump(tmp / "dump.json");
  fs::remove_all(tmp);
}

// {inspector off/on} × {0 frames (start and end only), 30000 frames}. Per frame, for each arm:
// (time at 30000 − time at 0) / 30000.
BENCHMARK(BM_Run)
    ->ArgNames({"inspect", "frames"})
    ->ArgsProduct({{0, 1}, {0, 30000}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
