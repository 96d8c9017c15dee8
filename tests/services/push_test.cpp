// Push messaging: the registration of the token once per installation, messages turned into
// "PUSH / NEW" with their data, the diagnostic twin, and the notification request.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvel/backend/transport_scripted.hpp"
#include "korvel/devices/push/push_service.hpp"
#include "korvel/services/push.hpp"
#include "services/services_support.hpp"
#include "support/json.hpp"

namespace korvel::services {
namespace {

using nlohmann::json;
using test::Phone;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Puts the component under test and the scripted messaging service on one object, "Push", beside a
// listener for "PUSH / NEW". The happenings decide in which frame or at what time a token or
// message arrives, so a test must step at least that far before it looks.
json pushScene(const std::string& component, json fields, json happenings) {
  fields["type"] = component;
  json push = {{"name", "Push"},
               {"components", json::array({fields, {{"type", "PushMessaging"}, {"happenings", happenings}}})}};
  return test::device(json::array({push, test::listener({"PUSH / NEW"})}));
}

// Returns all information lines in order without their six-character prefix, both those of the
// component and those of the listener. This lets a test check where the event falls among the log
// lines; lines of other levels are left out.
std::vector<std::string> infoLines(const Phone& p) {
  std::vector<std::string> out;
  for (auto& l : p.lines())
    if (l.rfind("info: ", 0) == 0) out.push_back(l.substr(6));
  return out;
}

// The keys are chosen out of alphabetical order: a sorted JSON object would give amount, note,
// type. Amounts stay text, so 5 is written as "5", and quotes inside a value are escaped. Without
// data the results are an empty list and an empty object, not empty text.
TEST(PushData, JsonTextsKeepTheServicesOrder) {
  const std::vector<std::pair<std::string, std::string>> data = {{"type", "gift"}, {"amount", "5"}, {"note", "\"é\""}};
  EXPECT_EQ(pushDataValuesJson(data), R"(["gift","5","\"é\""])");
  EXPECT_EQ(pushDataObjectJson(data), R"({"type":"gift","amount":"5","note":"\"é\""})");
  EXPECT_EQ(pushDataValuesJson({}), "[]");
  EXPECT_EQ(pushDataObjectJson({}), "{}");
  // Broken UTF-8 from outside is replaced, not a crash.
  EXPECT_EQ(pushDataValuesJson({{"k", "a\xff"}}), "[\"a\xEF\xBF\xBD\"]");
}

// The message arrives in frame 2. The event carries the values as a JSON list and is raised before
// the data lines are logged, while lastMsg keeps keys and values together as an object.
TEST(MsgCatcher, AMessageWithDataRaisesPushNewWithItsValues) {
  Phone p(pushScene("MsgCatcher", json::object(),
                    json::array({{{"frame", 2}, {"message", {{"from", "sender-1"}, {"data", {{"type", "gift"}}}}}}})));
  p.step(2);
  EXPECT_THAT(infoLines(p), ElementsAre("Push Start Get Token", "Backend: Received a new message from: sender-1",
                                        "heard PUSH / NEW[\"gift\"]", "Backend: Received a message with data:",
                                        "Backend data element: type,gift"));
  EXPECT_EQ(p.component<MsgCatcher>("Push").lastMsg, "DATA: {\"type\":\"gift\"}\n");
}

// The data is given as a list of pairs with "b" before "a", and that order must survive in the
// event, the log lines and the summary. The summary is built as data, title, body, each closed by
// a line break. The time of 0.05 s falls due in the fourth frame, hence four steps.
TEST(MsgCatcher, DataAndNotificationFillTheSummaryInOrder) {
  Phone p(pushScene("MsgCatcher", json::object(),
                    json::array({{{"time", 0.05},
                                  {"message",
                                   {{"from", "s"},
                                    {"data", json::array({json::array({"b", "2"}), json::array({"a", "1"})})},
                                    {"notification", {{"title", "Gift"}, {"body", "A present"}}}}}}})));
  p.step(4);
  EXPECT_THAT(infoLines(p), ElementsAre("Push Start Get Token", "Backend: Received a new message from: s",
                                        "heard PUSH / NEW[\"2\",\"1\"]", "Backend: Received a message with data:",
                                        "Backend data element: b,2", "Backend data element: a,1",
                                        "Backend: Received a notification:"));
  EXPECT_EQ(p.component<MsgCatcher>("Push").lastMsg, "DATA: {\"b\":\"2\",\"a\":\"1\"}\nTITLE: Gift\nBODY: A present\n");
}

// lastMsg starts as "old" to show that each message replaces the summary and does not add to it.
// The list of lines has no "heard" entry, because without data no event is raised.
TEST(MsgCatcher, ANotificationOnlyRaisesNoEvent) {
  Phone p(pushScene("MsgCatcher", {{"lastMsg", "old"}},
                    json::array({{{"frame", 2}, {"message", {{"from", "s"}, {"notification", {{"title", "T"}, {"body", "B"}}}}}},
                                 {{"frame", 3}, {"message", {{"from", "s2"}}}}})));
  p.step(2);
  auto& catcher = p.component<MsgCatcher>("Push");
  EXPECT_EQ(catcher.lastMsg, "TITLE: T\nBODY: B\n");
  p.step();  // neither data nor notification: the summary is cleared
  EXPECT_EQ(catcher.lastMsg, "");
  EXPECT_THAT(infoLines(p), ElementsAre("Push Start Get Token", "Backend: Received a new message from: s",
                                        "Backend: Received a notification:", "Backend: Received a new message from: s2"));
}

