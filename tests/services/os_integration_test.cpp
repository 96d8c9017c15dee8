// Operating-system and engine integration: the settings page through the Android bridge, the
// storage permission, remote settings, analytics and crash-reporting start-up, the pointer
// filter, the back key, surviving loads and the drag threshold.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvel/devices/analytics/analytics_service.hpp"
#include "korvel/devices/android/android_bridge.hpp"
#include "korvel/devices/crash/crash_service.hpp"
#include "korvel/devices/permissions/permission_service.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/services/os_integration.hpp"
#include "services/services_support.hpp"

namespace korvel::services {
namespace {

using nlohmann::json;
using test::Phone;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

json objectWith(const std::string& name, json components) { return {{"name", name}, {"components", components}}; }

// The machine runs the action in "Open" and reaches "Opened" only through FINISHED, so the state
// name tells success from failure. The Android settings come from the caller, get their type added
// to a copy, and sit on the machine's own object.
json settingsScene(json android) {
  android["type"] = "AndroidDevice";
  json states = json::array({{{"name", "Open"}, {"actions", json::array({{{"type", "OpenSettingApp"}}})},
                              {"transitions", {{"FINISHED", "Opened"}}}},
                             {{"name", "Opened"}}});
  return test::device(json::array({test::machineObject(states, json::array(), json::array({android}))}));
}

// Checks the intent as the bridge received it. The data is built from the bridge's package name:
// "org.korvel.racer" becomes "package:org.korvel.racer".
TEST(OpenSettingApp, StartsTheApplicationDetailsPageAndReleasesEverything) {
  Phone p(settingsScene({{"packageName", "org.korvel.racer"}}));
  p.step();
  EXPECT_EQ(p.state(), "Opened");
  auto& bridge = devices::AndroidBridge::of(p.world);
  ASSERT_EQ(bridge.intents().size(), 1u);
  const auto& intent = bridge.intents()[0];
  EXPECT_EQ(intent.action, "android.settings.APPLICATION_DETAILS_SETTINGS");
  EXPECT_EQ(intent.data, "package:org.korvel.racer");
  EXPECT_THAT(intent.categories, ElementsAre("android.intent.category.DEFAULT"));
  EXPECT_EQ(intent.flags, 0x10000000);
  // Every Java object the action obtained through the bridge must be released by the time it
  // finishes; a count above zero here is a leaked reference.
  EXPECT_EQ(bridge.liveObjects(), 0);
}

TEST(OpenSettingApp, AFailingCallIsAnActionErrorAfterEverythingIsReleased) {
  // The calls fail at different points, from creating the intent to starting the activity, so a
  // different set of objects is held each time. All of them must be released on each path.
  for (const char* call : {"startActivity", "getPackageName", "android.content.Intent", "setFlags"}) {
    SCOPED_TRACE(call);
    Phone p(settingsScene({{"failingCalls", json::array({call})}}));
    p.step(2);
    EXPECT_EQ(p.state(), "Open") << "not finished";
    auto& bridge = devices::AndroidBridge::of(p.world);
    EXPECT_THAT(bridge.intents(), IsEmpty());
    EXPECT_EQ(bridge.liveObjects(), 0);
    // Two frames were stepped but only one line is logged, so the failing action is not tried
    // again in every frame. The message names the state and the action before the Java exception.
    ASSERT_EQ(p.lines().size(), 1u);
    EXPECT_THAT(p.lines()[0], HasSubstr("error: A : M : Open : OpenSettingApp : java.lang.RuntimeException"));
  }
}

// No frame is stepped: the requests are already there once the device is built. Each component
// asks for itself, so the same permission appears twice and is not merged into one request.
TEST(PermissionRequest, BothComponentsAskForStorageWhenCreated) {
  Phone p(test::device(json::array({objectWith("P", json::array({{{"type", "PermissionRequest"}}, {{"type", "PermissinStart"}}}))})));
  auto& requests = devices::PermissionService::of(p.world).requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].permission, "android.permission.WRITE_EXTERNAL_STORAGE");
  EXPECT_EQ(requests[1].permission, "android.permission.WRITE_EXTERNAL_STORAGE");
}

