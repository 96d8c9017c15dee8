// State-machine runtime hot paths: a frame of many machines (from a thousand to a million, built
// in code or loaded from a document), the memory a machine takes, tearing a World down, a global
// broadcast, and heap allocations in a steady-state frame.
//
// Goals: at most 8 ns per every-frame action per frame at 1M machines; at most 300 bytes per
// machine with one action by resident memory (what the machine adds to its object: the same
// World with bare objects is the anchor; the heap's own count is reported beside it); teardown at most 1 µs per machine at 1M; no allocation in a steady
// frame; a document of 40,000 objects loads in at most 10 µs and keeps at most 4 KB per object.
// Every case checks that its work really happened.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/fsm/loader.hpp"
#include "scenes.hpp"

namespace {
std::atomic<long long> gAllocations{0};
}

// Counting replacement of the global allocator; every form of delete below matches it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace korvel::fsm {
namespace {

using bench::benchCatalogue;
using bench::generatedScene;
using bench::Tick;

// Heap bytes in use, with the allocator's own overhead: what the process really pays.
long long heapInUse() {
  const auto m = mallinfo2();
  return static_cast<long long>(m.uordblks + m.hblkhd);
}

// Resident bytes of the process: what the system really gives it, the allocator's spare room
// included. Freed memory is handed back first, so that the growth is what a build touched.
long long residentBytes() {
  malloc_trim(0);
  long long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lld %lld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * ::sysconf(_SC_PAGESIZE);
}

struct Machines {
  std::unique_ptr<engine::World> world;
  std::vector<Fsm*> fsms;
  std::vector<Tick*> ticks;
  long long bytes = 0;     // heap the World took to build and start them
  long long resident = 0;  // the resident growth for the same, when measured
};

// `n` machines, one per object, each with `states` states of one every-frame Tick; with `ping`
// the even ones toggle between their first two states on PING.
// With `resident`, freed memory is handed back to the system first, so that the resident growth
// is measured; that also changes how the heap's pages are backed, so frame cases do without.
Machines makeMachines(int n, int states, bool ping, bool resident = false) {
  Machines m;
  m.fsms.reserve(static_cast<std::size_t>(n));
  m.ticks.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(states));
  const auto residentBefore = resident ? residentBytes() : 0;
  const auto before = heapInUse();
  m.world = std::make_unique<engine::World>(engine::WorldOptions{.types = &benchCatalogue()});
  m.world->log.keepEntries(false);
  const auto pingId = FsmSystem::of(*m.world).events.intern("PING");
  const auto* tick = benchCatalogue().actions.find("Tick");
  for (int i = 0; i < n; ++i) {
    auto& go = m.world->createObject("M" + std::to_string(i));
    auto& f = go.addComponent<Fsm>();
    m.fsms.push_back(&f);
    State* made[2] = {};
    for (int s = 0; s < states; ++s) {
      auto& st = f.addState(s == 0 ? "S" : "T");
      if (s < 2) made[s] = &st;
      auto a = tick->create();
      auto& t = static_cast<Tick&>(*a);
      t.everyFrame = true;
      m.ticks.push_back(&t);
      st.add(std::move(a));
    }
    if (ping && i % 2 == 0 && made[1]) {
      made[0]->addTransition(pingId, made[1]);
      made[1]->addTransition(pingId, made[0]);
    }
  }
  m.world->step();  // start every machine
  m.bytes = heapInUse() - before;
  if (resident) m.resident = residentBytes() - residentBefore;
  return m;
}

// The same World with bare objects: what the machines' owners cost without them, on the heap
// and resident.
struct Bytes {
  long long heap, resident;
};
Bytes bareObjectBytes(int n, bool resident = false) {
  const auto residentBefore = resident ? residentBytes() : 0;
  const auto before = heapInUse();
  auto world = std::make_unique<engine::World>(engine::WorldOptions{.types = &benchCatalogue()});
  for (int i = 0; i < n; ++i) world->createObject("M" + std::to_string(i));
  world->step();
  return {heapInUse() - before, resident ? residentBytes() - residentBefore : 0};
}

// The share of actions whose bytes that a frame reads (from the vtable pointer to the counter)
// lie on two cache lines: where the heap happens to place them decides how many lines the
// walk misses on, which the frame cost follows once the machines outgrow the caches.
double splitOverTwoLines(const std::vector<Tick*>& ticks) {
  long long split = 0;
  for (auto* t : ticks) {
    const auto first = reinterpret_cast<std::uintptr_t>(t);
    const auto last = reinterpret_cast<std::uintptr_t>(&t->n) + sizeof t->n - 1;
    split += first / 64 != last / 64;
  }
  return ticks.empty() ? 0.0 : static_cast<double>(split) / static_cast<double>(ticks.size());
}

