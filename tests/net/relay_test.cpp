// The fault simulator, and the relay transport against a relay server in this process: faulty
// conditions on both transports (reliable calls arrive once and in order, unreliable state never
// goes back), lost and refused connections with their causes, size and queue limits.
//
// The relay cases run in real time over UDP on 127.0.0.1; they are named Relay* so that ctest
// runs them apart from the quick unit tests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "korvel/net/faults.hpp"
#include "net/net_fixture.hpp"
#include "korvel/net/relay.hpp"
#include "support/served_relay.hpp"

namespace korvel::net {
namespace {

using engine::Value;
using engine::World;
using ::testing::HasSubstr;

// ---- settings ----

TEST(NetFaults, SettingsReadPerDirection) {
  // A key without a prefix sets both directions, while "up." or "down." sets just one. Latency and
  // jitter are written in milliseconds and stored in seconds, so 250 becomes 0.25.
  auto p = parseFaults("latency=250, loss=0.25,down.jitter=30,up.dup=0.5,reorder=0.1,seed=9");
  EXPECT_DOUBLE_EQ(p.up.latency, 0.25);
  EXPECT_DOUBLE_EQ(p.down.latency, 0.25);
  EXPECT_DOUBLE_EQ(p.up.loss, 0.25);
  EXPECT_DOUBLE_EQ(p.down.jitter, 0.03);
  EXPECT_DOUBLE_EQ(p.up.jitter, 0);
  EXPECT_DOUBLE_EQ(p.up.duplicate, 0.5);
  EXPECT_DOUBLE_EQ(p.down.duplicate, 0);
  EXPECT_DOUBLE_EQ(p.down.reorder, 0.1);
  EXPECT_EQ(p.seed, 9u);
  EXPECT_FALSE(parseFaults("").any());
}

TEST(NetFaults, BadSettingsNameTheEntry) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"latency", "'latency': expected key=value"},
      {"latency=fast", "'latency=fast': not a number"},
      {"loss=1.5", "'loss=1.5': a share from 0 to 1"},
      {"loss=-0.1", "not a number of zero or more"},
      {"delay=3", "'delay=3': unknown key"},
      {"sideways.loss=0.1", "unknown key"},
      {"seed=x", "the seed is a whole number"},
  };
  for (auto& k : cases) {
    try {
      parseFaults(k.text);
      // The line after this is reached only when nothing was thrown, which is the failure here.
      ADD_FAILURE() << k.text << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), HasSubstr(k.says)) << k.text;
    }
  }
}

// ---- one line ----

std::vector<std::pair<int, double>> runLine(const FaultSettings& s, std::uint64_t seed, int n) {
  // Pushes n datagrams 10 ms apart, then polls in 5 ms steps and records which one came out and
  // when. Each carries its index in two bytes, low byte first: 300 is sent as 44 and 1, and read
  // back as 44 + 256. The limit of 100 seconds ends the loop even if the line never empties.
  FaultLine line(s, seed);
  std::vector<std::pair<int, double>> out;
  Bytes d;
  for (int i = 0; i < n; ++i) line.push(Bytes{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)}, i * 0.01);
  for (double t = 0; t < 100 && !line.empty(); t += 0.005)
    while (line.pop(t, d)) out.emplace_back(d[0] | d[1] << 8, t);
  return out;
}

TEST(NetFaults, ALineRepeatsForItsSeed) {
  FaultSettings s{.latency = 0.1, .jitter = 0.05, .loss = 0.3, .duplicate = 0.2, .reorder = 0.2};
  // The pairs hold arrival times as well as indices, so both the fate and the timing of each
  // datagram must repeat.
  EXPECT_EQ(runLine(s, 7, 200), runLine(s, 7, 200));
  EXPECT_NE(runLine(s, 7, 200), runLine(s, 8, 200));
}

