// Peers that attack the relay instead of playing: forged handshakes, lists and rooms grown past
// what one message holds, one peer keeping more than its share, forged datagrams and claimed
// identities. Each case shows the attack and that everyone else carries on.
//
// The cases over UDP run a relay on 127.0.0.1 in this process (or net-relay itself, for the
// ticket check) and real devices beside the attacker; the hub's own bounds are shown on the
// hub directly, where thousands of peers cost nothing.

#include <arpa/inet.h>
#include <enet/enet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hostile/hostile_fixture.hpp"
#include "korvel/net/network_view.hpp"
#include "korvel/net/relay.hpp"
#include "net/net_fixture.hpp"
#include "support/catalogue.hpp"
#include "support/served_relay.hpp"

extern char** environ;

namespace korvel::hostile {
namespace {

using namespace std::chrono_literals;
using net::Bytes;
using net::proto::Ev;
using net::proto::Op;
using ::testing::HasSubstr;

// Hears what a device is told about its connection.
class Ear final : public net::Behaviour {
 public:
  std::vector<std::string> heard;
  void onConnectedToMaster() override { heard.push_back("connected"); }
  void onFailedToConnectToNet(net::DisconnectCause c) override {
    heard.push_back("failed to connect " + net::disconnectCauseName(c));
  }
  void onConnectionFail(net::DisconnectCause c) override {
    heard.push_back("connection fail " + net::disconnectCauseName(c));
  }
  void onCustomAuthenticationFailed(const std::string& m) override { heard.push_back("auth failed: " + m); }
  void onNetCreateRoomFailed(int, const std::string& m) override { heard.push_back("create failed: " + m); }
  void onNetJoinRoomFailed(int, const std::string& m) override { heard.push_back("join failed: " + m); }
  static void describe(engine::ComponentBuilder<Ear>&) {}
};

// Real devices on a relay, stepped together in real time.
class Devices {
 public:
  explicit Devices(std::uint16_t port) : port_(port) {}
  engine::World& add(const std::string& name) {
    engine::WorldOptions o;
    o.device.sceneName = name;
    o.types = &testing::catalogue();
    worlds_.push_back(std::make_unique<engine::World>(std::move(o)));
    auto& w = *worlds_.back();
    net::RelayLinkOptions l;
    l.address = {"127.0.0.1", port_};
    l.timeoutMs = 5000;
    net::attachRelay(w, l);
    w.createObject("Ear").addComponent<Ear>();
    return w;
  }
  static net::Client& client(engine::World& w) { return *w.service<net::Client>(); }
  static Ear& ear(engine::World& w) { return *w.find("Ear")->getComponent<Ear>(); }
  template <class F>
  bool until(F&& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      for (auto& w : worlds_) w->step();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  std::vector<std::unique_ptr<engine::World>> worlds_;

 private:
  std::uint16_t port_;
};

// A bare UDP socket, for datagrams no ENet host would send.
class Udp {
 public:
  explicit Udp(const char* ip) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Udp() { ::close(fd_); }
  bool bound() const { return bound_; }
  void send(std::uint16_t port, const Bytes& d) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) > 0) sent += d.size();
  }
  // Reads what has come in; returns the datagrams.
  std::size_t drain() {
    std::uint8_t buf[2048];
    std::size_t n = 0;
    for (ssize_t r; (r = ::recv(fd_, buf, sizeof buf, 0)) > 0; ++n) received += static_cast<std::size_t>(r);
    return n;
  }
  std::size_t sent = 0, received = 0;

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// An ENet connection request, as a device's first datagram is, with a connect id of our choosing.
Bytes forgedConnect(std::uint32_t connectId) {
  Bytes d(sizeof(ENetProtocolHeader) + sizeof(ENetProtocolConnect));
  auto* h = reinterpret_cast<ENetProtocolHeader*>(d.data());
  h->peerID = ENET_HOST_TO_NET_16(static_cast<enet_uint16>(+ENET_PROTOCOL_MAXIMUM_PEER_ID | +ENET_PROTOCOL_HEADER_FLAG_SENT_TIME));
  h->sentTime = ENET_HOST_TO_NET_16(1);
  auto* c = reinterpret_cast<ENetProtocolConnect*>(d.data() + sizeof(ENetProtocolHeader));
  c->header.command = +ENET_PROTOCOL_COMMAND_CONNECT | +ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
  c->header.channelID = 0xFF;
  c->header.reliableSequenceNumber = ENET_HOST_TO_NET_16(1);
  c->incomingSessionID = c->outgoingSessionID = 0xFF;
  c->mtu = ENET_HOST_TO_NET_32(1400);
  c->windowSize = ENET_HOST_TO_NET_32(32768);
  c->channelCount = ENET_HOST_TO_NET_32(2);
  c->packetThrottleInterval = ENET_HOST_TO_NET_32(5000);
  c->packetThrottleAcceleration = c->packetThrottleDeceleration = ENET_HOST_TO_NET_32(2);
  c->connectID = connectId;
  return d;
}

// ---- the handshake ----

TEST(RelayAbuse, RealDevicesGetInDuringAFloodOfForgedHandshakes) {
  testing::ServedRelay relay;
  // One socket beside the devices sends 65 requests at a time, and 65 sockets of another
  // address one each, every 100 ms: more than the relay has slots, over and over.
  Udp one("127.0.0.1");
  std::vector<std::unique_ptr<Udp>> many;
  for (int i = 0; i < 65; ++i) many.push_back(std::make_unique<Udp>("127.0.0.2"));
  const bool otherAddress = many.front()->bound();
  std::atomic<bool> flooding{true};
  std::uint32_t id = 1;
  std::thread flood([&] {
    while (flooding) {
      for (int i = 0; i < 65; ++i) one.send(relay.port(), forgedConnect(id++));
      if (otherAddress)
        for (auto& s : many) s->send(relay.port(), forgedConnect(id++));
      for (int i = 0; i < 10 && flooding; ++i) {
        one.drain();
        for (auto& s : many) s->drain();
        std::this_thread::sleep_for(10ms);
      }
    }
  });
  std::this_thread::sleep_for(300ms);  // the flood is on before the first device comes

  Devices run(relay.port());
  std::vector<engine::World*> devices;
  for (int i = 0; i < 8; ++i) {
    devices.push_back(&run.add("d" + std::to_string(i)));
    Devices::client(*devices.back()).connect("1.0", "player" + std::to_string(i), "p");
  }
  const bool allIn = run.until(
      [&] {
        for (auto* d : devices)
          if (!Devices::client(*d).isConnected()) return false;
        return true;
      },
      20);
  // Refusals are logged once a second at most: the flood goes on until they have been.
  const bool logged = run.until(
      [&] {
        return relay.logged("connection attempts (too many attempts from one socket)") > 0 &&
               (!otherAddress || relay.logged("connection attempts (too many handshakes from one address)") > 0);
      },
      5);
  flooding = false;
  flood.join();
  one.drain();
  for (auto& s : many) s->drain();

  EXPECT_TRUE(allIn) << "a real device was kept out";
  // A forged source gets at most one answer a request, each smaller than the request.
  EXPECT_LE(one.received, one.sent);
  std::size_t sent = 0, received = 0;
  for (auto& s : many) sent += s->sent, received += s->received;
  EXPECT_LE(received, sent);
  EXPECT_TRUE(logged) << "the refusals were not logged";
}

TEST(RelayAbuse, ForgedDatagramsDoNotSpeakForAConnectedDevice) {
  testing::ServedRelay relay;
  Devices run(relay.port());
  auto& victim = run.add("victim");
  Devices::client(victim).connect("1.0", "victim", "v");
  ASSERT_TRUE(run.until([&] { return Devices::client(victim).isConnected(); }, 10));
  // A disconnect in the victim's name, for every peer slot and session, from another socket.
  Udp forger("127.0.0.1");
  for (int peer = 0; peer < 128; ++peer)
    for (int session = 0; session < 4; ++session) {
      Bytes d(sizeof(ENetProtocolHeader) + sizeof(ENetProtocolDisconnect));
      auto* h = reinterpret_cast<ENetProtocolHeader*>(d.data());
      h->peerID = ENET_HOST_TO_NET_16(static_cast<enet_uint16>(peer | session << +ENET_PROTOCOL_HEADER_SESSION_SHIFT |
                                                               +ENET_PROTOCOL_HEADER_FLAG_SENT_TIME));
      auto* c = reinterpret_cast<ENetProtocolDisconnect*>(d.data() + sizeof(ENetProtocolHeader));
      c->header.command = +ENET_PROTOCOL_COMMAND_DISCONNECT | +ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED;
      c->header.channelID = 0xFF;
      forger.send(relay.port(), d);
    }
  run.until([] { return false; }, 1.0);
  EXPECT_TRUE(Devices::client(victim).isConnected());
  EXPECT_EQ(relay.logged("left"), 0);
}

// ---- what one message holds ----

std::size_t largest(const test::RawPeer& p) {
  std::size_t n = 0;
  for (auto& m : p.received) n = std::max(n, m.size());
  return n;
}

TEST(RelayAbuse, ALobbyOfThousandsOfRoomsGetsAListThatFitsOneMessage) {
  net::Hub hub;
  std::vector<std::unique_ptr<test::RawPeer>> players;
  for (int i = 0; i < 3000; ++i) {
    players.push_back(std::make_unique<test::RawPeer>(hub));
    players.back()->enter("u" + std::to_string(i), "a room of a fairly ordinary name, number " + std::to_string(i));
  }
  test::RawPeer lobby(hub);
  lobby.op(Op::Connect, [](net::Writer& w) {
    w.str("1.0");
    w.str("watcher");
    w.str("watcher");
  });
  lobby.op(Op::JoinLobby, [](net::Writer&) {});
  players.push_back(std::make_unique<test::RawPeer>(hub));
  players.back()->enter("late", "one more");  // a change: the lobby hears the list again
  ASSERT_EQ(lobby.count(Ev::RoomList), 1u);
  ASSERT_EQ(lobby.count(Ev::RoomListUpdate), 1u);
  EXPECT_LE(largest(lobby), net::HubLimits{}.maxMessage);
  for (auto& m : lobby.received) {
    if (m[0] != static_cast<std::uint8_t>(Ev::RoomList)) continue;
    net::Reader r(net::ByteView(m).subspan(1));
    std::uint32_t n;
    ASSERT_TRUE(r.u32(n));
    EXPECT_GT(n, 500u);
    EXPECT_LT(n, 3000u);
    net::RoomInfo info;
    for (std::uint32_t i = 0; i < n; ++i) ASSERT_TRUE(net::proto::readRoomInfo(r, info));
    EXPECT_EQ(r.remaining(), 0u);
  }
}

TEST(RelayAbuse, NamesAndPropertiesAreBoundedWhereTheyEnter) {
  testing::ServedRelay relay;
  Devices run(relay.port());
  auto& watcher = run.add("watcher");
  auto& maker = run.add("maker");
  Devices::client(watcher).connect("1.0", "watcher", "w");
  Devices::client(maker).connect("1.0", "maker", "m");
  ASSERT_TRUE(run.until([&] { return Devices::client(watcher).isConnected() && Devices::client(maker).isConnected(); }, 10));
  Devices::client(watcher).joinLobby();
  // Two rooms with 40 KB names would make a list over the limit: each is refused as it comes.
  Devices::client(maker).joinOrCreateRoom(std::string(40000, 'n'), {});
  ASSERT_TRUE(run.until([&] { return !Devices::ear(maker).heard.empty() && Devices::ear(maker).heard.back() != "connected"; }, 10));
  EXPECT_THAT(Devices::ear(maker).heard.back(), HasSubstr("The room name is over 128 bytes."));
  net::RoomOptions big;
  big.customRoomProperties.emplace_back("blob", engine::Value(std::string(20000, 'b')));
  Devices::client(maker).joinOrCreateRoom("small name", big);
  ASSERT_TRUE(run.until([&] { return Devices::ear(maker).heard.size() >= 3; }, 10));
  EXPECT_THAT(Devices::ear(maker).heard.back(), HasSubstr("The room's properties are over 16384 bytes."));
  run.until([] { return false; }, 0.3);
  EXPECT_TRUE(Devices::client(watcher).isConnected());
  EXPECT_TRUE(Devices::client(maker).isConnected());
  EXPECT_EQ(relay.logged("disconnected"), 0);
}

TEST(RelayAbuse, ARoomTooLargeForItsJoinMessageTakesNobodyMore) {
  net::Hub hub;
  std::vector<std::unique_ptr<test::RawPeer>> players;
  std::size_t refused = 0;
  for (int i = 0; i < 24; ++i) {
    players.push_back(std::make_unique<test::RawPeer>(hub));
    auto& p = *players.back();
    p.enter("u" + std::to_string(i), "crowd");
    if (p.count(Ev::JoinFailed)) {
      ++refused;
      continue;
    }
    // Each player sets properties near their own bound.
    p.op(Op::SetPlayerProperties, [](net::Writer& w) {
      net::Properties props{{"bio", engine::Value(std::string(4000, 'x'))}};
      net::proto::writeProperties(w, props);
    });
  }
  EXPECT_GT(refused, 0u);
  for (auto& p : players) {
    EXPECT_LE(largest(*p), net::HubLimits{}.maxMessage);
    EXPECT_EQ(p->count(Ev::Disconnected), 0u);
  }
  // A player's own bound: more is not applied, and nobody hears it.
  auto& first = *players.front();
  const std::size_t before = first.received.size();
  first.op(Op::SetPlayerProperties, [](net::Writer& w) {
    net::Properties props{{"more", engine::Value(std::string(2000, 'y'))}};
    net::proto::writeProperties(w, props);
  });
  EXPECT_EQ(first.received.size(), before);
}

// ---- one greedy peer ----

TEST(RelayAbuse, BufferedCallsAreBoundedPerPlayerAndTheGreedyOneIsDisconnected) {
  std::vector<std::string> notes;
  net::HubOptions o;
  o.log = [&](const std::string& l) { notes.push_back(l); };
  net::Hub hub(o);
  test::RawPeer greedy(hub), later(hub);
  greedy.enter("greedy", "r");
  const Bytes call = [] {
    Bytes m{static_cast<std::uint8_t>(Op::Rpc)};
    net::Writer w(m);
    w.u8(static_cast<std::uint8_t>(net::NetworkTarget::AllBuffered));
    w.i32(0);
    w.i32(1);  // the view
    w.str(std::string(50, 'c'));
    return m;
  }();
  for (int i = 0; i < 8000; ++i) greedy.send(call);
  EXPECT_EQ(greedy.count(Ev::Disconnected), 1u);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_THAT(notes[0], HasSubstr("over the limit of calls kept for one player"));
  later.enter("later", "r");
  EXPECT_LE(later.count(Ev::Rpc), net::HubLimits{}.maxBufferedPerPlayer);
  EXPECT_EQ(later.count(Ev::Disconnected), 0u);
}

TEST(RelayAbuse, EmptyRoomsAreCappedInLifetimeAndInNumberPerPlayer) {
  net::Hub hub;
  test::RawPeer p(hub);
  p.op(Op::Connect, [](net::Writer& w) {
    w.str("1.0");
    w.str("hoarder");
    w.str("h");
  });
  net::RoomOptions keep;
  keep.emptyRoomTtl = INT_MAX;  // 24.8 days, as asked
  for (int i = 0; i < 20000; ++i) {
    p.op(Op::CreateRoom, [&](net::Writer& w) {
      w.str("kept " + std::to_string(i));
      net::proto::writeRoomOptions(w, keep);
    });
    p.op(Op::LeaveRoom, [](net::Writer&) {});
  }
  auto rooms = hub.rooms();
  EXPECT_EQ(rooms.size(), net::HubLimits{}.maxEmptyRoomsPerPlayer);
  for (auto& r : rooms) EXPECT_EQ(r.options.emptyRoomTtl, net::HubLimits{}.maxEmptyRoomTtl);
  // After the relay's own limit they are gone, found by their expiry rather than a walk.
  p.time = net::HubLimits{}.maxEmptyRoomTtl / 1000.0 + 1;
  p.op(Op::JoinLobby, [](net::Writer&) {});
  EXPECT_TRUE(hub.rooms().empty());
}

TEST(RelayAbuse, PropertyMessagesOfThousandsOfKeysMergeInOnePass) {
  // Twelve messages of ~5,000 keys each: beyond the room's bound they are refused whole; the
  // merge keeps every key's first place and last value.
  net::Hub hub;
  test::RawPeer p(hub);
  p.enter("p", "r");
  for (int m = 0; m < 12; ++m)
    p.op(Op::SetRoomProperties, [&](net::Writer& w) {
      net::Properties props;
      for (int k = 0; k < 5000; ++k) props.emplace_back(std::to_string(k), engine::Value(m));
      net::proto::writeProperties(w, props);
    });
  EXPECT_EQ(p.count(Ev::RoomPropertiesChanged), 0u);

  net::Properties into{{"a", engine::Value(1)}, {"b", engine::Value(2)}};
  net::Properties changes;
  for (int k = 0; k < 3000; ++k) changes.emplace_back("k" + std::to_string(k % 1000), engine::Value(k));
  changes.emplace_back("a", engine::Value(9));
  net::mergeProperties(into, changes);
  ASSERT_EQ(into.size(), 1002u);
  EXPECT_EQ(into[0].first, "a");
  EXPECT_EQ(into[0].second, engine::Value(9));
  EXPECT_EQ(into[2].first, "k0");
  EXPECT_EQ(into[2].second, engine::Value(2000));
}

// ---- identity: net-relay --auth against the back-end ----

// net-relay in a process of its own; its first line names the port.
class RelayProcess {
 public:
  explicit RelayProcess(const std::vector<std::string>& extra) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> args{KORVEL_BINARY_DIR "/net-relay", "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    out_ = ::fdopen(out[0], "r");
    char line[256];
    while (pid_ > 0 && std::fgets(line, sizeof line, out_)) {
      lines.emplace_back(line);
      if (const char* at = std::strstr(line, "listening on 127.0.0.1:")) {
        port = static_cast<std::uint16_t>(std::atoi(at + std::strlen("listening on 127.0.0.1:")));
        break;
      }
    }
  }
  ~RelayProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }
  std::uint16_t port = 0;
  std::vector<std::string> lines;

