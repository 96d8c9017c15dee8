#include "korvel/emulator/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "korvel/backend/envelope.hpp"
#include "korvel/backend/errors.hpp"
#include "korvel/emulator/service.hpp"

namespace korvel::emulator {

using Steady = std::chrono::steady_clock;
using backend::ErrorCode;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

// After a refusal or a last answer the connection reads (and drops) what the client still
// sends for this long, so that the client sees the answer rather than a reset.
constexpr auto kDrainTime = std::chrono::milliseconds(1000);
constexpr std::size_t kDrainBytes = 8 << 20;
constexpr int kTickMs = 50;  // how often deadlines are looked at
// Received bytes a connection may hold beyond one request head while its request is handled
// or its answers are unread: what bounds pipelining.
constexpr std::size_t kSlack = 64 << 10;

char lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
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

// The (family, operation) a POST path names: its last two segments, letters (and digits in the
// operation); any path in front is ignored, so a client whose base URL carries a title segment
// (".../{titleId}") reaches the same service.
std::optional<std::pair<std::string_view, std::string_view>> operationOf(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    path.remove_prefix(1);  // the '/'
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part.empty()) return std::nullopt;
    parts.push_back(part);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  auto all = [](std::string_view s, bool digits) {
    return std::all_of(s.begin(), s.end(),
                       [digits](unsigned char ch) { return std::isalpha(ch) || (digits && std::isdigit(ch)); });
  };
  if (parts.size() < 2 || !all(parts[parts.size() - 2], false) || !all(parts.back(), true)) return std::nullopt;
  return std::pair{parts[parts.size() - 2], parts.back()};
}

// The account a password request names (its title and user name, or else its e-mail address,
// in lower case), or "" for a body that names none. Only small bodies are read: a login is.
std::string passwordAccount(std::string_view body) {
  if (body.size() > 8192) return {};
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object()) return {};
  auto text = [&](const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string name = text("Username");
  if (name.empty()) name = text("Email");
  if (name.empty()) return {};
  std::string key = text("TitleId") + "/" + name;
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return key;
}

void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (const char ch : s) {
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += ch;
    }
  }
  out += '"';
}

}  // namespace

std::string formatAccessLine(const AccessEntry& e, bool json) {
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.2f", e.milliseconds);
  std::string out;
  out.reserve(160);
  if (json) {
    out += "{\"method\":";
    appendJsonString(out, e.method);
    out += ",\"target\":";
    appendJsonString(out, e.target);
    out += ",\"status\":" + std::to_string(e.status) + ",\"error\":";
    appendJsonString(out, e.error);
    out += ",\"ms\":";
    out += ms;
    out += ",\"player\":";
    appendJsonString(out, e.player);
    out += ",\"peer\":";
    appendJsonString(out, e.peer);
    out += "}";
    return out;
  }
  out.append(e.method).append(" ").append(e.target).append(" ").append(std::to_string(e.status)).append(" ");
  out.append(e.error.empty() ? std::string_view("-") : e.error).append(" ").append(ms).append("ms");
  if (!e.player.empty()) out.append(" player=").append(e.player);
  if (!e.peer.empty()) out.append(" peer=").append(e.peer);
  return out;
}

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalsIgnoreCase(k, name)) return v;
  return {};
}

struct HttpServer::Connection {
  using Parser = bhttp::request_parser<bhttp::string_body>;

  int fd = -1;
  std::uint64_t serial = 0;
  std::string peer;
  std::string in;  // received bytes; those before `pos` are consumed
  std::size_t pos = 0;
  std::optional<Parser> parser;  // the request being read
  std::size_t headStart = 0;     // where in `in` its head began
  bool headChecked = false;
  bool partial = false;     // part of a request has arrived: the request deadline runs
  bool busy = false;        // a handler has its request
  bool peerClosed = false;  // the client has sent all it will send
  bool closing = false;     // no more requests: the last answer goes out, then the connection ends
  bool shutDown = false;    // our side is closed for writing: only draining remains
  bool dead = false;        // closed while a handler had its request: the descriptor waits for it
  std::string out;          // answers not yet taken by the client
  std::size_t outPos = 0;
  Steady::time_point deadline;       // of the request arriving, of an idle wait, or of the drain
  Steady::time_point writeDeadline;  // by when the client must take some of `out`
  std::size_t drained = 0;
  std::uint32_t events = 0;  // what the epoll set watches for it

  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
  std::size_t available() const { return in.size() - pos; }
  std::size_t pending() const { return out.size() - outPos; }
  void compact() {
    if (pos == in.size()) {
      in.clear();
      pos = 0;
      headStart = 0;
    } else if (pos > (64u << 10) && !parser) {
      in.erase(0, pos);
      pos = 0;
    }
  }
};

