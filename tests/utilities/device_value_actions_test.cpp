/*
 * Runs state-machine actions that read device values or set up network and chat clients, and
 * checks the variables, log lines and client state they leave. once wraps a list of actions in a
 * one-state machine on object A, with the device settings passed beside the scene; a step then
 * runs the actions. The network test uses NetRun instead, because its actions need a client that
 * has entered a room.
 */
#include <gtest/gtest.h>

#include "korvel/devices/android/android_bridge.hpp"
#include "korvel/devices/chat/chat_service.hpp"
#include "net/net_fixture.hpp"
#include "support/scene.hpp"
#include "korvel/utilities/device_value_actions.hpp"

namespace korvel::utilities {
namespace {

// The device keys are read as fsmrun reads them.
test::Scene once(const std::string& actions, const std::string& vars, const std::string& device = "{}") {
  // actions is a comma-separated list without brackets, vars a whole JSON array and device a whole
  // object. The same text gives both the scene and the device options.
  const std::string doc = R"({"name":"t","device":)" + device + R"(,"objects":[{"name":"A","components":[
      {"type":"Fsm","name":"M","variables":)" + vars + R"(,"states":[{"name":"S","actions":[)" + actions + "]}]}]}]}";
  return test::Scene(doc, fsm::readDeviceOptions(testing::parseJson(doc), "scene.json"));
}

TEST(GetDeviceID, HashesTheAndroidIdentifier) {
  // Each call builds a fresh scene, so equal results for equal identifiers come from the
  // identifier and not from state kept between runs.
  auto idOf = [](const std::optional<std::string>& androidId) {
    auto s = once(R"({"type":"GetDeviceID","deviceId":{"var":"id"}})", R"([{"name":"id","type":"string"}])");
    devices::AndroidScript script;
    script.androidId = androidId;
    // The script must be in place before the step, since that is when the action asks for the
    // identifier.
    devices::AndroidBridge::of(s.world).configure(script);
    s.step();
    EXPECT_EQ(devices::AndroidBridge::of(s.world).liveObjects(), 0) << "every bridge object released";
    return std::make_pair(*s.var("A", "id").as<std::string>(), s.lines());
  };
  auto [a, linesA] = idOf("9774d56d682e549c");
  auto [b, linesB] = idOf("9774d56d682e549c");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, "cf95dc53f383f9a836fd749f3ef439cd") << "MD5 of the text's UTF-8 bytes, lower-case hexadecimal";
  EXPECT_TRUE(linesA.empty());
  auto [none, lines] = idOf(std::nullopt);
  // Without an identifier the variable is left empty, with one log line, rather than holding the
  // hash of an empty text.
  EXPECT_EQ(none, "");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("no Android identifier"), std::string::npos);
}

TEST(ScreenValues, DensityAndCutouts) {
  auto s = once(R"({"type":"GetDpi","dpi":{"var":"dpi"}},{"type":"ScreenCutout","arrayRect":{"var":"r"}},
                   {"type":"ScrollPoolSetCountItems"},{"type":"TrackerProduct"})",
                R"([{"name":"dpi","type":"float"},{"name":"r","type":"array","elementType":"rect","value":[[9,9,9,9]]}])",
                R"({"screenDpi":440,"screenCutouts":[[500,0,80,40],[0,0,10,10]]})");
  s.step();
  EXPECT_EQ(*s.var("A", "dpi").as<float>(), 440);
  // r keeps the array alive while rects refers into it.
  const auto r = s.var("A", "r");
  auto& rects = r.as<engine::ArrayValue>()->items;
  // Two entries, not three: the cutouts replace the [9,9,9,9] that the variable started with.
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(*rects[0].as<engine::Rect>(), (engine::Rect{500, 0, 80, 40}));
  EXPECT_EQ(s.state("A"), "S");

  auto bare = once(R"({"type":"ScreenCutout","arrayRect":{"var":"r"}})",
                   R"([{"name":"r","type":"array","elementType":"rect","value":[[9,9,9,9]]}])");
  bare.step();
  // With no cutouts configured the old entry is still cleared, so the machine does not go on with
  // stale rectangles.
  EXPECT_TRUE(bare.var("A", "r").as<engine::ArrayValue>()->items.empty());
}

TEST(ScreenValues, CutoutsThatAreNoRectanglesAreADocumentError) {
  // A rectangle with three numbers, one with a text among its numbers, and an object in place of
  // the list. The error path names the whole screenCutouts key in each case, not the entry at
  // fault.
  for (auto* bad : {R"({"screenCutouts":[[1,2,3]]})", R"({"screenCutouts":[[1,2,3,"x"]]})", R"({"screenCutouts":{}})"}) {
    auto doc = testing::parseJson(std::string(R"({"name":"t","device":)") + bad + "}");
    try {
      fsm::readDeviceOptions(doc, "scene.json");
      // Reached just when nothing was thrown, which would otherwise pass unnoticed.
      ADD_FAILURE() << bad;
    } catch (const engine::DocumentError& e) {
      EXPECT_EQ(e.path, "/device/screenCutouts") << bad;
    }
  }
}

