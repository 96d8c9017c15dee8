/*
 * Runs several devices against one hub inside the test process, and offers a bare peer that talks
 * to the same hub in raw bytes. Each world is attached to the shared hub when it is created, and
 * time passes only when step() walks through the worlds. The lookup helpers throw when an object,
 * state machine or variable is absent, so a misspelt name ends the test with a message.
 */
#include "net/net_fixture.hpp"

#include <stdexcept>
#include <utility>

namespace korvel::test {

NetRun::NetRun(net::HubOptions options) : NetRun(testing::catalogue(), std::move(options)) {}

// The catalogue is kept by reference, and each world gets a pointer to it, so it must outlive this
// object.
NetRun::NetRun(const fsm::Catalogue& catalogue, net::HubOptions options)
    : catalogue(catalogue), hub(std::make_shared<net::Hub>(std::move(options))) {}

NetRun::~NetRun() = default;

engine::World& NetRun::device(const std::string& name) {
  engine::WorldOptions o;
  o.device.sceneName = name;
  o.types = &catalogue;
  worlds.push_back(std::make_unique<engine::World>(std::move(o)));
  net::attachLoopback(*worlds.back(), hub);
  // The world is held by a unique_ptr, so this reference stays valid when later devices make the
  // vector grow.
  return *worlds.back();
}

engine::World& NetRun::scene(const std::string& json) {
  auto doc = parseJson(json);
  auto o = fsm::readDeviceOptions(doc, "scene.json");
  o.types = &catalogue;
  worlds.push_back(std::make_unique<engine::World>(std::move(o)));
  net::attachLoopback(*worlds.back(), hub);
  // Replaces the notes of an earlier scene; only the latest load can be inspected.
  notes = fsm::loadScene(catalogue, *worlds.back(), doc, "scene.json");
  return *worlds.back();
}

void NetRun::step(int frames) {
  for (int i = 0; i < frames; ++i)
    for (auto& w : worlds) w->step();
}

net::Client& NetRun::client(engine::World& w) { return *w.service<net::Client>(); }

// Waits at most ten frames for the connection and ten more for the room, then returns without
// reporting failure; a test that depends on being in the room has to check.
void NetRun::enter(engine::World& w, const std::string& user, const std::string& room, net::RoomOptions options) {
  auto& c = client(w);
  if (!c.isConnected()) {
    c.connect("1.0", user, user);
    for (int i = 0; i < 10 && !c.isConnected(); ++i) step();
  }
  c.joinOrCreateRoom(room, options);
  for (int i = 0; i < 10 && !c.inRoom(); ++i) step();
}

std::vector<std::string> NetRun::lines(const engine::World& w) { return w.log.lines(); }

bool NetRun::logged(const engine::World& w, const std::string& line) {
  for (auto& l : w.log.lines())
    if (l == line) return true;
  return false;
}

fsm::Fsm& NetRun::fsm(engine::World& w, const std::string& object, const std::string& name) {
  auto* go = w.find(object);
  if (!go) throw std::runtime_error("no object " + object);
  // An empty name matches the first state machine on the object, which is how var() picks its
  // machine.
  for (auto* f : go->getComponents<fsm::Fsm>())
    if (name.empty() || f->name == name) return *f;
  throw std::runtime_error("no state machine on " + object);
}

engine::Value NetRun::var(engine::World& w, const std::string& object, const std::string& variable) {
  auto* v = fsm(w, object).findVariable(variable);
  if (!v) throw std::runtime_error("no variable " + variable);
  return v->value();
}

RawPeer::RawPeer(net::Hub& hub) : hub_(hub) { hub_.attach(*this); }

RawPeer::~RawPeer() { hub_.detach(*this); }

void RawPeer::deliver(net::ByteView head, net::ByteView body) {
  // Joins both views into one owned buffer, so the record does not depend on the caller's memory;
  // count() then finds the event code in the first byte.
  net::Bytes b(head.begin(), head.end());
  b.insert(b.end(), body.begin(), body.end());
  received.push_back(std::move(b));
}

void RawPeer::send(const net::Bytes& message) { hub_.receive(*this, message); }

// Sends both operations back to back without looking at the replies, which collect in `received`.
void RawPeer::enter(const std::string& user, const std::string& room) {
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

std::size_t RawPeer::count(net::proto::Ev e) const {
  std::size_t n = 0;
  for (auto& m : received) n += !m.empty() && m[0] == static_cast<std::uint8_t>(e);
  return n;
}

}  // namespace korvel::test
