/*
 * Runs the emulator service behind its HTTP server on a thread of its own, and talks to it over
 * loopback as two logged-in players. Every request goes through `post`, which turns the reply into
 * an Answer; `as` adds a player's ticket, and `login` and `snapshot` build on these. The port must
 * be bound before the first login, and teardown stops the server before the service goes.
 */
#include "hostile/hostile_fixture.hpp"

#include <httplib.h>

#include <filesystem>
#include <random>

#include "support/json.hpp"

namespace korvel::hostile {

// Empty when there was no answer, no JSON object or no error name.
std::string Answer::error() const { return envelope.is_object() ? envelope.value("error", std::string()) : ""; }

// Returns a reference into this Answer, so it must not outlive it. The fallback is static for the
// same reason: a local would be gone on return.
const Json& Answer::data() const {
  static const Json none = Json::object();
  return envelope.is_object() && envelope.contains("data") ? envelope["data"] : none;
}

HostileClients::HostileClients() : clock(std::make_shared<emulator::ManualClock>()) {
  std::random_device rd;
  dir = (std::filesystem::temp_directory_path() / ("korvel-hostile-" + std::to_string(rd()) + std::to_string(rd()))).string();
  std::filesystem::create_directories(dir);
}

void HostileClients::SetUp() {
  StoreTest::SetUp();
  // A skipped test leaves `service` and `server` null, which TearDown allows for.
  if (IsSkipped()) return;
  emulator::Options o;
  o.dbPath = db->lasting("service.db");
  o.clock = clock;
  o.passwordIterations = 1000;
  o.titleFile = std::filesystem::path(KORVEL_SOURCE_DIR "/examples/title.json");
  service = std::make_unique<emulator::Service>(o);
  emulator::HttpOptions http;
  http.threads = 8;
  server = std::make_unique<emulator::HttpServer>(*service, http);
  // Binding comes before the thread starts, so `port` is set by the time the logins below use it.
  port = server->bind();
  thread = std::thread([this] { server->run(); });
  alice = login("alice");
  bob = login("bob");
}

void HostileClients::TearDown() {
  // `run` holds the thread until the server is stopped, so joining first would hang. The server
  // was built on `*service` and is destroyed before it.
  if (server) server->stop();
  if (thread.joinable()) thread.join();
  server.reset();
  service.reset();
  StoreTest::TearDown();
}

HostileClients::~HostileClients() {
  // With an error code `remove_all` reports failure instead of throwing, which a destructor must
  // not do.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

Answer HostileClients::post(const std::string& path, const std::string& body, const std::string& ticket,
                            const std::string& extraHeaderName, const std::string& extraHeaderValue) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(30);
  httplib::Headers h;
  if (!ticket.empty()) h.emplace("X-Authorization", ticket);
  if (!extraHeaderName.empty()) h.emplace(extraHeaderName, extraHeaderValue);
  auto res = cli.Post(path.c_str(), h, body, "application/json");
  Answer a;
  // Status stays 0 and the envelope null.
  if (!res) return a;
  a.status = res->status;
  a.body = res->body;
  a.envelope = testing::tryParseOrderedJson(res->body);
  return a;
}

Answer HostileClients::as(const Player& p, const std::string& op, const Json& body) {
  return post("/Client/" + op, testing::dumpJson(body), p.ticket);
}

Player HostileClients::login(const std::string& customId) {
  const Answer a = post("/Client/LoginWithCustomID",
                        testing::dumpJson(Json{{"TitleId", "KRV1"}, {"CustomId", customId}, {"CreateAccount", true}}));
  EXPECT_TRUE(a.ok()) << a.body;
  const Json& d = a.data();
  return {d.value("SessionTicket", ""), d.value("BackendId", ""),
          d.contains("EntityToken") ? d["EntityToken"].value("EntityToken", "") : ""};
}

Json HostileClients::snapshot(const Player& p) {
  Json s = Json::object();
  for (const char* op : {"GetUserInventory", "GetUserData", "GetUserReadOnlyData", "GetPlayerStatistics",
                         "GetAccountInfo", "GetAllUsersCharacters", "GetFriendsList"}) {
    Answer a = as(p, op, Json::object());
    EXPECT_TRUE(a.ok()) << op << ": " << a.body;
    Json d = a.data();
    // Times of the reading itself are not state.
    if (d.contains("VirtualCurrencyRechargeTimes")) d.erase("VirtualCurrencyRechargeTimes");
    // A new login moves LastLogin, and the expired ticket test compares snapshots across one.
    if (d.contains("AccountInfo") && d["AccountInfo"].contains("TitleInfo")) d["AccountInfo"]["TitleInfo"].erase("LastLogin");
    s[op] = std::move(d);
  }
  return s;
}

void HostileClients::expectStillServing() {
  // Needs alice's ticket to be valid at the clock's present time.
  const Answer a = as(alice, "GetTitleData", Json{{"Keys", Json::array({"motd"})}});
  EXPECT_TRUE(a.ok()) << a.body;
}

// The cases, in connection_abuse_test.cpp and hostile_client_test.cpp, run on each store.
KORVEL_ON_EVERY_STORE(HostileClients);

}  // namespace korvel::hostile
