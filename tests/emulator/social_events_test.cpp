// Telemetry events and server functions: what is stored, what a function answers, and the
// refusals.

#include "fixture.hpp"
#include "korvel/emulator/storage.hpp"

namespace korvel::emulator::testing {
namespace {

class SocialEventsTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (IsSkipped()) return;
    service = std::make_unique<Service>(testOptions(clock, db->lasting("svc.db")));
  }

  struct Stored {
    std::string kind, player, character, name, body;
    std::int64_t timestamp;
  };
  std::vector<Stored> events() {
    std::vector<Stored> out;
    auto peek = sql::connect(db->lasting("svc.db"));
    auto q = peek->query(
        "SELECT kind, player_id, COALESCE(character_id, ''), name, body, timestamp FROM telemetry_events "
        "ORDER BY rowid");
    while (q.next()) out.push_back({q.text(0), q.text(1), q.text(2), q.text(3), q.text(4), q.i64(5)});
    return out;
  }
};

TEST_P(SocialEventsTest, EventsAreStoredWithTheirBodiesInOrder) {
  Player p = device("d");
  const std::string character = service->createCharacter(p.id, "Ace", "pilot");
  Json body = {{"zeta", {{"v", 1}}}, {"alpha", nullptr}};
  Json a = ok(as(p, "WritePlayerEvent", {{"EventName", "race_won"}, {"Timestamp", "2026-05-01T12:00:00Z"}, {"Body", body}}));
  Json b = ok(as(p, "WriteCharacterEvent", {{"CharacterId", character}, {"EventName", "crash"}}));
  Json t = ok(as(p, "WriteTitleEvent", {{"EventName", "season_start"}, {"Body", Json::object()}}));
  EXPECT_NE(a["EventId"], b["EventId"]);
  EXPECT_FALSE(t["EventId"].get<std::string>().empty());

  auto stored = events();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].kind, "player");
  EXPECT_EQ(stored[0].player, p.id);
  EXPECT_EQ(stored[0].body, R"({"zeta":{"v":1},"alpha":null})");  // order and nulls kept
  EXPECT_EQ(stored[0].timestamp, backend::DateTime::parse("2026-05-01T12:00:00Z")->unixMillis());
  EXPECT_EQ(stored[1].kind, "character");
  EXPECT_EQ(stored[1].character, character);
  EXPECT_EQ(stored[1].timestamp, clock->now());  // no time stamp: when it arrived
  EXPECT_EQ(stored[2].kind, "title");
}

TEST_P(SocialEventsTest, EventRefusalsStoreNothing) {
  Player p = device("d");
  Player other = device("e");
  const std::string theirs = service->createCharacter(other.id, "Bo", "pilot");
  struct Case {
    const char* op;
    Json body;
    const char* error;
  } cases[] = {
      {"WritePlayerEvent", {{"EventName", ""}}, "InvalidParams"},
      {"WritePlayerEvent", {{"EventName", "x"}, {"Timestamp", "yesterday"}}, "InvalidParams"},
      {"WriteCharacterEvent", {{"CharacterId", theirs}, {"EventName", "x"}}, "CharacterNotFound"},
      {"WriteCharacterEvent", {{"EventName", "x"}}, "InvalidParams"},
  };
  for (const Case& k : cases) EXPECT_EQ(as(p, k.op, k.body).error(), k.error) << dumpJson(k.body);
  EXPECT_EQ(call("WritePlayerEvent", {{"EventName", "x"}}).error(), "NotAuthenticated");
  EXPECT_TRUE(events().empty());
}

