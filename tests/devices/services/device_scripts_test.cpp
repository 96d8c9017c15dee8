// The device-service stand-ins on their own: when scheduled happenings fall due, what a late
// subscriber hears, and the scene configurations they refuse.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvel/devices/analytics/analytics_service.hpp"
#include "korvel/devices/os/os_services.hpp"
#include "korvel/devices/permissions/permission_service.hpp"
#include "korvel/devices/push/push_service.hpp"
#include "korvel/devices/recordings.hpp"
#include "korvel/devices/scripting.hpp"
#include "korvel/fsm/loader.hpp"
#include "support/catalogue.hpp"
#include "support/json.hpp"

namespace korvel::devices {
namespace {

using nlohmann::json;

json sceneWith(json component) {
  return {{"name", "t"}, {"objects", json::array({{{"name", "S"}, {"components", json::array({component})}}})}};
}

TEST(Moment, FallsDueOnItsFrameOrTheFirstFrameAtItsTime) {
  engine::World world(testing::withCatalogue());
  const Moment byTime{0, 2.5}, byFrame{4, 0};
  long long timeFrame = 0, frameFrame = 0;
  for (int i = 0; i < 200; ++i) {
    world.step();
    if (!timeFrame && byTime.due(world)) timeFrame = world.time.frameCount;
    if (!frameFrame && byFrame.due(world)) frameFrame = world.time.frameCount;
  }
  EXPECT_EQ(timeFrame, 151);  // frame n starts at (n - 1) / 60 s
  EXPECT_EQ(frameFrame, 4);
}

TEST(Deliveries, RunWhatWasQueuedBeforeAndLeaveWhatTheyQueueForNextTime) {
  Deliveries d;
  std::vector<int> ran;
  d.later([&] {
    ran.push_back(1);
    d.later([&] { ran.push_back(3); });
  });
  d.later([&] { ran.push_back(2); });
  d.run();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  d.run();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(d.empty());
}

TEST(PushService, ALateSubscriberGetsTheTokenOnTheNextFrame) {
  engine::World world(testing::withCatalogue());
  fsm::loadScene(testing::catalogue(), world,
                 sceneWith({{"type", "PushMessaging"}, {"happenings", json::array({{{"frame", 1}, {"token", "t1"}}})}}),
                 "scene.json");
  auto& push = PushService::of(world);
  std::vector<std::string> early, late;
  push.onTokenReceived([&](const std::string& t) { early.push_back(t); });
  world.step();
  EXPECT_EQ(early, std::vector<std::string>{"t1"});
  const int id = push.onTokenReceived([&](const std::string& t) { late.push_back(t); });
  EXPECT_TRUE(late.empty());
  world.step();
  EXPECT_EQ(late, std::vector<std::string>{"t1"});
  EXPECT_EQ(early.size(), 1u);
  push.unsubscribe(id);
}

TEST(Recordings, ShowOnlyTheServicesTheDeviceUsedAndNeverTheSdkKey) {
  engine::World world(testing::withCatalogue());
  EXPECT_EQ(recordings(world), json({{"screen", {{"dpi", 160.0}, {"dragThreshold", 10}}}}));
  auto& analytics = AnalyticsService::of(world);
  analytics.initialize("12345678901234567890");
  analytics.logEvent("EventLogin");
  PermissionService::of(world).requestUserPermission("android.permission.CAMERA");
  auto& os = OsServices::of(world);
  os.textEditor().text = "code";
  os.textEditor().selectAll();
  os.copy();
  const json r = recordings(world);
  EXPECT_EQ(r["analytics"]["events"], json::array({{{"name", "EventLogin"}, {"data", ""}, {"frame", 0}}}));
  EXPECT_EQ(r["analytics"]["sdkKeySet"], true);
  EXPECT_EQ(testing::dumpJson(r["analytics"]).find("1234567890"), std::string::npos);
  EXPECT_EQ(r["permissions"]["requests"][0]["permission"], "android.permission.CAMERA");
  EXPECT_EQ(r["os"]["clipboard"], "code");
  EXPECT_FALSE(r.contains("adverts"));
}

TEST(DeviceScripts, RefuseWhatTheyCannotFollowWithThePlace) {
  struct Case {
    json component;
    std::string where;
  };
  const std::vector<Case> cases = {
      {{{"type", "GameServicesSignIn"}, {"authenticate", "Maybe"}}, "/authenticate: unknown authentication outcome 'Maybe'"},
      {{{"type", "GameServicesSignIn"}, {"signedIn", "yes"}}, "/signedIn: expected true or false"},
      {{{"type", "AndroidDevice"}, {"packageName", ""}}, "/packageName: the package name is not empty"},
      {{{"type", "AndroidDevice"}, {"telephonyId", {{"broken", true}}}}, "/telephonyId/broken: unknown key 'broken'"},
      {{{"type", "AndroidDevice"}, {"failingCalls", "startActivity"}}, "/failingCalls: expected a list of texts"},
      {{{"type", "ReviewStore"}, {"request", json::array({"NoError", "Late"})}}, "/request/1: unknown review error code 'Late'"},
      {{{"type", "OperatingSystem"}, {"lowMemory", json::array({{{"time", -1}}})}}, "/lowMemory/0/time: a time is not negative"},
      {{{"type", "DeviceAnalytics"}, {"remoteSettingsUpdates", json::array({{{"frame", 2}, {"time", 1}}})}},
       "/remoteSettingsUpdates/0: a happening names either a frame or a time"},
      {{{"type", "CrashReporter"}, {"dependencyStatus", "Broken"}}, "/dependencyStatus"},
      {{{"type", "DevicePermissions"}, {"granted", "android.permission.CAMERA"}}, "/granted"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.where);
    engine::World world(testing::withCatalogue());
    try {
      fsm::loadScene(testing::catalogue(), world, sceneWith(c.component), "scene.json");
      ADD_FAILURE() << "loaded";
    } catch (const engine::DocumentError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("/objects/0/components/0" + c.where));
    }
  }
}

}  // namespace
}  // namespace korvel::devices
