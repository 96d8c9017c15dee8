#pragma once
// The service over HTTP: POST /{Family}/{Operation} with the request object as body, the
// session ticket in X-Authorization and the entity token in X-EntityToken; every answer is the
// service's envelope. Used by backend-server and by tests and benchmarks that want the real
// wire.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "platform/backend/service.hpp"

namespace httplib {
class Server;
}

namespace korvel::emulator {

class Service;

struct HttpOptions {
  std::string host = "127.0.0.1";  // loopback unless asked otherwise
  int port = 0;                    // 0: any free port
  std::size_t maxBodyBytes = 1 << 20;
  unsigned threads = 16;  // requests served at once (each keep-alive connection holds one)
};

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
  // Safe from any thread, also before run() has started listening; run() then returns (or
  // does not start), and stop() waits for it.
  void stop();
  int port() const { return port_; }

  // Serves GET /Content/{titleId}/{key} from the service's content folders.
  void serveContent(Service& service);

  // The underlying server, for routes of one's own (a benchmark's bare endpoint).
  httplib::Server& raw();

 private:
  backend::Service& service_;
  HttpOptions options_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  std::mutex lock_;
  std::condition_variable finished_;
  bool running_ = false;
  bool stopping_ = false;
};

}  // namespace korvel::emulator
