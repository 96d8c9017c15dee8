#include "hostile/hostile_fixture.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "support/json.hpp"

namespace korvel::hostile {

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void sendAll(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

std::string readAnswer(int fd, std::chrono::milliseconds quiet) {
  std::string out;
  char buf[8192];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.find("\r\n\r\n") != std::string::npos) {
      const auto body = out.substr(out.find("\r\n\r\n") + 4);
      if (!testing::tryParseJson(body).is_discarded()) break;
    }
  }
  return out;
}

std::string readAll(int fd, std::chrono::milliseconds quiet, bool* closed) {
  std::string out;
  char buf[65536];
  if (closed) *closed = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string errorOf(const std::string& answer) {
  const auto at = answer.find("\r\n\r\n");
  if (at == std::string::npos) return "";
  const auto envelope = testing::tryParseJson(answer.substr(at + 4));
  return envelope.is_object() ? envelope.value("error", std::string()) : "";
}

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
