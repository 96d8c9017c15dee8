#include "korvel/emulator/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unordered_map>

#include "korvel/backend/envelope.hpp"
#include "korvel/backend/errors.hpp"
#include "korvel/emulator/service.hpp"

namespace korvel::emulator {

using Steady = std::chrono::steady_clock;
using backend::ErrorCode;

namespace {

// Room for a chunk-size line with its extensions.
constexpr std::size_t kMaxChunkLine = 1024;
// After a refusal the connection reads (and drops) what the client still sends for this long,
// so that the client sees the answer rather than a reset.
constexpr auto kDrainTime = std::chrono::milliseconds(1000);
constexpr std::size_t kDrainBytes = 8 << 20;
constexpr int kTickMs = 50;  // how often deadlines are looked at

char lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool isTokenChar(unsigned char ch) {
  return std::isalnum(ch) || std::strchr("!#$%&'*+-.^_`|~", ch) != nullptr;
}

int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

std::string percentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string peerName(const sockaddr_storage& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, buf, sizeof buf);
  else if (a.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, buf, sizeof buf);
  return buf;
}

std::string statusLine(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(backend::reasonPhrase(status)) + "\r\n";
}

std::string responseHead(const HttpResponse& res, bool keepAlive) {
  std::string head = statusLine(res.status);
  head += "Content-Type: " + res.contentType + "\r\n";
  head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  if (!keepAlive) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

// Sends everything, waiting for the socket at most until `deadline`.
bool sendAll(int fd, std::string_view data, Steady::time_point deadline) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Without waiting: what fits into the socket's buffer now (small answers of the reading thread).
void sendNow(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalsIgnoreCase(k, name)) return v;
  return {};
}

struct HttpServer::Connection {
  enum class Phase { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Drain };

  int fd = -1;
  std::string peer;
  std::string in;       // received bytes; those before `pos` are consumed
  std::size_t pos = 0;
  std::size_t scanned = 0;  // how far the head has been searched for its end
  Phase phase = Phase::Head;
  HttpRequest req;
  std::size_t remaining = 0;  // bytes of the body or of the current chunk still to come
  std::size_t trailerBytes = 0, trailers = 0;
  bool keepAlive = true;
  bool partial = false;  // part of a request has arrived: the request deadline runs
  Steady::time_point deadline;
  std::size_t drained = 0;

  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
  std::size_t available() const { return in.size() - pos; }
  // Moves what has arrived of the sized body or of the current chunk into the request's body;
  // true once all `remaining` bytes are there.
  bool takeBody() {
    const std::size_t n = std::min(remaining, available());
    req.body.append(in, pos, n);
    pos += n;
    remaining -= n;
    compact();
    return remaining == 0;
  }
  void compact() {
    if (pos == in.size()) {
      in.clear();
      pos = scanned = 0;
    } else if (pos > (64u << 10)) {
      in.erase(0, pos);
      scanned -= std::min(scanned, pos);
      pos = 0;
    }
  }
};

// ----------------------------------------------------------------------------------------------

HttpServer::HttpServer(backend::Service& service, HttpOptions options)
    : service_(service), options_(std::move(options)) {
  if (options_.threads == 0) options_.threads = 1;
}

HttpServer::~HttpServer() {
  stop();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (epollFd_ >= 0) ::close(epollFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void HttpServer::serveContent(Service& service) { content_ = &service; }

void HttpServer::route(std::string method, std::string path, HttpHandler handler) {
  routes_.push_back({std::move(method), std::move(path), std::move(handler)});
}

int HttpServer::bind() {
  if (port_ >= 0) return port_;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(options_.port);
  const std::string where = options_.host + ":" + service;
  if (::getaddrinfo(options_.host.empty() ? nullptr : options_.host.c_str(), service.c_str(), &hints, &found) != 0)
    throw std::runtime_error("cannot listen on " + where + ": unknown address");
  std::string why = "no address";
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
      listenFd_ = fd;
      break;
    }
    why = std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(found);
  if (listenFd_ < 0) throw std::runtime_error("cannot listen on " + where + ": " + why);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                             : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epollFd_ < 0 || wakeFd_ < 0) throw std::runtime_error("cannot listen on " + where + ": " + std::strerror(errno));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listenFd_;
  ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &ev);
  ev.data.fd = wakeFd_;
  ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
  return port_;
}

