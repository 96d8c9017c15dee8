#include "korvel/net/relay.hpp"

#include <enet/enet.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <new>
#include <stdexcept>

#include "korvel/engine/world.hpp"
#include "korvel/net/protocol.hpp"

namespace korvel::net {

namespace {

double wallClock() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string addressText(const ENetAddress& a) {
  char ip[64] = "?";
  enet_address_get_host_ip(&a, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(a.port);
}

ENetAddress resolve(const std::string& host, std::uint16_t port) {
  ENetAddress a{};
  if (host.empty() || host == "0.0.0.0") a.host = ENET_HOST_ANY;
  else if (enet_address_set_host(&a, host.c_str()) != 0) throw std::runtime_error("cannot resolve host '" + host + "'");
  a.port = port;
  return a;
}

// ENet doubles a reliable command's retransmission time on every loss, without bound: on a
// lossy link a few unlucky losses in a row leave a command waiting tens of seconds and the
// connection dropped as dead although it is not. The wait is capped at a few round trips; a
// dead peer is still found by the time-out, which counts from the last acknowledgement.
void capRetransmissions(ENetHost* host) {
  for (std::size_t i = 0; i < host->peerCount; ++i) {
    ENetPeer& p = host->peers[i];
    if (p.state != ENET_PEER_STATE_CONNECTED) continue;
    const enet_uint32 cap = std::clamp<enet_uint32>(2 * (p.roundTripTime + 4 * p.roundTripTimeVariance), 200, 4000);
    for (ENetList* list : {&p.sentReliableCommands, &p.outgoingCommands})
      for (ENetListIterator it = enet_list_begin(list); it != enet_list_end(list); it = enet_list_next(it)) {
        auto* c = reinterpret_cast<ENetOutgoingCommand*>(it);
        if (c->roundTripTimeout > cap) c->roundTripTimeout = cap;
      }
  }
}

// What a device sends with its disconnect when it leaves on purpose.
constexpr enet_uint32 kLeaving = 1;

// ENet narrows a peer's send window whenever round trips vary, and the window bounds reliable
// data as well: a relay thread that the system schedules late once in a while would then
// crawl. The window keeps its full width; ENet's window and retransmissions still bound what
// is in flight.
void keepThrottle(ENetPeer* p) {
  enet_peer_throttle_configure(p, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_ACCELERATION, 0);
}

bool isUnreliableUpdate(ByteView m) {
  return m.size() >= 2 && m[0] == static_cast<std::uint8_t>(proto::Op::Serialize) && m[1] == 0;
}

Bytes causeMessage(proto::Ev ev, DisconnectCause cause) {
  Bytes m;
  Writer w(m);
  w.u8(static_cast<std::uint8_t>(ev));
  w.i32(static_cast<std::int32_t>(cause));
  return m;
}

}  // namespace

namespace {

// ENet allocates and frees a few small blocks for every packet it sends or receives (the
// packet, its data, its command, the acknowledgement), in bursts of thousands: more than the
// general allocator's per-thread caches hold, so a busy relay spends a third of its time in
// malloc and free. Blocks of a few sizes are kept for reuse per thread instead, up to a budget
// of bytes per size: a relay serving eight peers has more than eight thousand commands of one
// size in flight, and a fixed count per size would hold far more memory for large blocks.
struct BlockCache {
  static constexpr std::size_t kClasses = 8, kMinShift = 5;  // 32 B .. 4 KiB
  static constexpr std::size_t kKeepBytes = std::size_t{2} << 20;  // per size
  // Every block starts with its size class; a kept block links to the next kept one in its
  // second word. Both fit before what the block holds, which stays aligned for any type.
  static constexpr std::size_t kHeader = 16;
  struct Kept {
    std::size_t sizeClass;
    Kept* next;
  };
  Kept* kept[kClasses] = {};
  std::size_t count[kClasses] = {};
  bool gone = false;  // the thread is ending: blocks freed from now on go back to the system
  ~BlockCache() {
    gone = true;
    for (auto*& list : kept)
      while (Kept* k = list) {
        list = k->next;
        std::free(k);
      }
  }
  static std::size_t classOf(std::size_t n) {
    return n <= (std::size_t{1} << kMinShift) ? 0 : std::min<std::size_t>(std::bit_width(n - 1) - kMinShift, kClasses);
  }
  static constexpr std::size_t keep(std::size_t c) { return kKeepBytes >> (c + kMinShift); }
};
thread_local BlockCache blockCache;

void* enetAllocate(std::size_t n) {
  const std::size_t c = BlockCache::classOf(n);
  if (c < BlockCache::kClasses) {
    if (BlockCache::Kept* k = blockCache.kept[c]) {
      blockCache.kept[c] = k->next;
      --blockCache.count[c];
      return reinterpret_cast<char*>(k) + BlockCache::kHeader;
    }
    n = std::size_t{1} << (c + BlockCache::kMinShift);
  }
  auto* block = static_cast<BlockCache::Kept*>(std::malloc(BlockCache::kHeader + n));
  if (!block) return nullptr;
  block->sizeClass = c;
  return reinterpret_cast<char*>(block) + BlockCache::kHeader;
}

void enetFree(void* p) {
  if (!p) return;
  auto* block = reinterpret_cast<BlockCache::Kept*>(static_cast<char*>(p) - BlockCache::kHeader);
  const std::size_t c = block->sizeClass;
  if (c < BlockCache::kClasses && !blockCache.gone && blockCache.count[c] < BlockCache::keep(c)) {
    block->next = blockCache.kept[c];
    blockCache.kept[c] = block;
    ++blockCache.count[c];
    return;
  }
  std::free(block);
}

}  // namespace

void initializeEnet() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ENetCallbacks callbacks{};
    callbacks.malloc = enetAllocate;
    callbacks.free = enetFree;
    ok = enet_initialize_with_callbacks(ENET_VERSION, &callbacks) == 0;
    if (ok) std::atexit(enet_deinitialize);
  });
  if (!ok) throw std::runtime_error("cannot start the UDP networking library");
}

