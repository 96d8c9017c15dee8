// The relay on 127.0.0.1: remote calls a second through it (one sender; one and eight
// receivers) and round-trip times, beside raw ENet carrying the same payloads straight between
// hosts, the limit of this design, in the same run.
// Goals: at least 0.7 times raw ENet's messages a second; a 99th-percentile round trip within
// twice raw ENet's.
//
// Both sides are measured alike: reliable packets on channel 0, batches of the same size, the
// sending and receiving hosts serviced by one thread; the relay serves on a thread of its own,
// as a separate process would, and so does raw ENet's echoing host in the round trip. Every
// receiver must count every message of a batch, and the relay's must get the call as it was
// sent. The raw fan-out to eight hosts (the sender sending each payload eight times) is shown
// too, for reference; the goal compares with the two-host figure.
//
// The rates move with the machine's load; the processor time per message of the thread that
// does the work (raw ENet's one thread serving both ends, the relay's own) moves less. Run with
// --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true, so that a change of
// load falls on raw and relay repetitions alike.

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "korvel/net/protocol.hpp"
#include "korvel/net/relay.hpp"

namespace {

using namespace korvel;
using net::Bytes;
using net::proto::Ev;
using net::proto::Op;

constexpr int kBatch = 2000;

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Every peer of the benchmark, raw or relayed, as the relay sets its own: a full send window.
void keepThrottle(ENetPeer* p) {
  enet_peer_throttle_configure(p, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_ACCELERATION, 0);
}

// A client host with one connection.
struct Host {
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;  // to the other end
  long long received = 0;
  Bytes last;

  Host() {
    host = enet_host_create(nullptr, 8, 2, 0, 0);
    if (!host) throw std::runtime_error("no host");
  }
  explicit Host(ENetAddress* listen, std::size_t peers) {
    host = enet_host_create(listen, peers, 2, 0, 0);
    if (!host) throw std::runtime_error("no listening host");
  }
  ~Host() { enet_host_destroy(host); }
  std::uint16_t port() const {
    ENetAddress a{};
    enet_socket_get_address(host->socket, &a);
    return a.port;
  }
  void connect(std::uint16_t port) {
    ENetAddress a{};
    enet_address_set_host(&a, "127.0.0.1");
    a.port = port;
    peer = enet_host_connect(host, &a, 2, 0);
  }
  // Services without waiting; counts received packets, keeps the last.
  void service() {
    ENetEvent ev;
    while (enet_host_service(host, &ev, 0) > 0) {
      if (ev.type == ENET_EVENT_TYPE_CONNECT) {
        if (!peer) peer = ev.peer;
        keepThrottle(ev.peer);
      }
      if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
        ++received;
        last.assign(ev.packet->data, ev.packet->data + ev.packet->dataLength);
        enet_packet_destroy(ev.packet);
      }
    }
  }
  void send(ENetPeer* to, const Bytes& m) {
    enet_peer_send(to, 0, enet_packet_create(m.data(), m.size(), ENET_PACKET_FLAG_RELIABLE));
  }
};

template <class F>
void serviceUntil(std::vector<Host*> hosts, F&& done, double seconds = 30) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    for (auto* h : hosts) h->service();
    if (std::chrono::steady_clock::now() > until) throw std::runtime_error("timed out");
  }
}

// A remote call as a device sends it: target, actor, view, method, one text argument.
Bytes rpcMessage(std::uint8_t target) {
  Bytes m;
  net::Writer w(m);
  w.u8(static_cast<std::uint8_t>(Op::Rpc));
  w.u8(target);
  w.i32(0);
  w.i32(1);
  w.str("rpc_s");
  w.u8(static_cast<std::uint8_t>(net::Tag::Array));
  w.u8(0);
  w.u32(2);
  w.u8(static_cast<std::uint8_t>(net::Tag::String));
  w.str("RPC/Fire");
  w.u8(static_cast<std::uint8_t>(net::Tag::String));
  w.str("bang bang bang bang bang bang");
  return m;
}

// Gives the call's text a number of its own at its end, so that no two calls of a batch are
// alike (a relay could otherwise share one copy among calls that happen to repeat).
void number(Bytes& m, std::uint32_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) m[m.size() - 1 - static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(kHex[(n >> (4 * i)) & 15]);
}