void HttpServer::run() {
  bind();
  {
    std::lock_guard<std::mutex> guard(runLock_);
    if (stopping_) return;
    running_ = true;
  }
  for (unsigned i = 0; i < options_.threads; ++i) workers_.emplace_back([this] { worker(); });
  ioLoop();
  {
    // Requests already complete are still handled and answered; then the handlers end.
    std::lock_guard<std::mutex> guard(queueLock_);
    ioDone_ = true;
    queueReady_.notify_all();
  }
  for (auto& t : workers_) t.join();
  workers_.clear();
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    returned_.clear();
  }
  {
    std::lock_guard<std::mutex> guard(runLock_);
    running_ = false;
  }
  finished_.notify_all();
}

void HttpServer::stop() {
  std::unique_lock<std::mutex> guard(runLock_);
  stopping_ = true;
  if (wakeFd_ >= 0) wake();
  finished_.wait(guard, [&] { return !running_; });
}

void HttpServer::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
}

// --- The reading thread ------------------------------------------------------------------------

void HttpServer::ioLoop() {
  auto& reading = reading_;
  bool accepting = true;
  Steady::time_point resumeAccept{}, lastTick = Steady::now();
  epoll_event events[64];
  while (!stopping_) {
    const int n = ::epoll_wait(epollFd_, events, 64, kTickMs);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wakeFd_) {
        std::uint64_t count;
        [[maybe_unused]] const auto r = ::read(wakeFd_, &count, sizeof count);
      } else if (fd == listenFd_) {
        // Out of descriptors: stop listening for a moment rather than spin on the backlog.
        for (;;) {
          sockaddr_storage addr{};
          socklen_t len = sizeof addr;
          const int c = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (c < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
              ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
              accepting = false;
              resumeAccept = Steady::now() + std::chrono::milliseconds(100);
            }
            break;
          }
          if (connections_ >= options_.maxConnections) {
            ::close(c);
            continue;
          }
          const int yes = 1;
          ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);  // small answers: no delayed ack
          auto conn = std::make_unique<Connection>();
          conn->fd = c;
          conn->peer = peerName(addr);
          conn->deadline = Steady::now() + options_.idleTimeout;
          ++connections_;
          watch(*conn);
          reading.emplace(c, std::move(conn));
        }
      } else if (auto it = reading.find(fd); it != reading.end()) {
        readFrom(*it->second);
      }
    }
    // Connections the handlers are done with.
    std::vector<std::unique_ptr<Connection>> back;
    {
      std::lock_guard<std::mutex> guard(queueLock_);
      back.swap(returned_);
    }
    for (auto& c : back) {
      Connection& conn = *c;
      conn.req = HttpRequest{};
      conn.phase = Connection::Phase::Head;
      conn.partial = conn.available() > 0;  // a pipelined request already arriving
      conn.deadline = Steady::now() + (conn.partial ? options_.requestTimeout : options_.idleTimeout);
      watch(conn);
      if (conn.partial) {
        advance(std::move(c));
      } else {
        const int fd = conn.fd;
        reading.emplace(fd, std::move(c));
      }
    }
    const auto now = Steady::now();
    if (!accepting && now >= resumeAccept) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = listenFd_;
      ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &ev);
      accepting = true;
    }
    if (now - lastTick >= std::chrono::milliseconds(kTickMs)) {
      lastTick = now;
      expire();
    }
  }
  // Stopping: no new connections, and none still sending a request is waited for.
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
  ::close(listenFd_);
  listenFd_ = -1;
  connections_ -= reading.size();
  reading.clear();
}

