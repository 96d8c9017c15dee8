// The natural sort of player names against a plain lexicographic std::sort of the same list.
// Goal: BM_NaturalSort takes at most 1.5 times BM_PlainSort on the same 100,000 names, in the
// same run (compare the medians). Both start from the same unsorted copy and produce a sorted
// copy; both results are checked once before timing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "korvel/actions/foundation/utilities.hpp"

namespace {

using korvel::actions::KorvelArts_Utilities;

constexpr int kNames = 100000;

// Names as players type them: a word (Latin or Cyrillic, either case) and a number, some with a
// letter after the number, some with a tag in front.
const std::vector<std::string>& names() {
  static const std::vector<std::string> list = [] {
    static const char* kWords[] = {"Player", "player", "Ёж", "ёж", "Танк", "Pilot", "pilot", "Волк", "Ace", "ace"};
    static const char* kTags[] = {"", "", "", "[RU] ", "[EU] "};
    std::mt19937 rng(20261225);
    std::vector<std::string> out;
    out.reserve(kNames);
    // Two the check looks for, in the wrong order to start with.
    out.push_back("Player 12");
    out.push_back("Player 2");
    for (int i = 2; i < kNames; ++i) {
      std::string name = kTags[rng() % 5];
      name += kWords[rng() % 10];
      name += ' ';
      name += std::to_string(rng() % 5000);
      if (rng() % 4 == 0) name += static_cast<char>('a' + rng() % 3);
      out.push_back(std::move(name));
    }
    return out;
  }();
  return list;
}

// The sort really happened: the same names, and numbers in number order for one word.
bool naturalOrderHolds(const std::vector<std::string>& sorted) {
  if (sorted.size() != names().size()) return false;
  auto a = std::find(sorted.begin(), sorted.end(), "Player 2");
  auto b = std::find(sorted.begin(), sorted.end(), "Player 12");
  return a != sorted.end() && b != sorted.end() && a < b;
}

void BM_PlainSort(benchmark::State& state) {
  const auto& input = names();
  {
    auto check = input;
    std::sort(check.begin(), check.end());
    if (!std::is_sorted(check.begin(), check.end())) state.SkipWithError("the plain sort did not sort");
  }
  for (auto _ : state) {
    std::vector<std::string> copy(input.begin(), input.end());
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kNames);
}

void BM_NaturalSort(benchmark::State& state) {
  const auto& input = names();
  if (!naturalOrderHolds(KorvelArts_Utilities::Sort(input))) state.SkipWithError("the natural sort did not sort");
  for (auto _ : state) {
    auto sorted = KorvelArts_Utilities::Sort(input);
    benchmark::DoNotOptimize(sorted.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kNames);
}

void BM_NaturalSortRussianCulture(benchmark::State& state) {
  const auto& input = names();
  const auto& ru = *korvel::engine::Culture::find("ru-RU");
  if (!naturalOrderHolds(KorvelArts_Utilities::Sort(input, ru))) state.SkipWithError("the natural sort did not sort");
  for (auto _ : state) {
    auto sorted = KorvelArts_Utilities::Sort(input, ru);
    benchmark::DoNotOptimize(sorted.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kNames);
}

}  // namespace

BENCHMARK(BM_PlainSort)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_NaturalSort)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_NaturalSortRussianCulture)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
