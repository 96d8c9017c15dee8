// The local back-end service over loopback HTTP under concurrent clients: requests per second
// and p99 latency of a read (GetUserData) and a durable write (UpdateUserData), each against a
// baseline measured in the same run:
//   read  / a bare endpoint of the same HTTP server (same headers, similar answer size);
//   write / raw SQLite transactions of the same shape and durability (WAL, synchronous=FULL).
// Goal: both ratios at least 0.5. The summary lines at the end give them.
//
// Password logins (PBKDF2-HMAC-SHA512, 210 000 rounds, as in production) against the same hash
// asked for from kClients threads with no service around it, on the service's kind of hashing
// threads, in the same run; and the p99 of the
// durable write while kClients other clients run wrong-password logins without pause, against
// the write's p99 alone. Goals: logins at least 0.8 of the hash-only rate; p99 during the storm
// within 2x. The failed-login throttle is off here: it would end the storm after a few tries,
// and the point is what the hashing itself costs everyone else.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend/envelope.hpp"
#include "platform/emulator/crypto.hpp"
#include "platform/emulator/http_server.hpp"
#include "platform/emulator/service.hpp"

namespace {

using namespace korvel;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 8;
constexpr int kKeys = 8;
constexpr unsigned kRounds = 210'000;
const char* const kPassword = "bench-Pa55word";

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<emulator::Service> service;
  std::unique_ptr<emulator::HttpServer> server;
  std::thread serving;
  int port = 0;
  std::vector<std::string> tickets;  // one player per client
  std::string readBody = R"({"Keys":["k1","k2","k3"]})";
  std::string bareAnswer;
  std::string storedHash;  // for the hash-only baseline