bool HttpServer::Waiting::take(const std::string& key, std::size_t limit) {
  std::size_t& n = counts[key];
  if (n >= limit) {
    if (n == 0) counts.erase(key);
    return false;
  }
  ++n;
  return true;
}

void HttpServer::Waiting::give(const std::string& key) {
  auto it = counts.find(key);
  if (it != counts.end() && --it->second == 0) counts.erase(it);
}

struct HttpServer::Job {
  int fd;
  std::uint64_t serial;
  bool keepAlive;
  bool password;
  bool direct;  // nothing of the connection's was unsent: the handler may send its answer itself
  std::string account;  // password work: the account it names, "" when it names none
  HttpRequest req;
  Steady::time_point arrived;
};

struct HttpServer::Done {
  int fd;
  std::uint64_t serial;
  bool keepAlive;
  bool failed;       // the client was gone
  std::string rest;  // what the socket did not take at once
};

namespace {

std::string responseHead(const HttpResponse& res, bool keepAlive) {
  std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + std::string(backend::reasonPhrase(res.status)) + "\r\n";
  head += "Content-Type: " + res.contentType + "\r\n";
  head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  if (!keepAlive) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

}  // namespace

// ----------------------------------------------------------------------------------------------

HttpServer::HttpServer(backend::Service& service, HttpOptions options)
    : service_(service), options_(std::move(options)) {
  if (options_.threads == 0) options_.threads = 1;
  if (options_.passwordThreads == 0) options_.passwordThreads = std::max(1u, std::thread::hardware_concurrency());
  emulator_ = dynamic_cast<Service*>(&service);
}

HttpServer::~HttpServer() {
  stop();
  connections_.clear();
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
  for (unsigned i = 0; i < options_.threads; ++i) workers_.emplace_back([this] { worker(false); });
  for (unsigned i = 0; i < options_.passwordThreads; ++i) workers_.emplace_back([this] { worker(true); });
  ioLoop();
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    ioDone_ = true;
    queueReady_.notify_all();
    passwordReady_.notify_all();
  }
  for (auto& t : workers_) t.join();
  workers_.clear();
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    done_.clear();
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

// --- The reading (and writing) thread -----------------------------------------------------------

void HttpServer::ioLoop() {
  bool accepting = true, stopSeen = false;
  Steady::time_point resumeAccept{}, lastTick = Steady::now();
  epoll_event events[64];
  for (;;) {
    if (stopping_ && !stopSeen) {
      // No new connections, and none still sending a request is waited for; requests being
      // handled are still answered (each within the write timeout).
      stopSeen = true;
      ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
      ::close(listenFd_);
      listenFd_ = -1;
      std::vector<int> idle;
      for (auto& [fd, c] : connections_)
        if (!c->busy && c->pending() == 0) idle.push_back(fd);
      for (int fd : idle) close(fd);
      for (auto& [fd, c] : connections_) c->closing = true;
    }
    if (stopSeen && busy_ == 0 &&
        std::none_of(connections_.begin(), connections_.end(), [](auto& e) { return e.second->pending() > 0; }))
      break;
    const int n = ::epoll_wait(epollFd_, events, 64, kTickMs);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wakeFd_) {
        std::uint64_t count;
        [[maybe_unused]] const auto r = ::read(wakeFd_, &count, sizeof count);
      } else if (fd == listenFd_) {
        if (!stopSeen) accept();
        if (listenFd_ >= 0 && accepting && errno == EMFILE) {
          // Out of descriptors: stop listening for a moment rather than spin on the backlog.
          ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
          accepting = false;
          resumeAccept = Steady::now() + std::chrono::milliseconds(100);
        }
      } else if (auto it = connections_.find(fd); it != connections_.end() && !it->second->dead) {
        Connection& c = *it->second;
        const std::uint64_t serial = c.serial;
        if (events[i].events & EPOLLOUT) flush(c);
        // flush may have closed it
        auto again = connections_.find(fd);
        if (again == connections_.end() || again->second->serial != serial) continue;
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) readFrom(c);
      }
    }
    landed();
    const auto now = Steady::now();
    if (!accepting && !stopSeen && now >= resumeAccept) {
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
  connections_.clear();
}

