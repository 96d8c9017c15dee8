// The hub's reading of what clients send. The input is a sequence of
//   [u8 control][u16 length, little-endian][that many bytes]
// where control's low two bits pick one of three connections (3: the connection given by the
// next bits is dropped by the server, or reconnects) and bit 7 moves the clock on a second.
// Afterwards the rooms must be consistent and every message the hub sent must start with one of
// its own event codes.

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "common.hpp"
#include "korvel/net/hub.hpp"
#include "korvel/net/protocol.hpp"

namespace {

using namespace korvel::net;
using korvel::fuzz::require;

class FakePeer final : public Peer {
 public:
  explicit FakePeer(const double& clock) : clock_(clock) {}
  void deliver(ByteView head, ByteView body) override {
    require(!head.empty(), "a delivered message has a head");
    require(head[0] >= 1 && head[0] <= static_cast<std::uint8_t>(proto::Ev::FriendList),
            "a delivered message starts with an event code");
    bytes += head.size() + body.size();
  }
  double clock() const override { return clock_; }
  std::size_t bytes = 0;

 private:
  const double& clock_;
};

void checkRooms(const Hub& hub) {
  for (const auto& room : hub.rooms()) {
    const std::set<int> actors(room.actors.begin(), room.actors.end());
    require(actors.size() == room.actors.size(), "an actor is in a room once");
    require(room.actors.empty() || actors.count(room.masterActor), "the master client is a player of the room");
    require(room.options.maxPlayers == 0 || room.actors.size() <= room.options.maxPlayers, "a room holds no more than its limit");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  double clock = 0;
  HubOptions options;
  options.maxCcu = 2;  // the third connection meets the limit
  Hub hub(options);
  std::vector<std::unique_ptr<FakePeer>> peers;
  for (int i = 0; i < 3; ++i) {
    peers.push_back(std::make_unique<FakePeer>(clock));
    hub.attach(*peers.back());
  }
  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint8_t control = data[at];
    const std::size_t n = std::min<std::size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
    const ByteView message(data + at + 3, n);
    at += 3 + n;
    if (control & 0x80) clock += 1;
    const int which = control & 3;
    if (which < 3) {
      hub.receive(*peers[which], message);
    } else {
      FakePeer& p = *peers[(control >> 2) % 3];
      if (control & 0x40) {
        hub.detach(p);
        hub.attach(p);
      } else {
        hub.drop(p, DisconnectCause::DisconnectByServerLogic);
      }
    }
    checkRooms(hub);
  }
  for (auto& p : peers) hub.detach(*p);
  require(hub.connectedCount() == 0, "nobody is connected after every connection closed");
  return 0;
}
