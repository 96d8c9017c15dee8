// The network client's reading of what the hub sends: every event, remote calls with their
// arguments into the proxies' state machines, serialisation streams into synchronised
// variables, networked creations and ownership changes. A device with a scene of networked
// objects connects and joins a room with one other player (actor 1, the master; we are actor
// 2); then the input is a sequence of
//   [u8 flags][u16 length, little-endian][that many bytes: one message from the hub]
// and a frame runs after each message whose flags have bit 0 set (and three at the end).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "common.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/loader.hpp"
#include "korvel/net/client.hpp"
#include "korvel/net/protocol.hpp"

namespace {

using namespace korvel;
using net::ByteView;
using net::Bytes;

// The raw string ends at the first closing parenthesis followed by a double quote, so no name or
// value in the scene may contain that pair. Hull has one networkSync variable of each of seven
// types, so stream bytes can reach each kind of value. Flow leaves Play on a disconnect or on
// leaving the room, and its later states run network actions of their own.
constexpr const char* kScene = R"({"name": "bob", "objects": [
  {"name": "Fsm Net Proxy", "components": [{"type": "NetworkView", "viewID": 1, "ownershipTransfer": "Request"},
    {"type": "FsmNetProxy", "LogMessageInfo": true, "debug": true},
    {"type": "Fsm", "name": "Proxy", "startState": "Idle", "states": [{"name": "Idle"}]}]},
  {"name": "RPC_Fast", "components": [{"type": "Fsm", "name": "Fast",
    "events": [{"name": "RPC/Fire", "global": true}], "startState": "Idle",
    "states": [{"name": "Idle", "transitions": {"RPC/Fire": "Hit"}},
               {"name": "Hit", "actions": [{"type": "GetEventData", "stringData": {"var": "said"}}]}],
    "variables": [{"name": "said", "type": "string"}]}]},
  {"name": "Tank", "components": [{"type": "NetworkView", "viewID": 2, "observed": [{"type": "Fsm", "name": "Hull"}],
      "synchronization": "UnreliableOnChange", "ownershipTransfer": "Takeover"},
    {"type": "FsmNetGameObjectProxy", "debug": true},
    {"type": "Fsm", "name": "Hull", "variables": [
      {"name": "alive", "type": "bool", "value": true, "networkSync": true},
      {"name": "hp", "type": "int", "value": 100, "networkSync": true},
      {"name": "speed", "type": "float", "value": 1.5, "networkSync": true},
      {"name": "label", "type": "string", "value": "t", "networkSync": true},
      {"name": "aim", "type": "vector3", "value": [0, 1, 0], "networkSync": true},
      {"name": "turn", "type": "quaternion", "value": [0, 0, 0, 1], "networkSync": true},
      {"name": "tint", "type": "color", "value": [1, 1, 1, 1], "networkSync": true}],
     "events": [{"name": "RPC/Hit", "global": true}], "startState": "Idle",
     "states": [{"name": "Idle", "transitions": {"RPC/Hit": "Hurt"}},
                {"name": "Hurt", "actions": [{"type": "SetValue", "variable": {"var": "hp"}, "value": 1}],
                 "transitions": {"RPC/Hit": "Idle"}}]}]},
  {"name": "Game", "components": [{"type": "Fsm", "name": "Flow",
    "events": [{"name": "NET / PLAYER DISCONNECTED", "global": true}, {"name": "NET / LEFT ROOM", "global": true}],
    "startState": "Play", "states": [
      {"name": "Play", "transitions": {"NET / LEFT ROOM": "Out", "NET / PLAYER DISCONNECTED": "Alone"}},
      {"name": "Alone", "actions": [{"type": "NetInstantiate", "prefabName": "Drone"},
                                    {"type": "NetGetRoomInfo"}], "transitions": {"NET / LEFT ROOM": "Out"}},
      {"name": "Out", "actions": [{"type": "NetJoinRandomRoom"}]}]}]}],
  "prefabs": [{"name": "Drone", "components": [{"type": "NetworkView", "observed": [{"type": "Fsm", "name": "Rotor"}]},
    {"type": "FsmNetGameObjectProxy"},
    {"type": "Fsm", "name": "Rotor", "variables": [{"name": "rpm", "type": "int", "networkSync": true}],
     "startState": "Spin", "states": [{"name": "Spin"}]}]}]})";

