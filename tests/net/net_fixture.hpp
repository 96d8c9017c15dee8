#pragma once
// Several devices on one loopback hub, stepped in lockstep one after another as fsmrun does,
// and small helpers for the network tests. The helpers are compiled once, in net_fixture.cpp.

#include <memory>
#include <string>
#include <vector>

#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/fsm/loader.hpp"
#include "korvel/net/client.hpp"
#include "korvel/net/hub.hpp"
#include "korvel/net/loopback.hpp"
#include "korvel/net/network_view.hpp"
#include "korvel/net/protocol.hpp"
#include "support/catalogue.hpp"
#include "support/json.hpp"

namespace korvel::test {

using korvel::testing::dumpJson;
using korvel::testing::parseJson;

// Devices know the types of `catalogue` (the whole system's by default; a test with types of its
// own passes a catalogue that has them too).
class NetRun {
 public:
  explicit NetRun(net::HubOptions options = {});
  explicit NetRun(const fsm::Catalogue& catalogue, net::HubOptions options = {});
  ~NetRun();

  // A device with an empty scene.
  engine::World& device(const std::string& name);
  // A device loaded from a scene document.
  engine::World& scene(const std::string& json);

  void step(int frames = 1);

  static net::Client& client(engine::World& w);

  // Connects the device and joins (or creates) `room`, stepping until it is in.
  void enter(engine::World& w, const std::string& user, const std::string& room, net::RoomOptions options = {});

  // Log lines of a device, as "level: text".
  static std::vector<std::string> lines(const engine::World& w);
  static bool logged(const engine::World& w, const std::string& line);

  fsm::Fsm& fsm(engine::World& w, const std::string& object, const std::string& name = {});
  engine::Value var(engine::World& w, const std::string& object, const std::string& variable);

  const fsm::Catalogue& catalogue;
  std::shared_ptr<net::Hub> hub;
  // Devices are destroyed before the hub they use (declared after it).
  std::vector<std::unique_ptr<engine::World>> worlds;
  std::vector<std::string> notes;
};

// A raw device on the hub, speaking bytes directly: for what a well-behaved client never sends.
class RawPeer final : public net::Peer {
 public:
  explicit RawPeer(net::Hub& hub);
  ~RawPeer() override;
  void deliver(net::ByteView head, net::ByteView body) override;
  double clock() const override { return time; }
  void send(const net::Bytes& message);
  // Sends an operation whose body `body` writes.
  template <class F>
  void op(net::proto::Op o, F&& body) {
    net::Bytes m{static_cast<std::uint8_t>(o)};
    net::Writer w(m);
    body(w);
    send(m);
  }
  void enter(const std::string& user, const std::string& room);
  // The messages received of one kind.
  std::size_t count(net::proto::Ev e) const;

  std::vector<net::Bytes> received;
  double time = 0;

 private:
  net::Hub& hub_;
};

}  // namespace korvel::test
