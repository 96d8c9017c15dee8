#include "platform/emulator/http_server.hpp"

#include <httplib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/backend/envelope.hpp"
#include "platform/emulator/service.hpp"

namespace korvel::emulator {

namespace {
void answer(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_content(std::move(body), "application/json");
}
}  // namespace

HttpServer::HttpServer(backend::Service& service, HttpOptions options)
    : service_(service), options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {
  httplib::Server& s = *server_;
  const unsigned threads = options_.threads ? options_.threads : 1;
  s.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  s.set_payload_max_length(options_.maxBodyBytes);
  s.set_keep_alive_max_count(1000);
  s.set_tcp_nodelay(true);  // small answers: do not let them wait for the peer's acknowledgement

  // Any path prefix is accepted, so a client whose base URL carries a title segment
  // (".../{titleId}") reaches the same service.
  s.Post(R"((?:/[^/]+)*/([A-Za-z]+)/([A-Za-z0-9]+))", [this](const httplib::Request& req, httplib::Response& res) {
    backend::ServiceCall call;
    call.family = req.matches[1];
    call.operation = req.matches[2];
    call.body = req.body;
    call.sessionTicket = req.get_header_value("X-Authorization");
    call.entityToken = req.get_header_value("X-EntityToken");
    backend::ServiceReply reply = service_.handle(call);
    answer(res, reply.httpCode, std::move(reply.body));
  });

  // Whatever the server refuses by itself (unknown paths, other methods, oversized bodies)
  // still answers in the service's envelope.
  s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    using backend::ErrorCode;
    const ErrorCode code = res.status == 413   ? ErrorCode::RequestTooLarge
                           : res.status == 404 ? ErrorCode::OperationNotFound
                           : res.status < 500  ? ErrorCode::InvalidParams
                                               : ErrorCode::InternalServerError;
    const std::string message = res.status == 404 ? "use POST /{Family}/{Operation}" : "";
    answer(res, res.status, backend::errorEnvelope(backend::makeError(code, message), res.status));
    return httplib::Server::HandlerResponse::Handled;
  }));
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    answer(res, 500, backend::errorEnvelope(backend::ErrorCode::InternalServerError));
  });
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::serveContent(Service& service) {
  server_->Get(R"(/Content/([^/]+)/(.+))", [&service](const httplib::Request& req, httplib::Response& res) {
    // The path arrives decoded; the service checks that it stays inside the content folder.
    const auto file = service.contentFile(req.matches[1].str(), req.matches[2].str());
    std::ifstream in;
    if (file) in.open(*file, std::ios::binary);
    if (!in.is_open()) {
      res.status = 404;
      res.set_content(backend::errorEnvelope(backend::makeError(backend::ErrorCode::ContentNotFound), 404),
                      "application/json");
      return;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    res.set_content(std::move(bytes), "application/octet-stream");
  });
}

int HttpServer::bind() {
  if (port_ >= 0) return port_;
  httplib::Server& s = *server_;
  if (options_.port == 0) {
    port_ = s.bind_to_any_port(options_.host);
  } else if (s.bind_to_port(options_.host, options_.port)) {
    port_ = options_.port;
  }
  if (port_ < 0) throw std::runtime_error("cannot listen on " + options_.host + ":" + std::to_string(options_.port));
  return port_;
}

void HttpServer::run() {
  bind();
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return;
    running_ = true;
  }
  server_->listen_after_bind();
  {
    std::lock_guard<std::mutex> guard(lock_);
    running_ = false;
  }
  finished_.notify_all();
}

void HttpServer::stop() {
  std::unique_lock<std::mutex> guard(lock_);
  stopping_ = true;
  // The listener only counts as running once it has entered its loop; until then a stop does
  // nothing, so repeat it until run() has returned.
  while (running_) {
    guard.unlock();
    server_->stop();
    guard.lock();
    finished_.wait_for(guard, std::chrono::milliseconds(20), [&] { return !running_; });
  }
}

httplib::Server& HttpServer::raw() { return *server_; }

}  // namespace korvel::emulator
