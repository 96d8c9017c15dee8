// The local back-end service over loopback HTTP under concurrent clients: requests per second
// and p99 latency of a read (GetUserData) and a durable write (UpdateUserData), each against a
// baseline measured in the same run:
//   read  / a bare endpoint of the same HTTP server (same headers, similar answer size);
//   write / raw SQLite transactions of the same shape and durability (WAL, synchronous=FULL),
//           committed in groups as the service commits them (each write in a savepoint, one
//           commit for the writes waiting together); the same with one commit per write is
//           shown beside it.
// Goal: both ratios at least 0.5. The summary lines at the end give them.
//
// With KORVEL_PG_URL set (scripts/with-postgres.sh bench_emulator_load), the same read and write
// against backend-server processes on that PostgreSQL database, one and two of them, beside raw
// libpq doing the same transactions with the same commit settings (serializable writes grouped
// on one connection per server, synchronous_commit on; reads on one snapshot, a connection per
// client). Goal: both ratios at least 0.5, for one server and for two.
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
#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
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

#include "medians.hpp"
#include "korvel/backend/envelope.hpp"
#include "korvel/emulator/crypto.hpp"
#include "korvel/emulator/http_server.hpp"
#include "korvel/emulator/service.hpp"
#include "korvel/emulator/storage.hpp"

namespace {

using namespace korvel;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Concurrent clients: 8, or KORVEL_BENCH_CLIENTS (the goals hold at 8 and at 32).
int kClients = 8;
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
    // Every client here comes from one address; in the field they come from many.
    http.maxPasswordQueuePerPeer = static_cast<std::size_t>(kClients) * 2;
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
  state.counters["done"] = static_cast<double>(done);
  state.counters["p50_us"] = percentile(latencies, 0.5);
  state.counters["p99_us"] = percentile(latencies, 0.99);
  state.counters["failed"] = static_cast<double>(failed);
}

// One keep-alive client per load thread, posting `body` to `path` with the thread's ticket.
std::function<bool(int)> poster(int port, const std::string& ticket, const std::string& path,
                                const std::function<std::string(int, int)>& body, int c) {
  auto cli = std::make_shared<httplib::Client>("127.0.0.1", port);
  cli->set_keep_alive(true);
  cli->set_tcp_nodelay(true);
  const httplib::Headers h{{"X-Authorization", ticket}};
  return [cli, h, path, body, c](int i) {
    auto res = cli->Post(path.c_str(), h, body(c, i), "application/json");
    return res && res->status == 200;
  };
}

