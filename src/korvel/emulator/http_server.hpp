#pragma once
// The service over HTTP: POST /{Family}/{Operation} with the request object as body, the
// session ticket in X-Authorization and the entity token in X-EntityToken; every answer is the
// service's envelope. Used by backend-server and by tests and benchmarks that want the real
// wire.
//
// A small HTTP/1.1 server of our own, because the service faces whoever reaches its port:
// one thread reads every connection without blocking, so a client that sends slowly holds no
// handler thread; each request must arrive whole within a deadline; the request head has a
// bounded size and header count, and a body (sized or chunked) a bounded length. Only complete
// requests reach the handler threads. Whatever the server refuses by itself still answers in
// the service's envelope.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korvel/backend/errors.hpp"
#include "korvel/backend/service.hpp"

namespace korvel::emulator {

class Service;

struct HttpOptions {
  std::string host = "127.0.0.1";  // loopback unless asked otherwise
  int port = 0;                    // 0: any free port
  std::size_t maxBodyBytes = 1 << 20;
  unsigned threads = 16;                 // requests handled at once
  std::size_t maxHeaderBytes = 16 << 10;  // request line and headers together
  std::size_t maxHeaders = 100;
  // From a request's first byte to its last; a slower request is answered 408 and closed.
  std::chrono::milliseconds requestTimeout{10'000};
  // How long a kept-alive connection may sit idle between requests.
  std::chrono::milliseconds idleTimeout{5'000};
  // How long a client may take to accept an answer.
  std::chrono::milliseconds writeTimeout{5'000};
  std::size_t maxConnections = 1024;  // more are closed at once
};

struct HttpRequest {
  std::string method;
  std::string path;  // percent-decoded, without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string peer;  // the client's address
  // The first header of that name (any case), or "".
  std::string header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
};

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

class HttpServer {
 public:
  HttpServer(backend::Service& service, HttpOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the socket and returns the port; throws std::runtime_error when it cannot.
  int bind();
  // Serves until stop(); binds first if bind() was not called.
  void run();
  // Safe from any thread, also before run() has started; run() then returns (or does not
  // start), and stop() waits for it. Connections still sending a request are closed at once;
  // requests being handled finish and are answered, so stopping takes at most the longest
  // handler plus the write timeout.
  void stop();
  int port() const { return port_; }

  // Serves GET /Content/{titleId}/{key} from the service's content folders.
  void serveContent(Service& service);

  // A route of one's own for exactly this method and path (a benchmark's bare endpoint).
  // Add routes before run().
  void route(std::string method, std::string path, HttpHandler handler);

  struct Connection;

 private:
  void handle(HttpRequest& req, HttpResponse& res);
  void ioLoop();
  void worker();
  void accept();
  void readFrom(Connection& c);
  void advance(std::unique_ptr<Connection> c);
  void refuse(std::unique_ptr<Connection> c, int status, backend::ErrorCode code, std::string message);
  void finish(std::unique_ptr<Connection> c);
  void watch(Connection& c);
  void expire();
  void wake();

  backend::Service& service_;
  HttpOptions options_;
  Service* content_ = nullptr;
  struct Route {
    std::string method, path;
    HttpHandler handler;
  };
  std::vector<Route> routes_;

  int listenFd_ = -1;
  int epollFd_ = -1;
  int wakeFd_ = -1;
  int port_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};

  // Owned by the reading thread, by descriptor: connections waiting for (more of) a request,
  // and those closing after a refusal. Lookups go by descriptor, not by pointer, so a
  // readiness report for a connection already handed to a handler finds nothing (or a new
  // connection on the same descriptor, which then reads nothing).
  std::unordered_map<int, std::unique_ptr<Connection>> reading_;

  // Complete requests for the handler threads, and connections they hand back.
  std::mutex queueLock_;
  std::condition_variable queueReady_;
  std::deque<std::unique_ptr<Connection>> work_;
  std::vector<std::unique_ptr<Connection>> returned_;
  std::vector<std::thread> workers_;
  bool ioDone_ = false;  // no more work will come

  std::mutex runLock_;
  std::condition_variable finished_;
  bool running_ = false;
};

}  // namespace korvel::emulator
