// State-machine runtime hot paths: a frame of many machines, a global broadcast, and heap
// allocations in a steady-state frame.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/engine/world.hpp"
#include "platform/fsm/fsm.hpp"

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

class Tick final : public EveryFrameAction {
 public:
  static void parameters(ParamBuilder<Tick>& p) { p.param("everyFrame", &Tick::everyFrame); }
  long long n = 0;

 protected:
  void doWork() override { benchmark::DoNotOptimize(++n); }
};

// The runtime's types and the benchmark's action.
const Catalogue& benchCatalogue() {
  static const Catalogue& c = *[] {
    auto* made = new Catalogue;
    made->actions.add<Tick>("bench");
    return made;
  }();
  return c;
}

constexpr int kMachines = 10000;

// Machines with one every-frame action per state; the even ones toggle S <-> T on PING.
std::unique_ptr<engine::World> makeWorld() {
  auto world = std::make_unique<engine::World>(engine::WorldOptions{.types = &benchCatalogue()});
  const auto ping = FsmSystem::of(*world).events.intern("PING");
  const auto* tick = benchCatalogue().actions.find("Tick");
  for (int i = 0; i < kMachines; ++i) {
    auto& go = world->createObject("M" + std::to_string(i));
    auto& f = go.addComponent<Fsm>();
    auto& s = f.addState("S");
    auto& t = f.addState("T");
    for (auto* st : {&s, &t}) {
      auto a = tick->create();
      static_cast<Tick&>(*a).everyFrame = true;
      st->add(std::move(a));
    }
    if (i % 2 == 0) {
      s.addTransition(ping, &t);
      t.addTransition(ping, &s);
    }
  }
  world->step();  // start every machine
  return world;
}

void BM_FrameOfEveryFrameActions(benchmark::State& state) {
  auto world = makeWorld();
  for (auto _ : state) world->step();
  state.counters["per_action"] =
      benchmark::Counter(kMachines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FrameOfEveryFrameActions)->Unit(benchmark::kMicrosecond);

void BM_BroadcastHalfTransition(benchmark::State& state) {
  auto world = makeWorld();
  auto& system = FsmSystem::of(*world);
  const auto ping = system.events.find("PING");
  for (auto _ : state) system.broadcast(ping);
  state.counters["per_machine"] =
      benchmark::Counter(kMachines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BroadcastHalfTransition)->Unit(benchmark::kMicrosecond);

void BM_AllocationsPerSteadyFrame(benchmark::State& state) {
  auto world = makeWorld();
  auto& system = FsmSystem::of(*world);
  const auto ping = system.events.find("PING");
  for (int i = 0; i < 10; ++i) {  // warm the reusable buffers
    world->step();
    system.broadcast(ping);
  }
  long long allocations = 0, frames = 0;
  for (auto _ : state) {
    const auto before = gAllocations.load();
    world->step();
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