TEST(NetFaults, LossDuplicationAndOrder) {
  // Loss alone drops about its share and keeps the rest in order.
  auto lossy = runLine({.latency = 0.05, .jitter = 0.05, .loss = 0.25}, 3, 2000);
  // About 1500 of 2000 should survive; the tolerance accepts shares from 0.71 to 0.79.
  EXPECT_NEAR(lossy.size() / 2000.0, 0.75, 0.04);
  // The strict comparison also rules out copies. Jitter is on here, so it must not let one
  // datagram overtake another; that is left to the reorder setting.
  for (std::size_t i = 1; i < lossy.size(); ++i) ASSERT_LT(lossy[i - 1].first, lossy[i].first) << i;
  // Datagram 100 is pushed at 1.0 s and may not appear before 1.05 s. The 1e-9 absorbs the
  // rounding that builds up from adding 0.005 repeatedly.
  for (auto& [i, t] : lossy) EXPECT_GE(t + 1e-9, i * 0.01 + 0.05);  // never before the latency

  // Duplication adds copies; reordering lets later datagrams overtake.
  auto dup = runLine({.duplicate = 0.5}, 3, 2000);
  // Half of the datagrams get a copy, so about 3000 come out of 2000.
  EXPECT_NEAR(dup.size() / 2000.0, 1.5, 0.05);
  auto mixed = runLine({.latency = 0.05, .reorder = 0.3}, 3, 2000);
  EXPECT_EQ(mixed.size(), 2000u);
  // Only the indices are compared, because the arrival times rise by construction of the polling
  // loop.
  EXPECT_FALSE(std::is_sorted(mixed.begin(), mixed.end(), [](auto& a, auto& b) { return a.first < b.first; }));
}

// ---- conditions, on both transports ----

// Hears the remote calls of its object's view.
class Ear final : public Behaviour {
 public:
  std::vector<std::string> heard;
  // Callbacks are kept in the order they arrive, and tests compare the whole list, so an extra or
  // misplaced callback fails them too.
  std::vector<std::string> callbacks;
  RpcResult onRpc(std::string_view method, std::span<const Value> args, const MessageInfo&) override {
    if (method != "echo") return RpcResult::NotMine;
    const std::string* text;
    // On success `text` points at the string argument, and the push below stores a copy that
    // outlasts the call.
    if (!rpcArgs(args, text)) return RpcResult::BadArguments;
    heard.push_back(*text);
    return RpcResult::Handled;
  }
  void onConnectionFail(DisconnectCause c) override { callbacks.push_back("connection fail " + disconnectCauseName(c)); }
  void onFailedToConnectToNet(DisconnectCause c) override {
    callbacks.push_back("failed to connect " + disconnectCauseName(c));
  }
  void onDisconnectedFromNet() override { callbacks.push_back("disconnected"); }
  void onLeftRoom() override { callbacks.push_back("left room"); }
  void onNetPlayerDisconnected(const PlayerRef& p) override { callbacks.push_back("player left " + p->nickName); }
  static void describe(engine::ComponentBuilder<Ear>&) {}
};

using testing::ServedRelay;

enum class Transport { Loopback, Relay };

RelayServerOptions serverWith(std::size_t maxPeers, std::size_t maxQueuedBytes = 4 * 1024 * 1024) {
  RelayServerOptions o;
  o.maxPeers = maxPeers;
  o.maxQueuedBytes = maxQueuedBytes;
  return o;
}

// Devices on one transport. Relay devices step in real time: their network does.
class Devices {
 public:
  // The server options and the time-out matter only for the relay; on the loopback they are
  // ignored. The faults apply to both transports.
  Devices(Transport t, const FaultProfile& faults, RelayServerOptions server = {}, std::uint32_t timeoutMs = 10000)
      : transport_(t), faults_(faults), timeoutMs_(timeoutMs) {
    // The relay has to exist before the first device, which asks it for its port.
    if (t == Transport::Relay) relay = std::make_unique<ServedRelay>(std::move(server));
    else hub_ = std::make_shared<Hub>();
  }
  ~Devices() {
    worlds_.clear();  // before the relay stops, so they leave cleanly
  }

  // `port` points a relay device at some other port than the one served here; the loopback has no
  // use for it.
  World& device(const std::string& name, std::optional<std::uint16_t> port = {}) {
    engine::WorldOptions o;
    o.device.sceneName = name;
    o.types = &testing::catalogue();
    worlds_.push_back(std::make_unique<World>(std::move(o)));
    World& w = *worlds_.back();
    if (transport_ == Transport::Loopback) {
      attachFaultyLoopback(w, hub_, faults_);
    } else {
      RelayLinkOptions l;
      l.address = {"127.0.0.1", port.value_or(relay->port())};
      l.faults = faults_;
      l.timeoutMs = timeoutMs_;
      attachRelay(w, std::move(l));
    }
    return w;
  }