void HttpServer::watch(Connection& c) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.fd = c.fd;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, c.fd, &ev) != 0 && errno == EEXIST)
    ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, c.fd, &ev);
}

void HttpServer::finish(std::unique_ptr<Connection> c) {
  if (!c) return;
  --connections_;
  c.reset();  // closing the descriptor takes it out of the epoll set
}

void HttpServer::expire() {
  const auto now = Steady::now();
  std::vector<int> due;
  for (auto& [fd, c] : reading_)
    if (now >= c->deadline) due.push_back(fd);
  for (int fd : due) {
    auto it = reading_.find(fd);
    auto c = std::move(it->second);
    reading_.erase(it);
    if (c->partial && c->phase != Connection::Phase::Drain) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(options_.requestTimeout).count();
      refuse(std::move(c), 408, ErrorCode::RequestTimeout,
             "a request must arrive whole within " + std::to_string(ms) + " ms");
    } else {
      finish(std::move(c));
    }
  }
}

void HttpServer::readFrom(Connection& conn) {
  const int fd = conn.fd;
  char buf[64 << 10];
  bool closed = false;
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      if (conn.phase == Connection::Phase::Drain) {
        conn.drained += static_cast<std::size_t>(n);
        if (conn.drained <= kDrainBytes) continue;
        closed = true;
        break;
      }
      if (!conn.partial) {
        conn.partial = true;
        conn.deadline = Steady::now() + options_.requestTimeout;
      }
      conn.in.append(buf, static_cast<std::size_t>(n));
      // Never hold more than one head or one body's worth unparsed.
      if (conn.available() > options_.maxHeaderBytes + options_.maxBodyBytes + (64u << 10)) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    closed = true;  // end of stream or an error
    break;
  }
  auto it = reading_.find(fd);
  auto own = std::move(it->second);
  reading_.erase(it);
  if (closed) {
    finish(std::move(own));
    return;
  }
  if (own->phase == Connection::Phase::Drain) {
    reading_.emplace(fd, std::move(own));
    return;
  }
  advance(std::move(own));
}

