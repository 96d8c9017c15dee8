/*
 * Runs networking actions as single states of a machine called "Act" and checks their effect from
 * outside: what the other devices log, what rooms the hub holds, which arrays are filled and which
 * outcome state the machine reaches. Setting a state runs its action at once, while its effect on
 * other devices or on the hub is looked for after a step. The broadcast tests share Trio, which
 * puts three devices in one room. Its who() empties the logs, so log lines have to be checked
 * before it is called.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "network/net_scenes.hpp"
#include "net/net_fixture.hpp"

namespace korvel::network {
namespace {

using engine::Value;
using engine::World;
using test::json;
using test::linesWith;
using test::listener;
using NetRun = test::BridgeRun;
using test::object;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using korvel::testing::dumpJson;

const std::vector<std::string> kHitEvents = {"RPC/Hit"};

// A device whose "Game" object carries a network view (3), an object proxy, the machine "Act"
// with one state per action (each moving to "Done" when it finishes) and a listener "Mouth".
json actionScene(const std::string& name, const json& actions, json variables = json::array()) {
  // Each entry of `actions` becomes a state named by its key. FINISHED leads to "Done", so a test
  // can tell from the active state whether the action has ended.
  json states = json::array();
  for (auto& [stateName, action] : actions.items())
    states.push_back({{"name", stateName}, {"actions", json::array({action})}, {"transitions", {{"FINISHED", "Done"}}}});
  // The outcome states hold no actions, so the machine rests there until a test sets the next
  // state. "Done" is also the start state, which keeps every action from running before it is
  // asked for.
  for (const char* outcome : {"Done", "Away", "Yes", "No"}) states.push_back({{"name", outcome}});
  // "LOCAL" is declared but not global, for the cases where an action must refuse such an event.
  // The global transitions turn an action's outcome event into a state: SUCCESS ends in "Yes",
  // FAILURE in "No".
  json act = {{"type", "Fsm"}, {"name", "Act"}, {"variables", std::move(variables)},
              {"events", json::array({{{"name", "RPC/Hit"}, {"global", true}}, {{"name", "LOCAL"}, {"global", false}}})},
              {"startState", "Done"}, {"states", states},
              {"globalTransitions", {{"NOT IN LOBBY", "Away"}, {"SUCCESS", "Yes"}, {"FAILURE", "No"}}}};
  // The view's ID must differ from that of the proxy object, which proxyScene sets to 1. "Mouth"
  // sits on the same object as the acting machine, so it shows events that arrive through the
  // object's own proxy, while "Fast" and "Ear" show broadcasts.
  json game = object("Game", json::array({{{"type", "NetworkView"}, {"viewID", 3}},
                                          {{"type", "FsmNetGameObjectProxy"}}, act, listener("Mouth", kHitEvents)}));
  return test::proxyScene(name, kHitEvents, json::array({game}), {{"debug", false}});
}

// `run` must stay the first member: the references are initialised from run.scene, and members are
// initialised in the order of their declaration.
struct Trio {
  NetRun run;
  World& a;
  World& b;
  World& c;
  explicit Trio(const json& actions, json variables = json::array())
      : a(run.scene(dumpJson(actionScene("a", actions, variables)))),
        b(run.scene(dumpJson(actionScene("b", actions, variables)))),
        c(run.scene(dumpJson(actionScene("c", actions, variables)))) {
    // The order of entering matters. Alice comes first and so becomes player #1 and the master
    // client, which is why sends to MasterClient are expected on device a alone.
    run.enter(a, "alice", "r");
    run.enter(b, "bob", "r");
    run.enter(c, "carol", "r");
    run.step(3);  // the arrival events are done with
    for (auto* w : {&a, &b, &c}) w->log.clear();
  }
  // Runs the state `name` on device `w` and steps once; true when the action finished at once.
  bool act(World& w, const std::string& name) {
    auto& f = run.fsm(w, "Game", "Act");
    f.setState(*f.findState(name));
    // Read before the step, so true means that the action ended during setState itself. The step
    // afterwards gives the other devices the chance to receive what was sent.
    const bool finished = f.activeStateName() == "Done";
    run.step();
    return finished;
  }
  std::vector<std::string> heard(World& w) { return linesWith(NetRun::lines(w), " heard "); }
  // Returns the names in the fixed order a, b, c, so ElementsAre can compare them directly. It
  // then clears the three logs, so each call reports only what was heard since the previous one.
  std::vector<std::string> who() {  // which devices heard anything
    std::vector<std::string> out;
    for (auto [n, w] : {std::pair{"a", &a}, {"b", &b}, {"c", &c}})
      if (!heard(*w).empty()) out.push_back(n);
    for (auto* w : {&a, &b, &c}) w->log.clear();
    return out;
  }
};

TEST(NetViewRpcBroadcastFsmEventByName, TheTextOverrideOfTheTargetAppliesToSendsWithTextOnly) {
  // The two targets are chosen to be told apart by who hears the event when b sends: Others
  // reaches a and c, MasterClient reaches a only.
  const json send = {{"type", "NetViewRpcBroadcastFsmEventByName"}, {"netTargets", "Others"},
                     {"netTargetsFromString", "MasterClient"}, {"remoteEvent", "RPC/Hit"}};
  json withText = send;
  withText["stringData"] = "boom";
  json upper = send;
  upper["netTargetsFromString"] = "OTHERSBUFFERED";
  upper["stringData"] = "x";
  json unknown = send;
  unknown["netTargetsFromString"] = "Everyone";
  unknown["stringData"] = "x";
  json emptyText = send;
  emptyText["stringData"] = "";
  json toSelfObject = withText;
  toSelfObject["eventTarget"] = {{"object", "self"}};
  Trio t(json{{"Plain", send}, {"Text", withText}, {"Upper", upper}, {"Unknown", unknown}, {"Empty", emptyText},
          {"Object", toSelfObject}});
  // The override that a send without text does not use is named, once per send.
  const std::vector<std::string> unused = {
      "warning: Game : Act : Plain : NetViewRpcBroadcastFsmEventByName : netTargetsFromString 'MasterClient' is not "
      "used: an event sent without text goes to netTargets (Others)"};
  EXPECT_TRUE(t.act(t.b, "Plain"));
  // This has to come before who(), which would clear the warning along with the rest of the log.
  EXPECT_EQ(linesWith(NetRun::lines(t.b), "warning: "), unused);
  EXPECT_THAT(t.who(), ElementsAre("a", "c"));
  EXPECT_TRUE(t.act(t.b, "Text"));
  EXPECT_THAT(linesWith(NetRun::lines(t.b), "warning: "), IsEmpty());
  // With text the override applies, so c no longer hears the event although netTargets still says
  // Others.
  EXPECT_THAT(t.who(), ElementsAre("a"));
  EXPECT_TRUE(t.act(t.b, "Empty"));  // empty text counts as none
  EXPECT_EQ(linesWith(NetRun::lines(t.b), "warning: ").size(), 1u);
  EXPECT_THAT(t.who(), ElementsAre("a", "c"));
  EXPECT_TRUE(t.act(t.b, "Upper"));
  EXPECT_THAT(t.who(), ElementsAre("a", "c"));
  // Others and OthersBuffered reach the same devices here, so only the hub's count of buffered
  // events shows that the override was taken.
  EXPECT_EQ(t.run.hub->rooms()[0].buffered, 1u);  // OthersBuffered, whatever the case
  EXPECT_TRUE(t.act(t.b, "Unknown"));
  EXPECT_THAT(t.who(), ElementsAre("a", "c"));
  // An unknown name falls back to netTargets: a and c hear the event, and the count stays at 1
  // because a plain Others send is not buffered.
  EXPECT_EQ(t.run.hub->rooms()[0].buffered, 1u);
  // Another event target kind: the owner's networked object proxy, to MasterClient.
  EXPECT_TRUE(t.act(t.b, "Object"));
  // Exactly one line is expected: the event goes to the "Game" object, so "Mouth" hears it and
  // "Fast" and "Ear" do not. StartsWith leaves room for the sender's name at the end of the line.
  EXPECT_THAT(t.heard(t.a), ElementsAre(::testing::StartsWith("info: Mouth heard RPC/Hit 'boom'")));
  EXPECT_THAT(t.who(), ElementsAre("a"));
}

TEST(NetViewRpcBroadcastFsmEventByName, NothingIsSentWithoutAnEventOrAProxy) {
  Trio t(json{{"NoEvent", {{"type", "NetViewRpcBroadcastFsmEventByName"}}},
          {"Send", {{"type", "NetViewRpcBroadcastFsmEventByName"}, {"remoteEvent", "RPC/Hit"}}}});
  EXPECT_TRUE(t.act(t.a, "NoEvent"));
  EXPECT_THAT(t.who(), IsEmpty());
  // Only the component is removed, the object stays. The log is cleared after the step, so that
  // the warning checked below can only come from the send.
  t.a.destroy(*t.a.find("Fsm Net Proxy")->getComponent<FsmNetProxy>());
  t.run.step();
  t.a.log.clear();
  // The action still finishes without a proxy, so a machine that uses it is not left waiting in
  // the state.
  EXPECT_TRUE(t.act(t.a, "Send"));
  EXPECT_TRUE(NetRun::logged(t.a, "warning: FsmNetProxy is missing"));
  EXPECT_THAT(t.who(), IsEmpty());
}

TEST(NetViewRpcBroadcastFsmEventWithData, DataTravelOnlyOnTheNetworkedObjectPath) {
  // The data are references to the machine's variables declared in `vars`, two of them, which
  // gives the "2 values" that a listener logs.
  const json data = json::array({{{"var", "n"}}, {{"var", "s"}}});
  const json vars = json::array({{{"name", "n"}, {"type", "int"}, {"value", 5}}, {{"name", "s"}, {"type", "string"}, {"value", "x"}}});
  const json self = {{"object", "self"}};
  Trio t(json{{"BroadcastWithData", {{"type", "NetViewRpcBroadcastFsmEventWithData"}, {"remoteEvent", "RPC/Hit"}, {"data", data}}},
          {"Broadcast", {{"type", "NetViewRpcBroadcastFsmEventWithData"}, {"remoteEvent", "RPC/Hit"}, {"netTargets", "Others"}}},
          {"ObjectWithData", {{"type", "NetViewRpcBroadcastFsmEventWithData"}, {"remoteEvent", "RPC/Hit"}, {"eventTarget", self},
                              {"netTargets", "All"}, {"netTargetsFromString", "others"}, {"data", data}}},
          {"Object", {{"type", "NetViewRpcBroadcastFsmEventWithData"}, {"remoteEvent", "RPC/Hit"}, {"eventTarget", self},
                      {"netTargets", "MasterClient"}, {"netTargetsFromString", "others"}}},
          {"NotGlobal", {{"type", "NetViewRpcBroadcastFsmEventWithData"}, {"remoteEvent", "LOCAL"}}}},
         vars);
  // Not sent, and the one line says what was dropped.
  EXPECT_TRUE(t.act(t.b, "BroadcastWithData"));
  // ElementsAre is applied to the whole log of b, so a second line of any kind would fail the
  // test.
  EXPECT_THAT(NetRun::lines(t.b),
              ElementsAre("warning: Game : Act : BroadcastWithData : NetViewRpcBroadcastFsmEventWithData : 'RPC/Hit' "
                          "with 2 data value(s) was not sent: a broadcast event target carries no data (data travel "
                          "only through the owner's FsmNetGameObjectProxy)"));
  EXPECT_THAT(t.who(), IsEmpty());
  EXPECT_TRUE(t.act(t.b, "Broadcast"));
  EXPECT_THAT(t.who(), ElementsAre("a", "c"));
  EXPECT_TRUE(t.act(t.b, "ObjectWithData"));
  // With data the override "others" is used in place of All, whatever its case. Had All been used,
  // b would have heard its own event and appeared in the list below.
  EXPECT_THAT(t.heard(t.c), ElementsAre(::testing::StartsWith("info: Mouth heard RPC/Hit 2 values")));
  EXPECT_THAT(t.who(), ElementsAre("a", "c"));
  EXPECT_TRUE(t.act(t.b, "Object"));  // without data the target as set: the master client
  EXPECT_THAT(linesWith(NetRun::lines(t.b), "warning: "),
              ElementsAre("warning: Game : Act : Object : NetViewRpcBroadcastFsmEventWithData : netTargetsFromString "
                          "'others' is not used: an event sent without data goes to netTargets (MasterClient)"));
  // c is absent, which shows that the unused override "others" had no effect on the send.
  EXPECT_THAT(t.who(), ElementsAre("a"));
  EXPECT_TRUE(t.act(t.b, "NotGlobal"));
  EXPECT_THAT(t.who(), IsEmpty());
}

TEST(NetViewRpcBroadcastFsmEventByNameToPlayer, OnlyAnotherPlayerOfThatExactName) {
  const json base = {{"type", "NetViewRpcBroadcastFsmEventByNameToPlayer"}, {"remoteEvent", "RPC/Hit"}, {"stringData", "hey"}};
  // Each call changes a copy, so `base` itself keeps no player name and can serve as the "Unnamed"
  // case.
  auto to = [&](json name) {
    json a = base;
    a["targetPlayerName"] = std::move(name);
    return a;
  };
  Trio t(json{{"ToBob", to("bob")}, {"ToBOB", to("BOB")}, {"ToNobody", to("zed")}, {"ToSelf", to("alice")}, {"Unnamed", base}});
  EXPECT_TRUE(t.act(t.a, "ToBob"));
  // The sender is logged after the text. Alice is #1 because she entered the room first.
  EXPECT_THAT(t.heard(t.b), ::testing::Contains("info: Ear heard RPC/Hit 'hey' from #1 'alice'"));
  EXPECT_THAT(t.who(), ElementsAre("b"));
  // In turn: a name that differs only in case, a name nobody in the room has, the sender's own
  // name, and no name. Each action finishes and no device hears anything.
  for (const char* state : {"ToBOB", "ToNobody", "ToSelf", "Unnamed"}) {
    EXPECT_TRUE(t.act(t.a, state));
    EXPECT_THAT(t.who(), IsEmpty()) << state;
  }
}

TEST(NetViewRpcActions, EditorChecks) {
  NetRun run;
  // No device connects here: the notes are collected while the scene is loaded. An unset target
  // string is accepted, and only a set one that matches no enum name is noted.
  run.scene(dumpJson(actionScene("a", json{{"BadTarget", {{"type", "NetViewRpcBroadcastFsmEventByName"}, {"netTargetsFromString", "Everyone"}}},
                                       {"GoodTarget", {{"type", "NetViewRpcBroadcastFsmEventByName"}, {"netTargetsFromString", "OTHERS"}}},
                                       {"NoEvent", {{"type", "NetViewRpcBroadcastFsmEventWithData"}}},
                                       {"Local", {{"type", "NetViewRpcBroadcastFsmEventWithData"}, {"remoteEvent", "LOCAL"}}},
                                       {"DataTarget", {{"type", "NetViewRpcBroadcastFsmEventWithData"}, {"remoteEvent", "RPC/Hit"},
                                                       {"netTargetsFromString", "nobody"}}}})));
  const std::string targetText =
      "Net target string must be set if selected.\n Available enums: All,AllBuffered,MasterClient,Others,OthersBuffered";
  auto notesWith = [&](const std::string& part) { return linesWith(run.notes, part).size(); };
  EXPECT_EQ(notesWith("NetViewRpcBroadcastFsmEventByName: " + targetText), 1u);
  EXPECT_EQ(notesWith("NetViewRpcBroadcastFsmEventWithData: Remote Event not set"), 1u);
  EXPECT_EQ(notesWith("NetViewRpcBroadcastFsmEventWithData: Remote Event must be a global event"), 1u);
  EXPECT_EQ(notesWith("NetViewRpcBroadcastFsmEventWithData: " + targetText), 1u);
  // Five actions give four notes. "GoodTarget" adds none, since "OTHERS" matches without regard to
  // case, and the by-name action gives no note for its missing event as the one with data does.
  EXPECT_EQ(run.notes.size(), 4u);
}

TEST(NetworkCreateRoomAdvanced, AsksForTheRoomWithEveryOptionThatIsSet) {
  NetRun run;
  // Keys and values are paired by position: "map" gets "docks", "mode" gets 3, then the second
  // "map" gets "hills". Two properties remain from three pairs.
  auto& a = run.scene(dumpJson(actionScene("a", json{{"Big", {{"type", "NetworkCreateRoomAdvanced"}, {"roomName", "big"},
                                                          {"maxNumberOfPLayers", 260}, {"isVisible", false},
                                                          {"customPropertyKey", {"map", "mode", "map"}},
                                                          {"customPropertyValue", {"docks", 3, "hills"}},
                                                          {"lobbyCustomProperties", {"map"}}, {"plugins", {"anticheat"}},
                                                          {"emptyRoomTimeToLive", 5000}, {"publishUserId", true}}},
                                                  {"Plain", {{"type", "NetworkCreateRoomAdvanced"}}}})));
  // The client must be connected before the room is asked for, hence the step before the state is
  // set.
  NetRun::client(a).connect("1.0", "alice", "alice");
  run.step();
  auto& act = run.fsm(a, "Game", "Act");
  act.setState(*act.findState("Big"));
  // The action finishes as soon as it has asked. The room itself is looked for only after the next
  // step.
  EXPECT_EQ(act.activeStateName(), "Done");
  run.step();
  ASSERT_EQ(run.hub->rooms().size(), 1u);
  const auto room = run.hub->rooms()[0];
  EXPECT_EQ(room.name, "big");
  EXPECT_EQ(room.options.maxPlayers, 4);  // the low 8 bits of 260
  EXPECT_FALSE(room.options.isVisible);
  // The document does not set isOpen, so this checks the default, next to isVisible, which it sets
  // to false.
  EXPECT_TRUE(room.options.isOpen);
  ASSERT_EQ(room.options.customRoomProperties.size(), 2u);  // a later equal key replaces the earlier value
  EXPECT_EQ(*net::findProperty(room.options.customRoomProperties, "map")->as<std::string>(), "hills");
  EXPECT_EQ(*net::findProperty(room.options.customRoomProperties, "mode")->as<int>(), 3);
  EXPECT_EQ(room.options.customRoomPropertiesForLobby, std::vector<std::string>{"map"});
  EXPECT_EQ(room.options.plugins, std::vector<std::string>{"anticheat"});
  EXPECT_FALSE(room.options.playerTtl.has_value());  // unbound: the service's default
  EXPECT_EQ(room.options.emptyRoomTtl, 5000);
  EXPECT_FALSE(room.options.cleanupCacheOnLeave.has_value());
  EXPECT_EQ(room.options.publishUserId, true);
  // The first room has to be left before the client can be put in another one.
  NetRun::client(a).leaveRoom();
  run.step();
  act.setState(*act.findState("Plain"));
  run.step();
  ASSERT_TRUE(NetRun::client(a).inRoom());
  // Without a roomName the room still gets a name, here "room-1".
  EXPECT_EQ(NetRun::client(a).room()->name, "room-1");
}

TEST(NetworkGetRoomListProperties, ParallelArraysOfTheLobbysRooms) {
  const json vars = json::array({
      {{"name", "names"}, {"type", "array"}, {"elementType", "string"}},
      {{"name", "counts"}, {"type", "array"}, {"elementType", "int"}},
      {{"name", "limits"}, {"type", "array"}, {"elementType", "int"}},
      {{"name", "opens"}, {"type", "array"}, {"elementType", "bool"}},
      {{"name", "maps"}, {"type", "array"}, {"elementType", "string"}, {"value", {"keep"}}},
  });
  // Each name in customPropertyKeys has its own array variable at the same position in
  // customPropertiesValues, so "map" is written to `maps`.
  const json list = {{"type", "NetworkGetRoomListProperties"}, {"names", {{"var", "names"}}},
                     {"playerCounts", {{"var", "counts"}}}, {"maxPlayers", {{"var", "limits"}}},
                     {"opens", {{"var", "opens"}}}, {"customPropertyKeys", {"map"}},
                     {"customPropertiesValues", {{{"var", "maps"}}}}, {"notInLobbyEvent", "NOT IN LOBBY"}};
  NetRun run;
  auto& lobby = run.scene(dumpJson(actionScene("lobby", json{{"List", list}}, vars)));
  auto& act = run.fsm(lobby, "Game", "Act");
  // Connected but not in the lobby: the action sends its notInLobbyEvent, and the global
  // transition for it leads to "Away".
  NetRun::client(lobby).connect("1.0", "lurker", "lurker");
  run.step();
  act.setState(*act.findState("List"));
  EXPECT_EQ(act.activeStateName(), "Away");  // not in the lobby

  // The rooms are created in this order, and the arrays are expected in the same order. "first"
  // has no "map" value on purpose, for the check of `maps` at the end.
  std::vector<std::pair<std::string, net::Properties>> rooms = {
      {"first", {}}, {"second", {{"map", Value("docks")}}}, {"third", {{"map", Value("hills")}}}};
  for (auto& [name, props] : rooms) {
    auto& w = run.device(name);
    net::RoomOptions o;
    o.maxPlayers = 8;
    o.customRoomProperties = props;
    o.customRoomPropertiesForLobby = {"map"};
    o.isOpen = name != "third";
    // The name serves as both user and room, so each room holds one player, which gives the count
    // of 1 in each.
    run.enter(w, name, name, o);
  }
  NetRun::client(lobby).joinLobby();
  run.step();
  act.setState(*act.findState("List"));
  EXPECT_EQ(act.activeStateName(), "Done");
  auto texts = [&](const char* var) {
    std::vector<std::string> out;
    // The value is kept in a local because as() returns a pointer into it, which has to stay valid
    // through the loop.
    const auto held = run.var(lobby, "Game", var);
    for (auto& v : held.as<engine::ArrayValue>()->items) out.push_back(engine::toText(v));
    return out;
  };
  EXPECT_THAT(texts("names"), ElementsAre("first", "second", "third"));
  EXPECT_THAT(texts("counts"), ElementsAre("1", "1", "1"));
  EXPECT_THAT(texts("limits"), ElementsAre("8", "8", "8"));
  EXPECT_THAT(texts("opens"), ElementsAre("True", "True", "False"));
  // `maps` starts as {"keep"}. The first room has no value for the key, so element 0 is left as it
  // was, while elements 1 and 2 are added for the other rooms.
  EXPECT_THAT(texts("maps"), ElementsAre("keep", "docks", "hills"));
}

TEST(NetworkFriendActions, SplitTheFriendListInItsOrder) {
  const json vars = json::array({
      {{"name", "flags"}, {"type", "array"}, {"elementType", "bool"}},
      {{"name", "first"}, {"type", "array"}, {"elementType", "string"}},
      {{"name", "second"}, {"type", "array"}, {"elementType", "string"}},
  });
  // The two actions name their result fields differently, so the field names are passed in. Both
  // write to the same three variables, so the second run also shows that old contents are
  // replaced.
  auto action = [](const char* type, const char* flags, const char* first, const char* second) {
    return json{{"type", type}, {flags, {{"var", "flags"}}}, {first, {{"var", "first"}}}, {second, {{"var", "second"}}},
                {"successEvent", "SUCCESS"}, {"failureEvent", "FAILURE"}};
  };
  NetRun run;
  auto& a = run.scene(dumpJson(actionScene("a", json{{"Online", action("NetworkGetFriendsOnlineStatus", "friendsOnlineStatus",
                                                                   "onlineFriends", "offlineFriends")},
                                                 {"InRoom", action("NetworkGetFriendsinRoomStatus", "friendsInRoomStatus",
                                                                   "inRoomFriends", "inLobbyFriends")}},
                                             vars)));
  auto& b = run.device("b");
  auto& c = run.device("c");
  // Three kinds of friend: bob is online and in a room, carol is online without a room, and zed
  // never connects.
  run.enter(b, "bob", "r");
  NetRun::client(c).connect("1.0", "carol", "carol");
  NetRun::client(a).connect("1.0", "alice", "alice");
  run.step();
  auto& act = run.fsm(a, "Game", "Act");
  act.setState(*act.findState("Online"));
  // Before any friend list has arrived the action sends its failure event, which leads to "No".
  EXPECT_EQ(act.activeStateName(), "No");  // no friend list yet
  NetRun::client(a).findFriends({"bob", "carol", "zed"});
  run.step();
  auto texts = [&](const char* var) {
    std::vector<std::string> out;
    const auto held = run.var(a, "Game", var);
    for (auto& v : held.as<engine::ArrayValue>()->items) out.push_back(engine::toText(v));
    return out;
  };
  act.setState(*act.findState("Online"));
  EXPECT_EQ(act.activeStateName(), "Yes");
  // The flags follow the order of the names given to findFriends, while the two name arrays split
  // that list and keep its order.
  EXPECT_THAT(texts("flags"), ElementsAre("True", "True", "False"));
  EXPECT_THAT(texts("first"), ElementsAre("bob", "carol"));
  EXPECT_THAT(texts("second"), ElementsAre("zed"));
  act.setState(*act.findState("InRoom"));
  EXPECT_EQ(act.activeStateName(), "Yes");
  EXPECT_THAT(texts("flags"), ElementsAre("True", "False", "False"));
  EXPECT_THAT(texts("first"), ElementsAre("bob"));
  // zed is offline and so is in neither list, although his flag is False like carol's. `first` has
  // shrunk from two names to one, so nothing is left over from the "Online" run.
  EXPECT_THAT(texts("second"), ElementsAre("carol"));
}

}  // namespace
}  // namespace korvel::network
