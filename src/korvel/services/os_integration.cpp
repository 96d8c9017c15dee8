/*
 * Connects scenes and state machines to the operating system and to services of the engine. The
 * components act from their lifecycle hooks: some once when created or started, one for as long as
 * it is enabled, one on each update. What instances must share, the remote-settings event name and
 * the list of surviving objects, is kept as state of the World instead of in a component.
 * Callbacks given to services hold a weak reference and check that their object is still alive
 * before acting.
 */
#include "korvel/services/os_integration.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "korvel/devices/analytics/analytics_service.hpp"
#include "korvel/devices/android/android_bridge.hpp"
#include "korvel/devices/crash/crash_service.hpp"
#include "korvel/devices/permissions/permission_service.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/services/registration.hpp"

namespace korvel::services {

// ---- the settings page ----

void OpenSettingApp::onEnter() {
  auto& bridge = devices::AndroidBridge::of(world());
  try {
    // Declared outermost first, so they are released innermost first, also when a call throws.
    auto player = bridge.findClass(devices::AndroidBridge::kPlayerClass);
    // Each step feeds the next: the player class gives the activity, the activity gives the
    // package name, and the activity is needed again at the end to start the intent.
    auto activity = bridge.getStaticObject(player, "currentActivity");
    const std::string package = bridge.getPackageName(activity);
    auto uriClass = bridge.findClass("android.net.Uri");
    // Builds a URI of scheme and package name without a fragment, which tells the settings page
    // whose details to show: com.example.game gives package:com.example.game.
    auto uri = bridge.uriFromParts(uriClass, "package", package, std::nullopt);
    auto intent = bridge.newIntent("android.settings.APPLICATION_DETAILS_SETTINGS", uri);
    bridge.addCategory(intent, "android.intent.category.DEFAULT");
    bridge.setFlags(intent, 0x10000000);  // a new task
    bridge.startActivity(activity, intent);
  } catch (const devices::BridgeError& e) {
    // The step fails and the action stays unfinished; the game carries on.
    actionError(e.what());
    return;
  }
  finish();
}

// ---- permissions ----

void PermissionRequest::awake() { devices::PermissionService::of(world()).requestUserPermission(kWriteExternalStorage); }
void PermissinStart::awake() { devices::PermissionService::of(world()).requestUserPermission(kWriteExternalStorage); }

// ---- remote settings ----

namespace {
// Held once per World, so the default name stands until a proxy's property or a loaded document
// replaces it for all proxies.
struct RemoteSettingsEventName {
  explicit RemoteSettingsEventName(engine::World&) {}
  std::string name{kDefaultRemoteSettingsEvent};
};
}  // namespace

std::string& FsmAnalyticsRemoteSettingsProxy::eventName(engine::World& world) {
  return world.state<RemoteSettingsEventName>().name;
}

void FsmAnalyticsRemoteSettingsProxy::onEnable() {
  // Keeps a repeated enable from subscribing twice; onDisable() clears the flag so that the next
  // enable subscribes again.
  if (registered) return;
  registered = true;
  std::weak_ptr<engine::Object> self = weak_from_this();
  subscription_ = devices::AnalyticsService::of(world()).subscribeRemoteSettings([this, self] {
    // The locked pointer is held for the whole call, so the object cannot be freed while a state
    // machine reacts to the broadcast.
    auto keep = self.lock();
    if (keep && keep->alive()) RemoteSettingsUpdated();
  });
}

void FsmAnalyticsRemoteSettingsProxy::onDisable() {
  registered = false;
  if (subscription_) devices::AnalyticsService::of(world()).unsubscribeRemoteSettings(subscription_);
  subscription_ = 0;
}

void FsmAnalyticsRemoteSettingsProxy::RemoteSettingsUpdated() {
  const std::string& name = eventName(world());
  // An empty name turns the broadcast off for all proxies, since they share it. Otherwise each
  // enabled proxy broadcasts for itself, so two of them give two events per update.
  if (name.empty()) return;
  auto& fsms = fsm::FsmSystem::of(world());
  fsms.broadcast(fsms.events.intern(name));
}

void FsmAnalyticsRemoteSettingsProxy::describe(engine::ComponentBuilder<FsmAnalyticsRemoteSettingsProxy>& b) {
  // Goes through accessors because the value lives in the World; setting it on one proxy changes
  // it for the others too.
  b.property(
      "RemoteSettingsUpdatedEventName",
      [](const FsmAnalyticsRemoteSettingsProxy& p) { return eventName(p.world()); },
      [](FsmAnalyticsRemoteSettingsProxy& p, std::string v) { eventName(p.world()) = std::move(v); });
  b.field("registered", &FsmAnalyticsRemoteSettingsProxy::registered);
  b.method("RemoteSettingsUpdated", &FsmAnalyticsRemoteSettingsProxy::RemoteSettingsUpdated);
  b.load(
      [](FsmAnalyticsRemoteSettingsProxy& p, const nlohmann::json& j, engine::LoadContext& ctx) {
        auto it = j.find("RemoteSettingsUpdatedEventName");
        // A document without the key leaves the shared name as it is; among several proxies that
        // have the key, the one loaded last decides.
        if (it == j.end()) return;
        auto _ = ctx.at("RemoteSettingsUpdatedEventName");
        if (!it->is_string()) ctx.fail("expected text");
        eventName(ctx.world) = it->get<std::string>();
        (void)p;
      },
      {"RemoteSettingsUpdatedEventName"});
}

// ---- analytics and crash reporting ----

void TrackerInst::StartUp::run(engine::World& world, const std::string& sdkKey) {
  auto& analytics = devices::AnalyticsService::of(world);
  // Set ahead of initialize(), so the service already starts in debug mode.
  analytics.setDebugMode(true);
  analytics.initialize(sdkKey);
}

void TrackerInst::describe(engine::ComponentBuilder<TrackerInst>& b) {
  b.copies(&TrackerInst::sdkKey);
  b.load(
      [](TrackerInst& t, const nlohmann::json& j, engine::LoadContext& ctx) {
        auto it = j.find("sdkKey");
        // Without the key the member keeps its initial value. Loading is written by hand so that
        // empty text is refused instead of replacing it.
        if (it == j.end()) return;
        auto _ = ctx.at("sdkKey");
        if (!it->is_string() || it->get<std::string>().empty()) ctx.fail("the SDK key is non-empty text");
        t.sdkKey = it->get<std::string>();
      },
      {"sdkKey"});
}

void CrashReportingInit::start() {
  std::weak_ptr<engine::Object> self = weak_from_this();
  // The answer may come after the component has gone, so the callback carries the World by pointer
  // and does not capture `this`.
  engine::World* w = &world();
  devices::CrashReporting::of(world()).checkAndFixDependencies([self, w](devices::DependencyStatus status) {
    auto keep = self.lock();
    if (!keep || !keep->alive()) return;
    if (status == devices::DependencyStatus::Available) {
      // The reporting instance is taken only once the dependencies are reported as available; any
      // other status is logged by name and reporting is not started here.
      devices::CrashReporting::of(*w).takeDefaultInstance();
      return;
    }
    w->log.error("Could not resolve all crash reporting dependencies: " +
                 std::string(engine::enumInfo<devices::DependencyStatus>().nameOf(static_cast<int>(status))));
  });
}

// ---- user interface ----

bool FsmUiCanvasRaycastFilterEventsProxy::IsRaycastLocationValid(engine::Vector2, engine::GameObjectRef) {
  // Position and camera play no part: the switch holds for the whole element.
  return RayCastingEnabled;
}

void FsmUiCanvasRaycastFilterEventsProxy::describe(engine::ComponentBuilder<FsmUiCanvasRaycastFilterEventsProxy>& b) {
  b.field("RayCastingEnabled", &FsmUiCanvasRaycastFilterEventsProxy::RayCastingEnabled);
  b.method("IsRaycastLocationValid", &FsmUiCanvasRaycastFilterEventsProxy::IsRaycastLocationValid,
           {engine::Value()});
}

void QuitOnEscapeOrBack::update() {
  if (world().input.getKeyDown("escape")) world().quit();
}

bool SceneLoadSurvivors::contains(const engine::GameObject& go) const {
  // Compares addresses. An entry whose object has been freed locks to null and so matches nothing.
  return std::any_of(objects.begin(), objects.end(), [&](auto& w) { return w.lock().get() == &go; });
}

void DontDestroyLoad::start() {
  auto& survivors = world().state<SceneLoadSurvivors>();
  // An object that carries two of these components is listed once. The entry is weak and does not
  // itself keep the object in memory.
  if (!survivors.contains(gameObject())) survivors.objects.push_back(gameObject().sharedFromThis());
}

int scaledDragThreshold(int threshold, float dpi) {
  // 160 dpi is the density at which the threshold stays as it is. With a threshold of 10, 320 dpi
  // gives 20, while 120 dpi gives 7.5 and the function returns 10.
  const float scaled = dpi * static_cast<float>(threshold) / 160.0f;
  // The negated comparison also sends a NaN density here, before the conversion to int below.
  if (!(scaled > static_cast<float>(threshold))) return threshold;  // also a density of 0 or less
  // The fraction is cut off: 5 at 170 dpi scales to about 5.31 and stays 5.
  return std::max(threshold, static_cast<int>(scaled));
}

void DragThresholdUtil::start() {
  auto& device = world().device;
  // Counts on running once per device, because it overwrites the value it reads: at 320 dpi one
  // start turns 10 into 20, and a second would turn 20 into 40.
  device.dragThreshold = scaledDragThreshold(device.dragThreshold, device.screenDpi);
}

void registerOsIntegration(fsm::Catalogue& c) {
  c.actions.add<OpenSettingApp>("services");
  c.component<PermissionRequest>();
  c.component<PermissinStart>();
  c.component<FsmAnalyticsRemoteSettingsProxy>();
  c.component<TrackerInst>();
  c.component<CrashReportingInit>();
  c.component<FsmUiCanvasRaycastFilterEventsProxy>();
  c.component<FsmUiSceneProxy>();
  c.component<QuitOnEscapeOrBack>();
  c.component<DontDestroyLoad>();
  c.component<DragThresholdUtil>();
}

}  // namespace korvel::services
