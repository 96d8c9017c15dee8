// Storage: state survives a restart, a newer schema is refused, and concurrent requests from
// many threads neither fail nor lose writes.

#include <atomic>
#include <thread>

#include "fixture.hpp"
#include "korvel/emulator/postgres.hpp"
#include "korvel/emulator/storage.hpp"

namespace korvel::emulator::testing {
namespace {

// Calls the service directly with one operation and a serialized body. The ticket stays empty for
// logins, which have no session yet. It keeps no state of its own, so the threads below can call
// it at the same time on one service.
backend::ServiceReply send(Service& s, const std::string& op, const Json& body, const std::string& ticket = "") {
  backend::ServiceCall c;
  c.operation = op;
  c.body = dumpJson(body);
  c.sessionTicket = ticket;
  return s.handle(c);
}

// Unwraps a reply that should have succeeded. A failure is recorded but does not stop the test,
// since an ASSERT cannot be used in a function that returns a value; the caller then gets an empty
// object if there is no data.
Json data(const backend::ServiceReply& r) {
  Json e = parseOrderedJson(r.body);
  EXPECT_EQ(e["code"], 200) << r.body;
  return e.value("data", Json::object());
}

using StorageTest = StoreTest;

// Writes with one service, lets it go out of scope, and reads with a second one on the same state.
// The ticket from the first must still open the session in the second.
TEST_P(StorageTest, StateAndSessionsSurviveARestart) {
  // Both services share this clock, so the restart itself brings no jump in time that could affect
  // the session.
  auto clock = std::make_shared<ManualClock>();
  const std::string state = db->lasting("state.db");
  std::string ticket, id;
  {
    Service s(testOptions(clock, state));
    Json login = data(send(s, "LoginWithCustomID", {{"TitleId", "KRV1"}, {"CustomId", "me"}, {"CreateAccount", true}}));
    ticket = login["SessionTicket"];
    id = login["BackendId"];
    data(send(s, "UpdateUserData", {{"Data", {{"k", "v"}}}}, ticket));
  }
  Service s(testOptions(clock, state));
  Json read = data(send(s, "GetUserData", Json::object(), ticket));
  EXPECT_EQ(read["Data"]["k"]["Value"], "v");
  // This login does not ask for an account to be created, so getting the same identifier back
  // means the stored account was found.
  EXPECT_EQ(data(send(s, "LoginWithCustomID", {{"TitleId", "KRV1"}, {"CustomId", "me"}}))["BackendId"], id);
}

// The first service creates the schema, then the stored version is raised above what this program
// knows. Opening it again must fail in the constructor with the version in the message.
TEST_P(StorageTest, ANewerSchemaIsRefused) {
  const std::string state = db->lasting("state.db");
  { Service s(testOptions(std::make_shared<ManualClock>(), state)); }
  sql::connect(state)->script(GetParam() == Store::SQLite ? "PRAGMA user_version=999"
                                                          : "UPDATE schema_version SET version = 999");
  try {
    Service s(testOptions(std::make_shared<ManualClock>(), state));
    ADD_FAILURE() << "opened";
  } catch (const sql::Error& e) {
    EXPECT_NE(std::string(e.what()).find("schema version 999"), std::string::npos) << e.what();
  }
}

// Each thread works as its own player and writes 25 different keys, reading between the writes. At
// the end a player must have 25 keys and a DataVersion of 25, so a lost write shows in either
// number.
TEST_P(StorageTest, ConcurrentRequestsAllSucceedAndNoWriteIsLost) {
  Service s(testOptions(std::make_shared<ManualClock>(), db->lasting("state.db")));
  constexpr int kThreads = 8, kWrites = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      Json login = data(send(s, "LoginWithCustomID",
                             {{"TitleId", "KRV1"}, {"CustomId", "p" + std::to_string(t)}, {"CreateAccount", true}}));
      // An empty default is used because converting a missing field to a string would throw, and
      // an exception leaving a thread ends the whole program. A failed login shows up as failed
      // requests instead.
      const std::string ticket = login.value("SessionTicket", "");
      for (int i = 0; i < kWrites; ++i) {
        if (send(s, "UpdateUserData", {{"Data", {{"k" + std::to_string(i), "v"}}}}, ticket).httpCode != 200) ++failures;
        if (send(s, "GetUserData", {{"Keys", {"k0"}}}, ticket).httpCode != 200) ++failures;
      }
      Json all = data(send(s, "GetUserData", Json::object(), ticket));
      // The version rises by one per write, so it also catches a write that was reported as done
      // but not counted.
      if (all["Data"].size() != kWrites || all["DataVersion"] != kWrites) ++failures;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// Writes that wait together commit together; one that fails inside such a group leaves no trace
// and takes none of the others with it.
TEST_P(StorageTest, GroupedWritesStayAllOrNothingEach) {
  // The table has no unique key on purpose of the count: a write applied twice would add rows and
  // be seen in the total.
  sql::Database store(db->lasting("t.db"),
                      {[](sql::Connection& c) { c.script("CREATE TABLE t (who INTEGER, i INTEGER, step INTEGER)"); }});
  constexpr int kThreads = 12, kWrites = 24;
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        try {
          // Two inserts form one unit of work. Throwing after both means the rollback has real
          // rows to remove, while neighbours from other threads may be committing.
          store.transaction(true, [&](sql::Connection& c) {
            c.exec("INSERT INTO t (who, i, step) VALUES (?, ?, 1)", t, i);
            c.exec("INSERT INTO t (who, i, step) VALUES (?, ?, 2)", t, i);
            if (i % 3 == 0) throw std::runtime_error("refused");
          });
        } catch (const std::runtime_error&) {
          // The exception must come back to the caller whose work threw it, even when its write
          // was grouped with others; otherwise this count would be off.
          ++refused;
        }
      }
    });
  for (auto& th : threads) th.join();
  int rows = 0, refusedRows = 0;
  store.transaction(false, [&](sql::Connection& c) {
    // count skips nulls, and the CASE yields null unless i is a multiple of 3, so the second
    // column counts rows that should have been rolled back.
    auto q = c.query("SELECT count(*), count(CASE WHEN i % 3 = 0 THEN 1 END) FROM t");
    q.next();
    rows = static_cast<int>(q.i64(0));
    refusedRows = static_cast<int>(q.i64(1));
  });
  // In 24 writes the multiples of 3 are 0, 3, up to 21: (24 + 2) / 3 = 8 per thread, or 96 for 12
  // threads.
  EXPECT_EQ(refused.load(), kThreads * ((kWrites + 2) / 3));
  EXPECT_EQ(refusedRows, 0);
  // 288 writes less 96 refused leaves 192, each with two rows, so 384 in all.
  EXPECT_EQ(rows, 2 * (kThreads * kWrites - refused.load()));
}