// The relay, served on its own thread.
struct Relay {
  std::unique_ptr<net::RelayServer> server;
  std::atomic<bool> stop{false};
  std::thread thread;
  clockid_t cpuClock{};
  // The relay thread's processor time, for the cost of a message apart from waiting.
  double cpuSeconds() const {
    timespec t{};
    clock_gettime(cpuClock, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
  }
  explicit Relay(std::size_t threads = 1) {
    net::RelayServerOptions o;
    o.threads = threads;
    o.bind = "127.0.0.1";
    o.maxQueuedBytes = 64 << 20;
    server = std::make_unique<net::RelayServer>(o);
    server->log = [](const std::string&) {};
    thread = std::thread([this] {
      pthread_setname_np(pthread_self(), "relay");  // to tell it apart in a profile
      while (!stop) server->service(1);
    });
    pthread_getcpuclockid(thread.native_handle(), &cpuClock);
  }
  ~Relay() {
    stop = true;
    thread.join();
  }
};

// A device on the relay, in the room "bench".
void enterRoom(Host& h, std::uint16_t port, const std::string& user) {
  h.connect(port);
  serviceUntil({&h}, [&] { return h.peer && h.peer->state == ENET_PEER_STATE_CONNECTED; });
  Bytes m;
  net::Writer w(m);
  w.u8(static_cast<std::uint8_t>(Op::Connect));
  w.str("bench");
  w.str(user);
  w.str(user);
  h.send(h.peer, m);
  serviceUntil({&h}, [&] { return !h.last.empty() && h.last[0] == static_cast<std::uint8_t>(Ev::Connected); });
  m.clear();
  net::Writer j(m);
  j.u8(static_cast<std::uint8_t>(Op::JoinRoom));
  j.str("bench");
  j.u8(1);
  net::proto::writeRoomOptions(j, net::RoomOptions{});
  h.send(h.peer, m);
  serviceUntil({&h}, [&] { return !h.last.empty() && h.last[0] == static_cast<std::uint8_t>(Ev::Joined); });
}

void BM_RawEnetThroughput(benchmark::State& state) {
  net::initializeEnet();
  const int receivers = static_cast<int>(state.range(0));
  ENetAddress any{};
  any.host = ENET_HOST_ANY;
  // The sender listens; receivers connect to it, so the sender fans out itself.
  Host sender(&any, static_cast<std::size_t>(receivers));
  std::vector<std::unique_ptr<Host>> rx;
  std::vector<Host*> all{&sender};
  for (int i = 0; i < receivers; ++i) {
    rx.push_back(std::make_unique<Host>());
    rx.back()->connect(sender.port());
    all.push_back(rx.back().get());
  }
  serviceUntil(all, [&] { return static_cast<int>(sender.host->connectedPeers) == receivers; });
  Bytes m = rpcMessage(static_cast<std::uint8_t>(net::NetworkTarget::Others));
  long long expected = 0;
  const double cpu0 = threadCpuSeconds();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      number(m, static_cast<std::uint32_t>(expected + i));
      for (std::size_t p = 0; p < sender.host->peerCount; ++p)
        if (sender.host->peers[p].state == ENET_PEER_STATE_CONNECTED) sender.send(&sender.host->peers[p], m);
    }
    expected += kBatch;
    serviceUntil(all, [&] {
      for (auto& r : rx)
        if (r->received < expected) return false;
      return true;
    });
  }
  for (auto& r : rx)
    if (r->received != expected || r->last != m) state.SkipWithError("a receiver missed messages");
  state.SetItemsProcessed(state.iterations() * kBatch * receivers);
  state.counters["payload_bytes"] = static_cast<double>(m.size());
  // Processor time of the one thread that serves both ends, per message sent.
  state.counters["cpu_ns_per_msg"] = (threadCpuSeconds() - cpu0) * 1e9 / double(expected);
}