TEST_P(SocialEventsTest, FunctionsAnswerWithResultLogsAndRevision) {
  Player p = device("d");
  Json r = ok(as(p, "ExecuteCloudScript",
                 {{"FunctionName", "sum"}, {"FunctionParameter", {{"a", "3"}, {"b", "7"}}}, {"RevisionSelection", "Live"}}));
  EXPECT_EQ(r["FunctionName"], "sum");
  EXPECT_EQ(r["Revision"], 1);
  EXPECT_EQ(r["FunctionResult"], 10);
  ASSERT_EQ(r["Logs"].size(), 1u);
  EXPECT_EQ(r["Logs"][0]["Level"], "Info");
  EXPECT_FALSE(r.contains("Error") && !r["Error"].is_null());

  Json e = ok(as(p, "ExecuteCloudScript", {{"FunctionName", "echo"}, {"FunctionParameter", {{"k", "v"}}}}));
  EXPECT_EQ(e["FunctionResult"], (Json{{"k", "v"}}));
  EXPECT_EQ(e["Logs"][0]["Data"], (Json{{"k", "v"}}));

  // A function that throws is still a success, carrying the error and its stack trace.
  Json f = ok(as(p, "ExecuteCloudScript", {{"FunctionName", "raiseError"}, {"FunctionParameter", {{"message", "boom"}}}}));
  EXPECT_EQ(f["Error"]["Message"], "boom");
  EXPECT_NE(f["Error"]["StackTrace"].get<std::string>().find("raiseError"), std::string::npos);
  Json bad = ok(as(p, "ExecuteCloudScript", {{"FunctionName", "sum"}, {"FunctionParameter", {{"a", "3x"}}}}));
  EXPECT_EQ(bad["Error"]["Error"], "TypeError");

  EXPECT_EQ(ok(as(p, "ExecuteCloudScript", {{"FunctionName", "helloWorld"}, {"RevisionSelection", "Specific"},
                                            {"SpecificRevision", 1}}))["Revision"],
            1);
  EXPECT_EQ(as(p, "ExecuteCloudScript", {{"FunctionName", "helloWorld"}, {"RevisionSelection", "Specific"},
                                         {"SpecificRevision", 7}})
                .error(),
            "InvalidParams");
  EXPECT_EQ(as(p, "ExecuteCloudScript", {{"FunctionName", "rm -rf"}}).error(), "FunctionNotFound");
  EXPECT_EQ(as(p, "ExecuteCloudScript", {{"FunctionName", ""}}).error(), "InvalidParams");

  // Asked for, the run is recorded as an event of the player.
  ok(as(p, "ExecuteCloudScript", {{"FunctionName", "helloWorld"}, {"GeneratePlayStreamEvent", true}}));
  auto stored = events();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "player_executed_cloudscript");
}

TEST_P(SocialEventsTest, SendPushPlayerReachesTheTargetsRegisteredDevice) {
  Player sender = device("s");
  Player target = device("t");
  auto push = [&](const std::string& to) {
    return as(sender, "ExecuteCloudScript",
              {{"FunctionName", "sendPushPlayer"},
               {"FunctionParameter", {{"targetId", to}, {"title", "Race"}, {"message", "Join me"}, {"data", "lobby=7"}}}});
  };
  // Not registered yet: nothing sent, and the log says why.
  Json none = ok(push(target.id));
  EXPECT_EQ(none["FunctionResult"]["sent"], false);
  EXPECT_TRUE(service->outbox().empty());

  ok(as(target, "AndroidDevicePushNotificationRegistration", {{"DeviceToken", "tok-1"}}));
  Json sent = ok(push(target.id));
  EXPECT_EQ(sent["FunctionResult"]["sent"], true);
  EXPECT_EQ(sent["APIRequestsIssued"], 1);
  auto box = service->outbox();
  ASSERT_EQ(box.size(), 1u);
  EXPECT_EQ(box[0].channel, "push");
  EXPECT_EQ(box[0].recipient, "tok-1");
  EXPECT_EQ(box[0].backendId, target.id);
  EXPECT_EQ(box[0].subject, "Race");
  Json body = parseOrderedJson(box[0].body);
  EXPECT_EQ(body["message"], "Join me");
  EXPECT_EQ(body["data"], "lobby=7");

  Json unknown = ok(push("NOBODY"));
  EXPECT_EQ(unknown["Error"]["Error"], "PlayerNotFound");
  Json missing = ok(as(sender, "ExecuteCloudScript", {{"FunctionName", "sendPushPlayer"}}));
  EXPECT_EQ(missing["Error"]["Error"], "ArgumentError");
  EXPECT_EQ(service->outbox().size(), 1u);
}

using SocialFunctionsTitle = StoreTest;

TEST_P(SocialFunctionsTitle, ATitleOffersOnlyTheFunctionsItNames) {
  TempDir dir;
  auto clock = std::make_shared<ManualClock>();
  Options o = testOptions(clock);
  o.titleFile = dir.file("t.json", R"({"titles":[{"titleId":"T","functions":["echo"]}]})");
  Service s(o);
  auto call = [&](const std::string& op, const Json& body, const std::string& ticket = "") {
    backend::ServiceCall c;
    c.operation = op;
    c.body = dumpJson(body);
    c.sessionTicket = ticket;
    return parseOrderedJson(s.handle(c).body);
  };
  Json login = call("LoginWithAndroidDeviceID", {{"TitleId", "T"}, {"AndroidDeviceId", "x"}, {"CreateAccount", true}});
  const std::string ticket = login["data"]["SessionTicket"];
  EXPECT_EQ(call("ExecuteCloudScript", {{"FunctionName", "echo"}}, ticket)["code"], 200);
  EXPECT_EQ(call("ExecuteCloudScript", {{"FunctionName", "sum"}}, ticket)["error"], "FunctionNotFound");
}

KORVEL_ON_EVERY_STORE(SocialEventsTest);

KORVEL_ON_EVERY_STORE(SocialFunctionsTitle);

}  // namespace
}  // namespace korvel::emulator::testing