// The identifier is set and a token arrives, which would make MsgCatcher register; here the
// transport must stay unused. The message has data as well as a notification, but the summary
// holds only the notification and no event is heard.
TEST(TestPush, LogsTokensAndMessagesButNeitherRegistersNorRaises) {
  auto transport = std::make_shared<backend::ScriptedTransport>();
  Phone p(pushScene("TestPush", {{"backendId", "P1"}},
                    json::array({{{"frame", 2}, {"token", "tok-1"}},
                                 {{"frame", 3},
                                  {"message", {{"from", "s"}, {"data", {{"k", "v"}}}, {"notification", {{"title", "T"}, {"body", "B"}}}}}}})),
          transport);
  p.step(4);
  auto& t = p.component<TestPush>("Push");
  EXPECT_EQ(t.pushToken, "tok-1");
  EXPECT_EQ(t.lastMsg, "TITLE: T\nBODY: B\n");
  EXPECT_THAT(infoLines(p), ElementsAre("Backend: Received Registration Token: tok-1",
                                        "Backend: Received a new message from: s", "Backend: Received a notification:"));
  EXPECT_THAT(transport->requests(), IsEmpty());
}

// Each test gets its own transport, so requests and scripted answers do not carry over from one
// test to the next. It is shared with the device, which lets the test look at the requests the
// component sent.
class PushRegistration : public ::testing::Test {
 protected:
  void SetUp() override { transport = std::make_shared<backend::ScriptedTransport>(); }
  json scene(const std::string& backendId, json happenings) {
    return pushScene("MsgCatcher", {{"backendId", backendId}, {"titleId", "T9"}}, std::move(happenings));
  }
  std::shared_ptr<backend::ScriptedTransport> transport;
};

// The token comes in frame 2 and the registration has been sent and answered by frame 3. Success
// is stored in the preferences as "app_push_register", and that stored mark stops the second token
// from registering.
TEST_F(PushRegistration, ATokenRegistersOnceAndIsRemembered) {
  transport->always("AndroidDevicePushNotificationRegistration");
  Phone p(scene("P1", json::array({{{"frame", 2}, {"token", "tok-1"}}, {{"frame", 5}, {"token", "tok-2"}}})), transport);
  p.step(3);
  // The count is asserted first because the next line reads the last request, which has to exist.
  ASSERT_EQ(transport->count("AndroidDevicePushNotificationRegistration"), 1u);
  const auto& r = transport->last();
  EXPECT_EQ(r.titleId, "T9");  // the component's own title, set when it started
  EXPECT_EQ(r.json(), testing::parseJson(R"({"DeviceToken":"tok-1","SendPushNotificationConfirmation":true,
                                            "ConfirmationMessage":"Push notifications registered successfully"})"));
  EXPECT_EQ(p.world.prefs.getInt("app_push_register"), 1);
  p.step(3);  // a second token: stored, not registered again
  EXPECT_EQ(transport->count("AndroidDevicePushNotificationRegistration"), 1u);
  EXPECT_EQ(p.component<MsgCatcher>("Push").pushToken, "tok-2");
  // For the first token "Push Register Process" appears twice, first with the identifier and then
  // with 1 when the registration goes ahead. For the second token only the first line appears: the
  // identifier is logged before the stored mark is checked.
  EXPECT_THAT(infoLines(p),
              ElementsAre("Push Start Get Token", "Backend: Received Registration Token: tok-1", "Push Register Process P1",
                          "Push Register Process 1", "Backend: Push Registration Successful",
                          "Backend: Received Registration Token: tok-2", "Push Register Process P1"));
}

// Covers the two conditions that hold a registration back. Both blocks use the same transport, so
// the one check at the end covers them together. With an empty identifier the attempt is still
// logged, with nothing after the last blank.
TEST_F(PushRegistration, NothingIsSentWithoutAnIdentifierOrWhenRegisteredBefore) {
  {
    Phone p(scene("", json::array({{{"frame", 2}, {"token", "tok-1"}}})), transport);
    p.step(3);
    EXPECT_THAT(infoLines(p), ElementsAre("Push Start Get Token", "Backend: Received Registration Token: tok-1",
                                          "Push Register Process "));
  }
  {
    Phone p(scene("P1", json::array({{{"frame", 2}, {"token", "tok-1"}}})), transport);
    // Set before the first frame, because the token arrives in frame 2 and the mark has to be
    // there by then.
    p.world.prefs.setInt("app_push_register", 1);
    p.step(3);
  }
  EXPECT_THAT(transport->requests(), IsEmpty());
}

