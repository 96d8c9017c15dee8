// What the HTTP server refuses by itself, over loopback with raw sockets: oversized and
// malformed requests, too many or too large headers, chunked bodies past the limit, clients
// that send too slowly; and that slow clients hold up neither other requests nor a stop.
// Every slow client here gives up by itself within seconds.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "http_fixture.hpp"
#include "korvel/emulator/http_server.hpp"

namespace korvel::emulator::testing {
namespace {

// A plain TCP client that writes exactly the bytes it is given.
class Raw {
 public:
  explicit Raw(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Raw() { ::close(fd_); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Everything the server sends until it closes the connection or `ms` pass in silence.
  std::string receive(int ms = 5000) {
    std::string out = std::exchange(unread_, {});
    char buf[4096];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, ms) <= 0) break;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // One whole answer (head and Content-Length body), leaving the connection open. Bytes of the
  // next answer that arrived with it are kept for the next call (pipelined answers can come in
  // one read).
  std::string answer(int ms = 5000) {
    std::string& out = unread_;
    char buf[4096];
    for (;;) {
      const auto head = out.find("\r\n\r\n");
      if (head != std::string::npos) {
        const auto cl = out.substr(0, head).find("Content-Length: ");
        const std::size_t length = cl == std::string::npos ? 0 : std::stoul(out.substr(cl + 16));
        if (out.size() >= head + 4 + length) {
          std::string one = out.substr(0, head + 4 + length);
          out.erase(0, head + 4 + length);
          return one;
        }
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, ms) <= 0) return std::exchange(out, {});
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return std::exchange(out, {});
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  bool closedByServer() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string unread_;  // received, not yet handed out by answer()
};

struct Reply {
  int status = 0;
  Json envelope;
  std::string error() const { return envelope.is_object() ? envelope.value("error", std::string()) : ""; }
};

Reply parse(const std::string& text) {
  Reply r;
  if (text.rfind("HTTP/1.1 ", 0) != 0) return r;
  r.status = std::stoi(text.substr(9, 3));
  const auto body = text.find("\r\n\r\n");
  if (body != std::string::npos) r.envelope = tryParseOrderedJson(text.substr(body + 4));
  return r;
}

std::string post(const std::string& path, const std::string& body, const std::string& extraHeaders = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + extraHeaders +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string chunked(const std::string& path, const std::vector<std::string>& chunks, const std::string& ticket) {
  std::string out = "POST " + path + " HTTP/1.1\r\nHost: x\r\nX-Authorization: " + ticket +
                    "\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size[32];
  for (const auto& c : chunks) {
    std::snprintf(size, sizeof size, "%zx", c.size());
    out += std::string(size) + ";ext=1\r\n" + c + "\r\n";
  }
  return out + "0\r\nX-Trailer: t\r\n\r\n";
}

// Sends a request head one byte at a time, `everyMs` apart, until the server closes the
// connection or `most` bytes have gone: a slow client that stops by itself.
struct Trickler {
  Trickler(int port, int everyMs, int most) : raw(port) {
    thread = std::thread([this, everyMs, most] {
      const std::string head = "POST /Client/GetUserData HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(100000, 'a');
      for (int i = 0; i < most && !quit; ++i) {
        if (!raw.send(std::string_view(head).substr(static_cast<std::size_t>(i) % head.size(), 1))) break;
        ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
      }
      done = true;
    });
  }
  ~Trickler() {
    quit = true;
    thread.join();
  }
  Raw raw;
  std::atomic<int> sent{0};
  std::atomic<bool> quit{false}, done{false};
  std::thread thread;
};

class HttpLimitsTest : public HttpServiceTest {
 protected:
  void start(HttpOptions o) { serve(std::move(o)); }
  std::string login(const std::string& id) {
    Raw c(port);
    c.send(post("/Client/LoginWithCustomID", dumpJson(Json{{"TitleId", "KRV1"}, {"CustomId", id}, {"CreateAccount", true}})));
    Reply r = parse(c.answer());
    return r.status == 200 ? r.envelope["data"]["SessionTicket"].get<std::string>() : "";
  }
  Json userData(const std::string& ticket) {
    Raw c(port);
    c.send(post("/Client/GetUserData", "{}", "X-Authorization: " + ticket + "\r\n"));
    return parse(c.answer()).envelope["data"]["Data"];
  }
  static HttpOptions small() {
    HttpOptions o;
    o.maxBodyBytes = 4096;
    o.maxHeaders = 20;
    o.maxHeaderBytes = 2048;
    o.threads = 2;
    return o;
  }
};

TEST_P(HttpLimitsTest, ChunkedBodiesCountAgainstTheBodyLimit) {
  start(small());
  const std::string ticket = login("c");
  ASSERT_FALSE(ticket.empty());

  // Within the limit, in several chunks with extensions and a trailer: decoded and stored.
  {
    Raw c(port);
    c.send(chunked("/Client/UpdateUserData", {R"({"Data":{"small")", R"(:"v"}})"}, ticket));
    EXPECT_EQ(parse(c.answer()).status, 200);
  }
  EXPECT_EQ(userData(ticket)["small"]["Value"], "v");

  // Past it: refused with the envelope, nothing stored, however the chunks are cut.
  for (std::size_t chunk : {std::size_t(100), std::size_t(4000), std::size_t(1) << 20}) {
    SCOPED_TRACE(chunk);
    std::string value(6000, 'x');
    const std::string body = R"({"Data":{"big":")" + value + R"("}})";
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < body.size(); at += chunk) chunks.push_back(body.substr(at, chunk));
    Raw c(port);
    c.send(chunked("/Client/UpdateUserData", chunks, ticket));
    Reply r = parse(c.receive());
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.error(), "RequestTooLarge");
    EXPECT_TRUE(c.closedByServer());
  }
  // A declared length past the limit is refused before its body is read.
  {
    Raw c(port);
    c.send("POST /Client/UpdateUserData HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n{");
    Reply r = parse(c.receive());
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.error(), "RequestTooLarge");
  }
  EXPECT_FALSE(userData(ticket).contains("big"));
}

TEST_P(HttpLimitsTest, HeadsAreBoundedInCountAndSize) {
  start(small());
  std::string many;
  for (int i = 0; i < 21; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
  const std::string large = "X-Large: " + std::string(3000, 'a') + "\r\n";
  const std::string endless = "POST /Client/GetUserData HTTP/1.1\r\n" + std::string(5000, 'a');  // no end of head
  for (const std::string& request : {post("/Client/GetUserData", "{}", many), post("/Client/GetUserData", "{}", large),
                                     endless}) {
    Raw c(port);
    c.send(request);
    Reply r = parse(c.receive());
    EXPECT_EQ(r.status, 431);
    EXPECT_EQ(r.error(), "RequestHeadersTooLarge");
  }
  // Just under the limits is fine.
  std::string twenty;  // with Host, Content-Type and Content-Length: 20
  for (int i = 0; i < 17; ++i) twenty += "X-H" + std::to_string(i) + ": v\r\n";
  Raw c(port);
  c.send(post("/Client/GetUserData", "{}", twenty));
  EXPECT_EQ(parse(c.answer()).error(), "NotAuthenticated");
}

TEST_P(HttpLimitsTest, MalformedFramingIsRefusedAndGoodRequestsShareAConnection) {
  start(small());
  const std::vector<std::pair<std::string, int>> cases = {
      {"POST /Client/GetUserData HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}", 400},
      {"POST /Client/GetUserData HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"POST /Client/GetUserData HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400},
      {"POST /Client/GetUserData HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST /Client/GetUserData HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"POST /Client/GetUserData HTTP/1.1\r\n folded: header\r\n\r\n", 400},
      {"POST /Client/GetUserData HTTP/2.0\r\n\r\n", 400},
      {"GARBAGE\r\n\r\n", 400},
      {"PUT /Client/GetUserData HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 404},
  };
  for (const auto& [request, status] : cases) {
    SCOPED_TRACE(request);
    Raw c(port);
    c.send(request);
    Reply r = parse(c.receive());
    EXPECT_EQ(r.status, status);
    EXPECT_FALSE(r.error().empty());
  }
  // Two requests in one write (pipelined), then a third on the same connection.
  Raw c(port);
  c.send(post("/Client/GetUserData", "{}") + post("/Client/Nope", "{}"));
  EXPECT_EQ(parse(c.answer()).error(), "NotAuthenticated");
  EXPECT_EQ(parse(c.answer()).error(), "OperationNotFound");
  c.send(post("/KRV1/Client/LoginWithCustomID", R"({"TitleId":"KRV1","CustomId":"p","CreateAccount":true})"));
  EXPECT_EQ(parse(c.answer()).status, 200);
}

// More slow clients than handler threads: a normal request is still answered while they are
// all connected, because a client still sending holds no handler.
TEST_P(HttpLimitsTest, SlowClientsHoldUpNoOtherRequest) {
  HttpOptions o = small();
  o.requestTimeout = std::chrono::seconds(30);  // they are not cut off during this test
  start(o);
  std::vector<std::unique_ptr<Trickler>> slow;
  for (int i = 0; i < 8; ++i) slow.push_back(std::make_unique<Trickler>(port, 20, 250));
  for (auto& s : slow) ASSERT_TRUE(s->raw.connected());
  while (std::any_of(slow.begin(), slow.end(), [](auto& s) { return s->sent < 3; }))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(std::chrono::seconds(5));  // far beyond the usual answer: a failure means it waited
  for (int i = 0; i < 5; ++i) {
    auto res = cli.Post("/Client/LoginWithCustomID", R"({"TitleId":"KRV1","CustomId":"n","CreateAccount":true})",
                        "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
  }
  for (auto& s : slow) EXPECT_FALSE(s->done) << "a slow client was cut off or gave up before the normal requests";
}

TEST_P(HttpLimitsTest, ARequestMustArriveWholeWithinItsDeadline) {
  HttpOptions o = small();
  o.requestTimeout = std::chrono::milliseconds(300);
  start(o);
  Trickler slow(port, 20, 500);  // would take 10 s
  Reply r = parse(slow.raw.receive(5000));
  EXPECT_EQ(r.status, 408);
  EXPECT_EQ(r.error(), "RequestTimeout");
  EXPECT_TRUE(slow.raw.closedByServer());
  slow.quit = true;
}

TEST_P(HttpLimitsTest, StoppingDoesNotWaitForSlowClients) {
  HttpOptions o = small();
  o.requestTimeout = std::chrono::seconds(30);
  start(o);
  std::vector<std::unique_ptr<Trickler>> slow;
  for (int i = 0; i < 4; ++i) slow.push_back(std::make_unique<Trickler>(port, 20, 250));  // 5 s each
  while (std::any_of(slow.begin(), slow.end(), [](auto& s) { return s->sent < 3; }))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server->stop();
  thread.join();
  for (auto& s : slow) {
    s->thread.join();
    s->quit = true;
    // Each ended because the server closed its connection, long before it would have ended by
    // itself.
    EXPECT_LT(s->sent, 250);
    EXPECT_TRUE(s->done);
    s->thread = std::thread([] {});
  }
}

KORVEL_ON_EVERY_STORE(HttpLimitsTest);

}  // namespace
}  // namespace korvel::emulator::testing
