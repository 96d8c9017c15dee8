#pragma once
// The loopback transport: the devices of one process talk to one hub in the same process.
// A message reaches its device at the start of that device's next frame, or `latencyFrames`
// frames later; what the hub forwards is the bytes a socket would carry.

#include <memory>

#include "korvel/net/client.hpp"
#include "korvel/net/hub.hpp"

namespace korvel::engine {
class World;
class Recorder;
}

namespace korvel::net {

class LoopbackLink final : public Link, public Peer {
 public:
  LoopbackLink(std::shared_ptr<Hub> hub, const engine::World& world);
  ~LoopbackLink() override;

  void send(ByteView message) override;
  void poll(Link::Sink& sink) override;
  void deliver(ByteView head, ByteView body) override;
  double clock() const override;

 private:
  std::shared_ptr<Hub> hub_;
  const engine::World& world_;
  // Queued messages, each [u64 due frame][u32 length][bytes]; due frames never decrease.
  Bytes inbox_;
  Bytes processing_;
};

// A recorded run's network, below the client whatever carries it (loopback, faulty loopback,
// relay): every message the device receives goes on "net.receive" with the frame it was handed
// over on, and a digest of every message it sends on "net.send", as a check for the replay.
class RecordingLink final : public Link {
 public:
  RecordingLink(std::unique_ptr<Link> inner, engine::Recorder& recorder);
  void send(ByteView message) override;
  void poll(Link::Sink& sink) override;

 private:
  class Tap;
  std::unique_ptr<Link> inner_;
  engine::Recorder& recorder_;
};

// A replayed run's network: no hub, no relay. What the device received arrives again on the
// frame it arrived then; what it sends must be what it sent then, or the replay stops.
class ReplayLink final : public Link {
 public:
  explicit ReplayLink(engine::Recorder& recorder);
  void send(ByteView message) override;
  void poll(Link::Sink& sink) override;

 private:
  engine::Recorder& recorder_;
};

// The link a client of this World talks through: `link` itself, or, in a recorded run, `link`
// under a RecordingLink.
std::unique_ptr<Link> recordedLink(engine::World& world, std::unique_ptr<Link> link);

// Gives a replaying World its network client on a ReplayLink.
Client& attachReplay(engine::World& world);

// Gives the World its network client on the loopback transport: the client as a service,
// its deliveries at the start of every frame and its serialisation at the end.
Client& attachLoopback(engine::World& world, std::shared_ptr<Hub> hub);

}  // namespace korvel::net
