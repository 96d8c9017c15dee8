// The HTTP handling of backend-server: the bytes are one connection's worth of requests, sent
// over loopback to the server itself (its request parsing, limits, routing and error answers)
// and the service behind it (in memory, the example title) with two logged-in players. In the
// input "@A@" and "@B@" stand for their session tickets, "@E@" for the first one's entity token
// and "@I@" for the second one's player identifier.
//
// Every answer must be an HTTP response carrying the service's envelope (JSON, "code" equal to
// the status, a named error for a refusal), and afterwards a plain request on a new connection
// must still be served.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "common.hpp"
#include "korvel/emulator/clock.hpp"
#include "korvel/emulator/http_server.hpp"
#include "korvel/emulator/service.hpp"

namespace {

using korvel::fuzz::broken;
using korvel::fuzz::require;
using nlohmann::json;
using namespace korvel::emulator;

struct Login {
  std::string ticket, entity, id;
};

Login login(Service& service, const std::string& customId) {
  korvel::backend::ServiceCall call;
  call.operation = "LoginWithCustomID";
  call.body = R"({"TitleId":"KRV1","CreateAccount":true,"CustomId":")" + customId + "\"}";
  const auto reply = service.handle(call);
  require(reply.httpCode == 200, "the harness's own login succeeds");
  const json data = json::parse(reply.body).at("data");
  return {data.at("SessionTicket"), data.at("EntityToken").at("EntityToken"), data.at("BackendId")};
}

// The server and its service. Made again now and then, so what inputs store does not pile up
// over a long run.
struct Backend {
  Backend() {
    Options options;
    options.clock = std::make_shared<ManualClock>();
    options.passwordIterations = 1;
    options.titleFile = std::string(KORVEL_SOURCE_DIR) + "/examples/title.json";
    service = std::make_unique<Service>(options);
    alice = login(*service, "alice");
    bob = login(*service, "bob");
    HttpOptions http;
    http.threads = 2;
    // An input that ends inside a request is answered 408 soon, rather than after the
    // production limits, so the run keeps its pace; the limits' code is the same.
    http.requestTimeout = std::chrono::milliseconds(150);
    http.idleTimeout = std::chrono::milliseconds(150);
    server = std::make_unique<HttpServer>(*service, http);
    server->serveContent(*service);
    port = server->bind();
    thread = std::thread([this] { server->run(); });
  }
  ~Backend() {
    server->stop();
    thread.join();
  }
  std::unique_ptr<Service> service;
  std::unique_ptr<HttpServer> server;
  std::thread thread;
  int port = 0;
  Login alice, bob;
};

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  require(fd >= 0, "a socket");
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Closing resets rather than lingering in TIME_WAIT: two connections per input would
  // otherwise use up the loopback's ephemeral ports within minutes.
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // libFuzzer's timer signal can interrupt the call; the connection then completes on its own.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINTR) broken(std::string("the server accepts connections: ") + std::strerror(errno));
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, 5000) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t len = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
    if (error != 0) broken(std::string("the server accepts connections: ") + std::strerror(error));
  }
  return fd;
}

// Sends everything and reads until the server closes: it does once it has answered the last
// request, or once its request or idle limit has run out. A server that neither closes nor
// sends for a second, or keeps the connection busy for five, is a finding.
std::string converse(int port, std::string_view bytes) {
  const int fd = connectTo(port);
  std::string out;
  char buf[16384];
  std::size_t sent = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) broken("the server kept the connection busy for 5 s");
    const bool sending = sent < bytes.size();
    pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    const int ready = ::poll(&p, 1, sending ? 100 : 1000);
    if (ready == 0 && !sending) broken("the server went quiet without closing the connection");
    if (ready <= 0) continue;
    if (p.revents & POLLOUT) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      else if (errno != EINTR) sent = bytes.size();  // the server stopped reading: it has answered or refused
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits what came back into answers and checks each.
void checkAnswers(const std::string& out) {
  std::size_t at = 0;
  while (at < out.size()) {
    const std::string_view rest(out.data() + at, out.size() - at);
    if (!rest.starts_with("HTTP/1.1 ")) broken("an answer starts with a status line: " + std::string(rest.substr(0, 80)));
    const auto headEnd = rest.find("\r\n\r\n");
    if (headEnd == std::string::npos) broken("an answer has a complete head");
    const int status = std::atoi(std::string(rest.substr(9, 3)).c_str());
    const std::string head = lowered(std::string(rest.substr(0, headEnd)));
    const auto lengthAt = head.find("\r\ncontent-length:");
    if (lengthAt == std::string::npos) broken("an answer states its length");
    std::size_t length = std::strtoul(head.c_str() + lengthAt + 17, nullptr, 10);
    // The answer to HEAD states the length of the body it leaves out.
    const std::string_view after = rest.substr(headEnd + 4);
    if (after.empty() || after.starts_with("HTTP/1.1 ")) length = 0;
    if (headEnd + 4 + length > rest.size()) broken("an answer is as long as it says");
    const std::string body(rest.substr(headEnd + 4, length));
    at += headEnd + 4 + length;
    if (head.find("content-type: application/json") == std::string::npos || body.empty()) continue;
    json envelope;
    try {
      envelope = json::parse(body);
    } catch (const json::exception&) {
      broken("a JSON answer that is not JSON: " + body);
    }
    require(envelope.is_object() && envelope.value("code", -1) == status, "the envelope's code is the HTTP status");
    if (status != 200) require(!envelope.value("error", std::string()).empty(), "a refusal names its error");
  }
}

void replaceAll(std::string& s, std::string_view from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::unique_ptr<Backend> backend;
  static int uses = 0;
  if (!backend || ++uses % 2000 == 0) {
    backend.reset();
    backend = std::make_unique<Backend>();
  }
  std::string input(reinterpret_cast<const char*>(data), size);
  replaceAll(input, "@A@", backend->alice.ticket);
  replaceAll(input, "@B@", backend->bob.ticket);
  replaceAll(input, "@E@", backend->alice.entity);
  replaceAll(input, "@I@", backend->bob.id);

  // A last request that asks the server to close once it has answered, so a connection whose
  // requests were all complete ends without waiting.
  const std::string plain = "POST /Client/GetTitleData HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Authorization: " +
                            backend->alice.ticket + "\r\nContent-Length: 2\r\n\r\n{}";
  const std::string out = converse(backend->port, input + plain);
  korvel::fuzz::refused(out.substr(0, 300));
  checkAnswers(out);

  const std::string after = converse(backend->port, plain);
  require(after.starts_with("HTTP/1.1 200"), "the server still serves: " + after.substr(0, 200));
  return 0;
}