// Reads in every shape leave their connection ready for the next transaction: one that runs no
// statement, one that fails half-way, one that refuses after reading, each followed by writes
// and reads that see what was written.
TEST_P(StorageTest, EveryKindOfReadEndingLeavesTheConnectionReady) {
  sql::Database store(db->lasting("r.db"),
                      {[](sql::Connection& c) { c.script("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER)"); }}, 1);
  // Returns an empty optional when there is no row, which keeps a missing key apart from a stored
  // 0, the value written in the first round.
  auto read = [&](const std::string& k) {
    std::optional<std::int64_t> v;
    store.transaction(false, [&](sql::Connection& c) {
      auto q = c.query("SELECT v FROM t WHERE k = ?", k);
      if (q.next()) v = q.i64(0);
    });
    return v;
  };
  // Repeating the sequence lets the endings of one round affect the next. The upsert inserts in
  // round 0 and updates in rounds 1 and 2, so a stale read would show the previous round's number.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    store.transaction(false, [](sql::Connection&) {});
    EXPECT_THROW(store.transaction(false, [](sql::Connection& c) { c.query("SELECT nonsense FROM t").next(); }),
                 sql::Error);
    // Here the statement itself is fine and the caller's own exception ends the transaction; it
    // must come out unchanged, not as an sql::Error.
    EXPECT_THROW(store.transaction(false,
                                   [&](sql::Connection& c) {
                                     c.query("SELECT v FROM t").next();
                                     throw std::runtime_error("refused");
                                   }),
                 std::runtime_error);
    store.transaction(true, [&](sql::Connection& c) {
      c.exec("INSERT INTO t (k, v) VALUES (?, ?) ON CONFLICT (k) DO UPDATE SET v = excluded.v", "a", round);
    });
    EXPECT_EQ(read("a"), round);
    EXPECT_EQ(read("missing"), std::nullopt);
  }
}

