#pragma once
// The device's analytics service (debug mode, the SDK key it was started with, the events the
// game logged) and the engine's remote-settings notification, whose updates the scene's
// DeviceAnalytics component schedules by frame or time.

#include <functional>
#include <string>
#include <vector>

#include "korvel/devices/scripting.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::devices {

struct AnalyticsEvent {
  std::string name;
  std::string data;
  long long frame = 0;
};

class AnalyticsService final : public engine::System {
 public:
  explicit AnalyticsService(engine::World& world) : world_(world) {}
  static AnalyticsService& of(engine::World& world) { return world.state<AnalyticsService>(); }

  void configure(std::vector<Moment> remoteUpdates);

  // ---- analytics ----
  void setDebugMode(bool on) { debug_ = on; }
  void initialize(std::string sdkKey);
  void logEvent(std::string name, std::string data = {});
  bool debugMode() const { return debug_; }
  bool initialized() const { return initialized_; }
  const std::string& sdkKey() const { return sdkKey_; }
  const std::vector<AnalyticsEvent>& events() const { return events_; }

  // ---- remote settings ----
  int subscribeRemoteSettings(std::function<void()> updated);
  void unsubscribeRemoteSettings(int subscription);
  int remoteSettingsSubscribers() const { return static_cast<int>(remote_.size()); }
  int remoteSettingsUpdates() const { return updates_; }
  // An update now, as the engine announces one (tests and scripted happenings).
  void remoteSettingsUpdated();

  void beginFrame() override;

 private:
  engine::World& world_;
  bool debug_ = false, initialized_ = false;
  std::string sdkKey_;
  std::vector<AnalyticsEvent> events_;
  std::vector<std::pair<int, std::function<void()>>> remote_;
  int nextId_ = 1;
  int updates_ = 0;
  Schedule<int> schedule_;
};

// {"type": "DeviceAnalytics", "remoteSettingsUpdates": [{"time": 1.5}, {"frame": 90}]}
class DeviceAnalytics final : public engine::Component {
 public:
  void awake() override;
  static void describe(engine::ComponentBuilder<DeviceAnalytics>& b);
  std::vector<Moment> remoteUpdates;
};

}  // namespace korvel::devices