// Parses what has arrived; hands a complete request to the handlers, refuses a bad one, or
// puts the connection back to wait for more.
void HttpServer::advance(std::unique_ptr<Connection> c) {
  using Phase = Connection::Phase;
  Connection& k = *c;
  HttpRequest& req = k.req;
  auto bad = [&](std::string message) { refuse(std::move(c), 400, ErrorCode::InvalidRequest, std::move(message)); };
  auto tooLarge = [&] {
    refuse(std::move(c), 413, ErrorCode::RequestTooLarge,
           "the body is larger than " + std::to_string(options_.maxBodyBytes) + " bytes");
  };
  auto tooManyHeaders = [&](const std::string& why) {
    refuse(std::move(c), 431, ErrorCode::RequestHeadersTooLarge, why);
  };
  const std::string headLimit = "the request head is larger than " + std::to_string(options_.maxHeaderBytes) + " bytes";
  const std::string countLimit = "the request has more than " + std::to_string(options_.maxHeaders) + " headers";

  for (;;) {
    switch (k.phase) {
      case Phase::Head: {
        // Blank lines before a request are tolerated.
        while (k.available() >= 2 && k.in.compare(k.pos, 2, "\r\n") == 0) k.pos += 2;
        while (k.available() >= 1 && k.in[k.pos] == '\n') ++k.pos;
        std::string_view rest(k.in.data() + k.pos, k.available());
        std::size_t from = k.scanned > k.pos ? k.scanned - k.pos : 0;
        std::size_t end = std::string_view::npos, after = 0;
        for (std::size_t i = from > 3 ? from - 3 : 0; i < rest.size(); ++i) {
          if (rest[i] != '\n') continue;
          if (i >= 1 && rest[i - 1] == '\n') {
            end = i - 1, after = i + 1;
            break;
          }
          if (i >= 2 && rest[i - 1] == '\r' && rest[i - 2] == '\n') {
            end = i - 2, after = i + 1;
            break;
          }
        }
        if (end == std::string_view::npos) {
          if (rest.size() > options_.maxHeaderBytes) return tooManyHeaders(headLimit);
          k.scanned = k.in.size();
          k.compact();
          break;
        }
        if (after > options_.maxHeaderBytes) return tooManyHeaders(headLimit);
        std::string_view head = rest.substr(0, end);
        k.pos += after;
        k.scanned = k.pos;

        // Request line: METHOD SP target SP HTTP/1.x
        const auto eol = head.find('\n');
        std::string_view line = head.substr(0, eol);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto sp1 = line.find(' '), sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
          return bad("malformed request line");
        req.method = std::string(line.substr(0, sp1));
        std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        const std::string_view version = line.substr(sp2 + 1);
        if (req.method.empty() || !std::all_of(req.method.begin(), req.method.end(), [](unsigned char ch) {
              return isTokenChar(ch);
            }))
          return bad("malformed method");
        if (version != "HTTP/1.1" && version != "HTTP/1.0") return bad("unsupported HTTP version");
        if (target.starts_with("http://") || target.starts_with("https://")) {
          const auto slash = target.find('/', target.find("//") + 2);
          target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
        }
        if (target.empty() || target.front() != '/') return bad("malformed request target");
        req.path = percentDecoded(target.substr(0, target.find('?')));
        req.peer = k.peer;

        bool chunked = false, haveLength = false;
        std::uint64_t length = 0;
        std::string connection;
        std::string_view lines = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 1);
        while (!lines.empty()) {
          const auto nl = lines.find('\n');
          std::string_view h = lines.substr(0, nl);
          lines = nl == std::string_view::npos ? std::string_view() : lines.substr(nl + 1);
          if (!h.empty() && h.back() == '\r') h.remove_suffix(1);
          if (h.empty()) continue;
          if (h.front() == ' ' || h.front() == '\t') return bad("folded header lines are not accepted");
          if (req.headers.size() >= options_.maxHeaders) return tooManyHeaders(countLimit);
          const auto colon = h.find(':');
          if (colon == std::string_view::npos || colon == 0) return bad("malformed header line");
          const std::string_view name = h.substr(0, colon);
          if (!std::all_of(name.begin(), name.end(), [](unsigned char ch) { return isTokenChar(ch); }))
            return bad("malformed header name");
          const std::string_view value = trim(h.substr(colon + 1));
          if (equalsIgnoreCase(name, "Content-Length")) {
            if (value.empty() || value.size() > 18 ||
                !std::all_of(value.begin(), value.end(), [](unsigned char ch) { return std::isdigit(ch); }))
              return bad("malformed Content-Length");
            const std::uint64_t v = std::stoull(std::string(value));
            if (haveLength && v != length) return bad("conflicting Content-Length headers");
            haveLength = true;
            length = v;
          } else if (equalsIgnoreCase(name, "Transfer-Encoding")) {
            if (!equalsIgnoreCase(value, "chunked") || chunked) return bad("unsupported Transfer-Encoding");
            chunked = true;
          } else if (equalsIgnoreCase(name, "Connection")) {
            connection = std::string(value);
          }
          req.headers.emplace_back(std::string(name), std::string(value));
        }
        // Both would let a proxy in front and this server disagree on where the body ends.
        if (chunked && haveLength) return bad("both Content-Length and Transfer-Encoding");
        k.keepAlive = version == "HTTP/1.1" ? !equalsIgnoreCase(connection, "close")
                                            : equalsIgnoreCase(connection, "keep-alive");
        if (haveLength && length > options_.maxBodyBytes) return tooLarge();
        const bool body = chunked || length > 0;
        if (body && equalsIgnoreCase(req.header("Expect"), "100-continue")) sendNow(k.fd, "HTTP/1.1 100 Continue\r\n\r\n");
        if (chunked) {
          k.phase = Phase::ChunkSize;
        } else {
          k.remaining = static_cast<std::size_t>(length);
          k.phase = Phase::Body;
          req.body.reserve(k.remaining);
        }
        continue;
      }
      case Phase::Body: {
        if (!k.takeBody()) break;
        goto ready;
      }
      case Phase::ChunkSize: {
        std::string_view rest(k.in.data() + k.pos, k.available());
        const auto nl = rest.find('\n');
        if (nl == std::string_view::npos) {
          if (rest.size() > kMaxChunkLine) return bad("chunk-size line too long");
          break;
        }
        if (nl > kMaxChunkLine) return bad("chunk-size line too long");
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line.substr(0, line.find(';')));
        if (line.empty() || line.size() > 15) return bad("malformed chunk size");
        std::uint64_t size = 0;
        for (char ch : line) {
          const int v = hexValue(ch);
          if (v < 0) return bad("malformed chunk size");
          size = size * 16 + static_cast<unsigned>(v);
        }
        k.pos += nl + 1;
        if (size == 0) {
          k.phase = Phase::Trailer;
          continue;
        }
        // Counted as it arrives: a chunked body is held to the same limit as a sized one.
        if (size > options_.maxBodyBytes || req.body.size() + size > options_.maxBodyBytes) return tooLarge();
        k.remaining = static_cast<std::size_t>(size);
        k.phase = Phase::ChunkData;
        continue;
      }
      case Phase::ChunkData: {
        if (!k.takeBody()) break;
        k.phase = Phase::ChunkEnd;
        continue;
      }
      case Phase::ChunkEnd: {
        if (k.available() >= 1 && k.in[k.pos] == '\n') {
          ++k.pos;
        } else if (k.available() >= 2) {
          if (k.in.compare(k.pos, 2, "\r\n") != 0) return bad("a chunk does not end with CRLF");
          k.pos += 2;
        } else {
          break;
        }
        k.phase = Phase::ChunkSize;
        continue;
      }
      case Phase::Trailer: {
        std::string_view rest(k.in.data() + k.pos, k.available());
        const auto nl = rest.find('\n');
        if (nl == std::string_view::npos) {
          if (k.trailerBytes + rest.size() > options_.maxHeaderBytes) return tooManyHeaders(headLimit);
          break;
        }
        k.trailerBytes += nl + 1;
        if (k.trailerBytes > options_.maxHeaderBytes) return tooManyHeaders(headLimit);
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        k.pos += nl + 1;
        if (!line.empty()) {
          if (++k.trailers + req.headers.size() > options_.maxHeaders) return tooManyHeaders(countLimit);
          continue;  // trailer fields are read and dropped
        }
        goto ready;
      }
      case Phase::Drain: break;
    }
    // Waiting for more bytes.
    const int fd = k.fd;
    reading_.emplace(fd, std::move(c));
    return;
  }