void BM_RelayThroughput(benchmark::State& state) {
  net::initializeEnet();
  const int receivers = static_cast<int>(state.range(0));
  Relay relay;
  Host sender;
  enterRoom(sender, relay.server->port(), "sender");
  std::vector<std::unique_ptr<Host>> rx;
  std::vector<Host*> all{&sender};
  for (int i = 0; i < receivers; ++i) {
    rx.push_back(std::make_unique<Host>());
    enterRoom(*rx.back(), relay.server->port(), "r" + std::to_string(i));
    all.push_back(rx.back().get());
  }
  for (auto& r : rx) r->received = 0;
  Bytes m = rpcMessage(static_cast<std::uint8_t>(net::NetworkTarget::Others));
  // Settle the player-entered messages first.
  serviceUntil(all, [] { return true; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (auto* h : all) h->service();
  for (auto& r : rx) r->received = 0;
  long long expected = 0;
  const double cpu0 = relay.cpuSeconds();
  const auto traffic0 = relay.server->traffic();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      number(m, static_cast<std::uint32_t>(expected + i));
      sender.send(sender.peer, m);
    }
    expected += kBatch;
    serviceUntil(all, [&] {
      for (auto& r : rx)
        if (r->received < expected) return false;
      return true;
    });
  }
  for (auto& r : rx) {
    if (r->received != expected) state.SkipWithError("a receiver missed or gained messages");
    // The call as sent, after the relay's stamp (code, sender, send time).
    if (r->last.size() != m.size() + 3 || r->last[0] != static_cast<std::uint8_t>(Ev::Rpc) ||
        !std::equal(m.begin() + 6, m.end(), r->last.begin() + 9))
      state.SkipWithError("not the forwarded call");
  }
  state.SetItemsProcessed(state.iterations() * kBatch * receivers);
  state.counters["payload_bytes"] = static_cast<double>(m.size());
  // The relay thread's processor time and UDP datagrams (in and out), per message sent.
  const auto traffic1 = relay.server->traffic();
  state.counters["relay_cpu_ns_per_msg"] = (relay.cpuSeconds() - cpu0) * 1e9 / double(expected);
  state.counters["relay_dgrams_per_msg"] =
      double(traffic1.sent - traffic0.sent + traffic1.received - traffic0.received) / double(expected);
}

// Round trips of `m` one at a time, from `client` to whoever answers it; percentiles in
// microseconds.
void roundTrips(benchmark::State& state, Host& client, const Bytes& m) {
  std::vector<double> samples;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const long long want = client.received + 1;
    client.send(client.peer, m);
    enet_host_flush(client.host);
    serviceUntil({&client}, [&] { return client.received >= want; });
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

void BM_RawEnetRoundTrip(benchmark::State& state) {
  net::initializeEnet();
  // The echoing host serves on its own thread, as the relay does: a round trip pays the same
  // wake-up on both sides.
  ENetAddress any{};
  any.host = ENET_HOST_ANY;
  Host echo(&any, 1);
  const std::uint16_t port = echo.port();
  std::atomic<bool> stop{false};
  std::thread server([&] {
    ENetEvent ev;
    while (!stop) {
      for (int r = enet_host_service(echo.host, &ev, 1); r > 0; r = enet_host_check_events(echo.host, &ev)) {
        if (ev.type == ENET_EVENT_TYPE_CONNECT) keepThrottle(ev.peer);
        if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
          enet_peer_send(ev.peer, 0, enet_packet_create(ev.packet->data, ev.packet->dataLength, ENET_PACKET_FLAG_RELIABLE));
          enet_packet_destroy(ev.packet);
        }
      }
      enet_host_flush(echo.host);
    }
  });
  Host client;
  client.connect(port);
  serviceUntil({&client}, [&] { return client.peer->state == ENET_PEER_STATE_CONNECTED; });
  const Bytes m = rpcMessage(static_cast<std::uint8_t>(net::NetworkTarget::MasterClient));
  roundTrips(state, client, m);
  stop = true;
  server.join();
  if (client.last != m) state.SkipWithError("the echo differs");
}

void BM_RelayRoundTrip(benchmark::State& state) {
  net::initializeEnet();
  Relay relay;
  Host client;
  enterRoom(client, relay.server->port(), "sender");
  client.received = 0;
  // To the master client, which the sender is: out to the relay and back.
  roundTrips(state, client, rpcMessage(static_cast<std::uint8_t>(net::NetworkTarget::MasterClient)));
  if (client.last.empty() || client.last[0] != static_cast<std::uint8_t>(Ev::Rpc)) state.SkipWithError("no call came back");
}

