// Storage: state survives a restart, a newer schema is refused, and concurrent requests from
// many threads neither fail nor lose writes.

#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "fixture.hpp"
#include "platform/emulator/sqlite.hpp"

namespace korvel::emulator::testing {
namespace {

// Takes the service as an argument, unlike the fixture's helpers, so a test can reopen a database
// or call one service from many threads.
backend::ServiceReply send(Service& s, const std::string& op, const Json& body, const std::string& ticket = "") {
  backend::ServiceCall c;
  c.operation = op;
  c.body = dumpJson(body);
  c.sessionTicket = ticket;
  return s.handle(c);
}

// A refused call is recorded as a failure but does not stop the test; the caller then gets an
// empty object if the reply has no data.
Json data(const backend::ServiceReply& r) {
  Json e = parseOrderedJson(r.body);
  EXPECT_EQ(e["code"], 200) << r.body;
  return e.value("data", Json::object());
}

TEST(StorageTest, StateAndSessionsSurviveARestart) {
  TempDir dir;
  auto clock = std::make_shared<ManualClock>();
  const std::string db = (dir.path() / "state.db").string();
  std::string ticket, id;
  {
    // The inner scope destroys this service before the next one opens the same file, so what is
    // read later can only come from disk.
    Service s(testOptions(clock, db));
    Json login = data(send(s, "LoginWithCustomID", {{"TitleId", "KRV1"}, {"CustomId", "me"}, {"CreateAccount", true}}));
    ticket = login["SessionTicket"];
    id = login["BackendId"];
    data(send(s, "UpdateUserData", {{"Data", {{"k", "v"}}}}, ticket));
  }
  Service s(testOptions(clock, db));
  Json read = data(send(s, "GetUserData", Json::object(), ticket));
  EXPECT_EQ(read["Data"]["k"]["Value"], "v");
  // No account creation is asked for, so the login has to find the stored account.
  EXPECT_EQ(data(send(s, "LoginWithCustomID", {{"TitleId", "KRV1"}, {"CustomId", "me"}}))["BackendId"], id);
}

TEST(StorageTest, ANewerSchemaIsRefused) {
  TempDir dir;
  // Opening a service once leaves a valid database behind; only its version number is then raised,
  // so the version alone can cause the refusal.
  const std::string db = (dir.path() / "state.db").string();
  { Service s(testOptions(std::make_shared<ManualClock>(), db)); }
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  sqlite3_exec(h, "PRAGMA user_version=999", nullptr, nullptr, nullptr);
  sqlite3_close(h);
  try {
    Service s(testOptions(std::make_shared<ManualClock>(), db));
    ADD_FAILURE() << "opened";
  } catch (const sql::Error& e) {
    EXPECT_NE(std::string(e.what()).find("schema version 999"), std::string::npos) << e.what();
  }
}

TEST(StorageTest, ConcurrentRequestsAllSucceedAndNoWriteIsLost) {
  TempDir dir;
  Service s(testOptions(std::make_shared<ManualClock>(), (dir.path() / "state.db").string()));
  constexpr int kThreads = 8, kWrites = 25;
  // Atomic because all threads add to it. It is read after the joins, when no thread can still be
  // writing.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      Json login = data(send(s, "LoginWithCustomID",
                             {{"TitleId", "KRV1"}, {"CustomId", "p" + std::to_string(t)}, {"CreateAccount", true}}));
      const std::string ticket = login.value("SessionTicket", "");
      // Every thread has its own account and writes 25 different keys, k0 to k24, reading between
      // writes.
      for (int i = 0; i < kWrites; ++i) {
        if (send(s, "UpdateUserData", {{"Data", {{"k" + std::to_string(i), "v"}}}}, ticket).httpCode != 200) ++failures;
        if (send(s, "GetUserData", {{"Keys", {"k0"}}}, ticket).httpCode != 200) ++failures;
      }
      Json all = data(send(s, "GetUserData", Json::object(), ticket));
      // Both figures must be 25: a missing key means a lost write, and the version must go up by
      // one for each write.
      if (all["Data"].size() != kWrites || all["DataVersion"] != kWrites) ++failures;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// Writes that wait together commit together; one that fails inside such a group leaves no trace
// and takes none of the others with it.
TEST(StorageTest, GroupedWritesStayAllOrNothingEach) {
  TempDir dir;
  sql::Database db((dir.path() / "t.db").string(),
                   {[](sql::Connection& c) { c.script("CREATE TABLE t (who INTEGER, i INTEGER, step INTEGER)"); }});
  constexpr int kThreads = 12, kWrites = 24;
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        try {
          db.transaction(true, [&](sql::Connection& c) {
            c.exec("INSERT INTO t VALUES (?, ?, 1)", t, i);
            c.exec("INSERT INTO t VALUES (?, ?, 2)", t, i);
            // Thrown after both inserts, so a rollback has real rows to undo.
            if (i % 3 == 0) throw std::runtime_error("refused");
          });
        } catch (const std::runtime_error&) {
          // Any other runtime error would be counted too and push the total off the expected
          // figure.
          ++refused;
        }
      }
    });
  for (auto& th : threads) th.join();
  int rows = 0, refusedRows = 0;
  db.transaction(false, [&](sql::Connection& c) {
    // The comparison yields 1 or 0 in SQL, so the sum counts rows left behind by refused writes.
    auto q = c.query("SELECT count(*), sum(i % 3 = 0) FROM t");
    q.next();
    rows = static_cast<int>(q.i64(0));
    refusedRows = static_cast<int>(q.i64(1));
  });
  // Rounds up to count the multiples of 3 below 24: (24 + 2) / 3 = 8 for each thread, 96 in all.
  // The other 288 - 96 = 192 writes leave two rows each, 384 rows.
  EXPECT_EQ(refused.load(), kThreads * ((kWrites + 2) / 3));
  EXPECT_EQ(refusedRows, 0);
  EXPECT_EQ(rows, 2 * (kThreads * kWrites - refused.load()));
}

}  // namespace
}  // namespace korvel::emulator::testing
