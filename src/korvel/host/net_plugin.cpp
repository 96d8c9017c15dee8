// The network of a run: one loopback hub that every device shares, or, with a relay address,
// a connection per device to the relay; either through the fault simulator when asked.

#include <memory>
#include <stdexcept>

#include "korvel/engine/world.hpp"
#include "korvel/host/host.hpp"
#include "korvel/net/faults.hpp"
#include "korvel/net/hub.hpp"
#include "korvel/net/loopback.hpp"
#include "korvel/net/relay.hpp"

namespace korvel::host {
namespace {

class NetPlugin final : public Plugin {
 public:
  void beginRun(const RunSettings& settings) override {
    if (settings.netLatencyFrames < 0) throw std::runtime_error("network latency must not be negative");
    if (settings.netLoss < 0 || settings.netLoss > 1) throw std::runtime_error("network loss is a share from 0 to 1");
    settings_ = settings;
    if (settings.replay) return;  // what the devices received is in their recordings
    try {
      if (!settings.netFaults.empty()) {
        faults_ = net::parseFaults(settings.netFaults);
        if (settings.netFaults.find("seed=") == std::string::npos) faults_.seed = settings.seed;
      }
      if (!settings.relay.empty()) address_ = net::parseRelayAddress(settings.relay);
    } catch (const std::invalid_argument& e) {
      throw std::runtime_error(e.what());
    }
    if (!settings.relay.empty()) {
      // The hub is the relay's: its loss setting has no place here.
      if (settings.netLoss > 0) throw std::runtime_error("--net-loss is the loopback hub's; with a relay use --net-faults");
      return;
    }
    net::HubOptions o;
    o.latencyFrames = settings.netLatencyFrames;
    o.loss = settings.netLoss;
    o.seed = settings.seed;
    hub_ = std::make_shared<net::Hub>(std::move(o));
  }

  void attach(engine::World& world) override {
    if (settings_.replay) {
      net::attachReplay(world);
      return;
    }
    if (!settings_.relay.empty()) {
      net::RelayLinkOptions o;
      o.address = address_;
      o.faults = faults_;
      // Frames of delay become time on the way down, as the loopback hub delays its deliveries.
      o.faults.down.latency += settings_.netLatencyFrames / static_cast<double>(world.fps());
      o.timeoutMs = settings_.relayTimeoutMs;
      net::attachRelay(world, std::move(o));
      return;
    }
    if (faults_.any()) net::attachFaultyLoopback(world, hub_, faults_);
    else net::attachLoopback(world, hub_);
  }

 private:
  RunSettings settings_;
  net::FaultProfile faults_;
  net::RelayAddress address_;
  std::shared_ptr<net::Hub> hub_;
};

}  // namespace

void registerNetPlugin(Catalogue& c) {
  c.plugin("net", [] { return std::make_unique<NetPlugin>(); });
}

}  // namespace korvel::host
