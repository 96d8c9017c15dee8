// The HTTP handling of backend-server, without sockets: the bytes are one connection's worth
// of requests, handed to the server's own request processing through an in-memory stream, so
// routing, the error handler and the whole service behind it see exactly what a client sent.
// Each input gets a fresh service (in memory, the example title) with two logged-in players;
// "@A@" and "@B@" in the input stand for their session tickets, "@E@" for the first one's
// entity token and "@I@" for the second one's player identifier.
//
// Every answer must be the service's envelope (JSON, "code" equal to the HTTP status), and
// afterwards the service must still serve a plain request.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common.hpp"
#include "platform/emulator/clock.hpp"
#include "platform/emulator/http_server.hpp"
#include "platform/emulator/service.hpp"

namespace {

using korvel::fuzz::require;
using nlohmann::json;

// One connection: reads come from the input, writes collect the answer.
class MemoryStream final : public httplib::Stream {
 public:
  explicit MemoryStream(std::string_view in) : in_(in) {}
  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, in_.size() - pos_);
    std::memcpy(ptr, in_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    out.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = "127.0.0.1", port = 40000; }
  void get_local_ip_and_port(std::string& ip, int& port) const override { ip = "127.0.0.1", port = 8080; }
  socket_t socket() const override { return INVALID_SOCKET; }
  bool exhausted() const { return pos_ >= in_.size(); }

  std::string out;

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
};

// The server's request processing is protected; a member pointer named through a subclass
// reaches it on the server the HttpServer owns.
struct Processing : httplib::Server {
  static auto fn() { return &Processing::process_request; }
};

struct Login {
  std::string ticket, entity, id;
};

Login login(korvel::emulator::Service& service, const std::string& customId) {
  korvel::backend::ServiceCall call;
  call.operation = "LoginWithCustomID";
  call.body = R"({"TitleId":"KRV1","CreateAccount":true,"CustomId":")" + customId + "\"}";
  const auto reply = service.handle(call);
  const json answer = json::parse(reply.body);
  require(reply.httpCode == 200, "the harness's own login succeeds");
  const json& data = answer.at("data");
  return {data.at("SessionTicket"), data.at("EntityToken").at("EntityToken"), data.at("BackendId")};
}

void replaceAll(std::string& s, std::string_view from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// The status and, for JSON answers, the envelope of one answer.
void checkAnswer(const std::string& out) {
  require(out.starts_with("HTTP/1.1 "), "an answer starts with a status line");
  const int status = std::atoi(out.c_str() + 9);
  korvel::fuzz::refused(out.substr(out.find("\r\n\r\n") == std::string::npos ? 0 : out.find("\r\n\r\n") + 4, 200));
  const auto headEnd = out.find("\r\n\r\n");
  require(headEnd != std::string::npos, "an answer has a complete head");
  const std::string head = out.substr(0, headEnd);
  if (head.find("Content-Type: application/json") == std::string::npos) return;
  const std::string body = out.substr(headEnd + 4);
  if (body.empty()) return;  // HEAD
  json envelope;
  try {
    envelope = json::parse(body);
  } catch (const json::exception&) {
    korvel::fuzz::broken("a JSON answer that is not JSON: " + body);
  }
  require(envelope.is_object() && envelope.value("code", -1) == status, "the envelope's code is the HTTP status");
  if (status != 200) require(envelope.value("error", std::string()).size() > 0, "a refusal names its error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::emulator;
  if (size > 64 * 1024) return 0;
  Options options;
  options.clock = std::make_shared<ManualClock>();
  options.passwordIterations = 1;
  options.titleFile = std::string(KORVEL_SOURCE_DIR) + "/examples/title.json";
  Service service(options);
  const Login alice = login(service, "alice"), bob = login(service, "bob");

  std::string input(reinterpret_cast<const char*>(data), size);
  replaceAll(input, "@A@", alice.ticket);
  replaceAll(input, "@B@", bob.ticket);
  replaceAll(input, "@E@", alice.entity);
  replaceAll(input, "@I@", bob.id);

  HttpServer server(service);
  server.serveContent(service);
  httplib::Server& raw = server.raw();
  MemoryStream stream(input);
  for (int i = 0; i < 8 && !stream.exhausted(); ++i) {
    bool closed = false;
    stream.out.clear();
    const bool more = (raw.*Processing::fn())(stream, false, closed, [](httplib::Request&) {});
    if (!stream.out.empty()) checkAnswer(stream.out);
    if (!more || closed) break;
  }

  korvel::backend::ServiceCall plain;
  plain.operation = "GetTitleData";
  plain.body = "{}";
  plain.sessionTicket = alice.ticket;
  require(service.handle(plain).httpCode == 200, "the service still serves");
  return 0;
}