// Follows the subscription through enable, repeated enable, disable and enable again, and watches
// both the component's flag and the service's subscriber count, which must agree.
TEST(FsmAnalyticsRemoteSettingsProxy, SubscribesOncePerEnableAndBroadcastsTheSharedName) {
  Phone p(test::device(json::array({objectWith("R", json::array({{{"type", "FsmAnalyticsRemoteSettingsProxy"}}})),
                                    test::listener({"ANALYTICS / ON REMOVE SETTINGS UPDATED", "SETTINGS / NEW"})})));
  p.step();  // the listener starts
  auto& proxy = p.component<FsmAnalyticsRemoteSettingsProxy>("R");
  auto& analytics = devices::AnalyticsService::of(p.world);
  EXPECT_TRUE(proxy.registered);
  EXPECT_EQ(analytics.remoteSettingsSubscribers(), 1);
  // A second subscription here would make one settings update raise the event twice, and the
  // single line expected below would become two.
  proxy.onEnable();  // enabled again without a disable
  EXPECT_EQ(analytics.remoteSettingsSubscribers(), 1);
  analytics.remoteSettingsUpdated();
  EXPECT_THAT(p.lines(), ElementsAre("info: heard ANALYTICS / ON REMOVE SETTINGS UPDATED"));

  proxy.setEnabled(false);
  EXPECT_FALSE(proxy.registered);
  EXPECT_EQ(analytics.remoteSettingsSubscribers(), 0);
  // With the component disabled the update has no subscriber, so the number of lines stays at one.
  analytics.remoteSettingsUpdated();
  EXPECT_EQ(p.lines().size(), 1u);
  proxy.setEnabled(true);
  EXPECT_EQ(analytics.remoteSettingsSubscribers(), 1);

  // The name is one per device: setting it through any instance renames the event.
  auto* type = p.world.types().find(typeid(proxy));
  // The field is set through the type table, the way a document or a machine would reach it, not
  // through the class directly. The value is then read back for the whole world, not from this
  // instance.
  ASSERT_TRUE(type->field("RemoteSettingsUpdatedEventName")->set(proxy, engine::Value(std::string("SETTINGS / NEW"))));
  EXPECT_EQ(FsmAnalyticsRemoteSettingsProxy::eventName(p.world), "SETTINGS / NEW");
  // The proxy is not enabled again after the rename, yet the new name is used, so the name is
  // looked up when the update arrives and not when the component subscribes.
  analytics.remoteSettingsUpdated();
  EXPECT_EQ(p.lines().back(), "info: heard SETTINGS / NEW");
}

TEST(FsmAnalyticsRemoteSettingsProxy, ScheduledUpdatesArriveByTime) {
  Phone p(test::device(json::array(
      {objectWith("R", json::array({{{"type", "FsmAnalyticsRemoteSettingsProxy"}, {"RemoteSettingsUpdatedEventName", "RS"}},
                                    {{"type", "DeviceAnalytics"}, {"remoteSettingsUpdates", json::array({{{"time", 0.05}}})}}})),
       test::listener({"RS"})})));
  // Three frames of 1/60 s add up to 0.05 s, right at the edge of the schedule. The test pins down
  // the side on which the update falls: nothing after the third frame, the event in the fourth.
  p.step(3);
  EXPECT_THAT(p.lines(), IsEmpty());
  p.step();  // 0.05 s falls in the fourth frame at 60 fps
  EXPECT_THAT(p.lines(), ElementsAre("info: heard RS"));
}

// Runs once without a key and once with one. The expected key is the scene's "sdkKey" if present
// and the built-in default otherwise. Analytics is already running before the first frame, so
// other components can log from their start on.
TEST(TrackerInst, StartsAnalyticsInDebugModeWithTheKey) {
  for (json tracker : {json{{"type", "TrackerInst"}}, json{{"type", "TrackerInst"}, {"sdkKey", "12345678901234567890"}}}) {
    Phone p(test::device(json::array({objectWith("T", json::array({tracker}))})));
    auto& analytics = devices::AnalyticsService::of(p.world);
    EXPECT_TRUE(analytics.debugMode());
    EXPECT_TRUE(analytics.initialized());
    EXPECT_EQ(analytics.sdkKey(), tracker.value("sdkKey", std::string(kDefaultAnalyticsSdkKey)));
  }
}

// Without a CrashReporter component the dependencies count as available, and the default instance
// is taken once with nothing logged. With a bad status no instance may be taken, and the status
// text goes into the error line.
TEST(CrashReportingInit, TakesTheInstanceWhenAvailableAndLogsTheStatusOtherwise) {
  {
    Phone p(test::device(json::array({objectWith("C", json::array({{{"type", "CrashReportingInit"}}}))})));
    p.step(2);
    EXPECT_EQ(devices::CrashReporting::of(p.world).defaultInstances(), 1);
    EXPECT_THAT(p.lines(), IsEmpty());
  }
  {
    Phone p(test::device(json::array({objectWith(
        "C", json::array({{{"type", "CrashReporter"}, {"dependencyStatus", "UnavailableMissing"}},
                          {{"type", "CrashReportingInit"}}}))})));
    p.step();
    EXPECT_THAT(p.lines(), IsEmpty()) << "the answer comes later";
    // The dependency check is answered a frame after it was asked, so only this step brings the
    // error.
    p.step();
    EXPECT_EQ(devices::CrashReporting::of(p.world).defaultInstances(), 0);
    EXPECT_THAT(p.lines(), ElementsAre("error: Could not resolve all crash reporting dependencies: UnavailableMissing"));
  }
}

