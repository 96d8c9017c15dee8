// Faults between the back-end client and the service: answers that come late, twice, cut
// short, garbled or never; the service restarted in the middle of a flow; its database unable
// to take writes. Every call ends exactly once, in the failure path with a name when it did
// not succeed, the next call gets its own answer, and nothing that was acknowledged is lost.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "korvel/backend/client.hpp"
#include "korvel/backend/transport_http.hpp"
#include "korvel/emulator/http_server.hpp"
#include "korvel/emulator/service.hpp"
#include "support/json.hpp"

namespace korvel::backend {
namespace {

using namespace std::chrono_literals;
using korvel::testing::parseJson;

// An HTTP peer written on bare sockets, so it can misbehave in ways a real server library will
// not: each request's operation (the last path segment) picks how it answers.
class RogueServer {
 public:
  // `fallback`: how operations not named below answer (a real operation's name, say).
  explicit RogueServer(std::string fallback = "") : fallback_(std::move(fallback)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(listener_, 16);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~RogueServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : connections_) t.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }

 private:
  static std::string response(const std::string& body, const std::string& extraHeaders = "") {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extraHeaders + "\r\n" + body;
  }
  static std::string ok(const std::string& data) { return R"({"code":200,"status":"OK","data":)" + data + "}"; }

  static void sendAll(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }

  void acceptLoop() {
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      open_.push_back(fd);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // One connection: requests in a row (keep-alive) until the peer or the behaviour ends it.
  void serve(int fd) {
    std::string in;
    char buf[4096];
    for (;;) {
      std::size_t headEnd;
      while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return close(fd);
        in.append(buf, static_cast<std::size_t>(n));
      }
      std::size_t length = 0;
      if (auto at = in.find("Content-Length: "); at != std::string::npos && at < headEnd)
        length = std::stoul(in.substr(at + 16));
      while (in.size() < headEnd + 4 + length) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return close(fd);
        in.append(buf, static_cast<std::size_t>(n));
      }
      const std::string line = in.substr(0, in.find("\r\n"));
      const std::string path = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
      const std::string op = path.substr(path.rfind('/') + 1);
      in.erase(0, headEnd + 4 + length);
      ++requests_;
      if (!answer(fd, op)) return close(fd);
    }
  }