ready:
  // The whole request is here: off to a handler. The descriptor leaves the epoll set while
  // the handler owns it.
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, k.fd, nullptr);
  k.compact();
  k.trailerBytes = k.trailers = 0;
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    work_.push_back(std::move(c));
  }
  queueReady_.notify_one();
}

void HttpServer::refuse(std::unique_ptr<Connection> c, int status, ErrorCode code, std::string message) {
  HttpResponse res;
  res.status = status;
  res.body = backend::errorEnvelope(backend::makeError(code, std::move(message)), status);
  sendNow(c->fd, responseHead(res, false) + res.body);
  ::shutdown(c->fd, SHUT_WR);
  c->phase = Connection::Phase::Drain;
  c->partial = false;
  c->in.clear();
  c->pos = c->scanned = 0;
  c->deadline = Steady::now() + kDrainTime;
  const int fd = c->fd;
  reading_.emplace(fd, std::move(c));
}

// --- Handler threads ---------------------------------------------------------------------------

void HttpServer::worker() {
  for (;;) {
    std::unique_ptr<Connection> c;
    {
      std::unique_lock<std::mutex> guard(queueLock_);
      queueReady_.wait(guard, [&] { return !work_.empty() || ioDone_; });
      if (work_.empty()) return;
      c = std::move(work_.front());
      work_.pop_front();
    }
    HttpResponse res;
    try {
      handle(c->req, res);
    } catch (const std::exception& e) {
      res = HttpResponse{500, backend::errorEnvelope(backend::makeError(ErrorCode::InternalServerError, e.what()), 500)};
    } catch (...) {
      res = HttpResponse{500, backend::errorEnvelope(ErrorCode::InternalServerError)};
    }
    const bool keep = c->keepAlive && !stopping_;
    const auto deadline = Steady::now() + options_.writeTimeout;
    const bool sent = sendAll(c->fd, responseHead(res, keep), deadline) && sendAll(c->fd, res.body, deadline);
    if (!sent || !keep) {
      finish(std::move(c));
      continue;
    }
    {
      std::lock_guard<std::mutex> guard(queueLock_);
      returned_.push_back(std::move(c));
    }
    wake();
  }
}

