// Decoding a back-end answer into records against simdjson's raw (DOM) parse of the same bytes.
// Goal: decoding runs at least at half the raw parse's speed. BM_DecodeVersusRawParse measures
// both in alternation in one process and reports their ratio; run with
// --benchmark_repetitions=9 and read the ratio's median. The answer is decoded from a body of
// exactly its size, as a transport hands it over, so the decoder pays for its padded copy.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "korvel/actions/foundation/conversions.hpp"
#include "korvel/backend/records.hpp"

namespace {

using namespace korvel::backend;

constexpr int kItems = 1000;

// A realistic GetUserInventory answer: varied classes, some consumables and bundles, custom
// data on every third item, a handful of currencies with recharge times.
GetUserInventoryResult makeInventory(int items) {
  static const char* kClasses[] = {"weapon", "vehicle", "skin", "consumable", "container"};
  static const char* kCurrencies[] = {"GC", "SC", "EN", "TK"};
  GetUserInventoryResult inv;
  inv.Inventory.reserve(items);
  const DateTime base = DateTime::fromCivil(2026, 11, 1, 9, 30);
  for (int i = 0; i < items; ++i) {
    auto item = std::make_shared<ItemInstance>();
    char id[32];
    std::snprintf(id, sizeof id, "%016llX",
                  0x9A3F2C1B7E6D5A40ULL + static_cast<unsigned long long>(i) * 7919ULL);
    item->ItemInstanceId = id;
    item->ItemId = std::string(kClasses[i % 5]) + "_" + std::to_string(i % 37);
    item->ItemClass = kClasses[i % 5];
    item->PurchaseDate = base + std::chrono::minutes{i * 13} + std::chrono::milliseconds{i % 1000};
    if (i % 4 == 0) item->Expiration = base + std::chrono::hours{24 * 30};
    if (i % 5 == 3) {
      item->RemainingUses = 1 + i % 9;
      item->UsesIncrementedBy = 1;
    }
    item->Annotation = i % 7 == 0 ? "Granted by daily reward" : "";
    item->CatalogVersion = "main";
    item->BundleParent = i % 11 == 0 ? "BUNDLE0000000001" : "";
    item->DisplayName = "Item number " + std::to_string(i);
    item->UnitCurrency = kCurrencies[i % 4];
    item->UnitPrice = static_cast<std::uint32_t>(50 + i % 450);
    if (i % 6 == 0) item->BundleContents = std::vector<std::string>{"gem_small", "key_bronze"};
    if (i % 3 == 0) {
      item->CustomData = OrderedMap<std::string>{
          {"color", i % 2 ? "red" : "blue"}, {"level", std::to_string(i % 20)}, {"slot", "2"}};
    }
    inv.Inventory.push_back(std::move(item));
  }
  for (int c = 0; c < 4; ++c) {
    inv.VirtualCurrency.insert_or_assign(kCurrencies[c], 1000 * (c + 1));
    auto r = std::make_shared<VirtualCurrencyRechargeTime>();
    r->RechargeMax = 100;
    r->RechargeTime = base + std::chrono::hours{c + 1};
    r->SecondsToRecharge = 3600 * (c + 1);
    inv.VirtualCurrencyRechargeTimes.insert_or_assign(kCurrencies[c], std::move(r));
  }
  return inv;
}

const std::string& inventoryAnswer() {
  static const std::string text = encodeEnvelope(makeInventory(kItems));
  return text;
}

// The answer as a transport hands it over: no spare capacity past its end.
std::string tightBody() {
  const std::string& text = inventoryAnswer();
  return std::string(text.data(), text.size());
}

bool tight(const std::string& body) { return body.capacity() < body.size() + simdjson::SIMDJSON_PADDING; }

void perItem(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(inventoryAnswer().size()));
  state.counters["item"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kItems,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);  // seconds per item
}

void BM_DecodeInventory(benchmark::State& state) {
  const std::string text = tightBody();
  if (!tight(text)) state.SkipWithError("the body has room for the padding: the copy would not happen");
  for (auto _ : state) {
    auto r = decodeData<GetUserInventoryResult>(text);
    if (!r.ok()) {
      state.SkipWithError(r.error().message().c_str());
      break;
    }
    if (r.value().Inventory.size() != kItems) {
      state.SkipWithError("not every item was decoded");
      break;
    }
    benchmark::DoNotOptimize(r.value().Inventory.data());
  }
  perItem(state);
}
BENCHMARK(BM_DecodeInventory);

void BM_SimdjsonParse(benchmark::State& state) {
  const simdjson::padded_string padded(inventoryAnswer());
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root)) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(root);
  }
  perItem(state);
}
BENCHMARK(BM_SimdjsonParse);

// Both sides in one process, alternating in rounds, so that they share the machine's state;
// "ratio" is the decoder's speed over the raw parse's (decode time over parse time, inverted).
void BM_DecodeVersusRawParse(benchmark::State& state) {
  const std::string body = tightBody();
  if (!tight(body)) state.SkipWithError("the body has room for the padding: the copy would not happen");
  const simdjson::padded_string padded(inventoryAnswer());
  simdjson::dom::parser parser;
  using Clock = std::chrono::steady_clock;
  Clock::duration parsing{}, decoding{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    simdjson::dom::element root;
    if (parser.parse(padded).get(root)) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(root);
    const auto t1 = Clock::now();
    auto r = decodeData<GetUserInventoryResult>(body);
    const auto t2 = Clock::now();
    if (!r.ok() || r.value().Inventory.size() != kItems) {
      state.SkipWithError("not every item was decoded");
      break;
    }
    benchmark::DoNotOptimize(r.value().Inventory.data());
    parsing += t1 - t0;
    decoding += t2 - t1;
  }
  state.counters["ratio"] = std::chrono::duration<double>(parsing).count() /
                            std::chrono::duration<double>(decoding).count();
  state.counters["parse_item"] =
      std::chrono::duration<double>(parsing).count() / (static_cast<double>(state.iterations()) * kItems);
  state.counters["decode_item"] =
      std::chrono::duration<double>(decoding).count() / (static_cast<double>(state.iterations()) * kItems);
}
BENCHMARK(BM_DecodeVersusRawParse);

void BM_EncodeInventory(benchmark::State& state) {
  const GetUserInventoryResult inv = makeInventory(kItems);
  for (auto _ : state) {
    std::string text = encodeEnvelope(inv);
    benchmark::DoNotOptimize(text.data());
  }
  perItem(state);
}
BENCHMARK(BM_EncodeInventory);

// The inventory action's whole success path: decode, then one new ItemInstance holder per item
// into an object array variable, replacing the array whole.
void BM_DecodeInventoryIntoHolders(benchmark::State& state) {
  const std::string text = tightBody();
  korvel::models::FsmHolderArray<KorvelAssets::ClientModels::ItemInstance> inventory;
  for (auto _ : state) {
    auto r = decodeData<GetUserInventoryResult>(text);
    if (!r.ok()) {
      state.SkipWithError(r.error().message().c_str());
      break;
    }
    korvel::actions::wrapAll(inventory, r.value().Inventory);
    benchmark::DoNotOptimize(inventory.value().items.data());
  }
  perItem(state);
}
BENCHMARK(BM_DecodeInventoryIntoHolders);

}  // namespace

BENCHMARK_MAIN();
