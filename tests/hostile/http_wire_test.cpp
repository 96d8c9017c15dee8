// Clients that break the rules of HTTP itself, or read their answers too slowly: requests a
// strict parser refuses (control bytes, bare CR, bare LF in chunk lines, a missing Host), the
// framing of HEAD answers, a request sent with the client's half-close, HTTP/1.0's lack of
// 100 Continue, and connections that pipeline requests for large answers and never read them.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hostile/hostile_fixture.hpp"
#include "support/json.hpp"

namespace korvel::hostile {
namespace {

using namespace std::chrono_literals;

int statusOf(const std::string& answer) {
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

std::string loginRequest(const std::string& version, const std::string& id, const std::string& extra = "") {
  const std::string body = R"({"TitleId":"KRV1","CustomId":")" + id + R"(","CreateAccount":true})";
  return "POST /Client/LoginWithCustomID " + version + "\r\n" + extra + "Content-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_P(HostileClients, RequestsAStrictParserRefusesAreRefused) {
  using namespace std::string_literals;
  const std::string post = "POST /Client/GetUserData HTTP/1.1\r\n";
  const std::string chunked = post + "Host: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"NUL in a header value", post + "Host: x\0y\r\nContent-Length: 0\r\n\r\n"s},
      {"NUL in a header name", post + "Host: x\r\nX-A\0b: 1\r\nContent-Length: 0\r\n\r\n"s},
      {"bare CR in a header value", post + "Host: x\ry\r\nContent-Length: 0\r\n\r\n"},
      {"control byte in a header value", post + "Host: x\x01y\r\nContent-Length: 0\r\n\r\n"},
      {"control byte in the target", "POST /Client/GetUserData\x7f HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"},
      {"chunk line ending in a bare LF", chunked + "2\n{}\r\n0\r\n\r\n"},
      {"NUL in a chunk extension", chunked + "2;a\0\r\n{}\r\n0\r\n\r\n"s},
      {"malformed trailer field", chunked + "2\r\n{}\r\n0\r\nno colon here\r\n\r\n"},
      {"HTTP/1.1 without Host", post + "Content-Length: 0\r\n\r\n"},
      {"two Host headers", post + "Host: a\r\nHost: b\r\nContent-Length: 0\r\n\r\n"},
      {"a folded header line", post + "Host: x\r\nX-A: 1\r\n 2\r\nContent-Length: 0\r\n\r\n"},
      {"chunked framing in HTTP/1.0", "POST /Client/GetUserData HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
  };
  for (const auto& [what, request] : cases) {
    SCOPED_TRACE(what);
    const int fd = connectTo(port);
    sendAll(fd, request);
    bool closed = false;
    const std::string answer = readAll(fd, 3s, &closed);
    EXPECT_EQ(statusOf(answer), 400) << answer.substr(0, 200);
    EXPECT_EQ(errorOf(answer), "InvalidRequest");
    EXPECT_TRUE(closed) << "a refused request ends its connection";
    ::close(fd);
  }
  // What the refusals must not catch: HTTP/1.0 needs no Host, and leading blank lines are allowed.
  for (const std::string& request : {loginRequest("HTTP/1.0", "old"), "\r\n" + loginRequest("HTTP/1.1", "blank", "Host: x\r\n")}) {
    const int fd = connectTo(port);
    sendAll(fd, request);
    EXPECT_EQ(statusOf(readAnswer(fd)), 200) << request.substr(0, 60);
    ::close(fd);
  }
  expectStillServing();
}

TEST_P(HostileClients, HeadAnswersCarryNoBodySoLaterAnswersPairUp) {
  // A HEAD, then a login on the same connection: the second answer must start right where the
  // first one's head ends, though that head states the length of a body it does not send.
  const int fd = connectTo(port);
  sendAll(fd, "HEAD /Client/GetUserData HTTP/1.1\r\nHost: x\r\n\r\n" + loginRequest("HTTP/1.1", "after-head", "Host: x\r\n"));
  std::string both;
  while (both.find("SessionTicket") == std::string::npos) {
    const std::string more = readAnswer(fd, 3s);
    if (more.empty()) break;
    both += more;
  }
  ::close(fd);
  const auto end = both.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << both;
  EXPECT_EQ(statusOf(both), 404);
  EXPECT_NE(both.substr(0, end).find("Content-Length: "), std::string::npos);
  EXPECT_NE(both.substr(0, end).find("Content-Length: 0"), both.substr(0, end).find("Content-Length: "))
      << "the length is that of the body a POST would get";
  const std::string second = both.substr(end + 4);
  EXPECT_EQ(statusOf(second), 200) << second.substr(0, 200);
}

TEST_P(HostileClients, ARequestSentWithTheHalfCloseIsAnswered) {
  const int fd = connectTo(port);
  sendAll(fd, loginRequest("HTTP/1.1", "half-close", "Host: x\r\n"));
  ::shutdown(fd, SHUT_WR);
  bool closed = false;
  const std::string answer = readAll(fd, 3s, &closed);
  ::close(fd);
  EXPECT_EQ(statusOf(answer), 200) << answer.substr(0, 200);
  EXPECT_TRUE(closed);
}

TEST_P(HostileClients, ContinueIsForHttp11AndConnectionIsReadAsAList) {
  {  // HTTP/1.0 knows no 100 Continue: the answer is the only one.
    const int fd = connectTo(port);
    sendAll(fd, loginRequest("HTTP/1.0", "expect10", "Expect: 100-continue\r\n"));
    const std::string answer = readAnswer(fd);
    ::close(fd);
    EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer.substr(0, 200);
    EXPECT_EQ(statusOf(answer), 200);
  }
  {  // HTTP/1.1 gets it before it sends the body.
    const int fd = connectTo(port);
    const std::string request = loginRequest("HTTP/1.1", "expect11", "Host: x\r\nExpect: 100-continue\r\n");
    const auto body = request.find("\r\n\r\n") + 4;
    sendAll(fd, request.substr(0, body));
    EXPECT_EQ(readAll(fd, 1s).rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u);
    sendAll(fd, request.substr(body));
    EXPECT_EQ(statusOf(readAnswer(fd)), 200);
    ::close(fd);
  }
  {  // "close" among other connection options still closes.
    const int fd = connectTo(port);
    sendAll(fd, loginRequest("HTTP/1.1", "list", "Host: x\r\nConnection: keep-alive, close\r\n"));
    bool closed = false;
    const std::string answer = readAll(fd, 3s, &closed);
    ::close(fd);
    EXPECT_EQ(statusOf(answer), 200);
    EXPECT_NE(answer.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(closed);
  }
  {  // Routing reads the path as sent: an escaped letter names no operation.
    const int fd = connectTo(port);
    sendAll(fd, "POST /Client/GetUser%44ata HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
    const std::string answer = readAnswer(fd);
    ::close(fd);
    EXPECT_EQ(statusOf(answer), 404);
    EXPECT_EQ(errorOf(answer), "OperationNotFound");
  }
}

// Sixteen clients pipeline requests for a large answer and never read. Before answers were
// written by the event loop, each held a handler thread in a blocking send.
TEST_P(HostileClients, ClientsThatNeverReadHoldUpNobodyElse) {
  emulator::HttpOptions o;
  o.threads = 8;
  o.writeTimeout = 2500ms;
  emulator::HttpServer bulk(*service, o);
  const std::string big(512 << 10, 'x');
  bulk.route("POST", "/big", [&](const emulator::HttpRequest&, emulator::HttpResponse& res) { res.body = big; });
  const int bulkPort = bulk.bind();
  std::thread serving([&] { bulk.run(); });

  // The victim: one keep-alive connection asking for its own data, as fast as answers come.
  const std::string ask = "POST /Client/GetUserData HTTP/1.1\r\nHost: x\r\nX-Authorization: " + bob.ticket +
                          "\r\nContent-Length: 2\r\n\r\n{}";
  auto rate = [&](std::chrono::milliseconds span) {
    const int fd = connectTo(bulkPort);
    int answered = 0;
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      sendAll(fd, ask);
      if (statusOf(readAnswer(fd, 2s)) != 200) break;
      ++answered;
    }
    ::close(fd);
    return answered;
  };
  const int alone = rate(500ms);

  std::vector<int> greedy;
  std::string pipelined;
  for (int i = 0; i < 64; ++i) pipelined += "POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
  for (int i = 0; i < 16; ++i) {
    const int fd = connectTo(bulkPort);
    ASSERT_GE(fd, 0);
    ::send(fd, pipelined.data(), pipelined.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    greedy.push_back(fd);
  }
  std::this_thread::sleep_for(300ms);  // their socket buffers are full by now
  const int attacked = rate(500ms);
  RecordProperty("victim_alone", alone);
  RecordProperty("victim_attacked", attacked);
  EXPECT_GE(attacked * 4, alone) << "alone " << alone << " requests, beside 16 clients that never read " << attacked;

  // Each greedy connection is closed once it has taken nothing for the write timeout; what it
  // could still read is far less than the 64 answers it asked for.
  std::this_thread::sleep_for(3000ms);
  for (int fd : greedy) {
    bool closed = false;
    const std::string got = readAll(fd, 500ms, &closed);
    EXPECT_TRUE(closed) << got.size();
    EXPECT_LT(got.size(), 64 * big.size());
    ::close(fd);
  }
  bulk.stop();
  serving.join();
  expectStillServing();
}

// Password work waits on threads of its own, a bounded number per address and per account: a
// storm of logins is partly turned away at once, and writes, and logins to other accounts, go
// on meanwhile.
TEST_P(HostileClients, ALoginStormIsBoundedAndHoldsUpNoWrite) {
  struct Bounds {
    const char* what;
    std::size_t perPeer, perAccount;
  };
  for (const Bounds bounds : {Bounds{"per address", 4, 64}, Bounds{"per account", 64, 2}}) {
    SCOPED_TRACE(bounds.what);
    // Hashes of a real cost, so that the storm's logins overlap.
    emulator::Options so;
    so.passwordIterations = 100'000;
    so.titleFile = std::filesystem::path(KORVEL_SOURCE_DIR "/examples/title.json");
    emulator::Service slow(so);
    emulator::HttpOptions o;
    o.threads = 4;
    o.passwordThreads = 2;
    o.maxPasswordQueuePerPeer = bounds.perPeer;
    o.maxPasswordQueuePerAccount = bounds.perAccount;
    emulator::HttpServer storm(slow, o);
    const int stormPort = storm.bind();
    std::thread serving([&] { storm.run(); });
    auto call = [&](const std::string& op, const std::string& body, const std::string& ticket = "") {
      const int fd = connectTo(stormPort);
      sendAll(fd, "POST /Client/" + op + " HTTP/1.1\r\nHost: x\r\nX-Authorization: " + ticket +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
      const std::string answer = readAnswer(fd, 20s);
      ::close(fd);
      return answer;
    };
    auto ticketOf = [](const std::string& answer) {
      const Json envelope = testing::tryParseJson(answer.substr(answer.find("\r\n\r\n") + 4));
      return envelope.is_object() ? envelope["data"].value("SessionTicket", std::string()) : std::string();
    };
    auto account = [](const std::string& name) {
      return R"({"TitleId":"KRV1","Username":")" + name + R"(","Email":")" + name +
             R"(@example.com","Password":"a-long-secret"})";
    };

    const std::string writer =
        ticketOf(call("LoginWithCustomID", R"({"TitleId":"KRV1","CustomId":"writer","CreateAccount":true})"));
    ASSERT_FALSE(writer.empty());
    ASSERT_EQ(statusOf(call("RegisterBackendUser", account("stormy"))), 200);
    ASSERT_EQ(statusOf(call("RegisterBackendUser", account("calm"))), 200);
    std::atomic<int> ok{0}, turnedAway{0};
    std::vector<std::thread> logins;
    for (int i = 0; i < 32; ++i)
      logins.emplace_back([&] {
        const std::string answer =
            call("LoginWithBackend", R"({"TitleId":"KRV1","Username":"stormy","Password":"a-long-secret"})");
        if (statusOf(answer) == 200) ++ok;
        if (errorOf(answer) == "TooManyLoginAttempts") ++turnedAway;
      });
    // Writes through the same server while the storm lasts.
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(statusOf(call("UpdateUserData", R"({"Data":{"k":"v)" + std::to_string(i) + R"("}})", writer)), 200);
    if (bounds.perPeer > 32)  // only the storm's account is bounded: another one logs in
      EXPECT_EQ(statusOf(call("LoginWithBackend", R"({"TitleId":"KRV1","Username":"calm","Password":"a-long-secret"})")),
                200);
    for (auto& t : logins) t.join();
    EXPECT_GT(ok, 0);
    EXPECT_GT(turnedAway, 0) << "more logins than the bound were waiting";
    EXPECT_EQ(ok + turnedAway, 32);
    storm.stop();
    serving.join();
  }
}

}  // namespace
}  // namespace korvel::hostile
