// Every device of a run gets its own back-end client: on the one in-process local service of
// the run (the default), or on the HTTP back-end given with --backend.

#include <chrono>
#include <memory>

#include "korvel/backend/client.hpp"
#include "korvel/backend/transport_http.hpp"
#include "korvel/backend/transport_in_process.hpp"
#include "korvel/backend/transport_recorded.hpp"
#include "korvel/emulator/service.hpp"
#include "korvel/engine/recording.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/host/host.hpp"

namespace korvel::host {
namespace {

// Makes the service, if the run needs one, in beginRun and then picks a transport for each device
// in attach. The members carry that choice between the two calls, so beginRun has to come first.
class BackendPlugin final : public Plugin {
 public:
  void beginRun(const RunSettings& settings) override {
    backendUrl_ = settings.backendUrl;
    // The setting is in seconds and the transport takes milliseconds: 2.5 becomes 2500, and the
    // cast drops any part of a millisecond.
    backendTimeout_ = std::chrono::milliseconds(static_cast<long long>(settings.backendTimeout * 1000));
    // service_ stays null here, and attach reads that as "no local service".
    if (!backendUrl_.empty() || settings.replay) return;
    emulator::Options options;
    if (!settings.titleFile.empty()) options.titleFile = settings.titleFile;
    if (!settings.dbFile.empty()) options.dbPath = settings.dbFile;
    service_ = std::make_shared<emulator::Service>(std::move(options));
  }

  void attach(engine::World& world) override {
    std::shared_ptr<backend::Transport> transport;
    auto* recorder = engine::Recorder::of(world);
    auto frame = [&world] { return world.time.frameCount; };
    // Replay is tested before anything else, so a replaying device is answered from its tape
    // whatever back-end the settings name.
    if (recorder && recorder->replaying()) {
      transport = std::make_shared<backend::ReplayTransport>(
          recorder->tape(), frame, [recorder](const std::string& message) { recorder->mismatch(message); });
    } else if (service_) {
      transport = std::make_shared<backend::InProcessTransport>(*service_);
    } else {
      backend::HttpSettings http;
      http.baseUrl = backendUrl_;
      http.timeout = backendTimeout_;
      transport = std::make_shared<backend::HttpTransport>(std::move(http));
    }
    // Recording wraps the in-process and the HTTP transport alike, and has to happen before the
    // client takes the transport over.
    if (recorder && recorder->recording())
      transport = std::make_shared<backend::RecordingTransport>(std::move(transport), recorder->tape(), frame);
    auto client = std::make_shared<backend::Client>(std::move(transport));
    client->setLogHook([&world](std::string_view line) { world.log.error(line); });
    world.provide<backend::Client>(client);
    // The poller's bare pointer owns nothing. It relies on the world keeping the client it was
    // just given, since the local reference ends with this method.
    world.addPoller([raw = client.get()] { raw->poll(); });
  }

 private:
  std::string backendUrl_;
  std::chrono::milliseconds backendTimeout_{10000};
  std::shared_ptr<emulator::Service> service_;
};

}  // namespace

void registerBackendPlugin(Catalogue& c) {
  c.plugin("backend", [] { return std::make_unique<BackendPlugin>(); });
}

}  // namespace korvel::host