// ---- the two ends in two processes ----
//
// The receiving end runs in a process of its own (forked before any thread starts), so that
// neither side's host shares a thread with the other: raw ENet's sender and receiver in two
// processes, and the relay between a sender in this process and a receiver in the other.
// The receiver writes its count to a pipe after every batch.

// A forked process for one end of a measurement, with a pipe down (`control`: first the port
// to use, then what to do; any byte that says nothing else ends it) and one back (`up`).
struct Child {
  pid_t pid = -1;
  int control[2] = {-1, -1}, up[2] = {-1, -1};

  // The child runs `body(*this, port)` and exits with what it returns.
  template <class F>
  explicit Child(F&& body) {
    if (::pipe(control) != 0 || ::pipe(up) != 0) throw std::runtime_error("no pipe");
    pid = ::fork();
    if (pid != 0) {
      ::close(control[0]);
      ::close(up[1]);
      return;
    }
    ::close(control[1]);
    ::close(up[0]);
    std::uint16_t port = 0;
    if (::read(control[0], &port, sizeof port) != sizeof port) ::_exit(1);
    ::_exit(body(*this, port));
  }
  void start(std::uint16_t port) { (void)!::write(control[1], &port, sizeof port); }
  ~Child() {
    if (pid <= 0) return;
    (void)!::write(control[1], "q", 1);
    ::waitpid(pid, nullptr, 0);
    ::close(control[1]);
    ::close(up[0]);
  }
};

struct Receiver : Child {
  // `join`: through the relay (connect and enter the room) or straight to the sender.
  explicit Receiver(bool join) : Child([join](Child& self, std::uint16_t port) { return run(self, join, port); }) {}

  static int run(Child& self, bool join, std::uint16_t port) {
    Host h;
    if (join) enterRoom(h, port, "receiver");
    else {
      h.connect(port);
      serviceUntil({&h}, [&] { return h.peer->state == ENET_PEER_STATE_CONNECTED; });
    }
    h.received = 0;
    long long reported = 0;
    (void)!::write(self.up[1], &reported, sizeof reported);  // ready
    ::fcntl(self.control[0], F_SETFL, O_NONBLOCK);
    // Anything on the pipe, or its end (this process's parent gone), ends the receiver.
    char stop;
    while (::read(self.control[0], &stop, 1) < 0 && errno == EAGAIN) {
      h.service();
      if (h.received / kBatch > reported / kBatch) {
        reported = h.received;
        (void)!::write(self.up[1], &reported, sizeof reported);
      }
    }
    return h.last.empty() ? 2 : 0;
  }
  // Tells the receiver where to go; `h` is serviced meanwhile, as the receiver may be
  // connecting to it.
  void start(std::uint16_t port, Host& h) {
    Child::start(port);
    ::fcntl(up[0], F_SETFL, O_NONBLOCK);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (count() < 0) {
      h.service();
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("the receiver did not start");
    }
  }
  // The receiver's latest count, or -1 when nothing new came.
  long long count() {
    long long n = -1, v;
    while (::read(up[0], &v, sizeof v) == sizeof v) n = v;
    return n;
  }
};

// Sends batches from `sender` to `to` and waits for the receiver's count of each.
void sendBatches(benchmark::State& state, Host& sender, ENetPeer* to, Receiver& rx) {
  Bytes m = rpcMessage(static_cast<std::uint8_t>(net::NetworkTarget::Others));
  long long expected = 0, seen = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      number(m, static_cast<std::uint32_t>(expected + i));
      sender.send(to, m);
    }
    expected += kBatch;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen < expected) {
      sender.service();
      if (long long n = rx.count(); n >= 0) seen = n;
      if (std::chrono::steady_clock::now() > until) return state.SkipWithError("the receiver stopped counting");
    }
  }
  if (seen != expected) state.SkipWithError("the receiver missed or gained messages");
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["payload_bytes"] = static_cast<double>(m.size());
}

void BM_RawEnetTwoProcesses(benchmark::State& state) {
  net::initializeEnet();
  Receiver rx(false);
  ENetAddress any{};
  any.host = ENET_HOST_ANY;
  Host sender(&any, 1);
  rx.start(sender.port(), sender);
  sendBatches(state, sender, sender.peer, rx);
}