RelayAddress parseRelayAddress(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
    throw std::invalid_argument("relay address '" + text + "': expected HOST:PORT");
  const std::string portText = text.substr(colon + 1);
  if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
    throw std::invalid_argument("relay address '" + text + "': the port is a number from 1 to 65535");
  const int port = std::stoi(portText);
  if (port < 1 || port > 65535)
    throw std::invalid_argument("relay address '" + text + "': the port is a number from 1 to 65535");
  return {text.substr(0, colon), static_cast<std::uint16_t>(port)};
}

// ---- server ----

class RelayServer::Connection final : public Peer {
 public:
  Connection(RelayServer& s, std::size_t slot) : server(s), slot(slot) {}
  void deliver(ByteView head, ByteView body) override { server.send(*this, head, body, true); }
  void deliverUnreliable(ByteView head, ByteView body) override { server.send(*this, head, body, false); }
  double clock() const override { return server.now(); }

  RelayServer& server;
  const std::size_t slot;
  ENetPeer* peer = nullptr;
  bool live = false;     // attached to the hub
  bool failing = false;  // to be dropped once the hub is done with the current message
  std::uint32_t failCause = 0;
  std::string failWhy;
  std::size_t queued = 0;  // bytes handed to ENet and not yet released
};

// One copy of a forwarded message for all its recipients: the hub hands the same bytes to each
// member of a room in turn, and a copy per member made a call to a room of eight cost the
// relay a third more.
// Each recipient still gets an ENet packet of its own that refers to the bytes, so what waits
// for each peer is counted exactly, however far behind the others it is.
struct RelayServer::Message {
  std::size_t refs;
  std::size_t size;

  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(this + 1); }
  static Message* make(ByteView head, ByteView body) {
    void* block = enetAllocate(sizeof(Message) + head.size() + body.size());
    if (!block) return nullptr;
    auto* m = new (block) Message{1, head.size() + body.size()};
    if (!head.empty()) std::memcpy(m->bytes(), head.data(), head.size());
    if (!body.empty()) std::memcpy(m->bytes() + head.size(), body.data(), body.size());
    return m;
  }
  bool holds(ByteView head, ByteView body) {
    return size == head.size() + body.size() &&
           (head.empty() || std::memcmp(bytes(), head.data(), head.size()) == 0) &&
           (body.empty() || std::memcmp(bytes() + head.size(), body.data(), body.size()) == 0);
  }
  void unref() {
    if (--refs == 0) enetFree(this);
  }
  // A packet is done with (acknowledged, sent unreliably, or dropped with its peer).
  static void release(ENetPacket* p) {
    if (auto* queued = static_cast<std::size_t*>(p->userData)) *queued -= std::min(*queued, p->dataLength);
    reinterpret_cast<Message*>(p->data)[-1].unref();
  }
};