// When the database server drops the service's connections (a restart, a fail-over), the next
// requests open new ones and nothing is refused or lost.
TEST_P(StorageTest, ConnectionsTheServerDroppedAreOpenedAgain) {
  if (GetParam() != Store::PostgreSQL) GTEST_SKIP() << "an SQLite file has no server";
  Service s(testOptions(std::make_shared<ManualClock>()));
  const Json login = data(send(s, "LoginWithCustomID", {{"TitleId", "KRV1"}, {"CustomId", "me"}, {"CreateAccount", true}}));
  const std::string ticket = login["SessionTicket"];
  data(send(s, "UpdateUserData", {{"Data", {{"k", "1"}}}}, ticket));
  // Each round reads what the previous one wrote: round 2 expects 1 and stores 2, round 3 expects
  // 2 and stores 3.
  for (int round = 2; round <= 3; ++round) {
    SCOPED_TRACE(round);
    data(send(s, "GetUserData", Json::object(), ticket));  // every reader has been used
    db->dropConnections();
    // The first request after the drop is a read and the next a write, so both kinds of
    // transaction have to recover without the caller repeating anything.
    EXPECT_EQ(data(send(s, "GetUserData", Json::object(), ticket))["Data"]["k"]["Value"], std::to_string(round - 1));
    data(send(s, "UpdateUserData", {{"Data", {{"k", std::to_string(round)}}}}, ticket));
  }
  EXPECT_EQ(data(send(s, "GetUserData", Json::object(), ticket))["Data"]["k"]["Value"], "3");
}

KORVEL_ON_EVERY_STORE(StorageTest);

// What PostgreSQL is sent: parameters numbered outside quotes and comments, and tables in its
// words; and what may be shown of an address.
TEST(StorageDialect, StatementsTablesAndAddresses) {
  // Plain marks are numbered from left to right, while ?1 keeps its own number and may repeat. A
  // newline ends a comment, so the mark after it counts again, and a doubled quote does not end a
  // string.
  const std::pair<std::string, std::string> statements[] = {
      {"SELECT a FROM t WHERE b = ? AND c = ?", "SELECT a FROM t WHERE b = $1 AND c = $2"},
      {"UPDATE t SET a = COALESCE(a, ?1), b = ?1 WHERE id = ?2",
       "UPDATE t SET a = COALESCE(a, $1), b = $1 WHERE id = $2"},
      {"SELECT '?', \"a?\" FROM t WHERE x = ? -- why?\nAND y = ?",
       "SELECT '?', \"a?\" FROM t WHERE x = $1 -- why?\nAND y = $2"},
      {"SELECT 'it''s ?' WHERE a = ?", "SELECT 'it''s ?' WHERE a = $1"},
  };
  for (const auto& [in, out] : statements) EXPECT_EQ(sql::numberedParameters(in), out);

  // SQLite integers hold 64 bits and its tables have an implicit rowid. PostgreSQL's INTEGER holds
  // 32 bits and it has no rowid, so the columns become BIGINT and the rowid is added explicitly.
  EXPECT_EQ(sql::postgresTables("CREATE TABLE t (\n  id INTEGER PRIMARY KEY,\n  n INTEGER NOT NULL,\n  s TEXT\n);"),
            "CREATE TABLE t (rowid BIGINT GENERATED ALWAYS AS IDENTITY, \n  id BIGINT GENERATED BY DEFAULT AS IDENTITY "
            "PRIMARY KEY,\n  n BIGINT NOT NULL,\n  s TEXT\n);");

  // The password is masked both before the host and as a query parameter; the user name, the other
  // parameters and plain file paths come through unchanged.
  const std::pair<std::string, std::string> addresses[] = {
      {"postgresql://me:s3cret@db:5432/k", "postgresql://me:***@db:5432/k"},
      {"postgres://me@db/k?password=s3cret&sslmode=require", "postgres://me@db/k?password=***&sslmode=require"},
      {"postgresql://db/k", "postgresql://db/k"},
      {"/var/lib/korvel/state.db", "/var/lib/korvel/state.db"},
  };
  for (const auto& [in, out] : addresses) EXPECT_EQ(sql::redacted(in), out);
  EXPECT_TRUE(sql::isPostgresUrl("postgresql://db/k"));
  // The scheme has to be complete: a file whose name merely starts with the same word is still a
  // path.
  EXPECT_FALSE(sql::isPostgresUrl("postgresql.db"));
}

}  // namespace
}  // namespace korvel::emulator::testing
