#pragma once
// The service over HTTP: POST /{Family}/{Operation} with the request object as body, the
// session ticket in X-Authorization and the entity token in X-EntityToken; every answer is the
// service's envelope. Used by backend-server and by tests and benchmarks that want the real
// wire.
//
// The server faces whoever reaches its port. One thread owns every connection and never
// blocks on one: it reads requests (framing and syntax from Boost.Beast's parser, with limits on
// head and body size, header count and the time a request may take to arrive), and it writes
// answers as fast as each client takes them. Handler threads only handle complete requests, so
// neither a client that sends slowly nor one that never reads its answers holds one. A
// connection's next pipelined request waits while its earlier answers are unread, and one that
// stops reading is closed after a deadline. Password work (logins, registration) has handler
// threads of its own, so a storm of logins waits for its hashes without delaying anyone else.
// Whatever the server refuses by itself still answers in the service's envelope.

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

// What the access log says of one request. Never a ticket, a password or a key: the operation,
// not the body or the headers.
struct AccessEntry {
  std::string_view method;
  std::string_view target;  // the path without the query
  int status = 0;
  std::string_view error;   // the error name of a refusal, "" for success
  double milliseconds = 0;  // from the request's last byte to its answer
  std::string_view player;  // the player whose session made the call, "" if none
  std::string_view peer;
};

// One log line for the entry: "POST /Client/GetUserData 200 - 1.25ms player=ABC peer=127.0.0.1"
// or, with json, one JSON object per line.
std::string formatAccessLine(const AccessEntry& entry, bool json);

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
  // How long an unsent answer may wait without the client taking any of it; then the
  // connection is closed.
  std::chrono::milliseconds writeTimeout{5'000};
  // Answer bytes a connection may have unread before its next request waits.
  std::size_t maxPendingOutput = 256 << 10;
  std::size_t maxConnections = 1024;  // more are closed at once
  // Threads for requests that hash a password (0: one per core), and how many such requests
  // may wait at once: in all, from one address, and naming one account; more are answered
  // TooManyLoginAttempts at once.
  unsigned passwordThreads = 0;
  std::size_t maxPasswordQueue = 256;
  std::size_t maxPasswordQueuePerPeer = 8;
  std::size_t maxPasswordQueuePerAccount = 4;
  // Called once per answered request (on a handler thread or the reading thread; it must be
  // safe to call from several threads at once). Null: no access log.
  std::function<void(const AccessEntry&)> accessLog = nullptr;
};

struct HttpRequest {
  std::string method;
  std::string path;  // as sent (still percent-encoded), without the query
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
  struct Job;
  struct Done;

 private:
  void handle(HttpRequest& req, HttpResponse& res, backend::ServiceReply* info);
  void ioLoop();
  void worker(bool password);
  void accept();
  void readFrom(Connection& c);
  void next(Connection& c);
  void parse(Connection& c);
  bool checkHead(Connection& c);
  void dispatch(Connection& c);
  void turnAway(Connection& c, const Job& job);
  void answer(Connection& c, const HttpResponse& res, bool keepAlive, bool head);
  void refuse(Connection& c, int status, backend::ErrorCode code, std::string message);
  void flush(Connection& c);
  void rearm(Connection& c);
  void close(int fd);
  void landed();
  void expire();
  void wake();
  bool passwordWork(std::string_view path) const;

  backend::Service& service_;
  HttpOptions options_;
  Service* content_ = nullptr;
  Service* emulator_ = nullptr;  // the service's own type, when it is ours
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

  // Owned by the reading thread, by descriptor. A connection stays here while a handler works
  // on its request; the handler's answer names the connection by descriptor and serial, so an
  // answer for a connection closed meanwhile finds nothing.
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;
  std::uint64_t serial_ = 0;
  std::size_t busy_ = 0;  // connections whose request a handler has

  // Complete requests for the handler threads, and the answers they hand back.
  std::mutex queueLock_;
  std::condition_variable queueReady_, passwordReady_;
  std::deque<std::unique_ptr<Job>> work_, passwordWork_;
  // Password requests waiting or running, by "peer ADDRESS" and by "account TITLE/NAME".
  struct Waiting {
    std::unordered_map<std::string, std::size_t> counts;
    bool take(const std::string& key, std::size_t limit);  // false when `limit` are there already
    void give(const std::string& key);
  } waiting_;
  std::vector<Done> done_;
  std::vector<std::thread> workers_;
  bool ioDone_ = false;  // no more work will come

  std::mutex runLock_;
  std::condition_variable finished_;
  bool running_ = false;
};

}  // namespace korvel::emulator
