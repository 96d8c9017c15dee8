/*
 * Logs events with the current frame number and runs the remote-settings handlers. An update comes
 * either from a direct call to remoteSettingsUpdated or from beginFrame, once a scheduled moment
 * is due. The moments are read from the scene by DeviceAnalytics, whose awake hands them to the
 * world's service.
 */
#include "korvel/devices/analytics/analytics_service.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace korvel::devices {

void AnalyticsService::configure(std::vector<Moment> remoteUpdates) {
  std::vector<std::pair<Moment, int>> items;
  // The schedule pairs each moment with a value; an update carries none, so 0 fills the place and
  // beginFrame ignores it.
  for (auto& m : remoteUpdates) items.emplace_back(m, 0);
  schedule_.set(std::move(items));
}

void AnalyticsService::initialize(std::string sdkKey) {
  sdkKey_ = std::move(sdkKey);
  initialized_ = true;
}

void AnalyticsService::logEvent(std::string name, std::string data) {
  events_.push_back({std::move(name), std::move(data), world_.time.frameCount});
}

// Ids count up from 1 and are not reused, so a stale id cannot remove a later subscriber.
int AnalyticsService::subscribeRemoteSettings(std::function<void()> updated) {
  const int id = nextId_++;
  remote_.emplace_back(id, std::move(updated));
  return id;
}

void AnalyticsService::unsubscribeRemoteSettings(int subscription) {
  std::erase_if(remote_, [&](auto& s) { return s.first == subscription; });
}

void AnalyticsService::remoteSettingsUpdated() {
  ++updates_;
  const auto snapshot = remote_;  // a handler may subscribe or unsubscribe
  // Looking each id up in the live list skips a handler that an earlier one has just removed; one
  // added during the round waits for the next update.
  for (auto& [id, fn] : snapshot)
    if (std::any_of(remote_.begin(), remote_.end(), [id = id](auto& s) { return s.first == id; })) fn();
}

void AnalyticsService::beginFrame() {
  if (!schedule_.empty()) schedule_.runDue(world_, [this](int) { remoteSettingsUpdated(); });
}

void DeviceAnalytics::awake() { AnalyticsService::of(world()).configure(remoteUpdates); }

void DeviceAnalytics::describe(engine::ComponentBuilder<DeviceAnalytics>& b) {
  b.copies(&DeviceAnalytics::remoteUpdates);
  b.load(
      [](DeviceAnalytics& d, const nlohmann::json& j, engine::LoadContext& ctx) {
        auto it = j.find("remoteSettingsUpdates");
        if (it == j.end()) return;
        auto _ = ctx.at("remoteSettingsUpdates");
        if (!it->is_array()) ctx.fail("the updates are a list of {\"frame\": n} or {\"time\": seconds}");
        // A present key replaces the list, so [] leaves no updates; a missing key keeps what was
        // there.
        d.remoteUpdates.clear();
        for (std::size_t i = 0; i < it->size(); ++i) {
          auto __ = ctx.at(i);
          config::checkKeys((*it)[i], {"frame", "time"}, ctx, "an update");
          d.remoteUpdates.push_back(config::moment((*it)[i], ctx));
        }
      },
      {"remoteSettingsUpdates"});
}

}  // namespace korvel::devices
