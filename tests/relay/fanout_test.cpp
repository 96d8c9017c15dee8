// The relay forwards a call to a room from one copy of its bytes for all recipients. Devices
// here speak the relay's wire straight over ENet, so a test controls exactly when each one
// reads and acknowledges.

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvel/net/protocol.hpp"
#include "korvel/net/relay.hpp"
#include "support/served_relay.hpp"

namespace korvel::net {
namespace {

using proto::Ev;
using proto::Op;

constexpr std::size_t kHead = 9;  // code, sender, send time: what the relay puts before a call

using Served = testing::ServedRelay;

struct Device {
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  std::vector<Bytes> got;
  bool lost = false;

  Device() {
    initializeEnet();
    host = enet_host_create(nullptr, 1, 2, 0, 0);
  }
  ~Device() { enet_host_destroy(host); }
  void service() {
    ENetEvent ev;
    while (enet_host_service(host, &ev, 0) > 0) {
      if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
        got.emplace_back(ev.packet->data, ev.packet->data + ev.packet->dataLength);
        enet_packet_destroy(ev.packet);
      }
      if (ev.type == ENET_EVENT_TYPE_DISCONNECT) lost = true;
    }
  }
  void send(const Bytes& m) {
    enet_peer_send(peer, kReliableChannel, enet_packet_create(m.data(), m.size(), ENET_PACKET_FLAG_RELIABLE));
    enet_host_flush(host);
  }
  std::vector<Bytes> of(Ev e) const {
    std::vector<Bytes> out;
    for (auto& m : got)
      if (!m.empty() && m[0] == static_cast<std::uint8_t>(e)) out.push_back(m);
    return out;
  }
};

template <class F>
bool serviceUntil(const std::vector<Device*>& devices, F&& done, double seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    for (auto* d : devices) d->service();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void enter(Device& d, std::uint16_t port, const std::string& user) {
  ENetAddress a{};
  enet_address_set_host(&a, "127.0.0.1");
  a.port = port;
  d.peer = enet_host_connect(d.host, &a, 2, 0);
  ASSERT_TRUE(serviceUntil({&d}, [&] { return d.peer->state == ENET_PEER_STATE_CONNECTED; }));
  Bytes m;
  Writer w(m);
  w.u8(static_cast<std::uint8_t>(Op::Connect));
  w.str("1.0");
  w.str(user);
  w.str(user);
  d.send(m);
  m.clear();
  Writer j(m);
  j.u8(static_cast<std::uint8_t>(Op::JoinRoom));
  j.str("r");
  j.u8(1);
  proto::writeRoomOptions(j, RoomOptions{});
  d.send(m);
  ASSERT_TRUE(serviceUntil({&d}, [&] { return !d.of(Ev::Joined).empty(); }));
}

// A call on view 1 with one text argument, to `target` (or to `actor` with kToPlayer).
Bytes call(std::uint8_t target, std::int32_t actor, const std::string& text) {
  Bytes m;
  Writer w(m);
  w.u8(static_cast<std::uint8_t>(Op::Rpc));
  w.u8(target);
  w.i32(actor);
  w.i32(1);
  w.str("echo");
  w.u8(static_cast<std::uint8_t>(Tag::Array));
  w.u8(0);
  w.u32(1);
  w.u8(static_cast<std::uint8_t>(Tag::String));
  w.str(text);
  return m;
}
constexpr auto kOthers = static_cast<std::uint8_t>(NetworkTarget::Others);

// What the relay forwarded, without its header.
std::vector<Bytes> bodies(const std::vector<Bytes>& forwarded) {
  std::vector<Bytes> out;
  for (auto& m : forwarded) out.emplace_back(m.begin() + std::min(kHead, m.size()), m.end());
  return out;
}
Bytes bodyOf(const Bytes& sent) { return Bytes(sent.begin() + 6, sent.end()); }  // after op, target, actor

TEST(Relay, EveryRecipientGetsEveryCallOnceInOrderWithItsOwnBytes) {
  Served relay;
  Device sender, bob, carol;
  enter(sender, relay.port(), "sender");
  enter(bob, relay.port(), "bob");
  enter(carol, relay.port(), "carol");
  const std::int32_t bobActor = 2;
  // Calls that differ only late in their bytes, calls that repeat, and calls to one player
  // between calls to the room: each must reach exactly whom it names, with its own bytes.
  std::vector<Bytes> toRoom, toBob;
  for (int i = 0; i < 40; ++i) {
    const Bytes room = call(kOthers, 0, "call " + std::to_string(i % 30));
    toRoom.push_back(bodyOf(room));
    sender.send(room);
    if (i % 7 == 0) {
      const Bytes one = call(proto::kToPlayer, bobActor, "for bob " + std::to_string(i));
      toBob.push_back(bodyOf(one));
      sender.send(one);
    }
  }
  std::vector<Device*> all{&sender, &bob, &carol};
  ASSERT_TRUE(serviceUntil(all, [&] {
    return bob.of(Ev::Rpc).size() == toRoom.size() + toBob.size() && carol.of(Ev::Rpc).size() == toRoom.size();
  }));
  EXPECT_EQ(bodies(carol.of(Ev::Rpc)), toRoom);
  std::vector<Bytes> bobWants;
  for (std::size_t i = 0, b = 0; i < toRoom.size(); ++i) {
    bobWants.push_back(toRoom[i]);
    if (i % 7 == 0) bobWants.push_back(toBob[b++]);
  }
  EXPECT_EQ(bodies(bob.of(Ev::Rpc)), bobWants);
  EXPECT_TRUE(sender.of(Ev::Rpc).empty());
  for (auto& m : carol.of(Ev::Rpc)) {
    Reader r(ByteView(m.data() + 1, m.size() - 1));
    std::int32_t from = 0;
    ASSERT_TRUE(r.i32(from));
    EXPECT_EQ(from, 1);  // stamped by the relay with the sender's actor
  }
}

TEST(Relay, ARecipientThatStopsReadingIsDroppedAloneWhileItsRoomMatesReceiveEverything) {
  RelayServerOptions o;
  o.maxQueuedBytes = 64 * 1024;
  Served relay(o);
  Device sender, fast, slow;
  enter(sender, relay.port(), "sender");
  enter(fast, relay.port(), "fast");
  enter(slow, relay.port(), "slow");
  // From here on the slow device neither reads nor acknowledges: its queue grows by every call
  // while the fast one's stays at what is in flight, though both get the same bytes.
  std::vector<Device*> reading{&sender, &fast};
  int sent = 0;
  ASSERT_TRUE(serviceUntil(reading, [&] {
    if (relay.logged("cannot keep up")) return true;
    if (sent < 2000) sender.send(call(kOthers, 0, std::string(2000, 'a' + sent % 26))), ++sent;
    return false;
  }));
  ASSERT_TRUE(serviceUntil(reading, [&] {
    return fast.of(Ev::Rpc).size() == static_cast<std::size_t>(sent) && !fast.of(Ev::PlayerLeft).empty();
  }));
  EXPECT_EQ(relay.logged("cannot keep up"), 1);
  EXPECT_FALSE(fast.lost);
  EXPECT_EQ(fast.peer->state, ENET_PEER_STATE_CONNECTED);
  const auto got = fast.of(Ev::Rpc);
  for (int i = 0; i < sent; ++i)
    EXPECT_EQ(bodies({got[static_cast<std::size_t>(i)]})[0], bodyOf(call(kOthers, 0, std::string(2000, 'a' + i % 26))));
}

}  // namespace
}  // namespace korvel::net
