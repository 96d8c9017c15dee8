#pragma once
// What joins the devices of one run: each platform (back-end, realtime network, device
// services) has a plugin, registered in the run's catalogue, that makes what the devices share
// and attaches every device. fsmrun and the end-to-end tests go through here, so a new platform
// needs no change to them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvel/fsm/action.hpp"

namespace korvel::engine {
class World;
}

namespace korvel::host {

struct RunSettings {
  std::string titleFile;   // in-process back-end: title configuration
  std::string dbFile;      // in-process back-end: storage file ("" = memory)
  std::string backendUrl;  // HTTP back-end instead of the in-process one
  double backendTimeout = 10;  // HTTP back-end: seconds a call may take before it fails as Timeout (0: no limit)
  int netLatencyFrames = 0;  // loopback network: delivery delay
  double netLoss = 0;        // loopback network: share of unreliable messages dropped
  unsigned seed = 1;         // for anything random in a run (loss), so runs repeat
  std::string relay;         // network through the relay at HOST:PORT instead of the loopback hub
  std::string netFaults;     // fault simulator settings (see net::parseFaults), either network
  std::uint32_t relayTimeoutMs = 10000;  // a relay silent this long counts as lost
  // The devices replay a recording (engine::Recorder): no service, no hub, no relay is made;
  // each platform answers from the device's recording instead.
  bool replay = false;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  // Once per run, before any device exists. Throws std::runtime_error for bad settings.
  virtual void beginRun(const RunSettings&) {}
  // Once per device, before its scene document loads.
  virtual void attach(engine::World&) {}
  // Once per run, after the last frame, while the devices still exist.
  virtual void endRun() {}
};

using PluginFactory = std::function<std::unique_ptr<Plugin>()>;

// Everything a run is made of: the types its documents use and the platforms its devices
// attach to.
// A shared library that registered its types into a catalogue (fsmrun --plugin,
// runner::loadPlugin): a recording names it, so that its replay can ask for it.
struct PluginLibrary {
  std::string name, file, digest;  // digest: SHA-256 of the file, hex
};

class Catalogue : public fsm::Catalogue {
 public:
  void plugin(std::string name, PluginFactory factory) { plugins_.emplace_back(std::move(name), std::move(factory)); }
  const std::vector<std::pair<std::string, PluginFactory>>& plugins() const { return plugins_; }
  void addLibrary(PluginLibrary library) { libraries_.push_back(std::move(library)); }
  const std::vector<PluginLibrary>& libraries() const { return libraries_; }

 private:
  std::vector<std::pair<std::string, PluginFactory>> plugins_;
  std::vector<PluginLibrary> libraries_;
};

// The platforms of this library: the back-end (in-process service or HTTP) and the loopback
// network.
void registerBackendPlugin(Catalogue& c);
void registerNetPlugin(Catalogue& c);
// The devices' content services reach the back-end's content through their back-end clients.
void registerContentPlugin(Catalogue& c);

// The platforms of one run, in registration order.
class Run {
 public:
  Run(const Catalogue& catalogue, const RunSettings& settings);
  ~Run();
  void attach(engine::World& world);
  void end();

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  bool ended_ = false;
};

}  // namespace korvel::host
