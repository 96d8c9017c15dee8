// The networking client's own actions, driven by documents through the proxy's global events.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "network/net_scenes.hpp"
#include "net/net_fixture.hpp"

namespace korvel::network {
namespace {

using test::json;
using NetRun = test::BridgeRun;
using korvel::testing::parseJson;
using korvel::testing::dumpJson;

// A flow: connect, join or create "arena", then read the local player and the room.
json flow(const std::string& name, const std::string& user, json extraStates = json::array()) {
  // The machine moves on only when the proxy reports a result: joining starts after the connected
  // event, and reading starts after the joined event. "Info" has no transitions, so the machine
  // rests there with its variables filled.
  json states = json::array({
      {{"name", "Connect"},
       {"actions", json::array({{{"type", "NetConnect"}, {"gameVersion", "2.0"}, {"userId", user}, {"nickName", user}}})},
       {"transitions", {{"NET / CONNECTED TO MASTER", "Join"}}}},
      {{"name", "Join"},
       {"actions", json::array({{{"type", "NetJoinOrCreateRoom"}, {"roomName", "arena"}, {"maxPlayers", 300}}})},
       {"transitions", {{"NET / JOINED ROOM", "Info"}}}},
      {{"name", "Info"},
       {"actions", json::array({
                       {{"type", "NetGetLocalPlayer"},
                        {"actorNumber", {{"var", "actor"}}},
                        {"nickName", {{"var", "nick"}}},
                        {"userId", {{"var", "user"}}},
                        {"isMasterClient", {{"var", "master"}}}},
                       {{"type", "NetGetRoomInfo"},
                        {"name", {{"var", "room"}}},
                        {"playerCount", {{"var", "count"}}},
                        {"maxPlayers", {{"var", "limit"}}},
                        {"notInRoom", "NOT IN ROOM"}},
                   })}},
  });
  // No state of the flow leads to these, so they run only when a test sets them.
  for (auto& s : extraStates) states.push_back(s);
  json machine = {{"type", "Fsm"},
                  {"name", "Flow"},
                  {"variables", json::array({{{"name", "actor"}, {"type", "int"}},
                                             {{"name", "nick"}, {"type", "string"}},
                                             {{"name", "user"}, {"type", "string"}},
                                             {{"name", "master"}, {"type", "bool"}},
                                             {{"name", "room"}, {"type", "string"}},
                                             {{"name", "count"}, {"type", "int"}},
                                             {{"name", "limit"}, {"type", "int"}},
                                             {{"name", "ball"}, {"type", "gameObject"}}})},
                  {"startState", "Connect"},
                  {"states", states}};
  // The prefab is part of the scene of every device that uses this flow, so a device can build its
  // own copy when another one instantiates "Ball".
  json prefabs = json::array({test::object(
      "Ball", json::array({{{"type", "NetworkView"}}, {{"type", "FsmNetGameObjectProxy"}}}))});
  // The event list is empty, so the two listeners of the scene log nothing in these tests.
  return test::proxyScene(name, {}, json::array({test::object("Game", json::array({machine}))}), {{"debug", false}},
                          prefabs);
}

TEST(NetActions, ConnectJoinAndReadThePlayerAndTheRoom) {
  NetRun run;
  auto& a = run.scene(dumpJson(flow("a", "alice")));
  auto& b = run.scene(dumpJson(flow("b", "bob")));
  // Both machines need several steps, since connecting and joining are each answered by an event
  // before the next state is entered.
  run.step(6);
  EXPECT_EQ(run.fsm(a, "Game").activeStateName(), "Info");
  EXPECT_EQ(run.fsm(b, "Game").activeStateName(), "Info");
  // Actor numbers follow the order of joining: a creates "arena" and becomes number 1 and master,
  // b finds the room there and becomes number 2.
  EXPECT_EQ(*run.var(a, "Game", "actor").as<int>(), 1);
  EXPECT_EQ(*run.var(b, "Game", "actor").as<int>(), 2);
  EXPECT_EQ(*run.var(b, "Game", "nick").as<std::string>(), "bob");
  EXPECT_EQ(*run.var(b, "Game", "user").as<std::string>(), "bob");
  EXPECT_TRUE(*run.var(a, "Game", "master").as<bool>());
  EXPECT_FALSE(*run.var(b, "Game", "master").as<bool>());
  EXPECT_EQ(*run.var(b, "Game", "room").as<std::string>(), "arena");
  // b joins second, so both players are present when its "Info" state reads the room.
  EXPECT_EQ(*run.var(b, "Game", "count").as<int>(), 2);
  EXPECT_EQ(*run.var(b, "Game", "limit").as<int>(), 255);  // a limit above 255 is clamped
  // The version given to NetConnect ends up on the room, which was never given one itself.
  EXPECT_EQ(run.hub->rooms().at(0).gameVersion, "2.0");
}

TEST(NetActions, InstantiateDestroyAndTheMessagePlayer) {
  // Only a gets these states. b runs the plain flow and shows what reaches another device.
  json extra = json::array({
      {{"name", "Spawn"},
       {"actions", json::array({{{"type", "NetInstantiate"}, {"prefabName", "Ball"}, {"position", {1, 2, 3}},
                                 {"rotation", {0, 90, 0}}, {"storeObject", {{"var", "ball"}}}}})}},
      {{"name", "Kill"}, {"actions", json::array({{{"type", "NetDestroy"}, {"gameObject", {{"var", "ball"}}}}})}},
      {{"name", "Who"},
       {"actions", json::array({{{"type", "NetGetMessagePlayer"}, {"actorNumber", {{"var", "actor"}}},
                                 {"nickName", {{"var", "nick"}}}}})}},
      {{"name", "Out"},
       {"actions", json::array({{{"type", "NetLeaveRoom"}}, {{"type", "NetGetRoomInfo"}, {"notInRoom", "NOT IN ROOM"}}})},
       {"transitions", {{"NOT IN ROOM", "Gone"}}}},
      {{"name", "Gone"}},
  });
  NetRun run;
  auto& a = run.scene(dumpJson(flow("a", "alice", extra)));
  auto& b = run.scene(dumpJson(flow("b", "bob")));
  run.step(6);
  auto& fa = run.fsm(a, "Game");
  fa.setState(*fa.findState("Spawn"));
  // The object exists as soon as the state is set, before any step. The pointer does not keep it
  // alive, since the lock ends with this statement, so it must not be used after "Kill".
  auto* ball = fa.findVariable("ball")->value().as<engine::GameObjectRef>()->lock().get();
  ASSERT_NE(ball, nullptr);
  EXPECT_EQ(ball->transform().position(), (engine::Vector3{1, 2, 3}));
  // The angle is compared with a tolerance because it is calculated back from the stored rotation
  // and may not be exactly 90.
  EXPECT_NEAR(ball->transform().eulerAngles().y, 90, 1e-3);
  run.step();
  // b is looked at after a step, when the creation has reached it. The copy carries the suffix
  // "(Clone)".
  ASSERT_NE(b.find("Ball(Clone)"), nullptr);
  fa.setState(*fa.findState("Kill"));
  run.step();
  EXPECT_EQ(b.find("Ball(Clone)"), nullptr);

  // The proxy's last message player: nobody, then the sender of a remote call.
  a.find("Fsm Net Proxy")->getComponent<FsmNetProxy>()->lastMessageNetPlayer = nullptr;
  fa.setState(*fa.findState("Who"));
  // "Info" had left 1 and "alice" in these variables, so 0 and the empty string show that the
  // action overwrites them when there is no player.
  EXPECT_EQ(*run.var(a, "Game", "actor").as<int>(), 0);
  EXPECT_EQ(*run.var(a, "Game", "nick").as<std::string>(), "");
  // The event name does not matter here. The call is made so that a's proxy records bob as the
  // sender.
  b.find("Fsm Net Proxy")->getComponent<FsmNetProxy>()->NetRpcBroacastFsmEvent(net::NetworkTarget::Others, "X");
  run.step();
  fa.setState(*fa.findState("Who"));
  EXPECT_EQ(*run.var(a, "Game", "actor").as<int>(), 2);
  EXPECT_EQ(*run.var(a, "Game", "nick").as<std::string>(), "bob");

  // Leaving is answered on a later frame: right after asking, the device is still in the room.
  fa.setState(*fa.findState("Out"));
  // The leave request and the room query run in the same frame, so the query still finds a room,
  // NOT IN ROOM is not sent and the machine stays in "Out".
  EXPECT_EQ(fa.activeStateName(), "Out");
  run.step();
  // Setting the same state again runs its actions once more. This time the query finds no room,
  // and its event leads to "Gone".
  fa.setState(*fa.findState("Out"));
  EXPECT_EQ(fa.activeStateName(), "Gone");
}

TEST(NetActions, WithoutANetworkClientTheyReportAndFinish) {
  // A device that no host gave a network client (fsmrun check, say).
  engine::World w(testing::withCatalogue());
  auto doc = parseJson(R"({"name":"t","objects":[{"name":"A","components":[{"type":"Fsm","name":"M",
    "states":[{"name":"S","actions":[{"type":"NetConnect"},{"type":"NetJoinLobby"}],"transitions":{"FINISHED":"T"}},
              {"name":"T"}]}]}]})");
  fsm::loadScene(testing::catalogue(), w, doc, "t.json");
  w.step();
  // "T" is reached through FINISHED, so neither of the two actions keeps the machine waiting when
  // there is no client to answer it.
  EXPECT_EQ(w.find("A")->getComponent<fsm::Fsm>()->activeStateName(), "T");
  EXPECT_THAT(w.log.lines(), ::testing::Contains(::testing::HasSubstr("NetConnect : this device has no network client")));
}

}  // namespace
}  // namespace korvel::network
