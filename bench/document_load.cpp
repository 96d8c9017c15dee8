// Loading a scene document from its file to a running World, the whole way a run pays for it:
// read the file, parse and check it, load every object, start the machines, and free what the
// load no longer needs. The anchor, in the same iterations (alternated with the load): reading
// the same file and parsing its bytes with simdjson's DOM parser, which builds nothing the World
// could use. Memory: the highest heap in use while loading, beside what the running World keeps.
//
// Goals at 40,000 objects: at most 5 µs per object for the whole load, a peak of at most 3 KB
// per object. `/0` reads the document as one tree first (the way a load went before it read
// object lists as text), `/1` the way `fsmrun` reads a file now.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/fsm/loader.hpp"
#include "scenes.hpp"

namespace {
// Live heap bytes (as the allocator rounds them) and their highest mark since the last reset.
std::atomic<long long> gLive{0}, gPeak{0};

void noteAllocated(void* p) {
  const auto now = gLive.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed) +
                   static_cast<long long>(malloc_usable_size(p));
  auto peak = gPeak.load(std::memory_order_relaxed);
  while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
void* allocate(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  noteAllocated(p);
  return p;
}
void release(void* p) noexcept {
  if (!p) return;
  gLive.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
void* allocateAligned(std::size_t n, std::align_val_t a) {
  void* p = std::aligned_alloc(static_cast<std::size_t>(a), (std::max<std::size_t>(n, 1) + static_cast<std::size_t>(a) - 1) /
                                                                 static_cast<std::size_t>(a) * static_cast<std::size_t>(a));
  if (!p) throw std::bad_alloc();
  noteAllocated(p);
  return p;
}
}  // namespace

// Counting replacement of the global allocator; every form of delete below matches it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace korvel::fsm {
namespace {

using Clock = std::chrono::steady_clock;

// The generated document, written once per shape to a file of its own.
std::filesystem::path documentFile(int n, bool distinct) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("korvel-bench-" + std::to_string(::getpid()) + "-" + std::to_string(n) + (distinct ? "d" : "i") + ".json");
  if (!std::filesystem::exists(path)) std::ofstream(path, std::ios::binary) << bench::generatedScene(n, distinct).dump();
  return path;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The anchor: the file's bytes read and parsed by simdjson (the parse's buffers are the
// parser's own and reused, as a program that parses many documents would keep them).
double simdjsonSeconds(const std::filesystem::path& file, simdjson::dom::parser& parser, benchmark::State& state) {
  const auto start = Clock::now();
  simdjson::padded_string text;
  simdjson::dom::element root;
  if (simdjson::padded_string::load(file.string()).get(text) != simdjson::SUCCESS || parser.parse(text).get(root) != simdjson::SUCCESS)
    state.SkipWithError("simdjson did not parse the document");
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  simdjson::dom::array objects;
  if (root["objects"].get(objects) != simdjson::SUCCESS) state.SkipWithError("simdjson found no objects");
  benchmark::DoNotOptimize(objects.size());
  return took;
}

void BM_LoadDocumentFromFile(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool distinct = state.range(1) != 0;
  const bool asText = state.range(2) != 0;
  const auto file = documentFile(n, distinct);
  simdjson::dom::parser parser;
  std::vector<double> loads, anchors;
  double peak = 0, kept = 0;
  for (auto _ : state) {
    anchors.push_back(simdjsonSeconds(file, parser, state));
    std::unique_ptr<engine::World> world;
    const auto before = gLive.load();
    gPeak.store(before);
    const auto start = Clock::now();
    {
      auto load = [&](const auto& doc) {
        auto options = readDeviceOptions(doc, file.string());
        options.types = &bench::benchCatalogue();
        world = std::make_unique<engine::World>(std::move(options));
        world->log.keepEntries(false);
        loadScene(bench::benchCatalogue(), *world, doc, file.string());
      };
      if (asText)
        load(SceneDocument::read(file));
      else
        load(readDocument(file));
      world->step();  // the machines start: a running World
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    loads.push_back(took);
    peak = static_cast<double>(gPeak.load() - before);
    kept = static_cast<double>(gLive.load() - before);
    if (FsmSystem::of(*world).all().size() != static_cast<std::size_t>(n)) state.SkipWithError("the document did not load every machine");
    world.reset();
  }
  const double load = median(loads), anchor = median(anchors);
  state.counters["per_object"] = load / n;
  state.counters["anchor_simdjson_per_object"] = anchor / n;
  state.counters["times_simdjson"] = load / anchor;
  state.counters["peak_bytes_per_object"] = peak / n;
  state.counters["kept_bytes_per_object"] = kept / n;
  state.counters["text_bytes_per_object"] = static_cast<double>(std::filesystem::file_size(file)) / n;
}
BENCHMARK(BM_LoadDocumentFromFile)
    ->ArgNames({"objects", "distinct", "text"})
    ->ArgsProduct({{40000}, {0, 1}, {0, 1}})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvel::fsm

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The documents written for the run.
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
    if (e.path().filename().string().rfind("korvel-bench-" + std::to_string(::getpid()) + "-", 0) == 0)
      std::filesystem::remove(e.path());
  return 0;
}