void HttpServer::accept() {
  for (;;) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) errno = EMFILE;
      return;
    }
    if (connections_.size() >= options_.maxConnections) {
      ::close(fd);
      continue;
    }
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);  // small answers: no delayed ack
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->serial = ++serial_;
    c->peer = peerName(addr);
    c->deadline = Steady::now() + options_.idleTimeout;
    Connection& conn = *c;
    connections_[fd] = std::move(c);
    rearm(conn);
  }
}

// What the epoll set watches a connection for: input while there is room for it, output while
// an answer waits.
void HttpServer::rearm(Connection& c) {
  std::uint32_t want = 0;
  const bool room = c.shutDown || (!c.peerClosed && (c.busy || c.pending() > 0 || c.closing
                                                          ? c.available() < options_.maxHeaderBytes + kSlack
                                                          : true));
  if (room && !c.peerClosed) want |= EPOLLIN;
  if (c.pending() > 0 && !c.shutDown) want |= EPOLLOUT;
  if (want == c.events && c.events != 0) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.fd = c.fd;
  if (c.events == 0 && want != 0)
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, c.fd, &ev);
  else if (want == 0)
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, c.fd, nullptr);
  else
    ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, c.fd, &ev);
  c.events = want;
}

void HttpServer::close(int fd) {
  auto it = connections_.find(fd);
  if (it == connections_.end()) return;
  Connection& c = *it->second;
  if (c.busy) {
    // A handler may be sending on it: the descriptor stays open (so that its number cannot go to
    // a new client meanwhile) but says nothing more, and ends when the handler is done.
    if (!c.dead) {
      c.dead = true;
      ::shutdown(fd, SHUT_RDWR);
      if (c.events != 0) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
      c.events = 0;
      c.out.clear();
      c.outPos = 0;
    }
    return;
  }
  connections_.erase(it);  // closing the descriptor takes it out of the epoll set
}

void HttpServer::expire() {
  const auto now = Steady::now();
  std::vector<int> late, slowReaders;
  for (auto& [fd, c] : connections_) {
    if (c->dead) continue;
    if (c->pending() > 0 && !c->shutDown && now >= c->writeDeadline)
      slowReaders.push_back(fd);
    else if (!c->busy && c->pending() == 0 && now >= c->deadline)
      late.push_back(fd);
  }
  // A client that takes none of its answers for the write timeout loses the connection.
  for (int fd : slowReaders) close(fd);
  for (int fd : late) {
    Connection& c = *connections_.at(fd);
    if (c.partial && !c.closing) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(options_.requestTimeout).count();
      refuse(c, 408, ErrorCode::RequestTimeout, "a request must arrive whole within " + std::to_string(ms) + " ms");
    } else {
      close(fd);
    }
  }
}

void HttpServer::readFrom(Connection& conn) {
  const int fd = conn.fd;
  char buf[64 << 10];
  bool failed = false;
  for (;;) {
    if (!conn.shutDown && (conn.busy || conn.pending() > 0) &&
        conn.available() >= options_.maxHeaderBytes + kSlack)
      break;  // enough waiting already: the rest stays in the socket
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      if (conn.shutDown || conn.closing) {
        // Nothing more is read as a request; what still comes is dropped.
        conn.drained += static_cast<std::size_t>(n);
        if (conn.drained <= kDrainBytes) continue;
        failed = true;
        break;
      }
      if (!conn.partial && !conn.busy) {
        conn.partial = true;
        conn.deadline = Steady::now() + options_.requestTimeout;
      }
      conn.in.append(buf, static_cast<std::size_t>(n));
      if (conn.available() > options_.maxHeaderBytes + kSlack) break;  // parse this much first
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n == 0) {
      conn.peerClosed = true;  // a half-close: what has arrived is still answered
    } else {
      failed = true;
    }
    break;
  }
  if (failed || (conn.peerClosed && (conn.shutDown || conn.closing) && conn.pending() == 0 && !conn.busy)) {
    close(fd);
    return;
  }
  next(conn);
}