// The filter is asked twice: directly with the flag on, then through the type table with it off.
// The second way passes only the point, while the direct call also takes a second argument.
TEST(FsmUiCanvasRaycastFilterEventsProxy, AnswersTheHitTestWithItsFlag) {
  Phone p(test::device(json::array({objectWith("U", json::array({{{"type", "FsmUiCanvasRaycastFilterEventsProxy"}},
                                                                {{"type", "FsmUiSceneProxy"}}}))})));
  auto& filter = p.component<FsmUiCanvasRaycastFilterEventsProxy>("U");
  EXPECT_TRUE(filter.IsRaycastLocationValid({10, 20}, {}));
  filter.RayCastingEnabled = false;
  auto* type = p.world.types().find(typeid(filter));
  const std::vector<engine::Value> args{engine::Value(engine::Vector2{1, 2})};
  auto r = type->method("IsRaycastLocationValid")->call(filter, args);
  // The value is only meaningful when the call succeeded, so this check comes first and prints the
  // error if it did not.
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.value, engine::Value(false));
}

TEST(QuitOnEscapeOrBack, QuitsOnTheFrameTheKeyGoesDownNotWhileHeld) {
  json scene = test::device(json::array({objectWith("Q", json::array({{{"type", "QuitOnEscapeOrBack"}}})),
                                         {{"name", "Late"}, {"active", false},
                                          {"components", json::array({{{"type", "QuitOnEscapeOrBack"}}})}}}));
  // Escape goes down in frame 3 and stays down afterwards. The first block sees no quit after two
  // frames and a quit in the third.
  scene["input"] = json::array({{{"frame", 3}, {"keysDown", json::array({"escape"})}}});
  {
    Phone p(scene);
    p.step(2);
    EXPECT_FALSE(p.world.quitRequested());
    p.step();
    EXPECT_TRUE(p.world.quitRequested());
  }
  // Switches off the first object, so that in the next block only "Late" could ask to quit.
  scene["objects"][0]["active"] = false;
  {
    Phone p(scene);
    // "Late" sleeps through the one frame in which the key goes down. Once awake it sees a key
    // that is merely held, and a component testing for "held" would quit here.
    p.step(3);
    // Woken while the key is held: no quit.
    for (auto& root : p.world.roots())
      if (root->name == "Late") root->setActive(true);
    p.step(3);
    EXPECT_FALSE(p.world.quitRequested());
  }
}

// The list of survivors is empty after building and filled after stepping, so the mark is set when
// the component starts, not when it is created. It belongs to the world's state and names the
// object itself.
TEST(DontDestroyLoad, MarksItsObjectOnStart) {
  Phone p(test::device(json::array({objectWith("Keep", json::array({{{"type", "DontDestroyLoad"}}}))})));
  EXPECT_TRUE(p.world.state<SceneLoadSurvivors>().objects.empty());
  p.step(2);
  auto& survivors = p.world.state<SceneLoadSurvivors>();
  EXPECT_EQ(survivors.objects.size(), 1u);
  EXPECT_TRUE(survivors.contains(*p.world.find("Keep")));
}

TEST(DragThresholdUtil, ScalesTheThresholdToTheDensity) {
  const std::vector<std::tuple<int, float, int>> cases = {
      {10, 320, 20}, {10, 200, 12}, {10, 480, 30}, {10, 160, 10}, {10, 100, 10}, {10, 0, 10}, {10, -5, 10}, {0, 480, 0}, {7, 241, 10},
  };
  for (auto [t, d, want] : cases) EXPECT_EQ(scaledDragThreshold(t, d), want) << t << " at " << d;

  Phone p(test::device(json::array({objectWith("D", json::array({{{"type", "DragThresholdUtil"}}}))}),
                       {{"screenDpi", 320}, {"dragThreshold", 10}}));
  EXPECT_EQ(p.world.device.dragThreshold, 10);
  p.step();
  EXPECT_EQ(p.world.device.dragThreshold, 20);
  // Scaling in every frame would double the value each time, to 40 and beyond, because the result
  // is written back over its own input.
  p.step(3);
  EXPECT_EQ(p.world.device.dragThreshold, 20) << "only when it starts";
}

// One row each for text where a number belongs, a fraction where a whole number belongs, and a
// negative threshold. The scene has no objects, so the error can only come from the device
// settings, and it is thrown while the device is being built.
TEST(DeviceDocument, RefusesABadDensityOrThreshold) {
  for (json device : {json{{"screenDpi", "high"}}, json{{"dragThreshold", 2.5}}, json{{"dragThreshold", -1}}}) {
    EXPECT_THROW(Phone(test::device(json::array(), device)), engine::DocumentError) << device;
  }
}

}  // namespace
}  // namespace korvel::services