RelayServer::RelayServer(RelayServerOptions options)
    : options_(std::move(options)), hub_(std::make_shared<Hub>(options_.hub)), start_(wallClock()) {
  initializeEnet();
  if (options_.maxPeers == 0 || options_.maxPeers > 4000) throw std::runtime_error("max peers is a number from 1 to 4000");
  ENetAddress a = resolve(options_.bind, options_.port);
  // One slot more than allowed, so that one connection too many is refused with a reason
  // instead of never being answered.
  host_ = enet_host_create(&a, options_.maxPeers + 1, 2, 0, 0);
  if (!host_) throw std::runtime_error("cannot listen on " + options_.bind + ":" + std::to_string(options_.port));
  // ENet's limit holds for what the relay sends too, which carries the hub's header.
  host_->maximumPacketSize = options_.maxMessage + kRelayHeaderRoom;
  ENetAddress bound{};
  port_ = enet_socket_get_address(host_->socket, &bound) == 0 ? bound.port : options_.port;
  for (std::size_t i = 0; i < host_->peerCount; ++i) connections_.push_back(std::make_unique<Connection>(*this, i));
  log = [](const std::string& line) { std::cout << "net-relay: " << line << std::endl; };
}

RelayServer::~RelayServer() {
  // ENet releases the queued packets, which touch the connections: the host goes first.
  if (host_) enet_host_destroy(host_);
  host_ = nullptr;
  releaseLast();
  // Then the hub lets go of the connections it holds, with nothing left to send to, before
  // the connections go.
  std::vector<Connection*> attached;
  for (auto& c : connections_) {
    c->peer = nullptr;
    if (c->live) attached.push_back(c.get());
    c->live = false;
  }
  for (auto* c : attached) hub_->detach(*c);
  hub_.reset();
}

RelayServer::Traffic RelayServer::traffic() const {
  return host_ ? Traffic{host_->totalSentPackets, host_->totalReceivedPackets} : Traffic{};
}

void RelayServer::tick() { clock_ = wallClock() - start_; }

void RelayServer::releaseLast() {
  if (last_) last_->unref();
  last_ = nullptr;
}

std::size_t RelayServer::peerCount() const {
  std::size_t n = 0;
  for (auto& c : connections_) n += c->live ? 1 : 0;
  return n;
}

void RelayServer::send(Connection& c, ByteView head, ByteView body, bool reliable) {
  if (!c.live || c.failing || !c.peer) return;
  const std::size_t size = head.size() + body.size();
  if (size > options_.maxMessage + kRelayHeaderRoom)
    return drop(c, static_cast<std::uint32_t>(DisconnectCause::DisconnectByServerLogic),
                "a message of " + std::to_string(size) + " bytes is over the limit of " +
                    std::to_string(options_.maxMessage + kRelayHeaderRoom));
  if (!last_ || !last_->holds(head, body)) {
    Message* m = Message::make(head, body);
    if (!m) return drop(c, static_cast<std::uint32_t>(DisconnectCause::Exception), "out of memory");
    releaseLast();
    last_ = m;
  }
  // Unreliable updates go out unsequenced: the channel carries every view of the room, and ENet's
  // sequencing would throw away one view's update whenever the link swapped it with another
  // view's. The device drops an update older than the one it has, per view (Client).
  ENetPacket* p = enet_packet_create(last_->bytes(), size,
                                     (reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED) |
                                         ENET_PACKET_FLAG_NO_ALLOCATE);
  if (!p) return drop(c, static_cast<std::uint32_t>(DisconnectCause::Exception), "out of memory");
  ++last_->refs;
  p->userData = &c.queued;
  p->freeCallback = &Message::release;
  c.queued += size;
  if (enet_peer_send(c.peer, reliable ? kReliableChannel : kUnreliableChannel, p) < 0) {
    enet_packet_destroy(p);  // gives back the count and the reference
    if (reliable) drop(c, static_cast<std::uint32_t>(DisconnectCause::Exception), "a reliable message could not be queued");
    return;
  }
  if (c.queued > options_.maxQueuedBytes)
    drop(c, static_cast<std::uint32_t>(DisconnectCause::DisconnectByServerLogic),
         "cannot keep up: " + std::to_string(c.queued) + " bytes waiting (limit " +
             std::to_string(options_.maxQueuedBytes) + ")");
}