 private:
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
};

TEST_P(HostileClients, ARelayWithAuthAdmitsATicketOnlyForItsOwnUser) {
  RelayProcess relay({"--auth", "http://127.0.0.1:" + std::to_string(port)});
  ASSERT_NE(relay.port, 0) << "net-relay did not start";
  Devices run(relay.port);
  struct Try {
    const char* who;
    std::string userId, ticket, outcome;
  } tries[] = {
      {"the ticket's own user", alice.id, alice.ticket, "connected"},
      {"another user's id with a good ticket", alice.id, bob.ticket, "auth failed: the user id is not the session's"},
      {"no ticket", bob.id, "", "auth failed: a session ticket is required"},
      {"a made-up ticket", bob.id, "forged-ticket", "auth failed: the session ticket was not accepted (NotAuthenticated)"},
  };
  std::vector<engine::World*> devices;
  for (auto& t : tries) {
    devices.push_back(&run.add(t.who));
    Devices::client(*devices.back()).connect("1.0", t.userId, "n", t.ticket);
  }
  ASSERT_TRUE(run.until(
      [&] {
        for (auto* d : devices)
          if (Devices::ear(*d).heard.empty()) return false;
        return true;
      },
      20));
  for (std::size_t i = 0; i < std::size(tries); ++i)
    EXPECT_EQ(Devices::ear(*devices[i]).heard, std::vector<std::string>{tries[i].outcome}) << tries[i].who;
}

}  // namespace
}  // namespace korvel::hostile
