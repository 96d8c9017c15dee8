// The inspector's seek over a recording: `fsmrun replay FILE --inspect` goes to an earlier frame
// by replaying the recording again from its start to that frame (deterministic, so the frame
// looks as it did). The case measures that whole path, what a seek costs the page's user: the
// recording's devices made again from the parsed file (documents and data restored to a scratch
// folder, tapes decoded), then the frames run to the one asked for. The recording is a
// 10,000-frame run of the three-device network example. Goal: any frame in at most 200 ms.
//
// Anchor, same run, same devices and frames: the live run itself to that frame (in-process
// back-end and loopback network, no recording). Each seek's work is checked: the replay ran to
// the frame asked for (its dump shows bob's copy of alice's hp by then).
// Memory: peak resident size of the process, and what a seek keeps between seeks (the parsed
// recording; no snapshots are kept).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "korvel/runner/record.hpp"
#include "korvel/runner/run.hpp"
#include "quiet_run.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kRoot = fs::path(__FILE__).parent_path().parent_path();
constexpr long long kFrames = 10000;

using korvel::bench::catalogue;
using korvel::bench::Quiet;

const fs::path& folder() {
  static const fs::path f = [] {
    auto p = fs::temp_directory_path() / ("bench-seek-" + std::to_string(getpid()));
    fs::create_directories(p);
    return p;
  }();
  return f;
}

korvel::runner::RunOptions liveOptions(long long frames) {
  korvel::runner::RunOptions o;
  o.scenes = {(kRoot / "examples/net_alice.json").string()};
  o.extraDevices = {(kRoot / "examples/net_bob.json").string(), (kRoot / "examples/net_carol.json").string()};
  o.frames = frames;
  o.dataRoot = (folder() / "data").string();
  o.dumpFile = (folder() / "dump.json").string();
  return o;
}

// The recorded run, made once and parsed once, as the replay holds it between seeks.
const json& recording() {
  static const json r = [] {
    auto o = liveOptions(kFrames);
    o.recordFile = (folder() / "three.rec").string();
    int rc = 0;
    {
      Quiet quiet;
      rc = korvel::runner::run(catalogue(), o);
    }
    if (rc != 0) throw std::runtime_error("recording the run failed");
    std::ifstream in(o.recordFile);
    return json::parse(in);
  }();
  return r;
}

void checkDump(long long frame) {
  std::ifstream in(folder() / "dump.json");
  const auto j = json::parse(in);
  if (frame < 60) return;  // before the devices meet there is nothing to see yet
  for (auto& d : j["devices"])
    if (d["name"] == "bob")
      for (auto& f : d["fsms"])
        if (f["name"] == "Hull" && f["variables"]["hp"] == 42) return;
  throw std::runtime_error("the run did not do its work: bob never saw hp 42");
}

void report(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["kept_mb"] = static_cast<double>(recording().dump().size()) / (1024.0 * 1024.0);
}

void BM_Seek(benchmark::State& state) {
  const long long frame = state.range(0);
  const json& rec = recording();
  int rc = 0;
  std::string error;
  for (auto _ : state) {
    Quiet quiet;
    try {
      korvel::runner::RunOptions o;
      auto replaying = korvel::runner::RunRecording::replay(rec, o);
      o.replay = std::move(replaying);
      o.frames = frame;
      o.dumpFile = (folder() / "dump.json").string();
      rc |= korvel::runner::run(catalogue(), o);
    } catch (const std::exception& e) {
      error = e.what();
      rc = 1;
    }
  }
  if (rc != 0) return state.SkipWithError(("the replay failed: " + error).c_str());
  checkDump(frame);
  report(state);
}

void BM_LiveRunTo(benchmark::State& state) {
  const long long frame = state.range(0);
  recording();  // the same memory around both arms
  int rc = 0;
  for (auto _ : state) {
    Quiet quiet;
    fs::remove_all(folder() / "data");  // every pass starts as the recorded one did
    rc |= korvel::runner::run(catalogue(), liveOptions(frame));
  }
  if (rc != 0) return state.SkipWithError("the run failed");
  checkDump(frame);
  report(state);
}

BENCHMARK(BM_Seek)->ArgName("frame")->Arg(10)->Arg(5000)->Arg(kFrames)->Unit(benchmark::kMillisecond)
    ->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_LiveRunTo)->ArgName("frame")->Arg(10)->Arg(5000)->Arg(kFrames)->Unit(benchmark::kMillisecond)
    ->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  try {
    recording();
  } catch (const std::exception& e) {
    std::cerr << "bench_inspector_seek: " << e.what() << '\n';
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(folder());
}
