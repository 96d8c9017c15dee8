// The language table read at every start of the game: a 5 MB table through the fast reader,
// through the literal pattern-based reference (std::regex), and a plain newline scan of the same
// bytes (what no reader can beat). The ratios of the medians are printed at the end of the run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "korvel/engine/culture.hpp"
#include "korvel/utilities/csv_reader.hpp"
#include "../tests/utilities/csv_reference.hpp"

namespace {

using namespace korvel;

const engine::Culture& culture() { return *engine::Culture::find("en-US"); }

// A table shaped like the game's: an id, texts in three languages (some quoted with commas,
// some with escapes), a number column and a decimal column; CR LF line ends.
const std::string& table() {
  static const std::string text = [] {
    std::mt19937 rng(7);
    const char* en[] = {"Play", "Quit", "Settings", "Garage", "Race again", "Your car, repaired", "Win \\\"gold\\\"",
                        "Choose a track"};
    const char* ru[] = {"Играть", "Выйти", "Настройки", "Гараж", "Ещё заезд", "Машина, как новая", "Приз \\\"золото\\\"",
                        "Выбери трассу"};
    const char* de[] = {"Spielen", "Beenden", "Einstellungen", "Garage", "Noch einmal", "Dein Auto, repariert",
                        "Gewinne", "Strecke wählen"};
    std::string out = "id,en,ru,de,price,scale\r\n";
    out.reserve(5u << 20);
    for (int i = 1; out.size() < (5u << 20); ++i) {
      const auto k = rng() % 8;
      auto cell = [&](const char* s) {
        if (std::strchr(s, ',')) out += std::string("\"") + s + "\"";
        else out += s;
      };
      out += std::to_string(i) + ",";
      cell(en[k]);
      out += ' ';
      out += std::to_string(i % 97);
      out += ",";
      cell(ru[k]);
      out += ",";
      cell(de[k]);
      out += "," + std::to_string(rng() % 5000) + "," + std::to_string(rng() % 100) + "." + std::to_string(rng() % 10);
      out += "\r\n";
    }
    return out;
  }();
  return text;
}

void BM_FastReader(benchmark::State& state) {
  const auto& text = table();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto t = utilities::parseCsv(text, culture());
    rows = t.size();
    benchmark::DoNotOptimize(t);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The same read, with the rows then built as header-to-value maps like the reference's.
void BM_FastReaderIntoMaps(benchmark::State& state) {
  const auto& text = table();
  for (auto _ : state) {
    auto rows = csvref::rowsOf(utilities::parseCsv(text, culture()));
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_PatternReference(benchmark::State& state) {
  const auto& text = table();
  const csvref::Reader reader(culture());
  std::size_t rows = 0;
  for (auto _ : state) {
    auto r = reader.read(text);
    rows = r.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The limit: find every line end of the same bytes, nothing else.
void BM_NewlineScan(benchmark::State& state) {
  const auto& text = table();
  std::size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
      ++lines;
      ++p;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_FastReader)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FastReaderIntoMaps)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PatternReference)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_NewlineScan)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps the medians so the ratios come from this same run.
class MedianReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        medians[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  // The two readers must agree before their speeds mean anything.
  const auto fast = csvref::rowsOf(utilities::parseCsv(table(), culture()));
  const auto ref = csvref::Reader(culture()).read(table());
  if (!csvref::sameRows(fast, ref)) {
    std::fprintf(stderr, "the fast reader and the reference disagree (%zu and %zu rows)\n", fast.size(), ref.size());
    return 1;
  }
  std::printf("table: %zu bytes, %zu rows, identical output\n", table().size(), fast.size());
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& m = reporter.medians;
  if (m.count("BM_FastReader") && m.count("BM_PatternReference"))
    std::printf("fast reader vs pattern reference: %.1fx faster\n", m["BM_PatternReference"] / m["BM_FastReader"]);
  if (m.count("BM_FastReaderIntoMaps") && m.count("BM_PatternReference"))
    std::printf("fast reader into maps vs pattern reference: %.1fx faster\n",
                m["BM_PatternReference"] / m["BM_FastReaderIntoMaps"]);
  if (m.count("BM_FastReader") && m.count("BM_NewlineScan"))
    std::printf("fast reader vs newline scan: %.1fx slower\n", m["BM_FastReader"] / m["BM_NewlineScan"]);
  benchmark::Shutdown();
  return 0;
}