void RelayServer::drop(Connection& c, std::uint32_t cause, const std::string& why) {
  // The hub may be in the middle of a message to the room: the peer leaves once it is done.
  if (c.failing) return;
  c.failing = true;
  dropping_ = true;
  c.failCause = cause;
  c.failWhy = why;
}

void RelayServer::service(std::uint32_t waitMs) {
  ENetEvent ev;
  auto settle = [&] {
    if (!dropping_) return;
    dropping_ = false;
    for (auto& c : connections_)
      if (c->failing && c->live) {
        c->live = false;
        hub_->detach(*c);
        log("peer " + std::to_string(c->slot) + " disconnected: " + c->failWhy);
        if (c->peer) enet_peer_disconnect(c->peer, c->failCause);
      }
  };
  // One wait for the socket, then whatever that brought in, and one flush for all the answers.
  // The clock is read after the wait and every few events, not for every message: send times
  // are whole milliseconds, and reading it twice a message took nearly a tenth of the relay's
  // time.
  int events = 0;
  for (int r = enet_host_service(host_, &ev, waitMs); r > 0; r = enet_host_check_events(host_, &ev)) {
    if (events++ % 32 == 0) tick();
    Connection& c = *connections_[static_cast<std::size_t>(ev.peer - host_->peers)];
    switch (ev.type) {
      case ENET_EVENT_TYPE_CONNECT:
        c.peer = ev.peer;
        c.failing = false;
        c.queued = 0;
        enet_peer_timeout(ev.peer, 32, options_.timeoutMs, options_.timeoutMs);
        keepThrottle(ev.peer);
        if (peerCount() >= options_.maxPeers) {
          log("peer " + std::to_string(c.slot) + " from " + addressText(ev.peer->address) + " refused: " +
              std::to_string(options_.maxPeers) + " peers already");
          enet_peer_disconnect(ev.peer, static_cast<std::uint32_t>(DisconnectCause::DisconnectByServerUserLimit));
          break;
        }
        c.live = true;
        hub_->attach(c);
        log("peer " + std::to_string(c.slot) + " connected from " + addressText(ev.peer->address));
        break;
      case ENET_EVENT_TYPE_RECEIVE:
        if (ev.packet->dataLength > options_.maxMessage)
          drop(c, static_cast<std::uint32_t>(DisconnectCause::DisconnectByServerLogic),
               "sent a message of " + std::to_string(ev.packet->dataLength) + " bytes, over the limit of " +
                   std::to_string(options_.maxMessage));
        else if (c.live && !c.failing)
          hub_->receive(c, ByteView(ev.packet->data, ev.packet->dataLength));
        enet_packet_destroy(ev.packet);
        break;
      case ENET_EVENT_TYPE_DISCONNECT:
        if (c.live) {
          c.live = false;
          hub_->detach(c);
          log("peer " + std::to_string(c.slot) + (ev.data == kLeaving ? " left" : " timed out"));
        }
        c.peer = nullptr;
        c.failing = false;
        break;
      case ENET_EVENT_TYPE_NONE: break;
    }
    settle();
  }
  settle();
  tick();
  // The commands' times change only at ENet's pace: a look every few milliseconds is enough.
  if (clock_ >= nextCap_) {
    nextCap_ = clock_ + 0.01;
    capRetransmissions(host_);
  }
  enet_host_flush(host_);
  releaseLast();
}

void RelayServer::shutdown(std::uint32_t graceMs) {
  for (auto& c : connections_)
    if (c->peer && (c->live || c->failing)) {
      if (c->live) hub_->detach(*c);
      c->live = false;
      enet_peer_disconnect(c->peer, static_cast<std::uint32_t>(DisconnectCause::DisconnectByServerLogic));
    }
  const double until = wallClock() + graceMs / 1000.0;
  auto anyOpen = [&] {
    for (std::size_t i = 0; i < host_->peerCount; ++i)
      if (host_->peers[i].state != ENET_PEER_STATE_DISCONNECTED) return true;
    return false;
  };
  ENetEvent ev;
  while (anyOpen() && wallClock() < until) {
    if (enet_host_service(host_, &ev, 20) > 0) {
      if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
      if (ev.type == ENET_EVENT_TYPE_DISCONNECT) connections_[static_cast<std::size_t>(ev.peer - host_->peers)]->peer = nullptr;
    }
  }
  for (std::size_t i = 0; i < host_->peerCount; ++i)
    if (host_->peers[i].state != ENET_PEER_STATE_DISCONNECTED) enet_peer_reset(&host_->peers[i]);
  releaseLast();
}