TEST(GetJsonValue, ReadsTheFirstEventsName) {
  struct Case {
    const char* json;
    std::optional<std::string> name;
  } cases[] = {
      {R"({"version":3,"events":[{"id":1,"name":"Winter Cup","path":"cups/winter"}]})", "Winter Cup"},
      {R"({"events":[{"id":1,"name":"a"},{"id":2,"name":"b"}]})", "a"},
      {R"({"events":[]})", std::nullopt},
      {R"({"events":{}})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"not json", std::nullopt},
      {R"({"events":[{"id":1}]})", std::nullopt},
  };
  for (auto& c : cases) {
    std::string error;
    EXPECT_EQ(firstEventName(c.json, error), c.name) << c.json;
    // Exactly one of the two is set: a name comes with an empty error, and a missing name comes
    // with a reason.
    EXPECT_EQ(error.empty(), c.name.has_value()) << c.json;
  }
  // The backslashes survive the raw string and are JSON escapes, so the action receives the text
  // {"events":[]}. As no name can be read, the variable must keep its old value.
  auto s = once(R"({"type":"GetJsonValue","jsonVariable":"{\"events\":[]}","keyName":"name","stringValue":{"var":"v"}})",
                R"([{"name":"v","type":"string","value":"kept"}])");
  s.step();
  EXPECT_EQ(*s.var("A", "v").as<std::string>(), "kept");
  ASSERT_EQ(s.lines().size(), 1u);
  EXPECT_NE(s.lines()[0].find("the events array is empty"), std::string::npos);
}

TEST(Placeholders, GameCanterGetIDNeverFinishes) {
  auto s = once(R"({"type":"GameCanterGetID","playerID":{"var":"p"},"errorEvent":"ERR"})",
                R"([{"name":"p","type":"string","value":"x"}])");
  s.step(3);
  // Still unfinished after three steps, and the variable is untouched, so a machine gets past this
  // state only by an event from elsewhere.
  EXPECT_FALSE(s.fsm("A").activeState()->actions()[0]->finished());
  EXPECT_EQ(*s.var("A", "p").as<std::string>(), "x");
}

TEST(NetworkSwitches, CacheSettingTemplatesAndTheChatConnection) {
  test::NetRun run;
  // The machine starts in Wait, whose action list is empty, so that the client can be set up and
  // enter the room before GO starts the actions of S.
  auto& w = run.scene(R"({"name":"dev","prefabs":[{"name":"Tank","components":[{"type":"NetworkView"}]}],"objects":[{"name":"A","components":[
      {"type":"Fsm","name":"M","startState":"Wait","states":[{"name":"Wait","actions":[],"transitions":{"GO":"S"}},
        {"name":"S","actions":[{"type":"NetRpcCache","enable":true},
        {"type":"AddObjectCache","nameObject":"tank","objectSet":"Tank"},
        {"type":"AddObjectCache","nameObject":"tank","objectSet":{"object":"A"}},
        {"type":"PChatConnectToRegion","chatAppVersion":"2.1"}]}],"events":[{"name":"GO"}]}]}]})");
  auto& client = test::NetRun::client(w);
  // The chat action takes its app id and region from these fields, so both must be set before GO;
  // the checks at the end find the same values on the chat client.
  client.chatAppId = "chat-app";
  client.cloudRegion = "asia";
  // The name given here comes back as the chat client's userId.
  run.enter(w, "pilot-7", "room");
  run.fsm(w, "A").sendEvent(std::string_view("GO"));
  run.step();
  EXPECT_TRUE(client.cacheRpcTargets);
  EXPECT_TRUE(client.hasCachedTemplate("tank"));
  auto* made = client.instantiate("tank", {}, {}, 0);
  ASSERT_NE(made, nullptr);
  // The second AddObjectCache offers object A under the same name; had it replaced the first, the
  // copy would be named after A.
  EXPECT_EQ(made->name, "Tank(Clone)") << "the first template cached under the name stays";
  auto& chats = devices::ChatService::of(w).clients();
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0]->chatRegion, "asia");
  EXPECT_EQ(chats[0]->appId, "chat-app");
  EXPECT_EQ(chats[0]->appVersion, "2.1");
  EXPECT_EQ(chats[0]->userId, "pilot-7");
  EXPECT_TRUE(chats[0]->connecting);
}

}  // namespace
}  // namespace korvel::utilities