// Starts on the next request of a connection when it may: not while a handler has one, nor
// while too much of its answers is unread.
void HttpServer::next(Connection& c) {
  const int fd = c.fd;
  const std::uint64_t serial = c.serial;
  if (!c.busy && !c.closing && c.pending() < options_.maxPendingOutput) parse(c);
  auto it = connections_.find(fd);
  if (it == connections_.end() || it->second->serial != serial) return;
  Connection& k = *it->second;
  if (k.peerClosed && !k.busy && k.pending() == 0 && (k.closing || !k.parser || k.available() == 0)) {
    // The client is done sending and everything it asked for is answered (a request cut off by
    // the close gets no answer: there is no one left to read it whole).
    close(fd);
    return;
  }
  rearm(k);
}

void HttpServer::parse(Connection& c) {
  if (!c.parser) {
    // Blank lines before a request are tolerated.
    while (c.available() > 0 && (c.in[c.pos] == '\r' || c.in[c.pos] == '\n')) {
      if (c.in[c.pos] == '\r' && (c.available() < 2 || c.in[c.pos + 1] != '\n')) break;
      c.pos += c.in[c.pos] == '\r' ? 2 : 1;
    }
    c.compact();
    if (c.available() == 0) {
      if (c.partial) {
        c.partial = false;
        c.deadline = Steady::now() + options_.idleTimeout;
      }
      return;
    }
    c.parser.emplace();
    c.parser->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(options_.maxHeaderBytes, UINT32_MAX)));
    c.parser->body_limit(options_.maxBodyBytes);
    c.parser->eager(false);  // stop after the head, so it is checked before the body is read
    c.headStart = c.pos;
    c.headChecked = false;
    if (!c.partial) {
      c.partial = true;
      c.deadline = Steady::now() + options_.requestTimeout;
    }
  }
  for (;;) {
    beast::error_code ec;
    const std::size_t used = c.parser->put(boost::asio::buffer(c.in.data() + c.pos, c.available()), ec);
    c.pos += used;
    if (ec == bhttp::error::need_more) {
      c.compact();
      return;  // waits for more bytes
    }
    if (ec == bhttp::error::header_limit)
      return refuse(c, 431, ErrorCode::RequestHeadersTooLarge,
                    "the request head (or its trailer) is larger than " + std::to_string(options_.maxHeaderBytes) +
                        " bytes");
    if (ec == bhttp::error::body_limit)
      return refuse(c, 413, ErrorCode::RequestTooLarge,
                    "the body is larger than " + std::to_string(options_.maxBodyBytes) + " bytes");
    if (ec) return refuse(c, 400, ErrorCode::InvalidRequest, "malformed request: " + ec.message());
    if (c.parser->is_header_done() && !c.headChecked) {
      if (!checkHead(c)) return;
      c.headChecked = true;
      c.parser->eager(true);
    }
    if (c.parser->is_done()) {
      if (std::distance(c.parser->get().begin(), c.parser->get().end()) > static_cast<std::ptrdiff_t>(options_.maxHeaders))
        return refuse(c, 431, ErrorCode::RequestHeadersTooLarge,
                      "the request has more than " + std::to_string(options_.maxHeaders) + " headers and trailers");
      return dispatch(c);
    }
    if (used == 0 && c.available() == 0) return;
  }
}