// ---- the device's end ----

// A faulty path between the device's ENet host and the relay: datagrams from the device go
// up through one fault line, the relay's answers come down through the other.
class RelayLink::Proxy {
 public:
  Proxy(const ENetAddress& relay, const FaultProfile& faults)
      : relay_(relay), up_(faults.up, faults.seed * 2 + 1), down_(faults.down, faults.seed * 2 + 2) {
    front_ = open(true);
    back_ = open(false);
    ENetAddress a{};
    enet_socket_get_address(front_, &a);
    frontAddress_.host = 0x0100007f;  // 127.0.0.1, as the network orders it
    frontAddress_.port = a.port;
  }
  ~Proxy() {
    enet_socket_destroy(front_);
    enet_socket_destroy(back_);
  }
  const ENetAddress& front() const { return frontAddress_; }

  void pump() {
    const double now = wallClock();
    ENetAddress from{};
    for (int n; (n = receive(front_, from)) > 0;) {
      device_ = from;
      haveDevice_ = true;
      up_.push(ByteView(buffer_.data(), static_cast<std::size_t>(n)), now);
    }
    for (int n; (n = receive(back_, from)) > 0;)
      if (from.host == relay_.host && from.port == relay_.port)
        down_.push(ByteView(buffer_.data(), static_cast<std::size_t>(n)), now);
    while (up_.pop(now, datagram_)) transmit(back_, relay_);
    while (down_.pop(now, datagram_))
      if (haveDevice_) transmit(front_, device_);
  }

 private:
  static ENetSocket open(bool loopback) {
    ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (s == ENET_SOCKET_NULL) throw std::runtime_error("cannot open the fault simulator's socket");
    enet_socket_set_option(s, ENET_SOCKOPT_NONBLOCK, 1);
    enet_socket_set_option(s, ENET_SOCKOPT_RCVBUF, 1 << 20);
    ENetAddress a{};
    a.host = loopback ? 0x0100007f : ENET_HOST_ANY;
    a.port = 0;
    if (enet_socket_bind(s, &a) != 0) {
      enet_socket_destroy(s);
      throw std::runtime_error("cannot bind the fault simulator's socket");
    }
    return s;
  }
  int receive(ENetSocket s, ENetAddress& from) {
    buffer_.resize(ENET_PROTOCOL_MAXIMUM_MTU + 64);
    ENetBuffer b;
    b.data = buffer_.data();
    b.dataLength = buffer_.size();
    return enet_socket_receive(s, &from, &b, 1);
  }
  void transmit(ENetSocket s, const ENetAddress& to) {
    ENetBuffer b;
    b.data = datagram_.data();
    b.dataLength = datagram_.size();
    enet_socket_send(s, &to, &b, 1);
  }

  ENetAddress relay_, frontAddress_{}, device_{};
  bool haveDevice_ = false;
  ENetSocket front_, back_;
  FaultLine up_, down_;
  Bytes buffer_, datagram_;
};

RelayLink::RelayLink(engine::World& world, RelayLinkOptions options) : world_(world), options_(std::move(options)) {
  initializeEnet();
  host_ = enet_host_create(nullptr, 1, 2, 0, 0);
  if (!host_) throw std::runtime_error("cannot open a UDP socket for the relay");
  host_->maximumPacketSize = options_.maxMessage + kRelayHeaderRoom;
}

RelayLink::~RelayLink() {
  if (peer_ && state_ == State::Open) enet_peer_disconnect_now(peer_, kLeaving);
  enet_host_destroy(host_);
}

void RelayLink::open() {
  ENetAddress target = resolve(options_.address.host, options_.address.port);
  if (options_.faults.any()) {
    if (!proxy_) proxy_ = std::make_unique<Proxy>(target, options_.faults);
    target = proxy_->front();
  }
  peer_ = enet_host_connect(host_, &target, 2, 0);
  if (!peer_) return lost(0);
  enet_peer_timeout(peer_, 32, options_.timeoutMs, options_.timeoutMs);
  state_ = State::Opening;
}

