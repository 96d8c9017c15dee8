#pragma once
// Several devices on one loopback hub, stepped in lockstep one after another as fsmrun does,
// and small helpers for the network tests.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/world.hpp"
#include "platform/fsm/fsm.hpp"
#include "platform/fsm/loader.hpp"
#include "platform/net/client.hpp"
#include "platform/net/hub.hpp"
#include "platform/net/loopback.hpp"
#include "platform/net/network_view.hpp"
#include "platform/net/protocol.hpp"
#include "support/catalogue.hpp"

namespace korvel::test {

// Devices know the types of `catalogue` (the whole system's by default; a test with types of its
// own passes a catalogue that has them too).
class NetRun {
 public:
  explicit NetRun(net::HubOptions options = {}) : NetRun(testing::catalogue(), std::move(options)) {}
  explicit NetRun(const fsm::Catalogue& catalogue, net::HubOptions options = {})
      : catalogue(catalogue), hub(std::make_shared<net::Hub>(std::move(options))) {}

  // A device with an empty scene.
  engine::World& device(const std::string& name) {
    engine::WorldOptions o;
    o.device.sceneName = name;
    o.types = &catalogue;
    worlds.push_back(std::make_unique<engine::World>(std::move(o)));
    net::attachLoopback(*worlds.back(), hub);
    return *worlds.back();
  }
  // A device loaded from a scene document.
  engine::World& scene(const std::string& json) {
    auto doc = nlohmann::json::parse(json);
    auto o = fsm::readDeviceOptions(doc, "scene.json");
    o.types = &catalogue;
    worlds.push_back(std::make_unique<engine::World>(std::move(o)));
    net::attachLoopback(*worlds.back(), hub);
    notes = fsm::loadScene(catalogue, *worlds.back(), doc, "scene.json");
    return *worlds.back();
  }

  void step(int frames = 1) {
    for (int i = 0; i < frames; ++i)
      for (auto& w : worlds) w->step();
  }

  static net::Client& client(engine::World& w) { return *w.service<net::Client>(); }

  // Connects the device and joins (or creates) `room`, stepping until it is in.
  void enter(engine::World& w, const std::string& user, const std::string& room, net::RoomOptions options = {}) {
    auto& c = client(w);
    if (!c.isConnected()) {
      c.connect("1.0", user, user);
      for (int i = 0; i < 10 && !c.isConnected(); ++i) step();
    }
    c.joinOrCreateRoom(room, options);
    for (int i = 0; i < 10 && !c.inRoom(); ++i) step();
  }

  // Log lines of a device, as "level: text".
  static std::vector<std::string> lines(const engine::World& w) { return w.log.lines(); }
  static bool logged(const engine::World& w, const std::string& line) {
    for (auto& l : w.log.lines())
      if (l == line) return true;
    return false;
  }

  fsm::Fsm& fsm(engine::World& w, const std::string& object, const std::string& name = {}) {
    auto* go = w.find(object);
    if (!go) throw std::runtime_error("no object " + object);
    for (auto* f : go->getComponents<fsm::Fsm>())
      if (name.empty() || f->name == name) return *f;
    throw std::runtime_error("no state machine on " + object);
  }
  engine::Value var(engine::World& w, const std::string& object, const std::string& variable) {
    auto* v = fsm(w, object).findVariable(variable);
    if (!v) throw std::runtime_error("no variable " + variable);
    return v->value();
  }

  const fsm::Catalogue& catalogue;
  std::shared_ptr<net::Hub> hub;
  // Devices are destroyed before the hub they use (declared after it).
  std::vector<std::unique_ptr<engine::World>> worlds;
  std::vector<std::string> notes;
};

// A raw device on the hub, speaking bytes directly: for what a well-behaved client never sends.
class RawPeer final : public net::Peer {
 public:
  explicit RawPeer(net::Hub& hub) : hub_(hub) { hub_.attach(*this); }
  ~RawPeer() override { hub_.detach(*this); }
  void deliver(net::ByteView head, net::ByteView body) override {
    net::Bytes b(head.begin(), head.end());
    b.insert(b.end(), body.begin(), body.end());
    received.push_back(std::move(b));
  }
  double clock() const override { return time; }
  void send(const net::Bytes& message) { hub_.receive(*this, message); }
  // Sends an operation whose body `body` writes.
  template <class F>
  void op(net::proto::Op o, F&& body) {
    net::Bytes m{static_cast<std::uint8_t>(o)};
    net::Writer w(m);
    body(w);
    send(m);
  }
  void enter(const std::string& user, const std::string& room) {
    op(net::proto::Op::Connect, [&](net::Writer& w) {
      w.str("1.0");
      w.str(user);
      w.str(user);
    });
    op(net::proto::Op::JoinRoom, [&](net::Writer& w) {
      w.str(room);
      w.u8(1);
      net::proto::writeRoomOptions(w, {});
    });
  }
  // The messages received of one kind.
  std::size_t count(net::proto::Ev e) const {
    std::size_t n = 0;
    for (auto& m : received) n += !m.empty() && m[0] == static_cast<std::uint8_t>(e);
    return n;
  }

  std::vector<net::Bytes> received;
  double time = 0;

 private:
  net::Hub& hub_;
};

}  // namespace korvel::test
