// Decoding objects with many keys: a write request (UpdateUserData, what the service decodes)
// and a read answer (GetUserData, what the client decodes), at 10k, 100k, 1M and 4M keys, beside
// simdjson's raw parse of the same text in the same run.
//
// Goal: linear in the key count. A decoder that searches its map linearly spends time per key
// in proportion to the keys: 100x more per key at 1M than at 10k, 4x more at 4M than at 1M.
// Here the time per key may still grow while the records (64 bytes a key, plus the index)
// outgrow the caches and come fresh from the system, which the raw parse, allocating nothing
// per key, does not show; once they are far beyond the caches (1M to 4M) the goal is growth
// under 2x. The summary at the end gives the per-key times, both growths, and each beside the
// raw parse's growth over the same sizes.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <string>

#include "medians.hpp"
#include "korvel/backend/records.hpp"

namespace {

using namespace korvel::backend;

std::string writeRequest(std::int64_t keys) {
  std::string text = R"({"Data":{)";
  for (std::int64_t i = 0; i < keys; ++i) {
    if (i) text += ',';
    text += "\"key" + std::to_string(i) + "\":\"value " + std::to_string(i) + "\"";
  }
  return text + R"(},"Permission":"Private"})";
}

std::string readAnswer(std::int64_t keys) {
  std::string text = R"({"BackendId":"P1","DataVersion":3,"Data":{)";
  for (std::int64_t i = 0; i < keys; ++i) {
    if (i) text += ',';
    text += "\"key" + std::to_string(i) + R"(":{"Value":"value )" + std::to_string(i) +
            R"(","LastUpdated":"2026-12-01T10:00:00.000Z","Permission":"Private"})";
  }
  return text + "}}";
}


template <class Record, auto MapField>
void decodeKeys(benchmark::State& state, const std::string& text) {
  const auto keys = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto r = decode<Record>(text);
    if (!r.ok() || ((r.value().*MapField).has_value() ? (r.value().*MapField)->size() : 0) != keys) {
      state.SkipWithError("the decode lost keys");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_DecodeWriteRequest(benchmark::State& state) {
  const std::string text = writeRequest(state.range(0));
  decodeKeys<UpdateUserDataRequest, &UpdateUserDataRequest::Data>(state, text);
}

void BM_DecodeReadAnswer(benchmark::State& state) {
  const std::string text = readAnswer(state.range(0));
  const auto keys = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto r = decode<GetUserDataResult>(text);
    if (!r.ok() || r.value().Data.size() != keys || !r.value().Data.get("key0")) {
      state.SkipWithError("the decode lost keys");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The anchors: simdjson's DOM parse of the same text, walking every key of "Data".
void rawParse(benchmark::State& state, const std::string& json) {
  const simdjson::padded_string text(json);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(text).get(root)) {
      state.SkipWithError("parse failed");
      return;
    }
    std::size_t n = 0;
    for (auto kv : simdjson::dom::object(root["Data"])) n += kv.key.size() > 0;
    if (n != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("keys missing");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
void BM_RawParseWriteRequest(benchmark::State& state) { rawParse(state, writeRequest(state.range(0))); }
void BM_RawParseReadAnswer(benchmark::State& state) { rawParse(state, readAnswer(state.range(0))); }

#define KORVEL_KEYS(fn) \
  BENCHMARK(fn)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Arg(4'000'000)->Unit(benchmark::kMillisecond)->Repetitions(5)
KORVEL_KEYS(BM_DecodeWriteRequest);
KORVEL_KEYS(BM_DecodeReadAnswer);
KORVEL_KEYS(BM_RawParseWriteRequest);
KORVEL_KEYS(BM_RawParseReadAnswer);

}  // namespace

int main(int argc, char** argv) {
  korvel::bench::Medians medians;
  if (!korvel::bench::runWithMedians(argc, argv, {"--benchmark_report_aggregates_only=true"}, medians)) return 1;
  auto at = [&](const char* name, const char* n) {
    const double rate = medians(std::string(name) + "/" + n);
    return rate > 0 ? 1e9 / rate : 0.0;
  };
  auto growth = [&](const char* name, const char* from, const char* to) {
    const double a = at(name, from);
    return a > 0 ? at(name, to) / a : 0.0;
  };
  std::printf("\nmedian ns per key          10k      100k        1M        4M   1M/10k (vs raw)   4M/1M (vs raw, goal < 2)\n");
  const std::pair<const char*, const char*> rows[] = {{"BM_DecodeWriteRequest", "BM_RawParseWriteRequest"},
                                                      {"BM_DecodeReadAnswer", "BM_RawParseReadAnswer"},
                                                      {"BM_RawParseWriteRequest", "BM_RawParseWriteRequest"},
                                                      {"BM_RawParseReadAnswer", "BM_RawParseReadAnswer"}};
  for (const auto& [name, raw] : rows) {
    const double g1 = growth(name, "10000", "1000000"), g2 = growth(name, "1000000", "4000000");
    const double r1 = growth(raw, "10000", "1000000"), r2 = growth(raw, "1000000", "4000000");
    std::printf("%-24s %8.1f  %8.1f  %8.1f  %8.1f   %6.2f (%5.2f)    %6.2f (%5.2f)\n", name, at(name, "10000"),
                at(name, "100000"), at(name, "1000000"), at(name, "4000000"), g1, r1 > 0 ? g1 / r1 : 0.0, g2,
                r2 > 0 ? g2 / r2 : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