void RelayLink::send(ByteView message) {
  if (message.size() > options_.maxMessage) {
    world_.log.error("net: a message of " + std::to_string(message.size()) + " bytes is over the relay's limit of " +
                     std::to_string(options_.maxMessage) + " bytes; it was not sent");
    return;
  }
  const bool connect = !message.empty() && message[0] == static_cast<std::uint8_t>(proto::Op::Connect);
  if (connect) {
    if (state_ == State::Closing) {
      enet_peer_reset(peer_);
      peer_ = nullptr;
      state_ = State::Idle;
    }
    if (state_ == State::Idle) {
      session_ = Session::Asking;
      pending_.emplace_back(message.begin(), message.end());
      try {
        open();
      } catch (const std::exception& e) {
        world_.log.error(std::string("net: ") + e.what());
        pending_.clear();
        lost(0);
      }
      return;
    }
    session_ = Session::Asking;
  }
  if (state_ == State::Opening) {
    pending_.emplace_back(message.begin(), message.end());
    return;
  }
  if (state_ != State::Open) return;  // nothing is open: the client is not connected
  const bool reliable = !isUnreliableUpdate(message);
  ENetPacket* p = enet_packet_create(message.data(), message.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
  if (p && enet_peer_send(peer_, reliable ? kReliableChannel : kUnreliableChannel, p) < 0) enet_packet_destroy(p);
}

void RelayLink::watchSession(ByteView m) {
  if (m.empty()) return;
  switch (static_cast<proto::Ev>(m[0])) {
    case proto::Ev::Connected: session_ = Session::In; break;
    case proto::Ev::ConnectFailed:
    case proto::Ev::CustomAuthFailed: session_ = Session::None; break;
    case proto::Ev::Disconnected:
      // The session is over: so is the connection.
      session_ = Session::None;
      if (peer_ && state_ == State::Open) {
        enet_peer_disconnect_later(peer_, kLeaving);
        state_ = State::Closing;
      }
      break;
    default: break;
  }
}

void RelayLink::lost(std::uint32_t data) {
  const bool wasOpen = state_ == State::Open;
  state_ = State::Idle;
  peer_ = nullptr;
  pending_.clear();
  DisconnectCause cause = data != 0            ? static_cast<DisconnectCause>(data)
                          : wasOpen            ? DisconnectCause::DisconnectByClientTimeout
                                               : DisconnectCause::ExceptionOnConnect;
  if (session_ == Session::Asking) inbox_.push_back(causeMessage(proto::Ev::ConnectFailed, cause));
  else if (session_ == Session::In) inbox_.push_back(causeMessage(proto::Ev::Disconnected, cause));
  session_ = Session::None;
}

void RelayLink::pump() {
  if (proxy_) proxy_->pump();
}

void RelayLink::flush() {
  enet_host_flush(host_);
  pump();
}

void RelayLink::poll(Link::Sink& sink) {
  pump();
  ENetEvent ev;
  while (enet_host_service(host_, &ev, 0) > 0) {
    switch (ev.type) {
      case ENET_EVENT_TYPE_CONNECT:
        state_ = State::Open;
        keepThrottle(peer_);
        for (auto& m : pending_) {
          const bool reliable = !isUnreliableUpdate(m);
          ENetPacket* p = enet_packet_create(m.data(), m.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
          if (p && enet_peer_send(peer_, reliable ? kReliableChannel : kUnreliableChannel, p) < 0) enet_packet_destroy(p);
        }
        pending_.clear();
        break;
      case ENET_EVENT_TYPE_RECEIVE: {
        ByteView m(ev.packet->data, ev.packet->dataLength);
        watchSession(m);
        inbox_.emplace_back(m.begin(), m.end());
        enet_packet_destroy(ev.packet);
        break;
      }
      case ENET_EVENT_TYPE_DISCONNECT: lost(ev.data); break;
      case ENET_EVENT_TYPE_NONE: break;
    }
  }
  capRetransmissions(host_);
  pump();
  // Handed over after the service round: what the sink sends in reply waits for the next poll.
  std::vector<Bytes> due;
  due.swap(inbox_);
  for (auto& m : due) sink.onMessage(m);
}

Client& attachRelay(engine::World& world, RelayLinkOptions options) {
  auto link = std::make_unique<RelayLink>(world, std::move(options));
  RelayLink* l = link.get();
  return attachClient(world, std::move(link), [l] { l->flush(); });
}

}  // namespace korvel::net
