// The device-service actions: permissions, the clipboard, low memory, the in-app review flow,
// the analytics event and the e-mail digest.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvel/devices/analytics/analytics_service.hpp"
#include "korvel/devices/os/os_services.hpp"
#include "korvel/devices/permissions/permission_service.hpp"
#include "korvel/devices/review/review_service.hpp"
#include "korvel/services/device_actions.hpp"
#include "services/services_support.hpp"
#include "korvel/services/sign_in.hpp"

namespace korvel::services {
namespace {

using nlohmann::json;
using test::Phone;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A machine "A" whose first state runs `actions`; FINISHED leads to "Done", and each named
// event to a state of its name.
json actionScene(json actions, json variables = json::array(), json extra = json::array(),
                 std::vector<std::string> events = {}) {
  // LEAVE lets a test pull the machine out of "Run" while the action is still working, which is
  // how late answers are checked.
  json transitions = {{"FINISHED", "Done"}, {"LEAVE", "Away"}};
  json states = json::array({{{"name", "Run"}, {"actions", actions}}, {{"name", "Done"}}, {{"name", "Away"}}});
  // With the events YES and NO this adds a transition and an empty state for each, so the name of
  // the current state tells which event was fired.
  for (auto& e : events) {
    transitions[e] = e;
    states.push_back({{"name", e}});
  }
  // Assigning JSON copies it, so this has to come after the loop; set earlier, the state would
  // miss the extra transitions.
  states[0]["transitions"] = transitions;
  return test::device(json::array({test::machineObject(states, variables, extra)}));
}

// Puts the components that script the device services on an object of their own, after the
// machine. The scene is taken and returned by value, so the caller's copy does not change.
json withConfig(json scene, json components) {
  scene["objects"].push_back({{"name", "Config"}, {"components", components}});
  return scene;
}

// The keys "succesful" and "not" name the events for a granted and a missing permission, and must
// be spelt as the action reads them. Ending in YES or NO and not in "Done" shows that the chosen
// event, not FINISHED, took the machine out of "Run".
TEST(GetPermissionFileRead, FiresExactlyOneOfItsEvents) {
  const json action = json::array({{{"type", "GetPermissionFileRead"}, {"succesful", "YES"}, {"not", "NO"}}});
  {
    // Without a DevicePermissions component the permission counts as not granted.
    Phone p(actionScene(action, json::array(), json::array(), {"YES", "NO"}));
    p.step();
    EXPECT_EQ(p.state(), "NO");
  }
  {
    Phone p(withConfig(actionScene(action, json::array(), json::array(), {"YES", "NO"}),
                       json::array({{{"type", "DevicePermissions"},
                                     {"granted", json::array({"android.permission.READ_EXTERNAL_STORAGE"})}}})));
    p.step();
    EXPECT_EQ(p.state(), "YES");
  }
}

// Both requests are made in one frame and the machine is in "Done" at once, so neither action
// waits for the user. Only the storage permission is listed under "grantOnRequest"; the location
// request is recorded but never granted.
TEST(RequestPermission, AsksAndFinishesWithoutWaitingForTheAnswer) {
  Phone p(withConfig(actionScene(json::array({{{"type", "RequestPermissionFileRead"}}, {{"type", "RequestPermissionLocation"}}})),
                     json::array({{{"type", "DevicePermissions"},
                                   {"grantOnRequest", json::array({"android.permission.READ_EXTERNAL_STORAGE"})}}})));
  p.step();
  EXPECT_EQ(p.state(), "Done");
  auto& permissions = devices::PermissionService::of(p.world);
  ASSERT_EQ(permissions.requests().size(), 2u);
  EXPECT_EQ(permissions.requests()[0].permission, "android.permission.READ_EXTERNAL_STORAGE");
  EXPECT_EQ(permissions.requests()[1].permission, "android.permission.ACCESS_COARSE_LOCATION");
  // The answer takes effect in a later frame, so right after the request the permission is still
  // missing.
  EXPECT_FALSE(permissions.hasUserAuthorizedPermission("android.permission.READ_EXTERNAL_STORAGE"));
  p.step();  // the user said yes to one of them
  EXPECT_TRUE(permissions.hasUserAuthorizedPermission("android.permission.READ_EXTERNAL_STORAGE"));
  EXPECT_FALSE(permissions.hasUserAuthorizedPermission("android.permission.ACCESS_COARSE_LOCATION"));
}

// The text comes from a machine variable, not from a literal, and its check mark lies outside
// ASCII, so a copy that lost or cut such characters would show. One copy means the action ran
// once.
TEST(CopyBuferText, PutsTheWholeTextOnTheClipboard) {
  Phone p(actionScene(json::array({{{"type", "CopyBuferText"}, {"text", {{"var", "code"}}}}}),
                      json::array({{{"name", "code"}, {"type", "string"}, {"value", "FRIEND-CODE 42 ✓"}}})));
  p.step();
  EXPECT_EQ(p.state(), "Done");
  auto& os = devices::OsServices::of(p.world);
  EXPECT_EQ(os.clipboard(), "FRIEND-CODE 42 ✓");
  EXPECT_EQ(os.copies(), 1);
}

// The first block schedules the notice for frame 4. After three frames the machine must still be
// in "Run", which shows that the action does not finish by itself; the fourth frame fires LOW. The
// second block sends the notice by hand after the state was left.
TEST(LowMemory, FiresOnTheNotificationWhileItsStateIsActiveAndNeverFinishes) {
  const json action = json::array({{{"type", "LowMemory"}, {"lowEvent", "LOW"}}});
  {
    Phone p(withConfig(actionScene(action, json::array(), json::array(), {"LOW"}),
                       json::array({{{"type", "OperatingSystem"}, {"lowMemory", json::array({{{"frame", 4}}})}}})));
    p.step(3);
    EXPECT_EQ(p.state(), "Run");
    p.step();
    EXPECT_EQ(p.state(), "LOW");
  }
  {
    Phone p(actionScene(action, json::array(), json::array(), {"LOW"}));
    p.step();
    auto& os = devices::OsServices::of(p.world);
    p.send("LEAVE");
    os.lowMemory();  // the state was left: nobody listens any more
    EXPECT_EQ(p.state(), "Away");
    // The service still counts the notice, so the unchanged state is not due to a notice that was
    // never given.
    EXPECT_EQ(os.lowMemoryNotices(), 1);
  }
}

// The flow takes three frames: the first sends the request, the second gets its answer and
// launches, the third sees the flow end. Checking "Run" after the first two shows that the action
// holds its state until then.
TEST(GooglePlayReview, RequestsThenLaunchesAndFinishesWhenTheFlowEnds) {
  Phone p(actionScene(json::array({{{"type", "GooglePlayReview"}}})));
  auto& review = devices::ReviewService::of(p.world);
  p.step();
  EXPECT_EQ(p.state(), "Run");
  EXPECT_EQ(review.requests().size(), 1u);
  p.step();  // the request answered: the flow launches
  EXPECT_EQ(review.launches().size(), 1u);
  EXPECT_EQ(p.state(), "Run");
  p.step();  // the flow ended
  EXPECT_EQ(p.state(), "Done");
}

// Either error code ends the action as soon as the request is answered, so two frames are enough
// instead of three, and no launch may be recorded.
TEST(GooglePlayReview, AFailedRequestFinishesWithoutLaunching) {
  for (const char* code : {"PlayStoreNotFound", "ErrorRequestingFlow"}) {
    SCOPED_TRACE(code);
    Phone p(withConfig(actionScene(json::array({{{"type", "GooglePlayReview"}}})),
                       json::array({{{"type", "ReviewStore"}, {"request", code}}})));
    p.step(2);
    EXPECT_EQ(p.state(), "Done");
    EXPECT_THAT(devices::ReviewService::of(p.world).launches(), IsEmpty());
  }
}

TEST(GooglePlayReview, ALaunchErrorStillEndsTheFlowAndALeftStateIsNotFinished) {
  {
    // The request succeeds here and only the launch fails, so the test needs the full three
    // frames, as in the successful flow.
    Phone p(withConfig(actionScene(json::array({{{"type", "GooglePlayReview"}}})),
                       json::array({{{"type", "ReviewStore"}, {"launch", "ErrorLaunchingFlow"}}})));
    p.step(3);
    EXPECT_EQ(p.state(), "Done");
  }
  {
    // The state is left while the request is still waiting for its answer. The empty list of
    // launches after three more frames shows that the late answer is dropped and no review flow
    // opens over a state that did not ask for one.
    Phone p(actionScene(json::array({{{"type", "GooglePlayReview"}}})));
    p.step();
    p.send("LEAVE");
    p.step(3);
    EXPECT_EQ(p.state(), "Away");
    EXPECT_THAT(devices::ReviewService::of(p.world).launches(), IsEmpty());
  }
}

// Three actions in one state run in order within the first frame. The first shows the default
// choice, the second an explicit one, and the third that a custom name replaces the chosen event:
// "garage_opened" is recorded, not "EventLogin", along with its data.
TEST(AnalyticsLogEvent, RecordsTheChosenEventOrTheCustomOne) {
  Phone p(actionScene(json::array({{{"type", "AnalyticsLogEvent"}},
                                   {{"type", "AnalyticsLogEvent"}, {"evLog", "EventOpenStore"}},
                                   {{"type", "AnalyticsLogEvent"}, {"evLog", "EventLogin"},
                                    {"evLogNameCustom", "garage_opened"}, {"evLogDataCustom", "car=7"}}})));
  p.step();
  EXPECT_EQ(p.state(), "Done");
  auto& events = devices::AnalyticsService::of(p.world).events();
  // Stops the test here when the count is wrong, since the lines below index the list.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "EventAppOpen");
  EXPECT_EQ(events[1].name, "EventOpenStore");
  EXPECT_EQ(events[2].name, "garage_opened");
  EXPECT_EQ(events[2].data, "car=7");
}

// The address is hashed exactly as given, with no trimming and no change of case, so the rows with
// capitals and with outer blanks each expect the digest of their own text. Every row runs on a
// fresh device, whose action writes into the machine's "url" variable.
TEST(GravatarUrl, WritesTheDigestOfTheAddressAsItStands) {
  struct Case {
    std::string email, digest;
  };
  const std::vector<Case> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},  // unlike getMd5Hash, empty text has a digest
      {"player@example.com", md5Hex("player@example.com")},
      {"Player@Example.com", md5Hex("Player@Example.com")},
      {" player@example.com ", md5Hex(" player@example.com ")},
  };
  for (auto& c : cases) {
    Phone p(actionScene(json::array({{{"type", "GravatarUrl"}, {"email", c.email}, {"url", {{"var", "url"}}}}}),
                        json::array({{{"name", "url"}, {"type", "string"}, {"value", ""}}})));
    p.step();
    EXPECT_EQ(p.var("url"), engine::Value(c.digest)) << c.email;
  }
  // Guards the table above: if md5Hex itself ignored case, the row with capitals would pass
  // without proving anything.
  EXPECT_NE(md5Hex("Player@Example.com"), md5Hex("player@example.com"));
}

}  // namespace
}  // namespace korvel::services