// The rules of the head the parser leaves to us; false when the request was refused.
bool HttpServer::checkHead(Connection& c) {
  const auto& msg = c.parser->get();
  auto bad = [&](std::string message) {
    refuse(c, 400, ErrorCode::InvalidRequest, std::move(message));
    return false;
  };
  if (msg.version() != 11 && msg.version() != 10) return bad("unsupported HTTP version");
  if (std::distance(msg.begin(), msg.end()) > static_cast<std::ptrdiff_t>(options_.maxHeaders)) {
    refuse(c, 431, ErrorCode::RequestHeadersTooLarge,
           "the request has more than " + std::to_string(options_.maxHeaders) + " headers");
    return false;
  }
  // Continuation lines would be joined by the parser; a proxy in front may read them otherwise.
  const std::string_view head(c.in.data() + c.headStart, c.pos - c.headStart);
  if (head.find("\n ") != std::string_view::npos || head.find("\n\t") != std::string_view::npos)
    return bad("folded header lines are not accepted");
  std::size_t hosts = 0, encodings = 0;
  bool chunkedOnly = true;
  for (const auto& field : msg) {
    if (field.name() == bhttp::field::host) ++hosts;
    if (field.name() == bhttp::field::transfer_encoding) {
      ++encodings;
      chunkedOnly = chunkedOnly && equalsIgnoreCase(std::string_view(field.value().data(), field.value().size()), "chunked");
    }
  }
  if (msg.version() == 11 && hosts != 1) return bad("an HTTP/1.1 request needs exactly one Host header");
  if (hosts > 1) return bad("more than one Host header");
  if (encodings > 0 && msg.version() == 10) return bad("Transfer-Encoding is not defined for HTTP/1.0");
  if (encodings > 1 || !chunkedOnly) return bad("unsupported Transfer-Encoding");
  std::string_view target(msg.target().data(), msg.target().size());
  if (target.starts_with("http://") || target.starts_with("https://")) {
    const auto slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  if (target.empty() || target.front() != '/') return bad("malformed request target");
  const bool body = msg.chunked() || (msg.has_content_length() && c.parser->content_length().value_or(0) > 0);
  if (body && msg.version() == 11) {
    const auto expect = msg[bhttp::field::expect];
    if (equalsIgnoreCase(std::string_view(expect.data(), expect.size()), "100-continue")) {
      if (c.pending() == 0) c.writeDeadline = Steady::now() + options_.writeTimeout;
      c.out += "HTTP/1.1 100 Continue\r\n\r\n";
      flush(c);
    }
  }
  return true;
}

// A request for password work beyond the bounds: refused at once, the connection kept.
void HttpServer::turnAway(Connection& c, const Job& job) {
  HttpResponse res;
  res.status = backend::httpStatusFor(ErrorCode::TooManyLoginAttempts);
  res.body = backend::errorEnvelope(
      backend::makeError(ErrorCode::TooManyLoginAttempts, "too many logins waiting: try again in a moment"), res.status);
  if (options_.accessLog)
    options_.accessLog(
        {job.req.method, job.req.path, res.status, backend::errorName(ErrorCode::TooManyLoginAttempts), 0, "", job.req.peer});
  const int fd = c.fd;
  const std::uint64_t serial = c.serial;
  answer(c, res, job.keepAlive, false);
  auto it = connections_.find(fd);
  if (it != connections_.end() && it->second->serial == serial) next(*it->second);
}

// The whole request is here: off to a handler (password work to its own).
void HttpServer::dispatch(Connection& c) {
  auto msg = c.parser->release();
  c.parser.reset();
  c.partial = false;
  c.compact();
  auto job = std::make_unique<Job>();
  job->fd = c.fd;
  job->serial = c.serial;
  job->keepAlive = msg.keep_alive() && !c.peerClosed && !stopping_;
  job->direct = c.pending() == 0;
  job->arrived = Steady::now();
  HttpRequest& req = job->req;
  req.method = std::string(msg.method_string());
  std::string_view target(msg.target().data(), msg.target().size());
  if (target.starts_with("http://") || target.starts_with("https://")) {
    const auto slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  req.path = std::string(target.substr(0, target.find('?')));
  req.headers.reserve(static_cast<std::size_t>(std::distance(msg.begin(), msg.end())));
  for (const auto& field : msg)
    req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  req.body = std::move(msg.body());
  req.peer = c.peer;
  job->password = req.method == "POST" && passwordWork(req.path);
  if (job->password) {
    job->account = passwordAccount(req.body);
    std::unique_lock<std::mutex> guard(queueLock_);
    if (passwordWork_.size() >= options_.maxPasswordQueue ||
        !waiting_.take("peer " + req.peer, options_.maxPasswordQueuePerPeer)) {
      guard.unlock();
      return turnAway(c, *job);
    }
    if (!job->account.empty() && !waiting_.take("account " + job->account, options_.maxPasswordQueuePerAccount)) {
      waiting_.give("peer " + req.peer);
      guard.unlock();
      return turnAway(c, *job);
    }
  }
  c.busy = true;
  ++busy_;
  const bool password = job->password;
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    (password ? passwordWork_ : work_).push_back(std::move(job));
  }
  (password ? passwordReady_ : queueReady_).notify_one();
}

// Queues an answer on the connection (a HEAD answer without its body, whose length it still
// states) and sends what the socket takes now.
void HttpServer::answer(Connection& c, const HttpResponse& res, bool keepAlive, bool head) {
  if (!keepAlive) c.closing = true;
  if (c.pending() == 0) c.writeDeadline = Steady::now() + options_.writeTimeout;
  c.out += responseHead(res, keepAlive);
  if (!head) c.out += res.body;
  flush(c);
}

void HttpServer::refuse(Connection& c, int status, ErrorCode code, std::string message) {
  HttpResponse res;
  res.status = status;
  res.body = backend::errorEnvelope(backend::makeError(code, std::move(message)), status);
  if (options_.accessLog) {
    const std::string method = c.parser && c.parser->is_header_done() ? std::string(c.parser->get().method_string()) : "-";
    options_.accessLog({method, "-", status, backend::errorName(code), 0, "", c.peer});
  }
  c.parser.reset();
  c.partial = false;
  c.in.clear();
  c.pos = 0;
  const int fd = c.fd;
  const std::uint64_t serial = c.serial;
  answer(c, res, false, false);
  auto it = connections_.find(fd);
  if (it != connections_.end() && it->second->serial == serial) rearm(*it->second);
}

// Sends what the socket takes of the connection's answers; once the last answer of a closing
// connection is out, our side is shut and what the client still sends is drained for a moment.
void HttpServer::flush(Connection& c) {
  while (c.pending() > 0) {
    const ssize_t n = ::send(c.fd, c.out.data() + c.outPos, c.pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.outPos += static_cast<std::size_t>(n);
      c.writeDeadline = Steady::now() + options_.writeTimeout;  // it is reading: more time
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    close(c.fd);  // the client is gone
    return;
  }
  if (c.pending() == 0) {
    c.out.clear();
    c.outPos = 0;
  }
  if (c.outPos > (256u << 10)) {
    c.out.erase(0, c.outPos);
    c.outPos = 0;
  }
  if (c.pending() == 0 && c.closing && !c.busy && !c.shutDown) {
    if (c.peerClosed) {
      close(c.fd);
      return;
    }
    ::shutdown(c.fd, SHUT_WR);
    c.shutDown = true;
    c.deadline = Steady::now() + kDrainTime;
  }
  rearm(c);
}

// Answers the handlers have finished: onto their connections, which then go on to their next
// request.
void HttpServer::landed() {
  std::vector<Done> done;
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    done.swap(done_);
  }
  for (Done& d : done) {
    auto it = connections_.find(d.fd);
    if (it == connections_.end() || it->second->serial != d.serial) continue;  // closed meanwhile
    Connection& c = *it->second;
    c.busy = false;
    --busy_;
    if (c.dead || d.failed) {
      close(d.fd);
      continue;
    }
    c.deadline = Steady::now() + options_.idleTimeout;
    const int fd = c.fd;
    const std::uint64_t serial = c.serial;
    if (!d.keepAlive || stopping_ || c.peerClosed) c.closing = true;
    if (c.pending() == 0) c.writeDeadline = Steady::now() + options_.writeTimeout;
    c.out += d.rest;
    flush(c);
    auto again = connections_.find(fd);
    if (again == connections_.end() || again->second->serial != serial) continue;
    next(*again->second);
  }
}

// --- Handler threads ---------------------------------------------------------------------------

void HttpServer::worker(bool password) {
  auto& queue = password ? passwordWork_ : work_;
  auto& ready = password ? passwordReady_ : queueReady_;
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock<std::mutex> guard(queueLock_);
      ready.wait(guard, [&] { return !queue.empty() || ioDone_; });
      if (queue.empty()) return;
      job = std::move(queue.front());
      queue.pop_front();
    }
    HttpResponse res;
    backend::ServiceReply info;
    try {
      handle(job->req, res, &info);
    } catch (const std::exception& e) {
      res = HttpResponse{500, backend::errorEnvelope(backend::makeError(ErrorCode::InternalServerError, e.what()), 500)};
      info.error = std::string(backend::errorName(ErrorCode::InternalServerError));
    } catch (...) {
      res = HttpResponse{500, backend::errorEnvelope(ErrorCode::InternalServerError)};
      info.error = std::string(backend::errorName(ErrorCode::InternalServerError));
    }
    if (options_.accessLog) {
      const double ms = std::chrono::duration<double, std::milli>(Steady::now() - job->arrived).count();
      options_.accessLog({job->req.method, job->req.path, res.status, info.error, ms, info.playerId, job->req.peer});
    }
    // The answer goes out from here when nothing of the connection's is waiting before it (the
    // common case, one hop fewer); what the socket does not take at once, the reading thread sends.
    const bool keep = job->keepAlive && !stopping_;
    std::string bytes = responseHead(res, keep);
    if (job->req.method != "HEAD") bytes += res.body;  // a HEAD answer states the length and sends no body
    std::size_t sent = 0;
    bool failed = false;
    while (job->direct && sent < bytes.size()) {
      const ssize_t n = ::send(job->fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      failed = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
      break;
    }
    bytes.erase(0, sent);
    Done d{job->fd, job->serial, keep, failed, std::move(bytes)};
    {
      std::lock_guard<std::mutex> guard(queueLock_);
      if (job->password) {
        waiting_.give("peer " + job->req.peer);
        if (!job->account.empty()) waiting_.give("account " + job->account);
      }
      done_.push_back(std::move(d));
    }
    wake();
  }
}