  Fixture() {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("korvel-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    emulator::Options o;
    o.dbPath = (dir / "service.db").string();
    o.readConnections = kClients;
    o.passwordIterations = kRounds;
    o.failedLogins = {0, 0, std::chrono::minutes(15)};
    service = std::make_unique<emulator::Service>(o);
    emulator::HttpOptions http;
    http.threads = kClients * 2;
    server = std::make_unique<emulator::HttpServer>(*service, http);
    // The bare endpoint: routing, headers and an answer of the read's size, no service work.
    server->route("POST", "/bare", [this](const emulator::HttpRequest& req, emulator::HttpResponse& res) {
      benchmark::DoNotOptimize(req.header("X-Authorization"));
      res.body = bareAnswer;
    });
    port = server->bind();
    serving = std::thread([this] { server->run(); });

    httplib::Client cli("127.0.0.1", port);
    for (int i = 0; i < kClients; ++i) {
      auto login =
          cli.Post("/Client/LoginWithCustomID",
                   Json{{"TitleId", "BENCH"}, {"CustomId", "p" + std::to_string(i)}, {"CreateAccount", true}}.dump(),
                   "application/json");
      const std::string ticket = Json::parse(login->body)["data"]["SessionTicket"];
      tickets.push_back(ticket);
      Json data = Json::object();
      for (int k = 0; k < kKeys; ++k) data["k" + std::to_string(k)] = std::string(40, 'v');
      cli.Post("/Client/UpdateUserData", {{"X-Authorization", ticket}}, Json{{"Data", data}}.dump(),
               "application/json");
      cli.Post("/Client/AddUsernamePassword", {{"X-Authorization", ticket}},
               Json{{"Username", "player" + std::to_string(i)},
                    {"Email", "player" + std::to_string(i) + "@example.com"},
                    {"Password", kPassword}}
                   .dump(),
               "application/json");
    }
    storedHash = emulator::hashPassword(kPassword, kRounds);
    auto read = cli.Post("/Client/GetUserData", {{"X-Authorization", tickets[0]}}, readBody, "application/json");
    bareAnswer = read->body;  // same bytes on the wire as a real read
  }
  ~Fixture() {
    server->stop();
    serving.join();
    server.reset();
    service.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Runs `perClient` operations on each of kClients threads per iteration; op(client, i) does one
// and returns false on failure.
void load(benchmark::State& state, int perClient, const std::function<std::function<bool(int)>(int)>& makeClient) {
  std::vector<double> latencies;
  std::int64_t done = 0, failed = 0;
  std::vector<std::function<bool(int)>> clients;
  for (int c = 0; c < kClients; ++c) clients.push_back(makeClient(c));
  for (auto _ : state) {
    std::vector<std::vector<double>> lat(kClients);
    std::atomic<std::int64_t> bad{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c)
      threads.emplace_back([&, c] {
        lat[c].reserve(static_cast<std::size_t>(perClient));
        for (int i = 0; i < perClient; ++i) {
          const auto t0 = Clock::now();
          if (!clients[static_cast<std::size_t>(c)](i)) ++bad;
          lat[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
      });
    for (auto& t : threads) t.join();
    for (auto& l : lat) latencies.insert(latencies.end(), l.begin(), l.end());
    done += static_cast<std::int64_t>(kClients) * perClient;
    failed += bad;
  }
  state.SetItemsProcessed(done);
  state.counters["p50_us"] = percentile(latencies, 0.5);
  state.counters["p99_us"] = percentile(latencies, 0.99);
  state.counters["failed"] = static_cast<double>(failed);
}

std::function<std::function<bool(int)>(int)> httpClient(const std::string& path,
                                                        std::function<std::string(int, int)> body) {
  return [path, body](int c) {
    Fixture& f = fixture();
    auto cli = std::make_shared<httplib::Client>("127.0.0.1", f.port);
    cli->set_keep_alive(true);
    cli->set_tcp_nodelay(true);
    const httplib::Headers h{{"X-Authorization", f.tickets[static_cast<std::size_t>(c)]}};
    return std::function<bool(int)>([cli, h, path, body, c](int i) {
      auto res = cli->Post(path.c_str(), h, body(c, i), "application/json");
      return res && res->status == 200;
    });
  };
}

void BM_ReadBareEndpoint(benchmark::State& state) {
  load(state, 500, httpClient("/bare", [](int, int) { return fixture().readBody; }));
}
void BM_ReadGetUserData(benchmark::State& state) {
  load(state, 500, httpClient("/Client/GetUserData", [](int, int) { return fixture().readBody; }));
}

void BM_WriteUpdateUserData(benchmark::State& state) {
  load(state, 40, httpClient("/Client/UpdateUserData", [](int, int i) {
         return R"({"Data":{"k)" + std::to_string(i % kKeys) + R"(":"value )" + std::to_string(i) +
                R"("},"Permission":"Private"})";
       }));
}

// The same write as raw SQLite transactions: one connection, one writer at a time, the same
// journal and sync settings, an upsert of the value and of the store's version.
void BM_WriteRawSqlite(benchmark::State& state) {
  const auto path = fixture().dir / "raw.db";
  sqlite3* db = nullptr;
  sqlite3_open(path.string().c_str(), &db);
  sqlite3_exec(
      db,
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
      "CREATE TABLE IF NOT EXISTS data (owner TEXT, scope TEXT, key TEXT, value TEXT, permission INTEGER,"
      " updated INTEGER, UNIQUE (owner, scope, key));"
      "CREATE TABLE IF NOT EXISTS versions (owner TEXT, scope TEXT, version INTEGER, PRIMARY KEY (owner, scope));",
      nullptr, nullptr, nullptr);
  sqlite3_stmt *begin, *upsert, *version, *commit;
  sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO data VALUES (?1, 'user', ?2, ?3, 0, ?4) ON CONFLICT (owner, scope, key) DO UPDATE SET"
                     " value = excluded.value, updated = excluded.updated",
                     -1, &upsert, nullptr);
  sqlite3_prepare_v2(
      db, "INSERT INTO versions VALUES (?1, 'user', 1) ON CONFLICT (owner, scope) DO UPDATE SET version = version + 1",
      -1, &version, nullptr);
  sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
  auto step = [](sqlite3_stmt* s) {
    const bool ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    return ok;
  };
  std::mutex lock;
  load(state, 40, [&](int c) {
    std::string owner = "p";
    owner += std::to_string(c);
    return std::function<bool(int)>([&, owner](int i) {
      std::string key = "k", value = "value ";
      key += std::to_string(i % kKeys);
      value += std::to_string(i);
      std::lock_guard<std::mutex> g(lock);
      bool ok = step(begin);
      sqlite3_bind_text(upsert, 1, owner.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(upsert, 2, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(upsert, 3, value.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(upsert, 4, i);
      ok = step(upsert) && ok;
      sqlite3_bind_text(version, 1, owner.c_str(), -1, SQLITE_TRANSIENT);
      ok = step(version) && ok;
      return step(commit) && ok;
    });
  });
  for (auto* s : {begin, upsert, version, commit}) sqlite3_finalize(s);
  sqlite3_close(db);
}

// The baseline of the login: the same verification from kClients threads, on the same kind of
// hashing threads the service uses (PasswordHasher, at their lower priority), nothing else.
void BM_HashOnly(benchmark::State& state) {
  const std::string stored = fixture().storedHash;
  emulator::PasswordHasher hasher;
  load(state, 8, [&](int) {
    return std::function<bool(int)>(
        [&](int) { return hasher.run([&] { return emulator::verifyPassword(kPassword, stored); }); });
  });
}

std::string passwordLogin(int c, const std::string& password) {
  return Json{{"TitleId", "BENCH"}, {"Username", "player" + std::to_string(c)}, {"Password", password}}.dump();
}

void BM_LoginWithPassword(benchmark::State& state) {
  load(state, 8, httpClient("/Client/LoginWithBackend", [](int c, int) { return passwordLogin(c, kPassword); }));
}

// The write of BM_WriteUpdateUserData while as many other clients log in with wrong passwords
// as fast as they can, from before the first write until after the last.
void BM_WriteDuringLoginStorm(benchmark::State& state) {
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> attempts{0};
  std::vector<std::thread> storm;
  for (int c = 0; c < kClients; ++c)
    storm.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", fixture().port);
      cli.set_keep_alive(true);
      while (!stop) {
        auto res = cli.Post("/Client/LoginWithBackend", passwordLogin(c, "wrong-password"), "application/json");
        if (res && res->status == 401) ++attempts;
      }
    });
  while (attempts < kClients) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the storm is on
  BM_WriteUpdateUserData(state);
  stop = true;
  for (auto& t : storm) t.join();
  state.counters["storm_logins"] = static_cast<double>(attempts);
}

// A shared machine's disk and cores are noisy: each case runs several times, interleaved with
// the others (see main), and the summary compares medians.
#define KORVEL_LOAD(fn) BENCHMARK(fn)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5)
KORVEL_LOAD(BM_ReadBareEndpoint);
KORVEL_LOAD(BM_ReadGetUserData);
KORVEL_LOAD(BM_WriteRawSqlite);
KORVEL_LOAD(BM_WriteUpdateUserData);
KORVEL_LOAD(BM_HashOnly);
KORVEL_LOAD(BM_LoginWithPassword);
KORVEL_LOAD(BM_WriteDuringLoginStorm);

// Console output as usual, plus the rates kept for the summary.
class Recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::pair<double, double>> seen;  // name -> (per second, p99 us)
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto rate = r.counters.find("items_per_second");
      auto p99 = r.counters.find("p99_us");
      if (r.aggregate_name == "median" && rate != r.counters.end() && p99 != r.counters.end())
        seen[r.run_name.function_name] = {rate->second.value, p99->second.value};
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Interleave the repetitions of all cases, so that a baseline and the case it is compared
  // with meet the same conditions; an explicit flag on the command line still wins.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {interleave.data(), aggregates.data()});
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  auto line = [&](const char* what, const char* mine, const char* base) {
    auto a = recorder.seen.find(mine), b = recorder.seen.find(base);
    if (a == recorder.seen.end() || b == recorder.seen.end() || b->second.first <= 0) return;
    std::printf("%-6s %10.0f req/s  p99 %8.0f us   baseline %10.0f /s  p99 %8.0f us   ratio %.2f (goal >= 0.5)\n", what,
                a->second.first, a->second.second, b->second.first, b->second.second,
                a->second.first / b->second.first);
  };
  std::printf("\n%d concurrent clients over loopback HTTP\n", kClients);
  line("read", "BM_ReadGetUserData", "BM_ReadBareEndpoint");
  line("write", "BM_WriteUpdateUserData", "BM_WriteRawSqlite");
  auto a = recorder.seen.find("BM_LoginWithPassword"), h = recorder.seen.find("BM_HashOnly");
  if (a != recorder.seen.end() && h != recorder.seen.end() && h->second.first > 0)
    std::printf("login  %10.1f req/s   hash-only on %d threads %10.1f /s   ratio %.2f (goal >= 0.8)\n", a->second.first,
                kClients, h->second.first, a->second.first / h->second.first);
  auto s = recorder.seen.find("BM_WriteDuringLoginStorm"), w = recorder.seen.find("BM_WriteUpdateUserData");
  if (s != recorder.seen.end() && w != recorder.seen.end() && w->second.second > 0)
    std::printf("write p99 during a wrong-password storm %8.0f us   alone %8.0f us   ratio %.2f (goal <= 2)\n",
                s->second.second, w->second.second, s->second.second / w->second.second);
  benchmark::Shutdown();
  return 0;
}