std::function<std::function<bool(int)>(int)> httpClient(const std::string& path,
                                                        std::function<std::string(int, int)> body) {
  return [path, body](int c) {
    Fixture& f = fixture();
    return poster(f.port, f.tickets[static_cast<std::size_t>(c)], path, body, c);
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

// Writes from many threads committed in groups, the way the service commits them: the first
// writer to find no group running takes every write queued so far (its own among them), runs
// them in one transaction and commits once; the others wait for their group's commit.
class GroupCommit {
 public:
  struct Job {
    const std::function<bool()>* write;
    bool ok = false;
    bool done = false;
  };
  // Runs one group: begins, runs each write in a savepoint of its own (setting its `ok`),
  // commits.
  using RunGroup = std::function<void(const std::vector<Job*>&)>;
  explicit GroupCommit(RunGroup run) : run_(std::move(run)) {}

  bool submit(const std::function<bool()>& write) {
    Job mine{&write};
    std::unique_lock<std::mutex> lock(lock_);
    queue_.push_back(&mine);
    while (!mine.done) {
      if (leading_) {
        done_.wait(lock);
        continue;
      }
      leading_ = true;
      std::vector<Job*> group;
      group.swap(queue_);
      lock.unlock();
      run_(group);
      lock.lock();
      leading_ = false;
      for (Job* j : group) j->done = true;
      done_.notify_all();
    }
    return mine.ok;
  }

 private:
  RunGroup run_;
  std::mutex lock_;
  std::condition_variable done_;
  std::vector<Job*> queue_;
  bool leading_ = false;
};

// The write as raw SQLite: one connection, the same journal and sync settings, an upsert of the
// value and of the store's version; committed in groups, or one commit per write.
struct RawSqlite {
  sqlite3* db = nullptr;
  sqlite3_stmt *begin, *upsert, *version, *commit, *savepoint, *release, *rollback;
  explicit RawSqlite(const std::filesystem::path& path) {
    std::filesystem::remove(path);
    sqlite3_open(path.string().c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                 "CREATE TABLE data (owner TEXT, scope TEXT, key TEXT, value TEXT, permission INTEGER,"
                 " updated INTEGER, UNIQUE (owner, scope, key));"
                 "CREATE TABLE versions (owner TEXT, scope TEXT, version INTEGER, PRIMARY KEY (owner, scope));",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO data VALUES (?1, 'user', ?2, ?3, 0, ?4) ON CONFLICT (owner, scope, key) DO UPDATE "
                       "SET value = excluded.value, updated = excluded.updated",
                       -1, &upsert, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO versions VALUES (?1, 'user', 1) ON CONFLICT (owner, scope) DO UPDATE SET version "
                       "= version + 1",
                       -1, &version, nullptr);
    sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
    sqlite3_prepare_v2(db, "SAVEPOINT request", -1, &savepoint, nullptr);
    sqlite3_prepare_v2(db, "RELEASE request", -1, &release, nullptr);
    sqlite3_prepare_v2(db, "ROLLBACK", -1, &rollback, nullptr);
  }
  ~RawSqlite() {
    for (auto* s : {begin, upsert, version, commit, savepoint, release, rollback}) sqlite3_finalize(s);
    sqlite3_close(db);
  }
  static bool step(sqlite3_stmt* s) {
    const bool ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    return ok;
  }
  bool write(const std::string& owner, const std::string& key, const std::string& value, int i) {
    sqlite3_bind_text(upsert, 1, owner.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(upsert, 2, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(upsert, 3, value.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(upsert, 4, i);
    bool ok = step(upsert);
    sqlite3_bind_text(version, 1, owner.c_str(), -1, SQLITE_TRANSIENT);
    return step(version) && ok;
  }
  // The rows the writes left, as the check that they happened.
  std::int64_t versionsTotal() {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT COALESCE(SUM(version), 0) FROM versions", -1, &q, nullptr);
    const std::int64_t n = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int64(q, 0) : -1;
    sqlite3_finalize(q);
    return n;
  }
};

std::string valueFor(int i) { return "value " + std::to_string(i); }
std::string keyFor(int i) { return "k" + std::to_string(i % kKeys); }

void BM_WriteRawSqlite(benchmark::State& state) {
  RawSqlite raw(fixture().dir / "raw-grouped.db");
  GroupCommit groups([&](const std::vector<GroupCommit::Job*>& group) {
    bool ok = RawSqlite::step(raw.begin);
    for (GroupCommit::Job* j : group) {
      ok = RawSqlite::step(raw.savepoint) && ok;
      j->ok = (*j->write)();
      ok = RawSqlite::step(raw.release) && ok;
    }
    ok = RawSqlite::step(raw.commit) && ok;
    if (!ok) {
      RawSqlite::step(raw.rollback);
      for (GroupCommit::Job* j : group) j->ok = false;
    }
  });
  load(state, 40, [&](int c) {
    const std::string owner = "p" + std::to_string(c);
    return std::function<bool(int)>([&, owner](int i) {
      const std::string key = keyFor(i), value = valueFor(i);
      return groups.submit([&] { return raw.write(owner, key, value, i); });
    });
  });
  if (raw.versionsTotal() != static_cast<std::int64_t>(state.counters["done"]))
    state.SkipWithError("the raw writes did not all land");
}

// The same writes with one transaction and one commit each, as the baseline was before the
// service grouped its commits.
void BM_WriteRawSqliteEachCommit(benchmark::State& state) {
  RawSqlite raw(fixture().dir / "raw-each.db");
  std::mutex lock;
  load(state, 40, [&](int c) {
    const std::string owner = "p" + std::to_string(c);
    return std::function<bool(int)>([&, owner](int i) {
      const std::string key = keyFor(i), value = valueFor(i);
      std::lock_guard<std::mutex> g(lock);
      bool ok = RawSqlite::step(raw.begin);
      ok = raw.write(owner, key, value, i) && ok;
      return RawSqlite::step(raw.commit) && ok;
    });
  });
  if (raw.versionsTotal() != static_cast<std::int64_t>(state.counters["done"]))
    state.SkipWithError("the raw writes did not all land");
}

// The baseline of the login: the same verification from kClients threads at normal priority,
// nothing else; what the machine gives the hash alone.
void BM_HashOnly(benchmark::State& state) {
  const std::string stored = fixture().storedHash;
  load(state, 8, [&](int) {
    return std::function<bool(int)>([&](int) { return emulator::verifyPassword(kPassword, stored); });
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
        // 429: the server's bound on waiting password work turned it away at once.
        if (res && (res->status == 401 || res->status == 429)) ++attempts;
      }
    });
  while (attempts < kClients) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the storm is on
  BM_WriteUpdateUserData(state);
  stop = true;
  for (auto& t : storm) t.join();
  state.counters["storm_logins"] = static_cast<double>(attempts);
}

// --- PostgreSQL --------------------------------------------------------------------------------

// backend-server processes on a schema of their own in the database at KORVEL_PG_URL, with the
// same players and data as the SQLite fixture, and the raw libpq baselines on the same tables.
const char* pgUrl() {
  const char* url = std::getenv("KORVEL_PG_URL");
  return url && *url ? url : nullptr;
}

class ServerProcess {
 public:
  explicit ServerProcess(const std::string& db) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    const std::string program = std::filesystem::path(self).parent_path() / "backend-server";
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      const std::string threads = std::to_string(kClients * 2), readers = std::to_string(kClients);
      // The access log is on, as deployed (one line per request on standard error, here
      // dropped); KORVEL_BENCH_SERVER_LOG=warn measures the service without it.
      const char* log = std::getenv("KORVEL_BENCH_SERVER_LOG");
      const int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) dup2(devnull, STDERR_FILENO);
      execl(program.c_str(), program.c_str(), "--port", "0", "--db", db.c_str(), "--threads", threads.c_str(),
            "--read-connections", readers.c_str(), "--password-iterations", "1000", "--log-level",
            log && *log ? log : "info", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string line;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') line += ch;
    close(fds[0]);
    const std::string prefix = "listening on http://127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) throw std::runtime_error("backend-server did not start (" + program + ")");
    port = std::stoi(line.substr(prefix.size()));
  }
  ~ServerProcess() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  int port = 0;

 private:
  pid_t pid_ = -1;
};

struct PgFixture {
  std::string schema, url;
  std::vector<std::unique_ptr<ServerProcess>> servers;  // two on the one database
  std::vector<std::string> tickets, players;

  PgFixture() {
    std::random_device rd;
    schema = "bench_" + std::to_string(rd());
    const std::string base = pgUrl();
    emulator::sql::connect(base)->script("CREATE SCHEMA " + schema);
    url = base + (base.find('?') == std::string::npos ? "?" : "&") + "options=-c%20search_path%3D" + schema;
    servers.push_back(std::make_unique<ServerProcess>(url));
    servers.push_back(std::make_unique<ServerProcess>(url));
    httplib::Client cli("127.0.0.1", servers[0]->port);
    for (int i = 0; i < kClients; ++i) {
      auto login =
          cli.Post("/Client/LoginWithCustomID",
                   Json{{"TitleId", "BENCH"}, {"CustomId", "p" + std::to_string(i)}, {"CreateAccount", true}}.dump(),
                   "application/json");
      const Json answer = Json::parse(login->body)["data"];
      tickets.push_back(answer["SessionTicket"]);
      players.push_back(answer["BackendId"]);
      Json data = Json::object();
      for (int k = 0; k < kKeys; ++k) data["k" + std::to_string(k)] = std::string(40, 'v');
      cli.Post("/Client/UpdateUserData", {{"X-Authorization", tickets.back()}}, Json{{"Data", data}}.dump(),
               "application/json");
    }
  }
  ~PgFixture() {
    servers.clear();
    try {
      emulator::sql::connect(pgUrl())->script("DROP SCHEMA " + schema + " CASCADE");
    } catch (const std::exception&) {
    }
  }
};

PgFixture& pgFixture() {
  static PgFixture f;
  return f;
}

// Client c talks to server c % servers.
std::function<std::function<bool(int)>(int)> pgClient(int servers, const std::string& path,
                                                      std::function<std::string(int, int)> body) {
  return [=](int c) {
    PgFixture& f = pgFixture();
    return poster(f.servers[static_cast<std::size_t>(c % servers)]->port, f.tickets[static_cast<std::size_t>(c)],
                  path, body, c);
  };
}

std::string writeBody(int, int i) {
  return R"({"Data":{")" + keyFor(i) + R"(":")" + valueFor(i) + R"("},"Permission":"Private"})";
}

void BM_PgReadGetUserData(benchmark::State& state) {
  load(state, 500, pgClient(static_cast<int>(state.range(0)), "/Client/GetUserData",
                            [](int, int) { return std::string(R"({"Keys":["k1","k2","k3"]})"); }));
}
void BM_PgWriteUpdateUserData(benchmark::State& state) {
  load(state, 40, pgClient(static_cast<int>(state.range(0)), "/Client/UpdateUserData", writeBody));
}

// One libpq connection with the service's statements prepared on it.
class RawPg {
 public:
  RawPg() : conn_(PQconnectdb(pgFixture().url.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
    run("SET synchronous_commit = on");
    prepare("session",
            "SELECT s.player_id, p.entity_id, s.expires, p.title_id FROM sessions s JOIN players p ON p.id = "
            "s.player_id WHERE s.ticket_hash = $1");
    prepare("version", "SELECT version FROM data_versions WHERE owner = $1 AND scope = $2");
    prepare("key",
            "SELECT key, value, permission, updated, updated_by FROM data WHERE owner = $1 AND scope = $2 AND "
            "key = $3");
    prepare("upsert",
            "INSERT INTO data (owner, scope, key, value, permission, updated, updated_by) VALUES ($1, $2, $3, $4, $5, "
            "$6, $7) ON CONFLICT (owner, scope, key) DO UPDATE SET value = excluded.value, permission = "
            "excluded.permission, updated = excluded.updated, updated_by = excluded.updated_by");
    prepare("bump",
            "INSERT INTO data_versions (owner, scope, version) VALUES ($1, $2, 1) ON CONFLICT (owner, scope) DO "
            "UPDATE SET version = data_versions.version + 1 RETURNING version");
  }
  ~RawPg() { PQfinish(conn_); }

  bool run(const char* sql) {
    PGresult* r = PQexec(conn_, sql);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    return ok;
  }
  // Runs a prepared statement; the rows it returned, or -1 when it failed.
  int exec(const char* name, std::initializer_list<const char*> params) {
    std::vector<const char*> v(params);
    PGresult* r = PQexecPrepared(conn_, name, static_cast<int>(v.size()), v.data(), nullptr, nullptr, 0);
    const auto status = PQresultStatus(r);
    const int rows = status == PGRES_TUPLES_OK ? PQntuples(r) : status == PGRES_COMMAND_OK ? 0 : -1;
    PQclear(r);
    return rows;
  }

  // What GetUserData of three keys runs, in a read-only transaction on one snapshot.
  bool read(const std::string& ticketHash, const std::string& player) {
    bool ok = run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    ok = exec("session", {ticketHash.c_str()}) == 1 && ok;
    ok = exec("version", {player.c_str(), "user"}) == 1 && ok;
    for (const char* key : {"k1", "k2", "k3"}) ok = exec("key", {player.c_str(), "user", key}) == 1 && ok;
    return run("COMMIT") && ok;
  }
  // What UpdateUserData of one key runs inside its savepoint.
  bool write(const std::string& ticketHash, const std::string& player, int i, const std::string& now) {
    const std::string key = keyFor(i), value = valueFor(i);
    bool ok = exec("session", {ticketHash.c_str()}) == 1;
    ok = exec("upsert", {player.c_str(), "user", key.c_str(), value.c_str(), "0", now.c_str(), nullptr}) == 0 && ok;
    return exec("bump", {player.c_str(), "user"}) == 1 && ok;
  }

 private:
  void prepare(const char* name, const char* sql) {
    PGresult* r = PQprepare(conn_, name, sql, 0, nullptr);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok) throw std::runtime_error(std::string("prepare ") + name + ": " + PQerrorMessage(conn_));
  }
  PGconn* conn_;
};

std::int64_t pgVersionsTotal() {
  auto c = emulator::sql::connect(pgFixture().url);
  auto q = c->query("SELECT COALESCE(SUM(version), 0) FROM data_versions");
  q.next();
  return q.i64(0);
}

// The read as raw libpq: a connection per client, the service's statements.
void BM_PgReadRaw(benchmark::State& state) {
  PgFixture& f = pgFixture();
  load(state, 500, [&](int c) {
    auto conn = std::make_shared<RawPg>();
    const std::string hash = emulator::sha256Hex(f.tickets[static_cast<std::size_t>(c)]);
    const std::string player = f.players[static_cast<std::size_t>(c)];
    return std::function<bool(int)>([conn, hash, player](int) { return conn->read(hash, player); });
  });
}

// The write as raw libpq: per server, one connection committing in groups, serializable, with
// a savepoint per write, as the service does; client c writes through committer c % servers.
void BM_PgWriteRaw(benchmark::State& state) {
  PgFixture& f = pgFixture();
  const auto servers = static_cast<std::size_t>(state.range(0));
  std::vector<std::unique_ptr<RawPg>> conns;
  std::vector<std::unique_ptr<GroupCommit>> groups;
  for (std::size_t s = 0; s < servers; ++s) {
    conns.push_back(std::make_unique<RawPg>());
    RawPg& conn = *conns.back();
    groups.push_back(std::make_unique<GroupCommit>([&conn](const std::vector<GroupCommit::Job*>& group) {
      bool ok = conn.run("BEGIN ISOLATION LEVEL SERIALIZABLE");
      for (GroupCommit::Job* j : group) {
        ok = conn.run("SAVEPOINT request") && ok;
        j->ok = (*j->write)();
        ok = conn.run("RELEASE request") && ok;
      }
      ok = conn.run("COMMIT") && ok;
      if (!ok) {
        conn.run("ROLLBACK");
        for (GroupCommit::Job* j : group) j->ok = false;
      }
    }));
  }
  const std::int64_t before = pgVersionsTotal();
  load(state, 40, [&](int c) {
    const std::size_t s = static_cast<std::size_t>(c) % servers;
    RawPg& conn = *conns[s];
    GroupCommit& commit = *groups[s];
    const std::string hash = emulator::sha256Hex(f.tickets[static_cast<std::size_t>(c)]);
    const std::string player = f.players[static_cast<std::size_t>(c)];
    return std::function<bool(int)>([&conn, &commit, hash, player](int i) {
      const std::string now = std::to_string(i);
      return commit.submit([&] { return conn.write(hash, player, i, now); });
    });
  });
  if (pgVersionsTotal() - before != static_cast<std::int64_t>(state.counters["done"]))
    state.SkipWithError("the raw writes did not all land");
}

// A shared machine's disk and cores are noisy: each case runs several times, interleaved with
// the others (see main), and the summary compares medians.
#define KORVEL_LOAD(fn) BENCHMARK(fn)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5)
KORVEL_LOAD(BM_ReadBareEndpoint);
KORVEL_LOAD(BM_ReadGetUserData);
KORVEL_LOAD(BM_WriteRawSqlite);
KORVEL_LOAD(BM_WriteRawSqliteEachCommit);
KORVEL_LOAD(BM_WriteUpdateUserData);
KORVEL_LOAD(BM_HashOnly);
KORVEL_LOAD(BM_LoginWithPassword);
KORVEL_LOAD(BM_WriteDuringLoginStorm);

void registerPostgres() {
  auto add = [](const char* name, void (*fn)(benchmark::State&)) {
    return benchmark::RegisterBenchmark(name, fn)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5)
        ->Repetitions(5);
  };
  add("BM_PgReadGetUserData", BM_PgReadGetUserData)->ArgName("servers")->Arg(1)->Arg(2);
  add("BM_PgReadRaw", BM_PgReadRaw);
  add("BM_PgWriteUpdateUserData", BM_PgWriteUpdateUserData)->ArgName("servers")->Arg(1)->Arg(2);
  add("BM_PgWriteRaw", BM_PgWriteRaw)->ArgName("servers")->Arg(1)->Arg(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* n = std::getenv("KORVEL_BENCH_CLIENTS")) kClients = std::clamp(std::atoi(n), 1, 256);
  if (pgUrl()) registerPostgres();
  // Interleave the repetitions of all cases, so that a baseline and the case it is compared
  // with meet the same conditions.
  korvel::bench::Medians m;
  if (!korvel::bench::runWithMedians(argc, argv,
                             {"--benchmark_enable_random_interleaving=true", "--benchmark_report_aggregates_only=true"},
                             m))
    return 1;
  auto line = [&](const char* what, const std::string& mine, const std::string& base, const char* goal = "0.5") {
    const double a = m(mine), b = m(base);
    if (a <= 0 || b <= 0) return;
    std::printf("%-13s %9.0f req/s  p99 %7.0f us   baseline %9.0f /s  p99 %7.0f us   ratio %.2f (goal >= %s)\n", what,
                a, m(mine, "p99_us"), b, m(base, "p99_us"), a / b, goal);
  };
  std::printf("\n%d concurrent clients over loopback HTTP\n", kClients);
  line("read", "BM_ReadGetUserData", "BM_ReadBareEndpoint");
  line("write", "BM_WriteUpdateUserData", "BM_WriteRawSqlite");
  line("write", "BM_WriteUpdateUserData", "BM_WriteRawSqliteEachCommit", "- : one commit per write");
  line("pg read 1", "BM_PgReadGetUserData/servers:1", "BM_PgReadRaw");
  line("pg read 2", "BM_PgReadGetUserData/servers:2", "BM_PgReadRaw");
  line("pg write 1", "BM_PgWriteUpdateUserData/servers:1", "BM_PgWriteRaw/servers:1");
  line("pg write 2", "BM_PgWriteUpdateUserData/servers:2", "BM_PgWriteRaw/servers:2");
  const double login = m("BM_LoginWithPassword"), hash = m("BM_HashOnly");
  if (login > 0 && hash > 0)
    std::printf("login  %10.1f req/s   hash-only on %d threads %10.1f /s   ratio %.2f (goal >= 0.8)\n", login, kClients,
                hash, login / hash);
  const double storm = m("BM_WriteDuringLoginStorm", "p99_us"), alone = m("BM_WriteUpdateUserData", "p99_us");
  if (storm > 0 && alone > 0)
    std::printf("write p99 during a wrong-password storm %8.0f us   alone %8.0f us   ratio %.2f (goal <= 2)\n", storm,
                alone, storm / alone);
  benchmark::Shutdown();
  return 0;
}
