#pragma once
// The loopback transport: the devices of one process talk to one hub in the same process.
// A message reaches its device at the start of that device's next frame, or `latencyFrames`
// frames later; what the hub forwards is the bytes a socket would carry.

#include <memory>

#include "platform/net/client.hpp"
#include "platform/net/hub.hpp"

namespace korvel::engine {
class World;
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

// Gives the World its network client on the loopback transport: the client as a service,
// its deliveries at the start of every frame and its serialisation at the end.
Client& attachLoopback(engine::World& world, std::shared_ptr<Hub> hub);

}  // namespace korvel::net