// Hands the queued messages to the client; what it sends goes nowhere.
class FuzzLink final : public net::Link {
 public:
  // Keeps a reference, so messages the harness adds after the client owns the link are still seen.
  // The queue must exist whenever poll runs.
  explicit FuzzLink(std::vector<Bytes>& queue) : queue_(queue) {}
  void send(ByteView) override {}
  void poll(Sink& sink) override {
    // Taking the whole queue before delivering means each message is handed over once, and the
    // loop walks a vector that nothing else can change.
    std::vector<Bytes> due;
    due.swap(queue_);
    for (auto& m : due) sink.onMessage(m);
  }

 private:
  std::vector<Bytes>& queue_;
};

// Flushes the client's updates at the end of a frame. The client is looked up each time, and a
// world without one is skipped.
class SendUpdates final : public engine::System {
 public:
  explicit SendUpdates(engine::World& w) : world_(w) {}
  void endFrame() override {
    if (auto* c = world_.service<net::Client>()) c->sendUpdates();
  }

 private:
  engine::World& world_;
};

// Builds the join message by hand. The write order is the wire format, so it must match what the
// client reads: after the options come our actor number 2, the master's 1, then the player count
// 2, which must equal the players written after it.
Bytes joined() {
  Bytes out;
  net::Writer w(out);
  w.u8(static_cast<std::uint8_t>(net::proto::Ev::Joined));
  w.u8(0);
  w.str("arena");
  net::RoomOptions options;
  options.maxPlayers = 4;
  options.publishUserId = true;
  net::proto::writeRoomOptions(w, options);
  w.i32(2);
  w.i32(1);
  w.u32(2);
  net::proto::writePlayer(w, net::Player(1, "alice", "alice"));
  net::proto::writePlayer(w, net::Player(2, "bob", "bob"));
  return out;
}

}  // namespace

// Checks no property itself: a crash or an escaping exception is what marks an input as bad. The
// world, queue and client are new for each input; just the parsed scene and the catalogue are
// shared.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const nlohmann::json scene = nlohmann::json::parse(kScene);
  const auto& catalogue = fuzz::catalogue();
  engine::WorldOptions options = fsm::readDeviceOptions(scene, "bob.json");
  options.types = &catalogue;
  engine::World world(options);
  std::vector<Bytes> queue;
  auto client = std::make_shared<net::Client>(world, std::make_unique<FuzzLink>(queue));
  // Taken before the move below empties the shared pointer; the poller and the connect call use it
  // while the world holds the client.
  net::Client* c = client.get();
  world.provide<net::Client>(std::move(client));
  world.addPoller([c] { c->poll(); });
  world.state<SendUpdates>();
  fsm::loadScene(catalogue, world, scene, "bob.json");

  c->connect("1.0", "bob", "bob");
  // Connected must precede Joined. Both are queued before the first step, so fuzzed messages start
  // from inside the room.
  queue.push_back({static_cast<std::uint8_t>(net::proto::Ev::Connected), 0, 0, 0, 0});
  queue.push_back(joined());
  world.step();

  std::size_t at = 0;
  int frames = 0;
  // A header needs three bytes, so one or two left over are ignored. The frame cap bounds the run
  // time.
  while (at + 3 <= size && frames < 64) {
    const std::uint8_t flags = data[at];
    // The length is cut to what remains: bytes 01 05 00 with two bytes after them ask for 5 and
    // get 2. The loop condition keeps the subtraction from wrapping.
    const std::size_t n = std::min<std::size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
    queue.emplace_back(data + at + 3, data + at + 3 + n);
    at += 3 + n;
    // With bit 0 clear the message stays queued, so several can arrive together in a later frame.
    if (flags & 1) world.step(), ++frames;
  }
  // Delivers messages still queued and gives the machines frames in which to react.
  for (int i = 0; i < 3; ++i) world.step();
  for (const auto& line : world.log.lines()) fuzz::refused(line);
  return 0;
}