// The transport answers the first call with the failure and the later ones with success. A failure
// must not set the stored mark: it stays 0, so the token of frame 4 makes a second request, and
// only that one sets it to 1.
TEST_F(PushRegistration, AFailureIsLoggedAndTheNextTokenTriesAgain) {
  transport->fail("AndroidDevicePushNotificationRegistration", backend::ErrorCode::InvalidParams, "bad token");
  transport->always("AndroidDevicePushNotificationRegistration");
  Phone p(scene("P1", json::array({{{"frame", 2}, {"token", "tok-1"}}, {{"frame", 4}, {"token", "tok-2"}}})), transport);
  p.step(3);
  EXPECT_EQ(p.world.prefs.getInt("app_push_register"), 0);
  EXPECT_EQ(infoLines(p).back(), "Backend: api error: bad token");
  p.step(2);
  EXPECT_EQ(transport->count("AndroidDevicePushNotificationRegistration"), 2u);
  EXPECT_EQ(p.world.prefs.getInt("app_push_register"), 1);
}

// The token arrives while the identifier is empty, so it is stored but not registered. Setting the
// field later starts nothing, even over three frames.
TEST_F(PushRegistration, SettingTheIdentifierLaterDoesNotRegisterByItself) {
  transport->always("AndroidDevicePushNotificationRegistration");
  Phone p(scene("", json::array({{{"frame", 2}, {"token", "tok-1"}}})), transport);
  p.step(3);
  auto& catcher = p.component<MsgCatcher>("Push");
  catcher.backendId = "P1";
  p.step(3);
  EXPECT_THAT(transport->requests(), IsEmpty());
  // Uses the token kept from frame 2, so no new token is needed once the identifier is known.
  catcher.RegisterForPush();  // a state machine may ask once it knows the player
  p.step();
  EXPECT_EQ(transport->count("AndroidDevicePushNotificationRegistration"), 1u);
}

// The action finishes in its first frame, before the server has answered, so "Sent" only means
// that the call was handed over. The request is looked for one frame later.
TEST(PushSendNotification, RunsTheServerFunctionWithItsFourArgumentsAndFinishes) {
  auto transport = std::make_shared<backend::ScriptedTransport>();
  transport->always("ExecuteCloudScript", R"({"FunctionName":"sendPushPlayer","FunctionResult":{"sent":true}})");
  Phone p(test::device(json::array({test::machineObject(json::array(
      {{{"name", "Send"},
        {"actions", json::array({{{"type", "PushSendNotification"}, {"pfID", "P2"}, {"messTitle", "Hi"},
                                  {"messText", "A gift for you"}, {"messData", "gift:7"}}})},
        {"transitions", {{"FINISHED", "Sent"}}}},
       {{"name", "Sent"}}}))})),
          transport);
  p.step();
  EXPECT_EQ(p.state(), "Sent");
  p.step();
  ASSERT_EQ(transport->count("ExecuteCloudScript"), 1u);
  // Parsed with the order of the keys kept, because the next check compares the arguments as text;
  // a sorting parser would put "data" first. The four fields pfID, messTitle, messText and
  // messData become targetId, title, message and data.
  const auto body = testing::parseOrderedJson(transport->last().body);
  EXPECT_EQ(body["FunctionName"], "sendPushPlayer");
  EXPECT_EQ(testing::dumpJson(body["FunctionParameter"]),
            R"({"targetId":"P2","title":"Hi","message":"A gift for you","data":"gift:7"})");
  // The function's answer is not logged, not even when it succeeds.
  EXPECT_THAT(p.lines(), IsEmpty());
}

// The script is checked while the device is being built, so each bad happening must throw from the
// constructor. The rows cover a happening with nothing to deliver, an empty token, a missing
// moment, an incomplete data pair, a repeated key and a value that is not text.
TEST(PushMessaging, RefusesHappeningsItCannotDeliver) {
  struct Case {
    json happenings;
    std::string where;
  };
  // The repeated key is written as a list of pairs, since a JSON object built here would hold "k"
  // only once. That row checks just the reason; the others also check the path to the bad value.
  const std::vector<Case> cases = {
      {json::array({{{"frame", 1}}}), "/happenings/0: a happening brings a token or a message"},
      {json::array({{{"frame", 1}, {"token", ""}}}), "/happenings/0/token: a token is not empty"},
      {json::array({{{"token", "t"}}}), "/happenings/0: a happening names either a frame or a time"},
      {json::array({{{"frame", 1}, {"message", {{"data", json::array({json::array({"k"})})}}}}}),
       "/happenings/0/message/data/0: a data entry is [key, value]"},
      {json::array({{{"frame", 1}, {"message", {{"data", json::array({json::array({"k", "1"}), json::array({"k", "2"})})}}}}}),
       "the data key 'k' is given twice"},
      {json::array({{{"frame", 1}, {"message", {{"data", {{"k", 1}}}}}}}), "/happenings/0/message/data/k: expected text"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.where);
    try {
      Phone p(pushScene("TestPush", json::object(), c.happenings));
      // Reached only if the bad script was accepted. The failure is recorded and the loop goes on,
      // so one run reports every row that was let through.
      ADD_FAILURE() << "loaded";
    } catch (const engine::DocumentError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.where));
    }
  }
}

}  // namespace
}  // namespace korvel::services