  void step() {
    for (auto& w : worlds_) w->step();
    // Gives real network traffic time to move between frames; without the pause, loops that count
    // frames would run out before replies arrive.
    if (transport_ == Transport::Relay) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Steps until `done`, for at most `seconds` of the transport's time.
  template <class F>
  bool stepUntil(F&& done, double seconds) {
    // The loopback counts frames at 60 to the second, so 90 seconds are 5400 steps however fast
    // they run, while the relay goes by the wall clock. `done` is checked before each step and
    // once more after the last, so a condition met by the final step still counts.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const int frames = static_cast<int>(seconds * 60);
    for (int i = 0; !done(); ++i) {
      if (transport_ == Transport::Loopback ? i >= frames : std::chrono::steady_clock::now() > until) return false;
      step();
    }
    return true;
  }

  static Client& client(World& w) { return *w.service<Client>(); }

  // Returns false when either wait runs out. All devices join the same room "r", so the first one
  // to enter creates it and the rest meet there.
  bool enter(World& w, const std::string& user) {
    auto& c = client(w);
    c.connect("1.0", user, user);
    if (!stepUntil([&] { return c.isConnected(); }, 60)) return false;
    RoomOptions o;
    o.maxPlayers = 4;
    c.joinOrCreateRoom("r", o);
    return stepUntil([&] { return c.inRoom(); }, 60);
  }

  // Null on the loopback. Tests reach in here to stop the relay or to search its log.
  std::unique_ptr<ServedRelay> relay;

 private:
  Transport transport_;
  FaultProfile faults_;
  std::uint32_t timeoutMs_;
  std::shared_ptr<Hub> hub_;
  std::vector<std::unique_ptr<World>> worlds_;
};

// A scene view that sends its transform every cycle, with an ear.
NetworkView& watchedView(World& w) {
  // Each device builds its own copy with the same view ID, which is how a call or state sent from
  // one copy finds the other. The Ear sits on the view's object because that is where the view's
  // remote calls are heard.
  auto& go = w.createObject("Watched");
  auto& v = go.addComponent<NetworkView>();
  v.viewID = 5;
  v.synchronization = ViewSynchronization::Unreliable;
  v.observe(go.transform());
  Devices::client(w).registerView(v);
  go.addComponent<Ear>();
  return v;
}

struct Condition {
  const char* name;
  const char* faults;
};
void PrintTo(const Condition& c, std::ostream* os) { *os << c.name << " (" << c.faults << ")"; }

// Latency and jitter are in milliseconds, the other values are shares from 0 to 1. In the last
// entry the loss and jitter hit only the downlink, but the latency has no prefix and so delays
// both directions.
const Condition kConditions[] = {
    {"Loss25Latency250", "latency=250,loss=0.25"},
    {"DuplicatedAndReordered", "latency=40,jitter=40,dup=0.3,reorder=0.3"},
    {"LossyUplinkOnly", "up.loss=0.5,up.latency=100"},
    {"LossyJitteryDownlink", "down.loss=0.4,down.jitter=80,latency=20"},
};

// Alice moves her object for 60 frames and makes a call on every third one, while Bob's copy is
// sampled frame by frame. Calls must all arrive once and in order; positions may skip values but
// never step back.
void playUnder(Transport transport, const Condition& k) {
  SCOPED_TRACE(k.name);
  // Heavy loss needs a generous time-out at both ends (docs/relay.md).
  RelayServerOptions server;
  server.timeoutMs = 20000;
  Devices run(transport, parseFaults(k.faults), server, 20000);
  World& a = run.device("a");
  World& b = run.device("b");
  NetworkView& va = watchedView(a);
  NetworkView& vb = watchedView(b);
  ASSERT_TRUE(run.enter(a, "alice"));
  ASSERT_TRUE(run.enter(b, "bob"));
  ASSERT_TRUE(va.isMine());  // the master client acts for the scene view

  Ear& ear = *vb.gameObject().getComponent<Ear>();
  std::vector<float> seen;  // bob's copy of alice's position, frame by frame
  constexpr int kCalls = 20, kFrames = 60;
  auto watch = [&] { seen.push_back(vb.gameObject().transform().localPosition.x); };
  for (int i = 0; i < kFrames; ++i) {
    // Runs from 1 to 60, so Bob's untouched starting position of 0 is below all sent values and
    // the last one equals kFrames.
    va.gameObject().transform().localPosition.x = static_cast<float>(i + 1);
    // Frames 0, 3, up to 57 make the 20 calls, with the texts "0" to "19".
    if (i % 3 == 0) {
      const std::vector<Value> args{Value(std::to_string(i / 3))};
      Devices::client(a).rpc(va, "echo", NetworkTarget::Others, args);
    }
    run.step();
    watch();
  }
  ASSERT_TRUE(run.stepUntil(
      [&] {
        // Sampling inside the condition keeps the record unbroken while waiting, so a step
        // backwards in this phase is caught as well. The first check samples the same frame twice,
        // which the sorted check accepts.
        watch();
        return ear.heard.size() >= kCalls && seen.back() == kFrames;
      },
      90));
  // The condition is never true, so this simply runs for one second, and the false it returns is
  // expected.
  run.stepUntil([] { return false; }, 1);  // anything duplicated or late has time to turn up

  std::vector<std::string> expected;
  for (int i = 0; i < kCalls; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(ear.heard, expected);  // each call once, in the order sent
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "an older state overwrote a newer one";
  EXPECT_EQ(seen.back(), kFrames);
}

class NetConditions : public ::testing::TestWithParam<Condition> {};
TEST_P(NetConditions, OnTheLoopback) { playUnder(Transport::Loopback, GetParam()); }
// The generator's names become part of the test names, so each Condition needs a unique one made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Faults, NetConditions, ::testing::ValuesIn(kConditions),
                         [](const auto& info) { return std::string(info.param.name); });

// Kept as a suite of its own so that its name starts with Relay and the real-time runs can be
// selected apart from the loopback ones.
class RelayConditions : public ::testing::TestWithParam<Condition> {};
TEST_P(RelayConditions, OverUdp) { playUnder(Transport::Relay, GetParam()); }
INSTANTIATE_TEST_SUITE_P(Relay, RelayConditions, ::testing::ValuesIn(kConditions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NetConditions, AFaultyLoopbackRunRepeatsExactly) {
  // Each call builds new devices and a new hub from the same settings and seed, so nothing carries
  // over. The exact comparison works because the loopback advances by frames; over UDP the wall
  // clock would make runs differ.
  auto play = [] {
    Devices run(Transport::Loopback, parseFaults("latency=80,jitter=60,loss=0.3,dup=0.2,reorder=0.2,seed=4"));
    World& a = run.device("a");
    World& b = run.device("b");
    NetworkView& va = watchedView(a);
    NetworkView& vb = watchedView(b);
    run.enter(a, "alice");
    run.enter(b, "bob");
    std::vector<float> seen;
    for (int i = 0; i < 120; ++i) {
      va.gameObject().transform().localPosition.x = static_cast<float>(i);
      run.step();
      seen.push_back(vb.gameObject().transform().localPosition.x);
    }
    return seen;
  };
  const auto first = play();
  EXPECT_EQ(first, play());
  // And the faults let the view move: the other device saw it travel well on from the start.
  ASSERT_FALSE(first.empty());
  // The sender's last position is 119. Passing 60 shows that updates kept coming through the
  // faults, and going beyond 119 would mean a value that was never sent.
  EXPECT_GT(first.back(), 60.0f);
  EXPECT_LE(first.back(), 119.0f);
}

// ---- the relay's own rules ----

TEST(Relay, ALostRelayEndsTheSessionWithTheClientTimeout) {
  // The 600 ms time-out lets the client give up well within the ten seconds allowed below.
  Devices run(Transport::Relay, {}, {}, 600);
  World& a = run.device("a");
  Ear& ear = a.createObject("Ear").addComponent<Ear>();
  ASSERT_TRUE(run.enter(a, "alice"));
  run.relay->stop(false);  // goes silent, as a killed process does
  ASSERT_TRUE(run.stepUntil([&] { return !Devices::client(a).isConnected(); }, 10));
  // The order is part of the check: leaving the room comes first, then the cause, then the end of
  // the connection.
  EXPECT_EQ(ear.callbacks,
            (std::vector<std::string>{"left room", "connection fail DisconnectByClientTimeout", "disconnected"}));
}

TEST(Relay, AStoppingRelayTellsItsPeersWhy) {
  Devices run(Transport::Relay, {});
  World& a = run.device("a");
  Ear& ear = a.createObject("Ear").addComponent<Ear>();
  ASSERT_TRUE(run.enter(a, "alice"));
  // Unlike the silent stop, this one tells the peers, so the cause names the server's decision and
  // not a time-out.
  run.relay->stop(true);
  ASSERT_TRUE(run.stepUntil([&] { return !Devices::client(a).isConnected(); }, 10));
  EXPECT_EQ(ear.callbacks,
            (std::vector<std::string>{"left room", "connection fail DisconnectByServerLogic", "disconnected"}));
}

TEST(Relay, ConnectionsThatCannotBeMadeFailWithACause) {
  // Alice takes the only place, so the next device is one too many. The 500 ms time-out keeps the
  // attempt at the dead port short.
  Devices run(Transport::Relay, {}, serverWith(1), 500);
  World& a = run.device("a");
  ASSERT_TRUE(run.enter(a, "alice"));
  // One peer too many.
  World& b = run.device("b");
  // The Ear is added before connecting, so that the failure callback has a listener.
  Ear& eb = b.createObject("Ear").addComponent<Ear>();
  Devices::client(b).connect("1.0", "bob", "bob");
  ASSERT_TRUE(run.stepUntil([&] { return !eb.callbacks.empty(); }, 10));
  EXPECT_EQ(eb.callbacks, std::vector<std::string>{"failed to connect DisconnectByServerUserLimit"});
  EXPECT_TRUE(run.relay->logged("refused: 1 peers already"));
  // Nobody there: a port nothing serves.
  ServedRelay other;
  const auto deadPort = other.port();
  other.stop(false);
  World& c = run.device("c", deadPort);
  Ear& ec = c.createObject("Ear").addComponent<Ear>();
  Devices::client(c).connect("1.0", "carol", "carol");
  ASSERT_TRUE(run.stepUntil([&] { return !ec.callbacks.empty(); }, 10));
  // A connection that was never established reports this cause, while one that falls silent later
  // reports a client time-out.
  EXPECT_EQ(ec.callbacks, std::vector<std::string>{"failed to connect ExceptionOnConnect"});
  // A failed device can try again once the relay is back.
  EXPECT_EQ(Devices::client(c).connectionState(), ConnectionState::Disconnected);
}

TEST(Relay, AnOversizedMessageIsRefusedAtSendAndTheConnectionCarriesOn) {
  Devices run(Transport::Relay, {});
  World& a = run.device("a");
  World& b = run.device("b");
  NetworkView& va = watchedView(a);
  NetworkView& vb = watchedView(b);
  ASSERT_TRUE(run.enter(a, "alice"));
  ASSERT_TRUE(run.enter(b, "bob"));
  // The call's message: 29 bytes of header, call and argument around the text.
  const std::string atLimit(kMaxRelayMessage - 29, 'x');
  const std::vector<Value> full{Value(atLimit)}, big{Value(atLimit + "x")}, small{Value("after")};
  Devices::client(a).rpc(va, "echo", NetworkTarget::Others, full);  // what the hub adds still fits
  Devices::client(a).rpc(va, "echo", NetworkTarget::Others, big);
  // This call follows the refused one, so its arrival shows that the connection is still usable.
  Devices::client(a).rpc(va, "echo", NetworkTarget::Others, small);
  Ear& ear = *vb.gameObject().getComponent<Ear>();
  ASSERT_TRUE(run.stepUntil([&] { return ear.heard.size() >= 2; }, 10));
  EXPECT_EQ(ear.heard, (std::vector<std::string>{atLimit, "after"}));
  EXPECT_TRUE(Devices::client(b).inRoom());
  bool refused = false;
  // The refusal is looked for in the log of the sending device, since the message never leaves it.
  for (auto& l : a.log.lines()) refused = refused || l.find("over the relay's limit of 65536 bytes") != std::string::npos;
  EXPECT_TRUE(refused);
}

TEST(Relay, APeerThatCannotKeepUpIsDisconnectedWithAReason) {
  // With a queue of 16384 bytes, about sixteen unacknowledged calls of 1000 characters are enough
  // to pass the limit.
  Devices run(Transport::Relay, {}, serverWith(64, 16 * 1024));
  World& a = run.device("a");
  NetworkView& va = watchedView(a);
  ASSERT_TRUE(run.enter(a, "alice"));
  // Bob joins, then stops reading: no acknowledgements, so the relay's queue for him grows.
  engine::WorldOptions o;
  o.types = &testing::catalogue();
  // Built outside `run`, because run.step() steps all devices it owns; this one must be able to
  // stand still while Alice goes on.
  auto b = std::make_unique<World>(std::move(o));
  RelayLinkOptions l;
  l.address = {"127.0.0.1", run.relay->port()};
  attachRelay(*b, l);
  Client& cb = Devices::client(*b);
  cb.connect("1.0", "bob", "bob");
  // Both sides are stepped until Bob is in. Each round sleeps at least 5 ms in run.step(), so 2000
  // rounds allow ten seconds or more.
  for (int i = 0; i < 2000 && !cb.isConnected(); ++i) b->step(), run.step();
  RoomOptions ro;
  cb.joinOrCreateRoom("r", ro);
  for (int i = 0; i < 2000 && !cb.inRoom(); ++i) b->step(), run.step();
  ASSERT_TRUE(cb.inRoom());
  Ear& ear = *va.gameObject().getComponent<Ear>();
  const std::vector<Value> args{Value(std::string(1000, 'y'))};
  ASSERT_TRUE(run.stepUntil(
      [&] {
        // Sends one more call at each check, so the queue for Bob keeps growing until the relay
        // logs that it gave up on him.
        Devices::client(a).rpc(va, "echo", NetworkTarget::Others, args);
        return run.relay->logged("cannot keep up");
      },
      20));
  ASSERT_TRUE(run.stepUntil([&] { return !ear.callbacks.empty(); }, 5));
  // Alice sees Bob leave and nothing else: her own connection is not affected by his.
  EXPECT_EQ(ear.callbacks, std::vector<std::string>{"player left bob"});
}

}  // namespace
}  // namespace korvel::net