void HttpServer::handle(HttpRequest& req, HttpResponse& res) {
  for (const Route& r : routes_)
    if (r.method == req.method && r.path == req.path) return r.handler(req, res);

  auto notFound = [&] {
    res.status = 404;
    res.body = backend::errorEnvelope(backend::makeError(ErrorCode::OperationNotFound, "use POST /{Family}/{Operation}"),
                                      404);
  };
  // The last two segments name the operation; any path in front is ignored, so a client whose
  // base URL carries a title segment (".../{titleId}") reaches the same service.
  auto segments = [](std::string_view path) {
    std::vector<std::string_view> out;
    while (!path.empty()) {
      path.remove_prefix(1);  // the '/'
      const auto slash = path.find('/');
      out.push_back(path.substr(0, slash));
      path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    return out;
  };
  if (req.method == "POST") {
    const auto parts = segments(req.path);
    auto all = [](std::string_view s, bool digits) {
      return !s.empty() && std::all_of(s.begin(), s.end(), [digits](unsigned char ch) {
        return std::isalpha(ch) || (digits && std::isdigit(ch));
      });
    };
    if (parts.size() < 2 || !all(parts[parts.size() - 2], false) || !all(parts.back(), true) ||
        std::any_of(parts.begin(), parts.end(), [](std::string_view s) { return s.empty(); }))
      return notFound();
    backend::ServiceCall call;
    call.family = std::string(parts[parts.size() - 2]);
    call.operation = std::string(parts.back());
    call.body = std::move(req.body);
    call.sessionTicket = req.header("X-Authorization");
    call.entityToken = req.header("X-EntityToken");
    call.peer = req.peer;
    backend::ServiceReply reply = service_.handle(call);
    res.status = reply.httpCode;
    res.body = std::move(reply.body);
    return;
  }
  if (req.method == "GET" && content_ && req.path.starts_with("/Content/")) {
    const std::string_view rest = std::string_view(req.path).substr(9);
    const auto slash = rest.find('/');
    if (slash == 0 || slash == std::string_view::npos || slash + 1 == rest.size()) return notFound();
    // The path arrives decoded; the service checks that it stays inside the content folder.
    const auto file = content_->contentFile(rest.substr(0, slash), rest.substr(slash + 1));
    std::ifstream in;
    if (file) in.open(*file, std::ios::binary);
    if (!in.is_open()) {
      res.status = 404;
      res.body = backend::errorEnvelope(backend::makeError(ErrorCode::ContentNotFound), 404);
      return;
    }
    res.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    res.contentType = "application/octet-stream";
    return;
  }
  notFound();
}

}  // namespace korvel::emulator
