#include "korvel/net/relay.hpp"

#include <enet/enet.h>
#include <linux/filter.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>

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

// One ENet host of the relay with its connections, served by one thread. With several, every
// host listens on the same port; the kernel hands each datagram to the host whose range holds
// the connection it names (a small filter on the port reads ENet's peer field), and connection
// requests to the host that serves the fewest. The hub is one, shared under a lock; a message
// for a connection of another host waits in that host's inbox, in the hub's order.
class RelayServer::Shard {
 public:
  class Connection;
  struct Message;
  // A message in the inbox: this header, then its bytes.
  struct Outgoing {
    std::uint32_t slot, size;
    std::uint64_t generation;
    bool reliable;
  };
  Shard(RelayServer& server, std::size_t index, std::size_t slots, const ENetAddress& address, bool reusePort);
  ~Shard();
  void serve(std::uint32_t waitMs);
  void detachAll();
  void beginShutdown();
  bool anyOpen() const;
  void serviceShutdown();
  void resetAll();
  void drainInbox();
  void send(Connection& c, ByteView head, ByteView body, bool reliable);
  void route(Connection& c, ByteView head, ByteView body, bool reliable);
  void drop(Connection& c, std::uint32_t cause, const std::string& why);
  double now() const { return clock_.load(std::memory_order_relaxed); }
  void tick() { clock_.store(wallClock() - server_.start_, std::memory_order_relaxed); }
  void releaseLast();
  bool screen();  // true: the datagram is refused before ENet sees it
  void refuse(int reason);
  void watchHandshakes();
  void reportRefusals();
  void receive(Connection& c, ByteView message);
  void verdict(std::size_t slot, std::uint64_t generation, TicketCheck::Verdict v);
  void log(const std::string& line) { server_.say(line); }
  struct Bucket {
    double tokens = -1, at = 0;
  };

  RelayServer& server_;
  const std::size_t index_;
  const RelayServerOptions& options_;
  Hub& hub_;
  ENetHost* host_ = nullptr;
  std::size_t first_ = 0;  // the first slot of this host's range; those below are never used
  std::vector<std::unique_ptr<Connection>> connections_;  // by ENet peer slot
  std::atomic<double> clock_{0};
  double nextCap_ = 0;
  Message* last_ = nullptr;  // the latest message sent, while its recipients are served
  bool dropping_ = false;    // a connection waits to be dropped
  std::vector<Bucket> buckets_;  // connection attempts, by a hash of the source socket
  std::uint64_t refused_[4] = {};
  std::string refusedFrom_[4];
  double refusalsReported_ = -1;
  std::uint64_t forgotten_ = 0;  // half-open connections timed out since the last report
  std::uint64_t generation_ = 0;
  bool handshaking_ = false;  // a half-open connection may exist
  std::size_t live_ = 0;      // connections attached to the hub (under the hub's lock)
  Bytes inbox_;          // from other hosts' threads, one block (under the hub's lock)
  bool wakeDue_ = false;  // the inbox has news this host's thread has not been woken for
  int wake_ = -1;         // an eventfd that wakes this host's thread, when threaded
  void wake();
};

class RelayServer::Shard::Connection final : public Peer {
 public:
  Connection(Shard& s, std::size_t slot) : server(s), slot(slot) {}
  void deliver(ByteView head, ByteView body) override { server.route(*this, head, body, true); }
  void deliverUnreliable(ByteView head, ByteView body) override { server.route(*this, head, body, false); }
  double clock() const override { return server.now(); }

  Shard& server;
  const std::size_t slot;
  ENetPeer* peer = nullptr;
  // Written by the connection's own thread; read by the others under the hub's lock.
  std::atomic<bool> live{false};     // attached to the hub
  std::atomic<bool> failing{false};  // to be dropped once the hub is done with the current message
  std::uint32_t failCause = 0;
  std::string failWhy;
  std::size_t queued = 0;  // bytes handed to ENet and not yet released
  std::uint64_t generation = 0;  // of the ENet connection in this slot
  double handshakeHeard = -1;    // while half-open: when the device was last heard
  // With a ticket check: a Connect waits for its verdict, and what follows it waits too.
  bool checking = false;
  std::vector<Bytes> held;
  std::size_t heldBytes = 0;
};