bool HttpServer::passwordWork(std::string_view path) const {
  if (!emulator_) return false;
  const auto op = operationOf(path);
  return op && emulator_->passwordWork(op->first, op->second);
}

void HttpServer::handle(HttpRequest& req, HttpResponse& res, backend::ServiceReply* info) {
  for (const Route& r : routes_)
    if (r.method == req.method && r.path == req.path) return r.handler(req, res);

  auto refuse = [&](int status, ErrorCode code, std::string message = {}) {
    res.status = status;
    res.body = backend::errorEnvelope(backend::makeError(code, std::move(message)), status);
    if (info) info->error = std::string(backend::errorName(code));
  };
  auto notFound = [&] { refuse(404, ErrorCode::OperationNotFound, "use POST /{Family}/{Operation}"); };
  // Routing reads the path as sent: an operation's name is letters, never an escape.
  if (req.method == "POST") {
    const auto op = operationOf(req.path);
    if (!op) return notFound();
    backend::ServiceCall call;
    call.family = std::string(op->first);
    call.operation = std::string(op->second);
    call.body = std::move(req.body);
    call.sessionTicket = req.header("X-Authorization");
    call.entityToken = req.header("X-EntityToken");
    call.peer = req.peer;
    backend::ServiceReply reply = service_.handle(call);
    res.status = reply.httpCode;
    res.body = std::move(reply.body);
    if (info) {
      info->error = std::move(reply.error);
      info->playerId = std::move(reply.playerId);
    }
    return;
  }
  if ((req.method == "GET" || req.method == "HEAD") && content_ && req.path.starts_with("/Content/")) {
    const std::string_view rest = std::string_view(req.path).substr(9);
    const auto slash = rest.find('/');
    if (slash == 0 || slash == std::string_view::npos || slash + 1 == rest.size()) return notFound();
    // The title and the key are decoded once routed; the service checks that the file stays
    // inside the title's content folder.
    const auto file = content_->contentFile(percentDecoded(rest.substr(0, slash)), percentDecoded(rest.substr(slash + 1)));
    std::ifstream in;
    if (file) in.open(*file, std::ios::binary);
    if (!in.is_open()) return refuse(404, ErrorCode::ContentNotFound);
    res.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    res.contentType = "application/octet-stream";
    return;
  }
  notFound();
}

}  // namespace korvel::emulator
