/*
 * Drives a real Client over HttpTransport against an httplib server on the loopback address,
 * checking both the request that arrives and the Reply that each answer or failure turns into. The
 * fixture runs the server on its own thread, and handle() picks its behaviour from the last path
 * segment, so a test selects a fault by the operation name it calls. Most tests go through
 * roundTrip(), which starts a call and then drains the client until the callback has run. The Slow
 * operation is held by a gate shared between the server's handler and the test thread. The URL
 * template test at the end needs no server.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "korvel/backend/client.hpp"
#include "korvel/backend/transport_http.hpp"
#include "support/json.hpp"

namespace korvel::backend {
namespace {

using namespace std::chrono_literals;
using korvel::testing::parseJson;
using korvel::testing::tryParseJson;
using korvel::testing::dumpJson;

// A small server on 127.0.0.1 whose operations each answer one way; "Echo" sends back what
// it received so the test can check URL, headers and body.
class HttpTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Matches every path, so requests with a title prefix reach handle() as well as plain ones.
    server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      handle(req, res);
    });
    // Binding comes before the thread starts, so port_ is already set when the server runs and
    // when a test builds a URL.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits at most 500 * 2 ms = 1 s for the server thread to start listening.
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(server_.is_running());
  }

  void TearDown() override {
    // The gate opens first because a Slow handler may still be parked on it; the server finishes
    // its running handlers before listen_after_bind() returns, so join() would otherwise sit out
    // the rest of the 5 s wait.
    openGate();
    server_.stop();
    thread_.join();
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    std::string op = req.path.substr(req.path.rfind('/') + 1);
    if (op == "Echo") {
      // A missing header reads as an empty string, so the has* flags are what tell absent from
      // empty. The target is the raw request target with its percent escapes intact, unlike
      // req.path, which is decoded.
      nlohmann::json echo = {
          {"target", req.target},
          {"auth", req.get_header_value("X-Authorization")},
          {"hasAuth", req.has_header("X-Authorization")},
          {"entity", req.get_header_value("X-EntityToken")},
          {"hasEntity", req.has_header("X-EntityToken")},
          {"contentType", req.get_header_value("Content-Type")},
          {"method", req.method},
          {"body", tryParseJson(req.body)},
      };
      res.set_content(okEnvelope(dumpJson(echo)), "application/json");
    } else if (op == "Refuse") {
      res.status = 401;
      res.set_content(errorEnvelope(ErrorCode::InvalidUsernameOrPassword, "try again"),
                      "application/json");
    } else if (op == "Slow") {
      // wait_for() releases the mutex while it waits, so openGate() can take it. The predicate
      // covers a gate opened before the request arrived, and the 5 s cap outlasts the client
      // timeouts used here.
      std::unique_lock lock(mutex_);
      gate_.wait_for(lock, 5s, [this] { return gateOpen_; });
      res.set_content(okEnvelope("{}"), "application/json");
    } else if (op == "Html") {
      res.set_content("<html><body>hello</body></html>", "text/html");
    } else if (op == "NotEnvelope") {
      res.set_content(R"({"hello":"world"})", "application/json");
    } else if (op == "Big") {
      // 64 KiB of payload against the 4 KiB limit that makeClient() sets.
      res.set_content(okEnvelope("\"" + std::string(64 * 1024, 'x') + "\""), "application/json");
    } else if (op == "BigChunked") {
      // No Content-Length: the size limit must hold while the answer streams in.
      res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
        std::string chunk(8 * 1024, 'x');
        for (int i = 0; i < 8; ++i) sink.write(chunk.data(), chunk.size());
        sink.done();
        return true;
      });
    } else {
      // Any name not handled above lands here; the fault table uses "Nowhere" for it.
      res.status = 404;
      res.set_content(errorEnvelope(ErrorCode::OperationNotFound), "application/json");
    }
  }

  // An empty base means the fixture's own server. A timeout equal to the default becomes 3 s, so
  // passing the default value explicitly has no effect, and maxResponseBytes is always replaced by
  // 4 KiB.
  std::unique_ptr<Client> makeClient(std::string base = {}, HttpSettings s = {}) {
    s.baseUrl = base.empty() ? url() : base;
    if (s.timeout == HttpSettings{}.timeout) s.timeout = 3s;
    s.maxResponseBytes = 4 * 1024;
    return std::make_unique<Client>(std::make_shared<HttpTransport>(s));
  }

  // Sends one call and drives the client until its answer arrives.
  Reply roundTrip(Client& client, std::string_view op, std::string body = "{}",
                  std::string_view family = "Client") {
    Reply seen;
    bool done = false;
    // The callback writes to locals of this function by reference, so it has to run before
    // roundTrip() returns.
    client.call(family, op, std::move(body), [&](const Reply& r) {
      seen = r;
      done = true;
    });
    // The answer must be delivered while the client is driven, not from inside call(). The 5 s
    // given to drain() exceeds the 3 s request timeout, so a timeout still comes back as a Reply.
    EXPECT_FALSE(done) << "answered inside call()";
    EXPECT_TRUE(client.drain(5s));
    EXPECT_TRUE(done);
    return seen;
  }

  void openGate() {
    {
      // The flag changes under the mutex so a handler cannot check it, miss the notification and
      // then sleep. Opening twice is harmless, which TearDown() relies on.
      std::lock_guard lock(mutex_);
      gateOpen_ = true;
    }
    gate_.notify_all();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable gate_;
  // Guarded by mutex_. It goes from false to true and never back; each test starts shut because it
  // gets a fresh fixture.
  bool gateOpen_ = false;
};

TEST_F(HttpTransportTest, SuccessCarriesUrlHeadersAndBody) {
  auto client = makeClient(url() + "/title/{titleId}/");
  client->setTitleId("T 1/x");  // outside text: must stay inside its path segment
  Session session;
  session.sessionTicket = "ticket-abc";
  session.entityToken = "entity-xyz";
  client->setSession(session);

  Reply r = roundTrip(*client, "Echo", R"({"Keys":["a"]})");
  ASSERT_TRUE(r.ok()) << r.error().name << ": " << r.error().message;
  auto echo = parseJson(r.data());
  // In "T 1/x" the space becomes %20 and the slash %2F, so the title stays one segment, and the
  // trailing slash of the base does not produce a double one.
  EXPECT_EQ(echo["target"], "/title/T%201%2Fx/Client/Echo");
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["auth"], "ticket-abc");
  EXPECT_EQ(echo["hasEntity"], false);  // only other families carry the entity token
  EXPECT_EQ(echo["contentType"], "application/json");
  EXPECT_EQ(echo["body"], parseJson(R"({"Keys":["a"]})"));

  Reply p = roundTrip(*client, "Echo", "{}", "Profile");
  ASSERT_TRUE(p.ok());
  auto pe = parseJson(p.data());
  EXPECT_EQ(pe["target"], "/title/T%201%2Fx/Profile/Echo");
  EXPECT_EQ(pe["entity"], "entity-xyz");
}

TEST_F(HttpTransportTest, NoSessionSendsNoAuthorization) {
  auto client = makeClient();
  Reply r = roundTrip(*client, "Echo");
  ASSERT_TRUE(r.ok());
  auto echo = parseJson(r.data());
  EXPECT_EQ(echo["hasAuth"], false);
  EXPECT_EQ(echo["target"], "/Client/Echo");
}

TEST_F(HttpTransportTest, EveryFaultEndsInTheFailurePathWithAName) {
  struct Case {
    const char* op;
    const char* name;
  } cases[] = {
      {"Refuse", "InvalidUsernameOrPassword"},  // the service's own refusal
      {"Html", "InvalidResponse"},
      {"NotEnvelope", "InvalidResponse"},
      {"Big", "ResponseTooLarge"},
      {"BigChunked", "ResponseTooLarge"},
      {"Nowhere", "OperationNotFound"},
  };
  // One client serves all the cases, so a fault must also leave it able to make the next call.
  auto client = makeClient();
  for (const Case& c : cases) {
    Reply r = roundTrip(*client, c.op);
    ASSERT_FALSE(r.ok()) << c.op;
    EXPECT_EQ(r.error().name, c.name) << c.op << ": " << r.error().message;
  }
}

TEST_F(HttpTransportTest, RefusalKeepsTheServiceMessage) {
  auto client = makeClient();
  Reply r = roundTrip(*client, "Refuse");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "try again");
  EXPECT_EQ(r.httpCode(), 401);
}

TEST_F(HttpTransportTest, PollNeverWaitsForTheNetwork) {
  auto client = makeClient();
  bool done = false;
  Reply seen;
  client->call("Client", "Slow", "{}", [&](const Reply& r) {
    seen = r;
    done = true;
  });
  // The server holds the answer; frames keep running meanwhile (a poll that waited would
  // hang here until the gate opens at tear-down).
  for (int i = 0; i < 5; ++i) client->poll();
  EXPECT_FALSE(done);
  EXPECT_EQ(client->inFlight(), 1u);
  // Has to come before drain(): with the gate shut, the 3 s timeout would end the call as an
  // error.
  openGate();
  EXPECT_TRUE(client->drain(5s));
  ASSERT_TRUE(done);
  EXPECT_TRUE(seen.ok());
}

TEST_F(HttpTransportTest, SlowServiceTimesOut) {
  HttpSettings s;
  // Runs out well before the handler's 5 s wait, as the gate stays shut until tear-down.
  s.timeout = 200ms;
  auto client = makeClient({}, s);
  Reply r = roundTrip(*client, "Slow");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().name, "Timeout");
}

TEST_F(HttpTransportTest, NothingListeningIsConnectionError) {
  // Take a free port and leave it closed.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Zeroed, so the port is 0 and bind() lets the kernel choose a free one.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  // Reads back the chosen port, which is in network byte order, hence ntohs() below.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);

  auto client = makeClient("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  Reply r = roundTrip(*client, "Echo");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().name, "ConnectionError");
}

TEST_F(HttpTransportTest, LineBreakInASessionHeaderIsRefusedLocally) {
  auto client = makeClient();
  Session session;
  // Sent as it stands, the CR LF would end the ticket's header line and turn the rest into a
  // separate X-Admin header.
  session.sessionTicket = "t\r\nX-Admin: yes";
  client->setSession(session);
  Reply r = roundTrip(*client, "Echo");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().name, "InvalidRequest");
}

TEST_F(HttpTransportTest, ClientDestroyedWithACallOnTheWire) {
  auto client = makeClient();
  bool called = false;
  // The gate stays shut, so no answer can arrive before the client is destroyed.
  client->call("Client", "Slow", "{}", [&](const Reply&) { called = true; });
  client->poll();
  client.reset();  // transfer aborted, callback dropped, nothing leaks or crashes
  EXPECT_FALSE(called);
}

TEST(HttpUrl, TemplateAndEscaping) {
  // Covers a base with and without a trailing slash, the title in the host, and a repeated
  // placeholder. An unescaped '?' or '#' would start a query or fragment, so they become %3F and
  // %23. An empty title leaves no empty segment behind.
  struct Case {
    const char* base;
    const char* title;
    const char* url;
  } cases[] = {
      {"http://h:1", "T1", "http://h:1/Client/Op"},
      {"http://h:1/", "T1", "http://h:1/Client/Op"},
      {"https://{titleId}.example.net", "AB12", "https://AB12.example.net/Client/Op"},
      {"http://h/{titleId}/{titleId}", "a?b#c", "http://h/a%3Fb%23c/a%3Fb%23c/Client/Op"},
      {"http://h/{titleId}", "", "http://h/Client/Op"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HttpTransport::urlFor(c.base, c.title, "Client", "Op"), c.url) << c.base;
}

}  // namespace
}  // namespace korvel::backend