namespace korvel::net {
namespace {

TEST(Relay, SeveralThreadsKeepEverySendersOrder) {
  RelayServerOptions o;
  o.threads = 3;  // each device on a thread of its own
  Devices run(Transport::Relay, {}, o);
  World& a = run.device("a");
  World& b = run.device("b");
  World& c = run.device("c");
  NetworkView& va = watchedView(a);
  NetworkView& vb = watchedView(b);
  NetworkView& vc = watchedView(c);
  ASSERT_TRUE(run.enter(a, "alice"));
  ASSERT_TRUE(run.enter(b, "bob"));
  ASSERT_TRUE(run.enter(c, "carol"));
  constexpr int kCalls = 300;
  // Alice and Bob each make 300 calls, stepping only on every twentieth round, so calls from both
  // pile up and reach the relay in bursts.
  for (int i = 0; i < kCalls; ++i) {
    const std::vector<Value> fromA{Value("a" + std::to_string(i))}, fromB{Value("b" + std::to_string(i))};
    Devices::client(a).rpc(va, "echo", NetworkTarget::Others, fromA);
    Devices::client(b).rpc(vb, "echo", NetworkTarget::Others, fromB);
    if (i % 20 == 0) run.step();
  }
  // Carol makes no calls and receives those of both senders, 600 in all.
  Ear& ear = *vc.gameObject().getComponent<Ear>();
  ASSERT_TRUE(run.stepUntil([&] { return ear.heard.size() >= 2 * kCalls; }, 20));
  std::vector<std::string> heardA, heardB, expectA, expectB;
  // The first letter tells the senders apart. How the two streams interleave is left open; only
  // the order within each one is compared.
  for (auto& h : ear.heard) (h[0] == 'a' ? heardA : heardB).push_back(h);
  for (int i = 0; i < kCalls; ++i) expectA.push_back("a" + std::to_string(i)), expectB.push_back("b" + std::to_string(i));
  EXPECT_EQ(heardA, expectA);
  EXPECT_EQ(heardB, expectB);
  // The wait ends at 600 or more, so the exact count is what would reveal a surplus call.
  EXPECT_EQ(ear.heard.size(), 2u * kCalls);
}

}  // namespace
}  // namespace korvel::net
