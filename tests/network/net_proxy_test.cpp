/*
 * Runs the networking proxy of simulated devices against a hub and reads the outcome from each
 * device's log. A test builds a scene whose two listeners, Fast and Ear, log the event names given
 * to it; it then connects, joins, sends or calls a callback directly, and steps frames so that
 * state watchers, queued arrivals and remote calls take effect. What was heard is compared in
 * order, so frame counts and the points where a log is cleared are part of each expectation. The
 * later tests cover remote events between two devices, ownership transfer and the checks for
 * networked variables and objects.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvel/network/net_object_proxy.hpp"
#include "korvel/network/net_proxy.hpp"
#include "network/net_scenes.hpp"
#include "net/net_fixture.hpp"

namespace korvel::network {
namespace {

using engine::Value;
using engine::World;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using test::heard;
using test::linesWith;
using NetRun = test::BridgeRun;
using test::proxyScene;
using korvel::testing::dumpJson;

// Both lookups are dereferenced unchecked, so the scene must already hold an object named "Fsm Net
// Proxy" that carries the component. Here it is called just on scenes built by proxyScene.
FsmNetProxy& proxyOf(World& w) { return *w.find("Fsm Net Proxy")->getComponent<FsmNetProxy>(); }

TEST(FsmNetProxy, ConnectionStateChangesRaiseOneEventEach) {
  net::HubOptions o;
  // One frame of latency keeps the device in Connecting long enough for a frame to see it. Without
  // the delay the state would be passed over, as the next test shows.
  o.latencyFrames = 1;
  NetRun run(o);
  auto& a = run.scene(dumpJson(proxyScene("a", {"NET / STATE : CONNECTING", "NET / STATE : CONNECTED", "NET / STATE : DISCONNECTED"})));
  run.step(5);  // disconnected from the start: nothing
  EXPECT_THAT(heard(a), IsEmpty());
  NetRun::client(a).connect("1.0", "alice", "alice");
  run.step();
  // One change of state gives two lines, since both listeners declare the event, and Fast logs
  // before Ear.
  EXPECT_THAT(heard(a), ElementsAre("info: Fast heard NET / STATE : CONNECTING", "info: Ear heard NET / STATE : CONNECTING"));
  EXPECT_TRUE(NetRun::logged(a, "info: Network.connectionState changed from 'Disconnected' to 'Connecting'"));
  run.step(3);
  // Two lines for CONNECTING plus two for CONNECTED. The two further frames after the change add
  // none, so an unchanged state is not announced again.
  EXPECT_EQ(heard(a).size(), 4u);
  EXPECT_EQ(heard(a).back(), "info: Ear heard NET / STATE : CONNECTED");
  EXPECT_EQ(proxyOf(a).lastConnectionState, net::ConnectionState::Connected);
}

TEST(FsmNetProxy, AStateEnteredAndLeftBetweenTwoFramesRaisesNothing) {
  NetRun run;  // no latency: the answer is there before the watcher looks
  auto& a = run.scene(dumpJson(proxyScene("a", {"NET / STATE : CONNECTING", "NET / STATE : CONNECTED"})));
  run.step();
  NetRun::client(a).connect("1.0", "alice", "alice");
  run.step();
  // The scene also listens for CONNECTING, so its absence here means the event was not raised, not
  // that nobody was there to hear it. The watcher compares the state from frame to frame and sees
  // Disconnected become Connected.
  EXPECT_THAT(heard(a), ElementsAre("info: Fast heard NET / STATE : CONNECTED", "info: Ear heard NET / STATE : CONNECTED"));
}

// Each callback: its log line (with debug set), its global event and what it stores.
TEST(FsmNetProxy, EveryCallbackBecomesItsGlobalEventWithItsLine) {
  // Declared outside the table because two of the cases capture it by reference. It is printed as
  // #3 'carol', the number and the first name given here.
  auto player = std::make_shared<net::Player>(3, "carol", "c");
  struct Case {
    std::function<void(FsmNetProxy&)> call;
    // The line is stored without its "info: " prefix, which the loop adds. Trailing spaces, as
    // after "OnCreatedRoom: ", are part of the expected text because the comparison is exact.
    std::string line, event;
  } cases[] = {
      {[](FsmNetProxy& p) { p.onCreatedRoom(); }, "Fsm Net proxy:OnCreatedRoom: ", "NET / CREATED ROOM"},
      {[](FsmNetProxy& p) { p.onNetCreateRoomFailed(1, ""); }, "Fsm Net proxy:OnNetCreateRoomFailed", "NET / NET CREATE ROOM FAILED"},
      {[](FsmNetProxy& p) { p.onNetJoinRoomFailed(1, ""); }, "Fsm Net proxy:OnNetJoinRoomFailed", "NET / NET JOIN ROOM FAILED"},
      {[](FsmNetProxy& p) { p.onNetRandomJoinFailed(1, ""); }, "Fsm Net proxy:OnNetRandomJoinFailed", "NET / NET RANDOM JOIN FAILED"},
      {[](FsmNetProxy& p) { p.onLeftRoom(); }, "Fsm Net proxy:OnLeftRoom (local)", "NET / LEFT ROOM"},
      {[](FsmNetProxy& p) { p.onReceivedRoomList(); }, "Fsm Net proxy:OnReceivedRoomList", "NET / RECEIVED ROOM LIST"},
      {[](FsmNetProxy& p) { p.onReceivedRoomListUpdate(); }, "Fsm Net proxy:OnReceivedRoomListUpdate", "NET / RECEIVED ROOM LIST UPDATE"},
      {[&](FsmNetProxy& p) { p.onMasterClientSwitched(player); }, "Fsm Net proxy:OnMasterClientSwitched: #3 'carol'", "NET / MASTER CLIENT SWITCHED"},
      {[](FsmNetProxy& p) { p.onConnectedToNet(); }, "Fsm Net proxy:OnConnectedToNet", "NET / CONNECTED TO NET"},
      {[](FsmNetProxy& p) { p.onConnectedToMaster(); }, "Fsm Net proxy:OnConnectedToMaster", "NET / CONNECTED TO MASTER"},
      {[](FsmNetProxy& p) { p.onDisconnectedFromNet(); }, "Fsm Net proxy:OnDisconnectedFromNet", "NET / DISCONNECTED FROM NET"},
      {[](FsmNetProxy& p) { p.onConnectionFail(net::DisconnectCause::DisconnectByServerTimeout); },
       "Fsm Net proxy:OnConnectionFail DisconnectByServerTimeout", "NET / CONNECTION FAIL"},
      {[](FsmNetProxy& p) { p.onFailedToConnectToNet(net::DisconnectCause::InvalidRegion); },
       "Fsm Net proxy:OnFailedToConnectToNet InvalidRegion", "NET / FAILED TO CONNECT TO NET"},
      {[](FsmNetProxy& p) { p.onJoinedLobby(); }, "Fsm Net proxy:OnJoinedLobby", "NET / JOINED LOBBY"},
      {[](FsmNetProxy& p) { p.onLeftLobby(); }, "Fsm Net proxy:OnLeftLobby", "NET / LEFT LOBBY"},
      {[](FsmNetProxy& p) { p.onNetMaxCccuReached(); }, "Fsm Net proxy:OnNetMaxCccuReached", "NET / MAX CCCU REACHED"},
      {[](FsmNetProxy& p) { p.onNetCustomRoomPropertiesChanged({}); }, "Fsm Net proxy:OnNetCustomRoomPropertiesChanged",
       "NET / CUSTOM ROOM PROPERTIES CHANGED"},
      {[&](FsmNetProxy& p) { p.onNetPlayerPropertiesChanged(player, {}); }, "Fsm Net proxy:OnNetPlayerPropertiesChanged:#3 'carol'",
       "NET / PLAYER PROPERTIES CHANGED"},
      {[](FsmNetProxy& p) { p.onUpdatedFriendList(); }, "Fsm Net proxy:OnUpdatedFriendList ", "NET / FRIEND LIST UPDATED"},
      {[](FsmNetProxy& p) { p.onCustomAuthenticationFailed("bad ticket"); },
       "Fsm Net proxy: OnCustomAuthenticationFailed: bad ticket", "NET / CUSTOM AUTHENTICATION FAILED"},
  };
  // Each case gets its own run and a scene that listens for its one event, so nothing logged or
  // stored by an earlier callback can satisfy a later one.
  for (auto& k : cases) {
    NetRun run;
    auto& a = run.scene(dumpJson(proxyScene("a", {k.event})));
    run.step();
    // Start-up may have logged lines of its own; clearing them makes index 0 below the first line
    // the callback writes.
    a.log.clear();
    k.call(proxyOf(a));
    // The proxy must log before it raises the event: if a listener ran first, its "heard" line
    // would stand at index 0.
    EXPECT_EQ(NetRun::lines(a).at(0), "info: " + k.line);
    // A prefix match, because a listener may append details to the name, such as "from #3 'carol'"
    // in the arrival test.
    EXPECT_THAT(heard(a), ::testing::Contains(::testing::StartsWith("info: Ear heard " + k.event))) << k.event;
    EXPECT_THAT(heard(a), ::testing::Contains(::testing::StartsWith("info: Fast heard " + k.event))) << k.event;
    // With debug clear: the same event, no line.
    proxyOf(a).debug = false;
    // Without this the line from the first call would still be in the log and the check for no
    // line would fail.
    a.log.clear();
    k.call(proxyOf(a));
    EXPECT_THAT(linesWith(NetRun::lines(a), "Fsm Net proxy"), IsEmpty()) << k.event;
  }
}

TEST(FsmNetProxy, CallbacksStoreWhatStateMachinesReadAfterTheEvent) {
  NetRun run;
  auto& a = run.scene(dumpJson(proxyScene("a", {})));
  run.step();
  auto& p = proxyOf(a);
  p.onConnectionFail(net::DisconnectCause::DisconnectByServerLogic);
  EXPECT_EQ(p.lastDisconnectCause, net::DisconnectCause::DisconnectByServerLogic);
  // Two failures in a row with different messages show that the later one replaces the earlier
  // instead of being appended or ignored.
  p.onCustomAuthenticationFailed("first");
  p.onCustomAuthenticationFailed("second");
  EXPECT_EQ(p.lastAuthenticationDebugMessage(), "second");
  EXPECT_TRUE(p.lastAuthenticationFailed());
  // Shared by every instance of the device, and readable by field name; the cause by its
  // enumeration.
  auto* type = a.types().find("FsmNetProxy");
  // Read through the type's field table rather than the accessor, so this fails if the field is no
  // longer registered under this name, even though the C++ call above still works.
  EXPECT_EQ(*type->field("lastAuthenticationDebugMessage")->get(p).as<std::string>(), "second");
  // The cause set above, DisconnectByServerLogic, comes back as an enumeration value holding 1043,
  // not as text or a plain integer.
  EXPECT_EQ(type->field("lastDisconnectCause")->get(p), Value(engine::EnumValue{1043}));
  // A properties change that names no player leaves no player, and still raises the event.
  p.lastMessageNetPlayer = std::make_shared<net::Player>(1, "x", "");
  // A player was stored just before, so the null check that follows proves the callback overwrites
  // the old player instead of keeping it.
  p.onNetPlayerPropertiesChanged(nullptr, {});
  EXPECT_EQ(p.lastMessageNetPlayer, nullptr);
}

// Entering a room that does not exist yet both creates and joins it, so one call yields both
// events. The order is fixed: the created line and its two listeners, then the joined line and its
// two listeners, then the closing line.
TEST(FsmNetProxy, JoiningARoomReachesEveryStateMachineOnceThenTheClosingLine) {
  NetRun run;
  auto& a = run.scene(dumpJson(proxyScene("a", {"NET / JOINED ROOM", "NET / CREATED ROOM"})));
  run.enter(a, "alice", "r");
  const auto lines = NetRun::lines(a);
  // Skips whatever connecting logged, so the indexes below count from the creation callback.
  auto from = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.find("OnCreatedRoom") != std::string::npos; });
  ASSERT_NE(from, lines.end());
  std::vector<std::string> tail(from, lines.end());
  // Stops the test here if lines are missing; the checks below index up to tail[6] and would
  // otherwise read past the end.
  ASSERT_GE(tail.size(), 7u);
  EXPECT_EQ(tail[0], "info: Fsm Net proxy:OnCreatedRoom: ");
  EXPECT_EQ(tail[1], "info: Fast heard NET / CREATED ROOM");
  EXPECT_EQ(tail[2], "info: Ear heard NET / CREATED ROOM");
  // Just the start of the number is compared, which leaves its further digits open.
  EXPECT_THAT(tail[3], ::testing::StartsWith("info: Fsm Net proxy:OnJoinedRoom: 0.0"));
  EXPECT_EQ(tail[4], "info: Fast heard NET / JOINED ROOM");
  EXPECT_EQ(tail[5], "info: Ear heard NET / JOINED ROOM");
  // The closing line comes after both listeners, so the event has been delivered by the time it is
  // logged.
  EXPECT_EQ(tail[6], "info: post NET / JOINED ROOM broadcasting");
}

// Arrivals are pushed on a stack and one is taken off per frame. With bob (#2) pushed before carol
// (#3), the first frame raises carol and the second raises bob.
TEST(FsmNetProxy, PlayerArrivalsWaitOnTheStackAndComeOutNewestFirst) {
  NetRun run;
  auto& a = run.scene(dumpJson(proxyScene("a", {"NET / NET PLAYER CONNECTED", "NET / NET PLAYER DISCONNECTED"})));
  auto& b = run.device("b");
  auto& c = run.device("c");
  // The order of entry fixes the actor numbers: alice is #1, then bob #2 and carol #3 by the order
  // of their joinRoom calls. The expected lines depend on it.
  run.enter(a, "alice", "r");
  NetRun::client(b).connect("1.0", "bob", "bob");
  NetRun::client(c).connect("1.0", "carol", "carol");
  // Both must be connected before they join, so this frame separates the connect calls from the
  // joins.
  run.step();
  NetRun::client(b).joinRoom("r");
  NetRun::client(c).joinRoom("r");
  run.step();  // both arrivals reach a in this frame: one is raised now, one next frame
  EXPECT_THAT(heard(a), ElementsAre("info: Fast heard NET / NET PLAYER CONNECTED from #3 'carol'",
                                    "info: Ear heard NET / NET PLAYER CONNECTED from #3 'carol'"));
  // Bob's arrival is already logged in the frame that raises carol's event: the callback logs at
  // once, and only the event waits.
  EXPECT_TRUE(NetRun::logged(a, "info: Fsm Net proxy: OnNetPlayerConnected: #2 'bob'"));
  // One log entry that contains a line break, so the text must match across it.
  EXPECT_TRUE(NetRun::logged(a, "info: Processing Callback Stack: NET / NET PLAYER CONNECTED\nfor player:#3 'carol'"));
  run.step();
  EXPECT_EQ(heard(a).size(), 4u);
  EXPECT_EQ(heard(a)[2], "info: Fast heard NET / NET PLAYER CONNECTED from #2 'bob'");
  run.step();
  EXPECT_EQ(heard(a).size(), 4u);  // the stack is empty
  NetRun::client(b).leaveRoom();
  run.step();
  EXPECT_TRUE(NetRun::logged(a, "info: Fsm Net proxy:OnPlayerDisconnected: #2 'bob'"));
  // With the stack empty, the departure is raised in the same frame it arrives.
  EXPECT_EQ(heard(a).back(), "info: Ear heard NET / NET PLAYER DISCONNECTED from #2 'bob'");
}

TEST(FsmNetProxy, RemoteEventsWithTextTakeTheFastPathByExactName) {
  NetRun run;
  // "RPC/Chat" and "RPC/Chat " differ by one trailing space and count as two events. Sent with
  // text, the first reaches Fast alone, while the second reaches both listeners.
  const std::vector<std::string> events = {"RPC/Chat", "RPC/Chat ", "RPC/Fire", "RPC/Custom"};
  auto& a = run.scene(dumpJson(proxyScene("a", events, {}, {{"LogMessageInfo", true}})));
  auto& b = run.scene(dumpJson(proxyScene("b", events, {}, {{"LogMessageInfo", true}})));
  run.enter(a, "alice", "r");
  run.enter(b, "bob", "r");
  b.log.clear();
  struct Case {
    // The lambdas run on alice's proxy. Those that call player(2) dereference it, so bob must
    // already be in the room as the second to enter.
    std::function<void(FsmNetProxy&)> send;
    std::vector<std::string> heardOnB;
  } cases[] = {
      {[](FsmNetProxy& p) { p.NetRpcBroacastFsmEventWithString(net::NetworkTarget::Others, "RPC/Chat", "hello"); },
       {"info: Fast heard RPC/Chat 'hello' from #1 'alice'"}},
      {[](FsmNetProxy& p) { p.NetRpcBroacastFsmEventWithString(net::NetworkTarget::Others, "RPC/Chat ", "hello"); },
       {"info: Fast heard RPC/Chat  'hello' from #1 'alice'", "info: Ear heard RPC/Chat  'hello' from #1 'alice'"}},
      {[](FsmNetProxy& p) { p.NetRpcBroacastFsmEvent(net::NetworkTarget::Others, "RPC/Fire"); },
       {"info: Fast heard RPC/Fire from #1 'alice'", "info: Ear heard RPC/Fire from #1 'alice'"}},
      {[](FsmNetProxy& p) { p.NetRpcBroadcastFsmEvent(*p.client()->player(2), "RPC/Custom"); },
       {"info: Fast heard RPC/Custom from #1 'alice'", "info: Ear heard RPC/Custom from #1 'alice'"}},
      {[](FsmNetProxy& p) { p.NetRpcFsmBroadcastEventWithString(*p.client()->player(2), "RPC/Chat", "psst"); },
       {"info: Fast heard RPC/Chat 'psst' from #1 'alice'"}},
  };
  for (auto& k : cases) {
    // The heard list keeps growing over the cases; remembering its length lets each case compare
    // just the lines it added.
    const auto before = heard(b).size();
    k.send(proxyOf(a));
    run.step();
    const auto now = heard(b);
    // An exact comparison, so an extra line from Ear fails the first case. The double space in
    // "RPC/Chat  'hello'" is the name's own trailing space followed by the separator.
    EXPECT_EQ(std::vector<std::string>(now.begin() + static_cast<std::ptrdiff_t>(before), now.end()), k.heardOnB);
  }
  // The spacing is part of the match: two spaces stand before "with" when sending to a target
  // group, one when sending to a single player.
  EXPECT_TRUE(NetRun::logged(a, "info: RPC to send string:hello  with global Fsm Event:RPC/Chat to target:Others"));
  EXPECT_TRUE(NetRun::logged(a, "info: RPC to send global Fsm Event:RPC/Fire to target:Others"));
  EXPECT_TRUE(NetRun::logged(a, "info: RPC to send global Fsm Event:RPC/Custom to player:#2 'bob'"));
  EXPECT_TRUE(NetRun::logged(a, "info: RPC to send string:psst with global Fsm Event:RPC/Chat to player:#2 'bob'"));
  EXPECT_TRUE(NetRun::logged(b, "info: alice sent RPC string:psst from Fsm Event:RPC/Chat"));
  EXPECT_TRUE(NetRun::logged(b, "info: #1 'alice'"));  // the sender of a plain "rpc"
  EXPECT_EQ(proxyOf(b).lastMessageNetPlayer->actorNumber, 1);
}

// A name from another device is looked up in the receiver's event table and dropped if absent. If
// it were added instead, remote callers could grow the table without limit.
TEST(FsmNetProxy, ReceivedNamesThatNoMachineDeclaresAreLookedUpNeverAdded) {
  NetRun run;
  auto& a = run.scene(dumpJson(proxyScene("a", {"RPC/Chat"})));
  auto& b = run.scene(dumpJson(proxyScene("b", {"RPC/Chat"})));
  run.enter(a, "alice", "r");
  run.enter(b, "bob", "r");
  // A reference to b's own table, so the size read after the calls is the live one and not that of
  // a copy.
  auto& events = fsm::FsmSystem::of(b).events;
  const auto known = events.size();
  // Cleared so that a player found here later must have been stored by the two calls below, not by
  // something earlier.
  proxyOf(b).lastMessageNetPlayer = nullptr;
  proxyOf(a).NetRpcBroacastFsmEvent(net::NetworkTarget::Others, "RPC/Unheard");
  // The variant with text is tried as well, with a second unknown name, since it takes a different
  // route through the receiver.
  proxyOf(a).NetRpcBroacastFsmEventWithString(net::NetworkTarget::Others, "RPC/Unheard2", "x");
  run.step();
  EXPECT_EQ(events.size(), known);
  EXPECT_EQ(events.find("RPC/Unheard"), fsm::kNoEvent);
  EXPECT_THAT(heard(b), IsEmpty());
  ASSERT_NE(proxyOf(b).lastMessageNetPlayer, nullptr);  // the call itself still arrived
  EXPECT_EQ(proxyOf(b).lastMessageNetPlayer->actorNumber, 1);
  // A name the machines here know goes through as before.
  proxyOf(a).NetRpcBroacastFsmEventWithString(net::NetworkTarget::Others, "RPC/Chat", "x");
  run.step();
  EXPECT_THAT(heard(b), ElementsAre("info: Fast heard RPC/Chat 'x' from #1 'alice'"));
}

// The view starts out as alice's, who entered first. Bob's request is answered on her device,
// where the log line appears, and the transfer then shows on his.
TEST(FsmNetProxy, AnOwnershipRequestIsGrantedByTheOwnersDevice) {
  NetRun run;
  auto& a = run.scene(dumpJson(proxyScene("a", {})));
  auto& b = run.scene(dumpJson(proxyScene("b", {})));
  run.enter(a, "alice", "r");
  run.enter(b, "bob", "r");
  auto* viewB = b.find("Fsm Net Proxy")->getComponent<net::NetworkView>();
  viewB->requestOwnership();
  // Leaves a frame for the request to reach the owner and one for the transfer to come back.
  run.step(2);
  EXPECT_TRUE(NetRun::logged(
      a, "info: OnOwnershipRequest(): Player #2 'bob' requests ownership of: View 1 on 'Fsm Net Proxy'."));
  EXPECT_TRUE(viewB->isMine());
  // A request that names no view or no player transfers nothing and does not fail.
  proxyOf(b).onOwnershipRequest(nullptr, std::make_shared<net::Player>(1, "alice", ""));
  // Bob owns the view by now, so this runs on the owner's device, where a request could be
  // granted; the missing player is what stops it.
  proxyOf(b).onOwnershipRequest(viewB, nullptr);
  run.step(2);
  EXPECT_TRUE(viewB->isMine());
}

TEST(FsmNetProxy, StartUpCheckNamesSynchronisedMachinesWithoutAnObjectProxy) {
  using test::json;
  using test::listener;
  using test::object;
  // None of the three objects has an object proxy. Tank synchronises an int and must be reported;
  // Zone flags just a rect, a kind that does not count as synchronised; Plain has an int without
  // the flag.
  const json extra = json::array({
      object("Tank", json::array({listener("Hull", {}, json::array({{{"name", "hp"}, {"type", "int"}, {"networkSync", true}}}))})),
      object("Zone", json::array({listener("Area", {}, json::array({{{"name", "r"}, {"type", "rect"}, {"networkSync", true}}}))})),
      object("Plain", json::array({listener("Idle", {}, json::array({{{"name", "n"}, {"type", "int"}}}))})),
  });
  NetRun run;
  auto& a = run.scene(dumpJson(proxyScene("a", {}, extra)));
  run.step(2);
  const auto errors = linesWith(NetRun::lines(a), "error: ");
  // An exact list: an error for Zone or Plain would fail it too.
  EXPECT_THAT(errors, ElementsAre("error: Missing FsmNetGameObjectProxy on GameObject 'Tank' with Fsm 'Hull' containing "
                                  "variables supposed to be synched over the network"));
}

TEST(FsmNetProxy, SynchronisedVariableKindsExceptRectangles) {
  using engine::VarType;
  // Pairs each kind with whether a flagged variable of it makes the machine count as synchronised.
  // Rect and GameObject do not, even with the flag set.
  for (auto [type, expected] : std::vector<std::pair<VarType, bool>>{
           {VarType::Float, true}, {VarType::Int, true}, {VarType::Vector2, true}, {VarType::Vector3, true},
           {VarType::Quaternion, true}, {VarType::Color, true}, {VarType::Bool, true}, {VarType::String, true},
           {VarType::Rect, false}, {VarType::GameObject, false}}) {
    fsm::Fsm f;
    // An unflagged variable placed first, so the search has to pass it to reach the flagged one.
    // In the two false cases it also shows that an int without the flag does not count.
    f.addVariable("plain", VarType::Int);
    f.addVariable("v", type).networkSync = true;
    EXPECT_EQ(FsmNetProxy::HasFsmNetworkingSynchVariables(f), expected) << engine::varTypeName(type);
  }
}

TEST(FsmNetProxy, PreFlightCheckOfNetworkedCreations) {
  NetRun run;
  auto& a = run.scene(dumpJson(proxyScene("a", {})));
  run.step();
  auto& p = proxyOf(a);
  // The one case here that gives false. A missing component is logged as an error but the result
  // stays true, so a caller that needs the component cannot rely on the return value.
  EXPECT_FALSE(p.ValidatePreFlightCheckOnGameObject(nullptr));
  a.log.clear();
  auto& bare = a.createObject("Bare");
  EXPECT_TRUE(p.ValidatePreFlightCheckOnGameObject(&bare));
  // Matches the whole log, hence the clearing just before; the bare object yields this one error
  // and nothing else.
  EXPECT_THAT(NetRun::lines(a), ElementsAre("error: Instanciating a GameObject with realtime network require that you add "
                                            "a 'FsmNetGameObjectProxy' component to the gameObject"));
  a.log.clear();
  auto& ready = a.createObject("Ready");
  ready.addComponent<FsmNetGameObjectProxy>();
  EXPECT_TRUE(p.ValidatePreFlightCheckOnGameObject(&ready));
  // The result is true for both objects, so the absent error is what tells the ready one from the
  // bare one.
  EXPECT_THAT(linesWith(NetRun::lines(a), "Instanciating"), IsEmpty());
}

}  // namespace
}  // namespace korvel::network
