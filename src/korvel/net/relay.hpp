#pragma once
// The relay: the hub as a server that devices in other processes, or on other machines, reach
// over UDP. ENet carries the messages: channel 0 reliable and ordered (remote calls, room
// operations, creations, reliable updates), channel 1 unreliable and sequenced (unreliable
// serialisation updates, so a late one never overwrites a newer state). The messages are the
// hub's own (docs/network.md), one per packet.
//
// `RelayServer` holds a hub and serves it; `RelayLink` is a device's end (`fsmrun --relay`).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvel/net/client.hpp"
#include "korvel/net/faults.hpp"
#include "korvel/net/hub.hpp"

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;
typedef struct _ENetEvent ENetEvent;

namespace korvel::engine {
class World;
}

namespace korvel::net {

// The largest message either end sends or accepts, in bytes.
inline constexpr std::size_t kMaxRelayMessage = 64 * 1024;
// What the hub may add to a message it forwards (the sender and the send time), so that a
// message at the limit still reaches its recipients.
inline constexpr std::size_t kRelayHeaderRoom = 64;
inline constexpr std::uint8_t kReliableChannel = 0, kUnreliableChannel = 1;

// "host:port" (the host a name or an IPv4 address). Throws std::invalid_argument.
struct RelayAddress {
  std::string host;
  std::uint16_t port = 0;
};
RelayAddress parseRelayAddress(const std::string& text);

// Starts ENet once per process; throws std::runtime_error when it cannot.
void initializeEnet();

// Checks a device's session ticket with the back-end before the device may connect
// (`net-relay --auth URL`). The verdict arrives later, from poll(), on the relay's thread.
class TicketCheck {
 public:
  struct Verdict {
    bool ok = false;
    std::string userId;   // whose session the ticket is
    std::string refusal;  // why not, when !ok
  };
  virtual ~TicketCheck() = default;
  virtual void check(const std::string& ticket, std::function<void(Verdict)> done) = 0;
  virtual void poll() = 0;
};

struct RelayServerOptions {
  // Loopback unless asked otherwise: listening on every interface exposes the relay to the
  // whole network (docs/relay.md).
  std::string bind = "127.0.0.1";
  std::uint16_t port = 0;      // 0: the system chooses
  std::size_t maxPeers = 64;   // connections beyond are refused (DisconnectByServerUserLimit)
  std::uint32_t timeoutMs = 10000;  // a peer silent this long is dropped
  std::size_t maxMessage = kMaxRelayMessage;
  // What may wait for one peer (sent but not yet acknowledged, or not yet sent) before the
  // peer counts as unable to keep up and is disconnected (DisconnectByServerLogic).
  std::size_t maxQueuedBytes = 4 * 1024 * 1024;
  // The handshake, against floods of forged connection requests: connections from one IP
  // address, half-open connections (asked for, not yet confirmed by the device) at once and
  // from one address, how long a silent half-open one is kept, and connection attempts a
  // second from one source socket after a burst. A half-open connection is answered once for each
  // datagram it sends, never more, so a forged source gets no more than it sent.
  std::size_t maxPeersPerAddress = 32;
  std::size_t maxHandshakes = 32;
  std::size_t maxHandshakesPerAddress = 4;
  std::uint32_t handshakeTimeoutMs = 2000;
  double connectRate = 10;
  double connectBurst = 20;
  // With a check, a device's Connect waits for its session ticket's verdict, and the user id
  // it claims must be the ticket's.
  std::shared_ptr<TicketCheck> auth;
  // Threads serving the relay's connections, each its own ENet host on the shared port; a
  // device's connection is served by one of them for its whole life. 1: the caller's thread
  // alone, through service().
  std::size_t threads = 1;
  HubOptions hub;
};

class RelayServer {
 public:
  explicit RelayServer(RelayServerOptions options);  // binds; throws std::runtime_error
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  std::uint16_t port() const { return port_; }
  Hub& hub() { return *hub_; }
  // Serves for up to `waitMs` (until the first event, then everything pending): the first
  // host; with more threads the others serve themselves, from the constructor on.
  void service(std::uint32_t waitMs);
  // Ends every connection with DisconnectByServerLogic and waits up to `graceMs` for the
  // peers to acknowledge.
  void shutdown(std::uint32_t graceMs = 1000);
  std::size_t peerCount() const;
  // UDP datagrams sent and received so far (for measurements).
  struct Traffic {
    std::uint64_t sent = 0, received = 0;
  };
  Traffic traffic() const;

  // Where the server's own lines go ("peer 3 connected from …"); standard output by default.
  std::function<void(const std::string&)> log;

  class Shard;  // one ENet host and its connections (relay.cpp)

 private:
  friend class Shard;
  friend int screenDatagram(ENetHost*, ENetEvent*);
  void say(const std::string& line);  // `log`, one line at a time from any thread
  void joined(Shard& s);
  void left(Shard& s);
  void steer(bool first);
  void stopThreads();

  RelayServerOptions options_;
  std::shared_ptr<Hub> hub_;
  std::uint16_t port_ = 0;
  double start_ = 0;
  std::size_t slots_ = 0;  // ENet peer slots of each host
  std::vector<std::unique_ptr<Shard>> shards_;
  std::vector<std::thread> threads_;  // serving every host but the first
  std::atomic<bool> stopping_{false};
  mutable std::mutex hubLock_;  // the hub, the hosts' inboxes and connection counts
  std::mutex logLock_;
  std::size_t livePeers_ = 0;
  std::size_t steeredTo_ = 0;
};

struct RelayLinkOptions {
  RelayAddress address;
  FaultProfile faults;           // through an in-process proxy when any
  std::uint32_t timeoutMs = 10000;  // a relay silent this long counts as lost
  std::size_t maxMessage = kMaxRelayMessage;
};

// A device's end of the relay. The connection opens when the client connects and closes when
// the hub confirms a disconnect. A connection that cannot be made gives the client
// ConnectFailed (ExceptionOnConnect, or the relay's cause); one that is lost gives it
// Disconnected (DisconnectByClientTimeout, or the relay's cause), as if the hub had said so.
class RelayLink final : public Link {
 public:
  RelayLink(engine::World& world, RelayLinkOptions options);
  ~RelayLink() override;

  void send(ByteView message) override;
  void poll(Link::Sink& sink) override;
  // Sends what is queued now rather than at the next poll.
  void flush();

 private:
  class Proxy;
  enum class State { Idle, Opening, Open, Closing };
  void open();
  void lost(std::uint32_t data);
  void pump();
  void watchSession(ByteView message);

  engine::World& world_;
  RelayLinkOptions options_;
  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
  std::unique_ptr<Proxy> proxy_;
  State state_ = State::Idle;
  enum class Session { None, Asking, In } session_ = Session::None;
  std::vector<Bytes> pending_;  // sent while the connection opens
  std::vector<Bytes> inbox_;
};

// Gives the World its network client on the relay.
Client& attachRelay(engine::World& world, RelayLinkOptions options);

}  // namespace korvel::net
