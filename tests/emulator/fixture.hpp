#pragma once
// A service on a fresh database of each store with a hand-moved clock and cheap password hashing, and
// helpers that call it the way a client does and read the envelope back. The helpers are
// compiled once, in fixture.cpp.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "korvel/emulator/service.hpp"
#include "support/json.hpp"

namespace korvel::emulator::testing {

using Json = nlohmann::ordered_json;
using korvel::testing::dumpJson;
using korvel::testing::parseOrderedJson;
using korvel::testing::tryParseOrderedJson;

// A fresh directory under the system's temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

struct Answer {
  int http = 0;
  Json envelope;
  bool ok() const;
  std::string error() const;
  std::string message() const;
  const Json& data() const;
};

std::string exampleTitleFile();

// The stores the service keeps its state in. Suites built on StoreTest run on each; the
// PostgreSQL runs use the database at KORVEL_PG_URL (scripts/with-postgres.sh makes a throw-away
// one) and are skipped when it is not set.
enum class Store { SQLite, PostgreSQL };
std::string storeName(const ::testing::TestParamInfo<Store>& info);
#define KORVEL_ON_EVERY_STORE(Suite)                                                                            \
  INSTANTIATE_TEST_SUITE_P(, Suite,                                                                             \
                           ::testing::Values(::korvel::emulator::testing::Store::SQLite,                        \
                                             ::korvel::emulator::testing::Store::PostgreSQL),                   \
                           ::korvel::emulator::testing::storeName)

// The database of one test: SQLite in memory or in files of a temporary directory, or a schema of
// its own in the PostgreSQL database, dropped with it.
class TestDatabase {
 public:
  explicit TestDatabase(Store store);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  Store store() const { return store_; }
  // What a service of the test opens: ":memory:" (fresh for each service) or the schema.
  std::string fresh() const;
  // A database that outlives a service, for restarts: the file `name`, or the schema.
  std::string lasting(const std::string& name) const;
  // PostgreSQL: the server ends every connection to the schema, as a restart would.
  void dropConnections() const;

 private:
  Store store_;
  TempDir dir_;
  std::string url_;  // the schema's, for PostgreSQL
  std::string schema_;
};

// Runs on each store (TEST_P, with KORVEL_ON_EVERY_STORE); `db` is the test's database.
class StoreTest : public ::testing::TestWithParam<Store> {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::unique_ptr<TestDatabase> db;
};

// Options of a cheap service on `db`; by default the running StoreTest's fresh database (plain
// tests: SQLite in memory).
Options testOptions(std::shared_ptr<ManualClock> clock, std::string db = "");

struct Player {
  std::string ticket, id, entityToken, entityId;
};

// `body` with the members of `extra` added (or replaced).
Json with(Json body, const Json& extra);

class ServiceTest : public StoreTest {
 protected:
  ServiceTest();
  ~ServiceTest() override;
  // Subclasses call this first, and return at once when the test was skipped.
  void SetUp() override;

  std::shared_ptr<ManualClock> clock;
  std::unique_ptr<Service> service;

  Answer raw(const std::string& op, const std::string& body, const std::string& ticket = "",
             const std::string& family = "Client", const std::string& entity = "");
  Answer call(const std::string& op, const Json& body, const std::string& ticket = "");
  Answer as(const Player& p, const std::string& op, const Json& body = Json::object());
  // The answer's data, failing the test when the call was refused.
  Json ok(const Answer& a);

  static Player player(const Json& login);
  // Logs in with a device identifier, creating the account the first time.
  Player device(const std::string& deviceId, const std::string& title = "KRV1");
};

}  // namespace korvel::emulator::testing
