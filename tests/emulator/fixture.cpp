#include "fixture.hpp"

#include <fstream>
#include <cstdlib>
#include <random>

#include "korvel/emulator/storage.hpp"

namespace korvel::emulator::testing {

TempDir::TempDir() {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() / ("korvel-emulator-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::file(const std::string& name, const std::string& content) const {
  std::ofstream(path_ / name, std::ios::binary) << content;
  return path_ / name;
}

bool Answer::ok() const { return envelope.value("code", 0) == 200; }
std::string Answer::error() const { return envelope.value("error", std::string()); }
std::string Answer::message() const { return envelope.value("errorMessage", std::string()); }
const Json& Answer::data() const { return envelope.at("data"); }

std::string exampleTitleFile() { return KORVEL_SOURCE_DIR "/examples/title.json"; }

std::string storeName(const ::testing::TestParamInfo<Store>& info) {
  return info.param == Store::SQLite ? "SQLite" : "PostgreSQL";
}

namespace {
const char* postgresUrl() {
  const char* url = std::getenv("KORVEL_PG_URL");
  return url && *url ? url : nullptr;
}
const TestDatabase* running = nullptr;  // the database of the StoreTest under way
}  // namespace

TestDatabase::TestDatabase(Store store) : store_(store) {
  if (store != Store::PostgreSQL) return;
  const std::string base = postgresUrl();
  std::random_device rd;
  schema_ = "test_" + std::to_string(rd()) + "_" + std::to_string(rd());
  sql::connect(base)->script("CREATE SCHEMA " + schema_);
  url_ = base + (base.find('?') == std::string::npos ? "?" : "&") + "options=-c%20search_path%3D" + schema_ +
         "&application_name=" + schema_;
}

TestDatabase::~TestDatabase() {
  if (schema_.empty()) return;
  try {
    sql::connect(postgresUrl())->script("DROP SCHEMA " + schema_ + " CASCADE");
  } catch (const std::exception& e) {
    ADD_FAILURE() << "could not drop the test's schema: " << e.what();
  }
}

std::string TestDatabase::fresh() const { return store_ == Store::SQLite ? ":memory:" : url_; }

std::string TestDatabase::lasting(const std::string& name) const {
  return store_ == Store::SQLite ? (dir_.path() / name).string() : url_;
}

void TestDatabase::dropConnections() const {
  if (schema_.empty()) return;
  sql::connect(postgresUrl())
      ->script("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" + schema_ + "'");
}

void StoreTest::SetUp() {
  if (GetParam() == Store::PostgreSQL && !postgresUrl())
    GTEST_SKIP() << "KORVEL_PG_URL is not set: the PostgreSQL run is skipped (scripts/with-postgres.sh CMD sets it)";
  db = std::make_unique<TestDatabase>(GetParam());
  running = db.get();
}

void StoreTest::TearDown() { running = nullptr; }

Options testOptions(std::shared_ptr<ManualClock> clock, std::string db) {
  Options o;
  o.dbPath = !db.empty() ? std::move(db) : running ? running->fresh() : ":memory:";
  o.clock = std::move(clock);
  o.passwordIterations = 1000;
  o.titleFile = exampleTitleFile();
  return o;
}

ServiceTest::ServiceTest() : clock(std::make_shared<ManualClock>()) {}

ServiceTest::~ServiceTest() = default;

void ServiceTest::SetUp() {
  StoreTest::SetUp();
  if (IsSkipped()) return;
  service = std::make_unique<Service>(testOptions(clock));
}

Answer ServiceTest::raw(const std::string& op, const std::string& body, const std::string& ticket,
                        const std::string& family, const std::string& entity) {
  backend::ServiceCall call;
  call.family = family;
  call.operation = op;
  call.body = body;
  call.sessionTicket = ticket;
  call.entityToken = entity;
  auto reply = service->handle(call);
  Answer a;
  a.http = reply.httpCode;
  a.envelope = parseOrderedJson(reply.body);
  EXPECT_EQ(a.http, a.envelope.value("code", 0)) << reply.body;
  return a;
}

Answer ServiceTest::call(const std::string& op, const Json& body, const std::string& ticket) {
  return raw(op, dumpJson(body), ticket);
}

Answer ServiceTest::as(const Player& p, const std::string& op, const Json& body) {
  return call(op, body, p.ticket);
}

Json ServiceTest::ok(const Answer& a) {
  EXPECT_TRUE(a.ok()) << dumpJson(a.envelope);
  return a.ok() ? a.data() : Json::object();
}

Json with(Json body, const Json& extra) {
  for (const auto& [k, v] : extra.items()) body[k] = v;
  return body;
}

Player ServiceTest::player(const Json& login) {
  return {login["SessionTicket"], login["BackendId"], login["EntityToken"]["EntityToken"],
          login["EntityToken"]["Entity"]["Id"]};
}

Player ServiceTest::device(const std::string& deviceId, const std::string& title) {
  return player(ok(call("LoginWithAndroidDeviceID",
                        {{"TitleId", title}, {"AndroidDeviceId", deviceId}, {"CreateAccount", true}})));
}

}  // namespace korvel::emulator::testing
