/*
 * Builds one JSON object from what the device services of a World hold, reading each service
 * through its accessors. Each service found by findState fills its own section independently of
 * the rest, so a null pointer means that the key is left out, not that it is written empty. The
 * screen section comes from the world's device settings and needs no service. Two small helpers
 * turn enumeration values and advert type numbers into readable names.
 */
#include "korvel/devices/recordings.hpp"

#include "korvel/devices/adverts/advert_service.hpp"
#include "korvel/devices/analytics/analytics_service.hpp"
#include "korvel/devices/android/android_bridge.hpp"
#include "korvel/devices/crash/crash_service.hpp"
#include "korvel/devices/os/os_services.hpp"
#include "korvel/devices/permissions/permission_service.hpp"
#include "korvel/devices/purchases/purchase_service.hpp"
#include "korvel/devices/push/push_service.hpp"
#include "korvel/devices/review/review_service.hpp"
#include "korvel/devices/signin/signin_service.hpp"

namespace korvel::devices {

namespace {

using json = nlohmann::json;

// The name is looked up by integer value, and the explicit cast lets a scoped enumeration be used
// here. The result is a string of its own, independent of the enumeration's table.
template <class E>
std::string nameOf(E e) {
  return std::string(engine::enumInfo<E>().nameOf(static_cast<int>(e)));
}

// A type that is neither of the two constants is written as its number, so an unexpected value
// stays visible in the output instead of being dropped or given a wrong name.
std::string adType(int type) {
  return type == kAdInterstitial ? "interstitial" : type == kAdRewardedVideo ? "rewardedVideo" : std::to_string(type);
}

}  // namespace

json recordings(const engine::World& world) {
  json out = json::object();
  if (auto* s = world.findState<PurchaseService>()) {
    // An explicit array makes an empty list come out as []; a default json value would come out as
    // null.
    auto list = json::array();
    for (auto& t : s->transactions())
      list.push_back({{"product", t.productId}, {"transaction", t.transactionId}, {"completed", t.completed}});
    // A braced list whose elements are all pairs starting with a string becomes a JSON object, so
    // this yields an object with the one key transactions.
    out["purchases"] = {{"transactions", std::move(list)}};
  }
  if (auto* s = world.findState<AdvertService>()) {
    json a = {{"initialized", s->initialized()}};
    // These values are written only after initialization, so that unset defaults are not mistaken
    // for something the run passed in.
    if (s->initialized()) a["initialization"] = {{"appKey", s->appKey()}, {"types", s->initializedTypes()}, {"consent", s->consent()}};
    auto shown = json::array();
    for (auto& x : s->shown()) shown.push_back({{"type", adType(x.type)}, {"frame", x.frame}});
    a["shown"] = std::move(shown);
    auto cached = json::array();
    // A cache request is only an advert type, so this list keeps the stored order and repeats but,
    // unlike shown, has no frames.
    for (int t : s->cacheRequests()) cached.push_back(adType(t));
    a["cacheRequests"] = std::move(cached);
    out["adverts"] = std::move(a);
  }
  if (auto* s = world.findState<PushService>()) {
    out["push"] = {{"token", s->token()}, {"messagesDelivered", s->delivered().size()}};
  }
  if (auto* s = world.findState<SignInService>()) {
    // The values are those at the moment of the call. A scene that starts signed in can show
    // authenticated as true with authentications at 0, and authentications also counts calls whose
    // answer has not been delivered yet.
    out["signIn"] = {{"initialized", s->initialized()},
                     {"scopes", s->configuration().scopes},
                     {"requestServerAuthCode", s->configuration().requestServerAuthCode},
                     {"forceRefresh", s->configuration().forceRefresh},
                     {"debugLog", s->debugLog()},
                     {"active", s->active()},
                     {"authenticated", s->authenticated()},
                     {"signOuts", s->signOuts()},
                     {"authentications", s->authentications()}};
  }
  if (auto* s = world.findState<AnalyticsService>()) {
    auto events = json::array();
    for (auto& e : s->events()) events.push_back({{"name", e.name}, {"data", e.data}, {"frame", e.frame}});
    // The SDK key is the game's own identifier of its analytics account; it is shown only as
    // set or not.
    out["analytics"] = {{"initialized", s->initialized()},
                        {"sdkKeySet", !s->sdkKey().empty()},
                        {"debugMode", s->debugMode()},
                        {"events", std::move(events)},
                        {"remoteSettingsSubscribers", s->remoteSettingsSubscribers()},
                        {"remoteSettingsUpdates", s->remoteSettingsUpdates()}};
  }
  if (auto* s = world.findState<CrashReporting>())
    out["crashReporting"] = {{"dependencyChecks", s->checks()}, {"defaultInstances", s->defaultInstances()}};
  if (auto* s = world.findState<ReviewService>()) {
    // Requests and launches share the Entry type, so one lambda writes both. The frame in an entry
    // is that of the call; its answer reached the callback later.
    auto list = [](const std::vector<ReviewService::Entry>& v) {
      auto a = json::array();
      for (auto& e : v) a.push_back({{"code", nameOf(e.code)}, {"frame", e.frame}});
      return a;
    };
    out["review"] = {{"requests", list(s->requests())}, {"launches", list(s->launches())}};
  }
  if (auto* s = world.findState<PermissionService>()) {
    auto requests = json::array();
    for (auto& r : s->requests()) requests.push_back({{"permission", r.permission}, {"frame", r.frame}});
    out["permissions"] = {{"granted", s->granted()}, {"requests", std::move(requests)}};
  }
  if (auto* s = world.findState<AndroidBridge>()) {
    auto intents = json::array();
    for (auto& i : s->intents())
      intents.push_back({{"action", i.action}, {"data", i.data}, {"categories", i.categories}, {"flags", i.flags},
                         {"frame", i.frame}});
    out["android"] = {{"intents", std::move(intents)}, {"liveObjects", s->liveObjects()}};
  }
  if (auto* s = world.findState<OsServices>())
    out["os"] = {{"clipboard", s->clipboard()}, {"copies", s->copies()}, {"lowMemoryNotices", s->lowMemoryNotices()}};
  out["screen"] = {{"dpi", world.device.screenDpi}, {"dragThreshold", world.device.dragThreshold}};
  return out;
}

}  // namespace korvel::devices