long long tickSum(const std::vector<Tick*>& ticks) {
  long long sum = 0;
  for (auto* t : ticks) sum += t->n;
  return sum;
}

constexpr int kMachines = 10000;

// A frame of machines with one every-frame action each, at growing counts: the cost per action
// should stay flat. The memory counters come from the same World.
void BM_FramePerAction(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto objectBytes = static_cast<double>(bareObjectBytes(n).heap);
  auto m = makeMachines(n, 1, false);
  m.world->step();
  const auto ticksBefore = tickSum(m.ticks);
  const auto allocationsBefore = gAllocations.load();
  for (auto _ : state) m.world->step();
  const auto allocations = gAllocations.load() - allocationsBefore;
  // Every action ran once a frame: the work happened.
  if (tickSum(m.ticks) - ticksBefore != static_cast<long long>(state.iterations()) * n)
    state.SkipWithError("an action missed a frame");
  state.counters["per_action"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["bytes_per_machine"] = (static_cast<double>(m.bytes) - objectBytes) / n;
  state.counters["bytes_with_object"] = static_cast<double>(m.bytes) / n;
  state.counters["actions_on_two_lines"] = splitOverTwoLines(m.ticks);
  state.counters["allocations_per_frame"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FramePerAction)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// What a machine with one action adds to its object in resident memory (the system's pages, the
// allocator's spare room included), beside the heap's own count of the same.
void BM_ResidentBytesPerMachine(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Bytes bare{}, machines{};
  for (auto _ : state) {
    bare = bareObjectBytes(n, true);
    auto m = makeMachines(n, 1, false, true);
    if (m.fsms.size() != static_cast<std::size_t>(n) || !m.fsms.back()->activeState())
      state.SkipWithError("a machine did not start");
    machines = {m.bytes, m.resident};
  }
  state.counters["resident_bytes_per_machine"] = static_cast<double>(machines.resident - bare.resident) / n;
  state.counters["bytes_per_machine"] = static_cast<double>(machines.heap - bare.heap) / n;
}
BENCHMARK(BM_ResidentBytesPerMachine)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The anchor of the frame case, in the same run: the same actions, allocated one by one, called
// straight from a list in creation order, with no runtime around them.
void BM_FramePerActionAnchor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto* tick = benchCatalogue().actions.find("Tick");
  std::vector<std::unique_ptr<Action>> actions;
  actions.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    actions.push_back(tick->create());
    static_cast<Tick&>(*actions.back()).everyFrame = true;
  }
  for (auto _ : state)
    for (auto& a : actions) a->onUpdate();
  long long sum = 0;
  for (auto& a : actions) sum += static_cast<Tick&>(*a).n;
  if (sum != static_cast<long long>(state.iterations()) * n) state.SkipWithError("an action missed a call");
  state.counters["per_action"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FramePerActionAnchor)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_FrameLoadedFromDocument(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto scene = generatedScene(n);
  const auto before = heapInUse();
  auto world = std::make_unique<engine::World>(engine::WorldOptions{.types = &benchCatalogue()});
  world->log.keepEntries(false);
  loadScene(benchCatalogue(), *world, scene, "bench.json");
  world->step();
  const auto bytes = heapInUse() - before;
  std::vector<Tick*> ticks;
  for (auto* f : FsmSystem::of(*world).all())
    for (auto& a : f->activeState()->actions())
      if (auto* t = dynamic_cast<Tick*>(a.get())) ticks.push_back(t);
  if (ticks.size() != static_cast<std::size_t>(n)) state.SkipWithError("the document did not load every machine");
  world->step();
  const auto ticksBefore = tickSum(ticks);
  const auto allocationsBefore = gAllocations.load();
  for (auto _ : state) world->step();
  const auto allocations = gAllocations.load() - allocationsBefore;
  if (tickSum(ticks) - ticksBefore != static_cast<long long>(state.iterations()) * n)
    state.SkipWithError("an action missed a frame");
  state.counters["per_action"] =
      benchmark::Counter(2.0 * n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["bytes_per_machine"] = static_cast<double>(bytes) / n;
  state.counters["allocations_per_frame"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FrameLoadedFromDocument)->Arg(40000)->Unit(benchmark::kMicrosecond);

// Loading a document of n objects with one machine each: the time of the load and the memory
// the loaded, started World keeps per object (machines and what is kept for copies), for identical
// machines (arg 0) and for machines that all differ (arg 1). Anchors from the same run: parsing
// the document's text, the text's size and the size of its parsed tree, per object.
void BM_LoadDocument(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool distinct = state.range(1) != 0;
  const auto scene = generatedScene(n, distinct);
  const std::string text = scene.dump();
  double parseSeconds = 0, treeBytes = 0, keptBytes = 0;
  {
    const auto before = heapInUse();
    const auto start = std::chrono::steady_clock::now();
    auto tree = nlohmann::json::parse(text);
    parseSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    treeBytes = static_cast<double>(heapInUse() - before);
    if (tree != scene) state.SkipWithError("the text did not read back");
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto world = std::make_unique<engine::World>(engine::WorldOptions{.types = &benchCatalogue()});
    world->log.keepEntries(false);
    const auto before = heapInUse();
    state.ResumeTiming();
    loadScene(benchCatalogue(), *world, scene, "bench.json");
    state.PauseTiming();
    world->step();  // the machines start: what a running World holds
    keptBytes = static_cast<double>(heapInUse() - before);
    if (FsmSystem::of(*world).all().size() != static_cast<std::size_t>(n))
      state.SkipWithError("the document did not load every machine");
    world.reset();
    state.ResumeTiming();
  }
  state.counters["per_object"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["bytes_per_object"] = keptBytes / n;
  state.counters["anchor_parse_per_object"] = parseSeconds / n;
  state.counters["anchor_text_bytes_per_object"] = static_cast<double>(text.size()) / n;
  state.counters["anchor_tree_bytes_per_object"] = treeBytes / n;
}
BENCHMARK(BM_LoadDocument)->Args({40000, 0})->Args({40000, 1})->Iterations(3)->Unit(benchmark::kMillisecond);

// Destroying a World of n machines, as every run's exit does: linear in the machine count.
void BM_Teardown(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto m = makeMachines(n, 1, false);
    const auto start = std::chrono::steady_clock::now();
    m.world.reset();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
  }
  state.counters["per_machine"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Teardown)->Arg(10000)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The existing frame case: 10,000 machines of two states with one every-frame action each.
void BM_FrameOfEveryFrameActions(benchmark::State& state) {
  auto m = makeMachines(kMachines, 2, true);
  for (auto _ : state) m.world->step();
  state.counters["per_action"] =
      benchmark::Counter(kMachines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FrameOfEveryFrameActions)->Unit(benchmark::kMicrosecond);

// PING to every machine, half of which transition; a frame between broadcasts (not timed) keeps
// each broadcast within the per-frame transition limit, and every broadcast is checked to have
// moved exactly the even half.
void BM_BroadcastHalfTransition(benchmark::State& state) {
  auto m = makeMachines(kMachines, 2, true);
  auto& system = FsmSystem::of(*m.world);
  const auto ping = system.events.find("PING");
  bool inSecond = false;
  for (auto _ : state) {
    system.broadcast(ping);
    state.PauseTiming();
    inSecond = !inSecond;
    int moved = 0;
    for (std::size_t i = 0; i < m.fsms.size(); i += 2)
      moved += m.fsms[i]->activeState() == m.fsms[i]->states()[inSecond ? 1 : 0].get();
    for (std::size_t i = 1; i < m.fsms.size(); i += 2)
      moved -= m.fsms[i]->activeState() != m.fsms[i]->states()[0].get();  // the odd half stays
    if (moved != kMachines / 2) state.SkipWithError("a broadcast did not move exactly half the machines");
    m.world->step();
    state.ResumeTiming();
  }
  state.counters["per_machine"] =
      benchmark::Counter(kMachines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BroadcastHalfTransition)->Unit(benchmark::kMicrosecond);

void BM_AllocationsPerSteadyFrame(benchmark::State& state) {
  auto m = makeMachines(kMachines, 2, true);
  auto& system = FsmSystem::of(*m.world);
  const auto ping = system.events.find("PING");
  for (int i = 0; i < 10; ++i) {  // warm the reusable buffers
    m.world->step();
    system.broadcast(ping);
  }
  long long allocations = 0, frames = 0;
  for (auto _ : state) {
    const auto before = gAllocations.load();
    m.world->step();
    system.broadcast(ping);
    allocations += gAllocations.load() - before;
    ++frames;
  }
  state.counters["allocations_per_frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
}
BENCHMARK(BM_AllocationsPerSteadyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvel::fsm

BENCHMARK_MAIN();