  // False when the connection ends after this answer.
  bool answer(int fd, const std::string& requested) {
    static const std::set<std::string> kKnown = {"Echo", "Twice", "CutShort", "CutJson", "Hangup",
                                                 "Garbage", "Late", "Never", "Dribble"};
    const std::string& op = kKnown.count(requested) || fallback_.empty() ? requested : fallback_;
    if (op == "Echo") {
      sendAll(fd, response(ok(R"({"op":"Echo","n":)" + std::to_string(requests_) + "}")));
      return true;
    }
    if (op == "Twice") {  // a second answer nobody asked for, on a connection kept open
      sendAll(fd, response(ok(R"({"op":"Twice","copy":1})")) + response(ok(R"({"op":"Twice","copy":2})")));
      return true;
    }
    if (op == "CutShort") {  // the length promises more than arrives
      sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 200\r\n\r\n" +
                      ok(R"({"op":"Cut)"));
      return false;
    }
    if (op == "CutJson") {  // whole by its length, but the text stops half-way
      sendAll(fd, response(R"({"code":200,"status":"OK","data":{"op":)"));
      return true;
    }
    if (op == "Hangup") return false;  // not a byte back
    if (op == "Garbage") {
      static const char kBytes[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not HTTP at all\r\n\r\n";
      sendAll(fd, std::string(kBytes, sizeof kBytes - 1));
      return false;
    }
    if (op == "Late") {
      std::this_thread::sleep_for(300ms);
      sendAll(fd, response(ok(R"({"op":"Late"})")));
      return true;
    }
    if (op == "Never") {  // reads the request, then holds the line until the test ends
      while (!stopping_) std::this_thread::sleep_for(10ms);
      return false;
    }
    if (op == "Dribble") {  // the answer comes a byte at a time, more slowly than the limit allows
      const std::string r = response(ok(R"({"op":"Dribble"})"));
      for (char c : r) {
        if (stopping_) return false;
        sendAll(fd, std::string(1, c));
        std::this_thread::sleep_for(50ms);
      }
      return true;
    }
    sendAll(fd, response(R"({"code":404,"status":"Not Found","error":"OperationNotFound","errorCode":1004,"errorMessage":""})"));
    return true;
  }

  void close(int fd) { ::shutdown(fd, SHUT_RDWR); }

  std::string fallback_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> connections_;
};

struct Outcome {
  int calls = 0;  // how many times the callback ran
  Reply reply;
};

// Sends one call and drives the client until it is answered (or `within` passes).
Outcome call(Client& client, const std::string& op, std::chrono::milliseconds within = 5s) {
  auto out = std::make_shared<Outcome>();
  client.call("Client", op, "{}", [out](const Reply& r) {
    ++out->calls;
    out->reply = r;
  });
  client.drain(within);
  // Further polls deliver nothing more: one answer per call.
  for (int i = 0; i < 5; ++i) client.poll();
  return *out;
}

std::unique_ptr<Client> clientFor(const std::string& url, std::chrono::milliseconds timeout = 1500ms) {
  HttpSettings s;
  s.baseUrl = url;
  s.timeout = timeout;
  return std::make_unique<Client>(std::make_shared<HttpTransport>(s));
}

TEST(FaultInjection, EveryFaultEndsTheCallOnceWithANameAndTheNextCallGetsItsOwnAnswer) {
  RogueServer rogue;
  struct Case {
    const char* op;
    const char* error;  // nullptr: the call succeeds
    const char* data;
  } cases[] = {
      {"Twice", nullptr, R"({"op":"Twice","copy":1})"},
      {"Late", nullptr, R"({"op":"Late"})"},
      {"CutShort", "ConnectionError", nullptr},
      {"CutJson", "InvalidResponse", nullptr},
      {"Hangup", "ConnectionError", nullptr},
      {"Garbage", "ConnectionError", nullptr},
      {"Never", "Timeout", nullptr},
      {"Dribble", "Timeout", nullptr},
  };
  auto client = clientFor(rogue.url());
  for (const auto& c : cases) {
    const Outcome o = call(*client, c.op);
    EXPECT_EQ(o.calls, 1) << c.op;
    if (c.error) {
      ASSERT_FALSE(o.reply.ok()) << c.op << " succeeded: " << o.reply.data();
      EXPECT_EQ(o.reply.error().name, c.error) << c.op << ": " << o.reply.error().message;
      EXPECT_FALSE(o.reply.error().message.empty()) << c.op;
    } else {
      ASSERT_TRUE(o.reply.ok()) << c.op << ": " << o.reply.error().name << " " << o.reply.error().message;
      EXPECT_EQ(parseJson(o.reply.data()), parseJson(c.data)) << c.op;
    }
    // Whatever the fault left on the connection, the next call reads its own answer.
    const Outcome next = call(*client, "Echo");
    ASSERT_TRUE(next.reply.ok()) << "after " << c.op << ": " << next.reply.error().name << " "
                                 << next.reply.error().message;
    EXPECT_EQ(parseJson(next.reply.data())["op"], "Echo") << "after " << c.op;
  }
}

TEST(FaultInjection, TheTimeLimitIsTheConfiguredOne) {
  RogueServer rogue;
  for (auto limit : {300ms, 1200ms}) {
    auto client = clientFor(rogue.url(), limit);
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = call(*client, "Never", 10s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(o.reply.ok());
    EXPECT_EQ(o.reply.error().name, "Timeout");
    // Not a speed figure: only that the limit given is the one applied, not a built-in one.
    EXPECT_GE(took, limit - 50ms);  // the client's clock starts a moment after ours
    EXPECT_LT(took, limit + 3s);
  }
}

// The real service over HTTP on a database file, started and stopped at will on one port.
class ServiceProcess {
 public:
  explicit ServiceProcess(std::string db) : db_(std::move(db)) {}
  ~ServiceProcess() { stop(); }

  void start(int port = 0) {
    emulator::Options o;
    o.dbPath = db_;
    o.passwordIterations = 1000;
    o.titleFile = std::string(KORVEL_SOURCE_DIR) + "/examples/title.json";
    service_ = std::make_unique<emulator::Service>(o);
    emulator::HttpOptions http;
    http.port = port;
    server_ = std::make_unique<emulator::HttpServer>(*service_, http);
    port_ = server_->bind();
    thread_ = std::thread([this] { server_->run(); });
  }
  void stop() {
    if (!server_) return;
    server_->stop();
    thread_.join();
    server_.reset();
    service_.reset();
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string db_;
  std::unique_ptr<emulator::Service> service_;
  std::unique_ptr<emulator::HttpServer> server_;
  std::thread thread_;
  int port_ = 0;
};

std::string tempDir() {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() / ("korvel-faults-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

Outcome callWith(Client& client, const std::string& op, const std::string& body) {
  auto out = std::make_shared<Outcome>();
  client.call("Client", op, body, [out](const Reply& r) {
    ++out->calls;
    out->reply = r;
  });
  client.drain(10s);
  return *out;
}

TEST(FaultInjection, AServiceRestartedMidFlowLosesNothingItAcknowledged) {
  const std::string dir = tempDir();
  ServiceProcess service(dir + "/service.db");
  service.start();
  auto client = clientFor(service.url(), 3s);
  const Outcome login =
      callWith(*client, "LoginWithCustomID", R"({"TitleId":"KRV1","CustomId":"restart","CreateAccount":true})");
  ASSERT_TRUE(login.reply.ok()) << login.reply.error().message;
  Session session;
  session.sessionTicket = parseJson(login.reply.data())["SessionTicket"];
  client->setSession(session);

  std::vector<std::string> acknowledged;
  for (int i = 0; i < 5; ++i) {
    const std::string key = "k" + std::to_string(i);
    if (callWith(*client, "UpdateUserData", R"({"Data":{")" + key + R"(":"v"}})").reply.ok()) acknowledged.push_back(key);
  }
  ASSERT_EQ(acknowledged.size(), 5u);
  ASSERT_TRUE(callWith(*client, "PurchaseItem", R"({"ItemId":"sword","VirtualCurrency":"GC","Price":30})").reply.ok());

  const int port = service.port();
  service.stop();
  // While it is down, calls fail with a name, and the flow can tell.
  const Outcome down = callWith(*client, "UpdateUserData", R"({"Data":{"lost":"v"}})");
  ASSERT_FALSE(down.reply.ok());
  EXPECT_EQ(down.reply.error().name, "ConnectionError");

  service.start(port);
  // The same session, everything acknowledged before the stop, nothing of the refused write.
  const Outcome data = callWith(*client, "GetUserData", "{}");
  ASSERT_TRUE(data.reply.ok()) << data.reply.error().name << ": " << data.reply.error().message;
  const auto stored = parseJson(data.reply.data())["Data"];
  for (const auto& key : acknowledged) EXPECT_TRUE(stored.contains(key)) << key;
  EXPECT_FALSE(stored.contains("lost"));
  const Outcome inventory = callWith(*client, "GetUserInventory", "{}");
  ASSERT_TRUE(inventory.reply.ok());
  EXPECT_EQ(parseJson(inventory.reply.data())["VirtualCurrency"]["GC"], 70);
  EXPECT_EQ(parseJson(inventory.reply.data())["Inventory"].size(), 1u);
  EXPECT_TRUE(callWith(*client, "UpdateUserData", R"({"Data":{"after":"v"}})").reply.ok());

  service.stop();
  std::filesystem::remove_all(dir);
}

// backend-server runs with a file-size limit: once its database files reach it,
// no write can land, as on a full disk. Writes must then be refused, never acknowledged, and
// reads keep working; what was acknowledged before is all there once the limit is lifted.
TEST(FaultInjection, AFullDatabaseRefusesWritesAndKeepsWhatItAcknowledged) {
  const std::string dir = tempDir();
  const std::string db = dir + "/service.db";
  int port = 0;
  {  // Set up the account and some data with no limit.
    ServiceProcess service(db);
    service.start();
    port = service.port();
    auto client = clientFor(service.url(), 3s);
    const Outcome login =
        callWith(*client, "LoginWithCustomID", R"({"TitleId":"KRV1","CustomId":"full","CreateAccount":true})");
    ASSERT_TRUE(login.reply.ok());
    std::ofstream(dir + "/ticket") << std::string(parseJson(login.reply.data())["SessionTicket"]);
    Session s;
    s.sessionTicket = parseJson(login.reply.data())["SessionTicket"];
    client->setSession(s);
    ASSERT_TRUE(callWith(*client, "UpdateUserData", R"({"Data":{"before":"v"}})").reply.ok());
    service.stop();
  }
  const auto limit = std::filesystem::file_size(db) + 4096;

  std::string ticket;
  std::ifstream(dir + "/ticket") >> ticket;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Writes past the limit fail with EFBIG instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    ::setrlimit(RLIMIT_FSIZE, &r);
    const std::string server = std::string(KORVEL_BINARY_DIR) + "/backend-server";
    const std::string title = std::string(KORVEL_SOURCE_DIR) + "/examples/title.json";
    const std::string portText = std::to_string(port);
    ::execl(server.c_str(), server.c_str(), "--port", portText.c_str(), "--db", db.c_str(), "--title", title.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }

  auto client = clientFor("http://127.0.0.1:" + std::to_string(port), 5s);
  Session s;
  s.sessionTicket = ticket;
  client->setSession(s);
  // Wait for the child to listen.
  Outcome read;
  for (int i = 0; i < 200; ++i) {
    read = callWith(*client, "GetUserData", "{}");
    if (read.reply.ok() || read.reply.error().name != "ConnectionError") break;
    std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(read.reply.ok()) << read.reply.error().name << ": " << read.reply.error().message;

  // Large writes, so the limit is met at once; each is refused with a name, none acknowledged.
  std::vector<std::string> acknowledged;
  int refused = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string key = "big" + std::to_string(i);
    const Outcome w = callWith(*client, "UpdateUserData", R"({"Data":{")" + key + R"(":")" + std::string(64 * 1024, 'x') + "\"}}");
    if (w.reply.ok()) {
      acknowledged.push_back(key);
    } else {
      ++refused;
      EXPECT_FALSE(w.reply.error().name.empty());
      EXPECT_NE(w.reply.error().name, "ConnectionError") << "the service answers a refused write";
    }
  }
  EXPECT_GT(refused, 0) << "the limit never bit";
  // Reads still answer.
  EXPECT_TRUE(callWith(*client, "GetUserData", R"({"Keys":["before"]})").reply.ok());
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);

  // Without the limit: what was acknowledged is there, and the service takes writes again.
  ServiceProcess service(db);
  service.start(port);
  const Outcome after = callWith(*client, "GetUserData", "{}");
  ASSERT_TRUE(after.reply.ok()) << after.reply.error().name << ": " << after.reply.error().message;
  const auto stored = parseJson(after.reply.data())["Data"];
  EXPECT_TRUE(stored.contains("before"));
  for (const auto& key : acknowledged) EXPECT_TRUE(stored.contains(key)) << key;
  EXPECT_TRUE(callWith(*client, "UpdateUserData", R"({"Data":{"again":"v"}})").reply.ok());
  service.stop();
  std::filesystem::remove_all(dir);
}

// The game flow sees a fault as its action's failure: fsmrun against a back-end that never
// answers (with the time limit given on the command line) and against nothing at all.
TEST(FaultInjection, TheGameFlowGetsItsFailureEvent) {
  const std::string dir = tempDir();
  const std::string scene = dir + "/scene.json";
  std::ofstream(scene) << R"({"name": "flow", "objects": [{"name": "Game", "components": [{"type": "Fsm", "name": "Flow",
    "variables": [{"name": "error", "type": "string"}],
    "events": [{"name": "IN"}, {"name": "FAILED"}], "startState": "Login", "states": [
      {"name": "Login", "actions": [{"type": "TARQActionsClientLoginWithAndroidID", "titleID": "KRV1", "createAccount": true,
         "error": {"var": "error"}, "newAccount": "IN", "existingAccount": "IN", "errorEvent": "FAILED"}],
       "transitions": {"IN": "In", "FAILED": "Failed"}},
      {"name": "In", "actions": [{"type": "Log", "text": "logged in"}, {"type": "Quit"}]},
      {"name": "Failed", "actions": [{"type": "FormatString", "format": "login failed: {0}", "variables": [{"var": "error"}],
         "storeResult": {"var": "error"}}, {"type": "Log", "text": {"var": "error"}}, {"type": "Quit"}]}]}]}]})";
  auto runAgainst = [&](const std::string& url, const std::string& timeout) {
    const std::string command = std::string(KORVEL_BINARY_DIR) + "/fsmrun run " + scene + " --backend " + url +
                                " --backend-timeout " + timeout + " --frames 1000000000 --data " + dir + "/data 2>&1";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buf[4096];
      while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
      EXPECT_EQ(::pclose(p), 0) << out;
    }
    return out;
  };
  {
    RogueServer silent("Never");
    const std::string out = runAgainst(silent.url(), "0.5");
    EXPECT_NE(out.find("info: login failed: Timeout"), std::string::npos) << out;
    EXPECT_EQ(out.find("logged in"), std::string::npos) << out;
  }
  {
    RogueServer broken("CutShort");
    EXPECT_NE(runAgainst(broken.url(), "5").find("info: login failed: ConnectionError"), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvel::backend
