// One loopback hub per run; every device gets a network client on it.

#include <memory>
#include <stdexcept>

#include "platform/host/host.hpp"
#include "platform/net/hub.hpp"
#include "platform/net/loopback.hpp"

namespace korvel::host {
namespace {

class NetPlugin final : public Plugin {
 public:
  void beginRun(const RunSettings& settings) override {
    if (settings.netLatencyFrames < 0) throw std::runtime_error("network latency must not be negative");
    // Both ends are allowed: 0 loses nothing and 1 is total loss.
    if (settings.netLoss < 0 || settings.netLoss > 1) throw std::runtime_error("network loss is a share from 0 to 1");
    net::HubOptions o;
    o.latencyFrames = settings.netLatencyFrames;
    o.loss = settings.netLoss;
    o.seed = settings.seed;
    // Each link made from this hub shares ownership, so it lives until the last one is gone.
    hub_ = std::make_shared<net::Hub>(std::move(o));
  }
  // Needs beginRun first, since the link's constructor dereferences the hub.
  void attach(engine::World& world) override { net::attachLoopback(world, hub_); }

 private:
  std::shared_ptr<net::Hub> hub_;
};

}  // namespace

void registerNetPlugin(Catalogue& c) {
  // Each call makes a new plugin, so runs do not share a hub.
  c.plugin("net", [] { return std::make_unique<NetPlugin>(); });
}

}  // namespace korvel::host