void BM_RelayTwoProcesses(benchmark::State& state) {
  net::initializeEnet();
  Receiver rx(true);  // forked before the relay's thread starts
  Relay relay(static_cast<std::size_t>(state.range(0)));
  Host sender;
  enterRoom(sender, relay.server->port(), "sender");
  rx.start(relay.server->port(), sender);
  const double cpu0 = relay.cpuSeconds();
  sendBatches(state, sender, sender.peer, rx);
  // The first thread's processor time (with two, the one that serves the sender).
  state.counters["relay_cpu_ns_per_msg"] =
      (relay.cpuSeconds() - cpu0) * 1e9 / double(state.iterations() * kBatch);
}

// ---- busy rooms on the relay's threads ----
//
// Each room is a process of its own holding the room's sender and receiver; the relay serves
// them all with `threads` threads. Every round each room's sender sends a batch and the room
// reports when its receiver has counted all of it: calls a second delivered, over all rooms.

struct Room : Child {
  explicit Room(int index) : Child([index](Child& self, std::uint16_t port) { return run(self, index, port); }) {}

  static int run(Child& self, int index, std::uint16_t port) {
    const std::string room = "room-" + std::to_string(index);
    Host tx, rx;
    for (auto [host, name] : {std::pair{&tx, "tx"}, std::pair{&rx, "rx"}}) {
      Host* h = host;
      const char* who = name;
      h->connect(port);
      serviceUntil({h}, [&] { return h->peer->state == ENET_PEER_STATE_CONNECTED; });
      Bytes m;
      net::Writer w(m);
      w.u8(static_cast<std::uint8_t>(Op::Connect));
      w.str("bench");
      w.str(room + who);
      w.str(who);
      h->send(h->peer, m);
      m.clear();
      net::Writer j(m);
      j.u8(static_cast<std::uint8_t>(Op::JoinRoom));
      j.str(room);
      j.u8(1);
      net::proto::writeRoomOptions(j, net::RoomOptions{});
      h->send(h->peer, m);
      serviceUntil({h}, [&] { return !h->last.empty() && h->last[0] == static_cast<std::uint8_t>(Ev::Joined); });
    }
    serviceUntil({&tx, &rx}, [&] { return !tx.last.empty() && tx.last[0] == static_cast<std::uint8_t>(Ev::PlayerEntered); });
    rx.received = 0;
    Bytes m = rpcMessage(static_cast<std::uint8_t>(net::NetworkTarget::Others));
    long long sent = 0;
    char c = 0;
    (void)!::write(self.up[1], &c, 1);  // ready
    while (::read(self.control[0], &c, 1) == 1 && c == 'b') {
      for (int i = 0; i < kBatch; ++i) {
        number(m, static_cast<std::uint32_t>(sent + i));
        tx.send(tx.peer, m);
      }
      sent += kBatch;
      serviceUntil({&tx, &rx}, [&] { return rx.received >= sent; });
      (void)!::write(self.up[1], &c, 1);
    }
    return rx.received == sent ? 0 : 2;
  }
  void await() {
    char c;
    if (::read(up[0], &c, 1) != 1) throw std::runtime_error("a room stopped");
  }
  void batch() { (void)!::write(control[1], "b", 1); }
};

void BM_RelayRooms(benchmark::State& state) {
  net::initializeEnet();
  const auto rooms = static_cast<std::size_t>(state.range(0));
  const auto threads = static_cast<std::size_t>(state.range(1));
  std::vector<std::unique_ptr<Room>> all;
  for (std::size_t i = 0; i < rooms; ++i) all.push_back(std::make_unique<Room>(static_cast<int>(i)));  // before any thread
  Relay relay(threads);
  // One room at a time, so that the relay's threads take the peers in turn.
  for (auto& r : all) {
    r->start(relay.server->port());
    r->await();
  }
  for (auto _ : state) {
    for (auto& r : all) r->batch();
    for (auto& r : all) r->await();
  }
  state.SetItemsProcessed(state.iterations() * kBatch * static_cast<long long>(rooms));
}

BENCHMARK(BM_RelayRooms)->Args({1, 1})->Args({4, 1})->Args({4, 4})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawEnetTwoProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();
// The relay's threads: 1, or 2 (the sender's connection on one, the receiver's on the other).
BENCHMARK(BM_RelayTwoProcesses)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawEnetThroughput)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RelayThroughput)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawEnetRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RelayRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