// One copy of a forwarded message for all its recipients: the hub hands the same bytes to each
// member of a room in turn, and a copy per member made a call to a room of eight cost the
// relay a third more.
// Each recipient still gets an ENet packet of its own that refers to the bytes, so what waits
// for each peer is counted exactly, however far behind the others it is.
struct RelayServer::Shard::Message {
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

namespace {
// The server whose host is being serviced on this thread: ENet's hook for received datagrams
// carries no pointer of ours.
thread_local RelayServer::Shard* servicing = nullptr;
// A half-open connection's commands wait this long before ENet would send them again by
// itself: never, in practice; the relay answers the device's own datagrams instead.
constexpr enet_uint32 kNever = 1u << 30;
enum Refusal { kTooFast, kTooManyHandshakes, kTooManyFromAddress, kCount };
}  // namespace

int screenDatagram(ENetHost*, ENetEvent*) { return servicing && servicing->screen() ? 1 : 0; }

RelayServer::Shard::Shard(RelayServer& server, std::size_t index, std::size_t slots, const ENetAddress& address,
                          bool reusePort)
    : server_(server), index_(index), options_(server.options_), hub_(*server.hub_) {
  first_ = index * slots;
  // One slot more than allowed, so that one connection too many is refused with a reason
  // instead of never being answered; and the handshakes' own slots, so that half-open
  // connections never take the place of confirmed ones.
  if (!reusePort) {
    host_ = enet_host_create(&address, slots, 2, 0, 0);
  } else {
    // Unbound, so that the port can be shared before the bind.
    host_ = enet_host_create(nullptr, first_ + slots, 2, 0, 0);
    const int one = 1;
    if (host_ && (setsockopt(host_->socket, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
                  enet_socket_bind(host_->socket, &address) != 0)) {
      enet_host_destroy(host_);
      host_ = nullptr;
    }
    // The slots of the other hosts' ranges: never handed out, never read.
    if (host_)
      for (std::size_t i = 0; i < first_; ++i) host_->peers[i].state = ENET_PEER_STATE_ZOMBIE;
    wake_ = ::eventfd(0, EFD_NONBLOCK);
  }
  if (!host_) throw std::runtime_error("cannot listen on " + options_.bind + ":" + std::to_string(address.port));
  // Many senders' bursts meet in one socket: room for them, rather than losses that wait for a
  // retransmission (beyond the system's limit where the process may raise it).
  const int bytes = 4 << 20;
  if (setsockopt(host_->socket, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
    setsockopt(host_->socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  host_->intercept = screenDatagram;
  host_->duplicatePeers = std::max<std::size_t>(1, options_.maxPeersPerAddress);
  buckets_.resize(4096);
  // ENet's limit holds for what the relay sends too, which carries the hub's header.
  host_->maximumPacketSize = options_.maxMessage + kRelayHeaderRoom;
  for (std::size_t i = 0; i < host_->peerCount; ++i) connections_.push_back(std::make_unique<Connection>(*this, i));
}

RelayServer::Shard::~Shard() {
  // ENet releases the queued packets, which touch the connections: the host goes first.
  if (host_) enet_host_destroy(host_);
  host_ = nullptr;
  releaseLast();
  if (wake_ >= 0) ::close(wake_);
}

// The hub lets go of the connections it holds, with nothing left to send to, before the
// connections go.
void RelayServer::Shard::detachAll() {
  std::vector<Connection*> attached;
  for (auto& c : connections_) {
    c->peer = nullptr;
    if (c->live) attached.push_back(c.get());
    c->live = false;
  }
  for (auto* c : attached) hub_.detach(*c);
  inbox_.clear();
}

void RelayServer::Shard::releaseLast() {
  if (last_) last_->unref();
  last_ = nullptr;
}

// Where the hub's message for a connection goes: straight to ENet on the connection's own
// thread, when nothing of it waits in the inbox; into the inbox otherwise, so that what the
// connection is sent keeps the hub's order.
void RelayServer::Shard::route(Connection& c, ByteView head, ByteView body, bool reliable) {
  if (!c.live || c.failing || !c.peer) return;
  if (servicing == this && inbox_.empty()) return send(c, head, body, reliable);
  const Outgoing o{static_cast<std::uint32_t>(c.slot), static_cast<std::uint32_t>(head.size() + body.size()),
                   c.generation, reliable};
  const auto* at = reinterpret_cast<const std::uint8_t*>(&o);
  inbox_.insert(inbox_.end(), at, at + sizeof o);
  inbox_.insert(inbox_.end(), head.begin(), head.end());
  inbox_.insert(inbox_.end(), body.begin(), body.end());
  // The thread that routes is woken once per round of its own, not once a message; from
  // outside any host's round, at once.
  wakeDue_ = true;
  if (!servicing) wake();
}

void RelayServer::Shard::wake() {
  if (!wakeDue_ || wake_ < 0) return;
  wakeDue_ = false;
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

// On this host's thread, before its hub work of the round: the inbox is taken under the hub's
// lock and sent without it, so that the other threads' hub work goes on meanwhile. Nothing of
// this thread's own goes to a connection before what was taken has gone.
void RelayServer::Shard::drainInbox() {
  Bytes due;
  {
    std::lock_guard lock(server_.hubLock_);
    if (inbox_.empty()) return;
    due.swap(inbox_);
  }
  for (std::size_t at = 0; at + sizeof(Outgoing) <= due.size();) {
    Outgoing o;
    std::memcpy(&o, due.data() + at, sizeof o);
    at += sizeof o;
    Connection& c = *connections_[o.slot];
    if (c.generation == o.generation) send(c, ByteView(due.data() + at, o.size), {}, o.reliable);
    at += o.size;
  }
}

void RelayServer::Shard::send(Connection& c, ByteView head, ByteView body, bool reliable) {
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

void RelayServer::Shard::drop(Connection& c, std::uint32_t cause, const std::string& why) {
  // The hub may be in the middle of a message to the room: the peer leaves once it is done.
  if (c.failing) return;
  c.failing = true;
  dropping_ = true;
  c.failCause = cause;
  c.failWhy = why;
}

void RelayServer::Shard::serve(std::uint32_t waitMs) {
  ENetEvent ev;
  auto settle = [&] {
    if (!dropping_) return;
    dropping_ = false;
    for (auto& c : connections_)
      if (c->failing && c->live) {
        c->live = false;
        hub_.detach(*c);
        server_.left(*this);
        log("peer " + std::to_string(c->slot) + " disconnected: " + c->failWhy);
        if (c->peer) enet_peer_disconnect(c->peer, c->failCause);
      }
  };
  servicing = this;
  // With several hosts, the wait is for the socket or for the inbox.
  if (wake_ >= 0) {
    pollfd fds[2] = {{host_->socket, POLLIN, 0}, {wake_, POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(waitMs));
    std::uint64_t seen;
    if (fds[1].revents) (void)!::read(wake_, &seen, sizeof seen);
    waitMs = 0;
  }
  if (index_ == 0 && options_.auth) {
    std::lock_guard lock(server_.hubLock_);
    options_.auth->poll();
  }
  // One wait for the socket, then whatever that brought in, and one flush for all the answers.
  // The clock is read after the wait and every few events, not for every message: send times
  // are whole milliseconds, and reading it twice a message took nearly a tenth of the relay's
  // time.
  int events = 0;
  int first = enet_host_service(host_, &ev, waitMs);
  watchHandshakes();
  drainInbox();
  {
    std::lock_guard lock(server_.hubLock_);
    for (int r = first; r > 0; r = enet_host_check_events(host_, &ev)) {
      if (events++ % 32 == 0) tick();
      Connection& c = *connections_[static_cast<std::size_t>(ev.peer - host_->peers)];
      switch (ev.type) {
        case ENET_EVENT_TYPE_CONNECT:
          c.peer = ev.peer;
          c.failing = false;
          c.queued = 0;
          c.generation = ++generation_;
          c.handshakeHeard = -1;
          c.checking = false;
          c.held.clear();
          c.heldBytes = 0;
          enet_peer_timeout(ev.peer, 32, options_.timeoutMs, options_.timeoutMs);
          keepThrottle(ev.peer);
          if (server_.livePeers_ >= options_.maxPeers) {
            log("peer " + std::to_string(c.slot) + " from " + addressText(ev.peer->address) + " refused: " +
                std::to_string(options_.maxPeers) + " peers already");
            enet_peer_disconnect(ev.peer, static_cast<std::uint32_t>(DisconnectCause::DisconnectByServerUserLimit));
            break;
          }
          c.live = true;
          hub_.attach(c);
          server_.joined(*this);
          log("peer " + std::to_string(c.slot) + " connected from " + addressText(ev.peer->address));
          break;
        case ENET_EVENT_TYPE_RECEIVE:
          if (ev.packet->dataLength > options_.maxMessage)
            drop(c, static_cast<std::uint32_t>(DisconnectCause::DisconnectByServerLogic),
                 "sent a message of " + std::to_string(ev.packet->dataLength) + " bytes, over the limit of " +
                     std::to_string(options_.maxMessage));
          else if (c.live && !c.failing)
            receive(c, ByteView(ev.packet->data, ev.packet->dataLength));
          enet_packet_destroy(ev.packet);
          break;
        case ENET_EVENT_TYPE_DISCONNECT:
          if (c.live) {
            c.live = false;
            hub_.detach(c);
            server_.left(*this);
            log("peer " + std::to_string(c.slot) + (ev.data == kLeaving ? " left" : " timed out"));
          }
          c.peer = nullptr;
          c.failing = false;
          c.checking = false;
          c.held.clear();
          break;
        case ENET_EVENT_TYPE_NONE: break;
      }
      settle();
    }
    settle();
    for (auto& other : server_.shards_) other->wake();
  }
  drainInbox();
  tick();
  reportRefusals();
  // The commands' times change only at ENet's pace: a look every few milliseconds is enough.
  if (now() >= nextCap_) {
    nextCap_ = now() + 0.01;
    capRetransmissions(host_);
  }
  enet_host_flush(host_);
  releaseLast();
  servicing = nullptr;
}

// Every datagram passes here before ENet reads it. Connection requests are limited per source
// address and in number; a device's repeated request, or anything it sends to a half-open
// connection, earns it one more answer, and nothing else does.
bool RelayServer::Shard::screen() {
  const enet_uint8* d = host_->receivedData;
  const std::size_t n = host_->receivedDataLength;
  const ENetAddress& from = host_->receivedAddress;
  if (n < offsetof(ENetProtocolHeader, sentTime)) return true;
  const enet_uint16 field = ENET_NET_TO_HOST_16(*reinterpret_cast<const enet_uint16*>(d));
  const std::size_t header = field & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME ? sizeof(ENetProtocolHeader)
                                                                          : offsetof(ENetProtocolHeader, sentTime);
  const enet_uint16 peerId = field & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
  // The device behind a half-open connection is there and may not have heard the
  // confirmation: it is sent once more, on this round.
  auto answerAgain = [&](ENetPeer& p) {
    connections_[static_cast<std::size_t>(&p - host_->peers)]->handshakeHeard = now();
    for (ENetListIterator it = enet_list_begin(&p.sentReliableCommands); it != enet_list_end(&p.sentReliableCommands);
         it = enet_list_next(it))
      reinterpret_cast<ENetOutgoingCommand*>(it)->roundTripTimeout = 0;
    p.nextTimeout = host_->serviceTime;
    handshaking_ = true;
  };
  if (peerId < host_->peerCount) {
    ENetPeer& p = host_->peers[peerId];
    if (p.state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT && p.address.host == from.host && p.address.port == from.port)
      answerAgain(p);
    return false;
  }
  if (peerId != ENET_PROTOCOL_MAXIMUM_PEER_ID || n < header + sizeof(ENetProtocolConnect)) return false;
  const auto* command = reinterpret_cast<const ENetProtocolConnect*>(d + header);
  if ((command->header.command & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_CONNECT) return false;

  tick();
  // Per source socket: a flood from one socket does not slow the devices beside it. Floods
  // from many sockets of one address meet the bound on handshakes per address below.
  const std::uint32_t mix = (from.host ^ (static_cast<std::uint32_t>(from.port) << 16 | from.port)) * 2654435761u;
  Bucket& b = buckets_[mix >> 20];
  if (b.tokens < 0) b = {options_.connectBurst, now()};
  b.tokens = std::min(options_.connectBurst, b.tokens + (now() - b.at) * options_.connectRate);
  b.at = now();
  if (b.tokens < 1) return refuse(kTooFast), true;
  b.tokens -= 1;

  std::size_t halfOpen = 0, fromAddress = 0;
  for (std::size_t i = 0; i < host_->peerCount; ++i) {
    ENetPeer& p = host_->peers[i];
    if (p.state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) continue;
    if (p.address.host == from.host && p.address.port == from.port) {
      // The same request again: its answer was lost (or crossed it), and is sent once more.
      if (p.connectID == command->connectID) {
        answerAgain(p);
        return true;
      }
      // A new request from the same socket: the device starts over.
      enet_peer_reset(&p);
      connections_[i]->handshakeHeard = -1;
      continue;
    }
    ++halfOpen;
    if (p.address.host == from.host) ++fromAddress;
  }
  if (halfOpen >= options_.maxHandshakes) return refuse(kTooManyHandshakes), true;
  if (fromAddress >= options_.maxHandshakesPerAddress)
    return refuse(kTooManyFromAddress), true;
  handshaking_ = true;
  return false;
}

void RelayServer::Shard::refuse(int reason) {
  ++refused_[reason];
  refusedFrom_[reason] = addressText(host_->receivedAddress);
}

// Half-open connections are kept briefly and never resent to on ENet's own schedule.
void RelayServer::Shard::watchHandshakes() {
  // Only while a request may have left a half-open connection: a busy relay's rounds do not
  // walk its slots.
  if (!handshaking_) return;
  handshaking_ = false;
  tick();
  for (std::size_t i = 0; i < host_->peerCount; ++i) {
    ENetPeer& p = host_->peers[i];
    Connection& c = *connections_[i];
    if (p.state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) {
      c.handshakeHeard = -1;
      continue;
    }
    handshaking_ = true;
    if (c.handshakeHeard < 0) c.handshakeHeard = now();
    if ((now() - c.handshakeHeard) * 1000.0 >= options_.handshakeTimeoutMs) {
      enet_peer_reset(&p);
      c.handshakeHeard = -1;
      ++forgotten_;
      continue;
    }
    for (ENetListIterator it = enet_list_begin(&p.sentReliableCommands); it != enet_list_end(&p.sentReliableCommands);
         it = enet_list_next(it))
      reinterpret_cast<ENetOutgoingCommand*>(it)->roundTripTimeout = kNever;
  }
}

// Refusals are counted and said at most once a second, so that a flood cannot flood the log.
void RelayServer::Shard::reportRefusals() {
  if (now() - refusalsReported_ < 1.0) return;
  static const char* const kWhy[kCount] = {"too many attempts from one socket", "too many handshakes at once",
                                           "too many handshakes from one address"};
  bool any = false;
  for (int r = 0; r < kCount; ++r)
    if (refused_[r]) {
      log("refused " + std::to_string(refused_[r]) + " connection attempts (" + kWhy[r] + "), the last from " +
          refusedFrom_[r]);
      refused_[r] = 0;
      any = true;
    }
  if (forgotten_) {
    log("forgot " + std::to_string(forgotten_) + " half-open connections that did not complete the handshake");
    forgotten_ = 0;
    any = true;
  }
  if (any) refusalsReported_ = now();
}

namespace {
// A device's Connect: the ticket, when it sends one, follows the nick name.
bool readConnect(ByteView m, std::string& user, std::string& ticket) {
  Reader r(m);
  std::uint8_t op;
  std::string version, nick;
  if (!r.u8(op) || op != static_cast<std::uint8_t>(proto::Op::Connect) || !r.str(version) || !r.str(user) ||
      !r.str(nick))
    return false;
  ticket.clear();
  if (r.remaining() > 0 && !r.str(ticket)) return false;
  return true;
}
constexpr std::size_t kMaxHeld = 64;
}  // namespace

void RelayServer::Shard::receive(Connection& c, ByteView message) {
  if (!options_.auth) return hub_.receive(c, message);
  const bool connect = !message.empty() && message[0] == static_cast<std::uint8_t>(proto::Op::Connect);
  if (c.checking) {
    // What follows a Connect waits for its verdict, in order, within a bound.
    if (c.held.size() >= kMaxHeld || c.heldBytes + message.size() > options_.maxMessage)
      return drop(c, static_cast<std::uint32_t>(DisconnectCause::DisconnectByServerLogic),
                  "sent too much before its ticket was checked");
    c.held.emplace_back(message.begin(), message.end());
    c.heldBytes += message.size();
    return;
  }
  if (!connect) return hub_.receive(c, message);
  std::string user, ticket;
  if (!readConnect(message, user, ticket)) return;
  if (ticket.empty()) {
    TicketCheck::Verdict none;
    none.refusal = "a session ticket is required";
    return verdict(c.slot, c.generation, std::move(none));
  }
  c.checking = true;
  c.held.emplace_back(message.begin(), message.end());
  c.heldBytes = message.size();
  const std::size_t slot = c.slot;
  const std::uint64_t generation = c.generation;
  options_.auth->check(ticket, [this, slot, generation](TicketCheck::Verdict v) { verdict(slot, generation, std::move(v)); });
}

void RelayServer::Shard::verdict(std::size_t slot, std::uint64_t generation, TicketCheck::Verdict v) {
  Connection& c = *connections_[slot];
  if (c.generation != generation || !c.live || c.failing) return;  // the device is gone
  std::vector<Bytes> held;
  held.swap(c.held);
  c.heldBytes = 0;
  c.checking = false;
  std::string user, ticket;
  if (!held.empty() && readConnect(held.front(), user, ticket) && v.ok && v.userId != user) {
    v.ok = false;
    v.refusal = "the user id is not the session's";
  }
  if (!v.ok) {
    log("peer " + std::to_string(slot) + " refused: " + v.refusal);
    Bytes m;
    Writer w(m);
    w.u8(static_cast<std::uint8_t>(proto::Ev::CustomAuthFailed));
    w.str(v.refusal);
    route(c, m, {}, true);
    return;
  }
  hub_.receive(c, held.front());
  // What followed goes the usual way: a later Connect among it is checked like the first.
  for (std::size_t i = 1; i < held.size() && c.live && !c.failing; ++i) receive(c, held[i]);
}

void RelayServer::Shard::beginShutdown() {
  for (auto& c : connections_)
    if (c->peer && (c->live || c->failing)) {
      if (c->live) {
        hub_.detach(*c);
        server_.left(*this);
      }
      c->live = false;
      enet_peer_disconnect(c->peer, static_cast<std::uint32_t>(DisconnectCause::DisconnectByServerLogic));
    }
  inbox_.clear();
}

bool RelayServer::Shard::anyOpen() const {
  for (std::size_t i = first_; i < host_->peerCount; ++i)
    if (host_->peers[i].state != ENET_PEER_STATE_DISCONNECTED) return true;
  return false;
}

void RelayServer::Shard::serviceShutdown() {
  ENetEvent ev;
  if (enet_host_service(host_, &ev, 5) > 0) {
    if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
    if (ev.type == ENET_EVENT_TYPE_DISCONNECT) connections_[static_cast<std::size_t>(ev.peer - host_->peers)]->peer = nullptr;
  }
}

void RelayServer::Shard::resetAll() {
  for (std::size_t i = first_; i < host_->peerCount; ++i)
    if (host_->peers[i].state != ENET_PEER_STATE_DISCONNECTED) enet_peer_reset(&host_->peers[i]);
  releaseLast();
}

// ---- the relay: its hosts, their threads, the shared hub ----

RelayServer::RelayServer(RelayServerOptions options) : options_(std::move(options)), start_(wallClock()) {
  initializeEnet();
  if (options_.maxPeers == 0 || options_.maxPeers > 4000) throw std::runtime_error("max peers is a number from 1 to 4000");
  if (options_.maxHandshakes == 0 || options_.maxHandshakes > 4000)
    throw std::runtime_error("max handshakes is a number from 1 to 4000");
  const std::size_t slots = options_.maxPeers + 1 + options_.maxHandshakes;
  if (options_.threads == 0 || options_.threads * slots >= ENET_PROTOCOL_MAXIMUM_PEER_ID)
    throw std::runtime_error("threads times the peer slots (max peers + max handshakes + 1) must stay under " +
                             std::to_string(ENET_PROTOCOL_MAXIMUM_PEER_ID));
  options_.hub.log = [this](const std::string& line) { say(line); };
  options_.hub.limits.maxMessage = std::min(options_.hub.limits.maxMessage, options_.maxMessage);
  hub_ = std::make_shared<Hub>(options_.hub);
  log = [](const std::string& line) { std::cout << "net-relay: " << line << std::endl; };
  ENetAddress a = resolve(options_.bind, options_.port);
  const bool shared = options_.threads > 1;
  for (std::size_t i = 0; i < options_.threads; ++i) {
    shards_.push_back(std::make_unique<Shard>(*this, i, slots, a, shared));
    ENetAddress bound{};
    if (i == 0) a.port = enet_socket_get_address(shards_[0]->host_->socket, &bound) == 0 ? bound.port : a.port;
  }
  port_ = a.port;
  slots_ = slots;
  if (shared) {
    steer(true);
    for (std::size_t i = 1; i < shards_.size(); ++i)
      threads_.emplace_back([this, s = shards_[i].get()] {
        while (!stopping_) s->serve(20);
      });
  }
}

RelayServer::~RelayServer() {
  stopThreads();
  for (auto& s : shards_) {
    if (s->host_) enet_host_destroy(s->host_);
    s->host_ = nullptr;
    s->releaseLast();
  }
  {
    std::lock_guard lock(hubLock_);
    for (auto& s : shards_) s->detachAll();
  }
  shards_.clear();
  hub_.reset();
}

void RelayServer::stopThreads() {
  stopping_ = true;
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void RelayServer::service(std::uint32_t waitMs) { shards_[0]->serve(waitMs); }

std::size_t RelayServer::peerCount() const {
  std::lock_guard lock(hubLock_);
  return livePeers_;
}

RelayServer::Traffic RelayServer::traffic() const {
  Traffic t;
  for (auto& s : shards_)
    if (s->host_) t.sent += s->host_->totalSentPackets, t.received += s->host_->totalReceivedPackets;
  return t;
}

void RelayServer::say(const std::string& line) {
  std::lock_guard lock(logLock_);
  log(line);
}

void RelayServer::joined(Shard& s) {
  ++s.live_;
  ++livePeers_;
  steer(false);
}

void RelayServer::left(Shard& s) {
  --s.live_;
  --livePeers_;
  steer(false);
}

// Connection requests go to the host serving the fewest connections; everything else to the
// host whose slot range holds the peer it names (ENet's peer field, the first two bytes of the
// datagram, less its flags). A classic filter on the shared port says so; it is replaced when
// the fewest moves.
void RelayServer::steer(bool first) {
  if (shards_.size() < 2) return;
  std::size_t target = 0;
  for (std::size_t i = 1; i < shards_.size(); ++i)
    if (shards_[i]->live_ < shards_[target]->live_) target = i;
  if (!first && target == steeredTo_) return;
  steeredTo_ = target;
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 0),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, ENET_PROTOCOL_MAXIMUM_PEER_ID),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ENET_PROTOCOL_MAXIMUM_PEER_ID, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, static_cast<std::uint32_t>(target)),
      BPF_STMT(BPF_ALU | BPF_DIV | BPF_K, static_cast<std::uint32_t>(slots_)),
      BPF_STMT(BPF_RET | BPF_A, 0),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
  if (setsockopt(shards_[0]->host_->socket, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &prog, sizeof prog) != 0 && first)
    throw std::runtime_error("cannot share the port between threads (SO_ATTACH_REUSEPORT_CBPF)");
}

void RelayServer::shutdown(std::uint32_t graceMs) {
  stopThreads();
  {
    std::lock_guard lock(hubLock_);
    for (auto& s : shards_) s->beginShutdown();
  }
  const double until = wallClock() + graceMs / 1000.0;
  auto anyOpen = [&] {
    for (auto& s : shards_)
      if (s->anyOpen()) return true;
    return false;
  };
  while (anyOpen() && wallClock() < until)
    for (auto& s : shards_) s->serviceShutdown();
  for (auto& s : shards_) s->resetAll();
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
