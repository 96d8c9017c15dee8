// The client, the hub and the loopback transport together: several devices in one test,
// stepped in lockstep on one hub.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvel/engine/reflection.hpp"
#include "net/net_fixture.hpp"
#include "korvel/net/protocol.hpp"

namespace korvel::net {
namespace {

using engine::Value;
using engine::World;
using test::RawPeer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records what its device hears, one line per callback or remote call.
class Recorder final : public Behaviour {
 public:
  // Lines stay in order of arrival until clear() is called, so a test either starts from a cleared
  // log or accounts for the lines that entering a room left behind.
  std::vector<std::string> heard;
  RpcResult onRpc(std::string_view method, std::span<const Value> args, const MessageInfo& info) override {
    // Declines a foreign name instead of failing it; when no component claims a call the client
    // logs that no method was found, as the bad-input test expects.
    if (method != "echo") return RpcResult::NotMine;
    const std::string* text;
    // rpcArgs checks the arguments against the pointer types it is given and points text at the
    // string. An integer in its place, such as Value(12), fails here and is answered with
    // BadArguments.
    if (!rpcArgs(args, text)) return RpcResult::BadArguments;
    // A call without a sender is written as actor 0, so a null pointer is not followed; a call by
    // actor 2 with the text hi reads "echo hi from 2".
    heard.push_back("echo " + *text + " from " + std::to_string(info.sender ? info.sender->actorNumber : 0));
    return RpcResult::Handled;
  }
  void onNetInstantiate(const MessageInfo& info) override {
    heard.push_back("instantiated by " + std::to_string(info.sender ? info.sender->actorNumber : 0));
  }
  void onConnectedToNet() override { heard.push_back("connected to net"); }
  void onConnectedToMaster() override { heard.push_back("connected to master"); }
  void onDisconnectedFromNet() override { heard.push_back("disconnected"); }
  void onConnectionFail(DisconnectCause c) override { heard.push_back("connection fail " + disconnectCauseName(c)); }
  void onFailedToConnectToNet(DisconnectCause c) override { heard.push_back("failed to connect " + disconnectCauseName(c)); }
  void onCustomAuthenticationFailed(const std::string& m) override { heard.push_back("auth failed " + m); }
  void onNetMaxCccuReached() override { heard.push_back("max ccu"); }
  void onJoinedLobby() override { heard.push_back("joined lobby"); }
  void onReceivedRoomList() override { heard.push_back("room list"); }
  void onReceivedRoomListUpdate() override { heard.push_back("room list update"); }
  void onCreatedRoom() override { heard.push_back("created room"); }
  void onJoinedRoom() override { heard.push_back("joined room"); }
  void onLeftRoom() override { heard.push_back("left room"); }
  void onNetCreateRoomFailed(int code, const std::string&) override { heard.push_back("create failed " + std::to_string(code)); }
  void onNetJoinRoomFailed(int code, const std::string&) override { heard.push_back("join failed " + std::to_string(code)); }
  void onNetRandomJoinFailed(int code, const std::string&) override { heard.push_back("random failed " + std::to_string(code)); }
  void onNetPlayerConnected(const PlayerRef& p) override { heard.push_back("player connected " + p->toString()); }
  void onNetPlayerDisconnected(const PlayerRef& p) override { heard.push_back("player disconnected " + p->toString()); }
  void onMasterClientSwitched(const PlayerRef& p) override { heard.push_back("master " + playerText(p)); }
  void onUpdatedFriendList() override { heard.push_back("friends"); }
  void onOwnershipRequest(NetworkView* v, const PlayerRef& p) override {
    heard.push_back("ownership request " + std::to_string(v->viewID) + " by " + playerText(p));
  }
  void onOwnershipTransfered(NetworkView& v, const PlayerRef& now, const PlayerRef&) override {
    heard.push_back("owner of " + std::to_string(v.viewID) + " is " + playerText(now));
  }
  void clear() { heard.clear(); }
  // Exposes no properties: a document can place this component by its type name but has nothing to
  // set on it.
  static void describe(engine::ComponentBuilder<Recorder>&) {}
};

// The whole system and the recorder, so documents can place one.
const fsm::Catalogue& clientCatalogue() {
  // Built on first use by a lambda called on the spot, then shared by the tests. It is never
  // deleted, so no run can outlive it, even during static destruction.
  static const fsm::Catalogue& c = *[] {
    auto* made = new host::Catalogue;
    registerAll(*made);
    // This is the name ballScene writes into its prefab; the two must match or the scene could not
    // build the component.
    made->component<Recorder>("TestNetRecorder");
    return made;
  }();
  return c;
}

struct NetRun : test::NetRun {
  explicit NetRun(HubOptions o = {}) : test::NetRun(clientCatalogue(), std::move(o)) {}
};

Recorder& recorder(World& w) {
  // Reuses the device's Ear object if it has a recorder and otherwise makes one. Lines are heard
  // only from then on, so a test calls this before the events it wants to check.
  if (auto* go = w.find("Ear"))
    if (auto* r = go->getComponent<Recorder>()) return *r;
  return w.createObject("Ear").addComponent<Recorder>();
}

// A scene object with a fixed view identifier and a recorder on it.
NetworkView& sceneView(World& w, int id, const std::string& name = "Obj") {
  auto& go = w.createObject(name);
  auto& v = go.addComponent<NetworkView>();
  // The identifier is set before registration, so the client registers the view under its final
  // number. Devices that should share a view each call this with the same id.
  v.viewID = id;
  NetRun::client(w).registerView(v);
  go.addComponent<Recorder>();
  return v;
}
// Dereferences without a check, so the view's object must carry a recorder, as those from
// sceneView and the Ball prefab do.
Recorder& recorderOn(NetworkView& v) { return *v.gameObject().getComponent<Recorder>(); }
// Only the remote calls a view's recorder heard.
std::vector<std::string> echoes(NetworkView& v) {
  // A view's recorder also hears room and connection callbacks, so tests that compare calls
  // exactly filter those out here.
  std::vector<std::string> out;
  for (auto& h : recorderOn(v).heard)
    if (h.rfind("echo ", 0) == 0) out.push_back(h);
  return out;
}

// The call itself only moves the state to Connecting or Disconnecting; the final state and the
// callbacks come with the next step.
TEST(NetClient, ConnectAnswersOnTheNextFrame) {
  NetRun run;
  auto& a = run.device("a");
  auto& rec = recorder(a);
  auto& c = NetRun::client(a);
  EXPECT_TRUE(c.connect("1.0", "alice", "Alice"));
  EXPECT_EQ(c.connectionState(), ConnectionState::Connecting);
  EXPECT_FALSE(c.connect("1.0", "alice", "Alice"));  // already connecting
  run.step();
  EXPECT_EQ(c.connectionState(), ConnectionState::Connected);
  EXPECT_THAT(rec.heard, ElementsAre("connected to net", "connected to master"));
  EXPECT_EQ(c.localPlayer()->nickName, "Alice");
  c.disconnect();
  EXPECT_EQ(c.connectionState(), ConnectionState::Disconnecting);
  run.step();
  EXPECT_EQ(c.connectionState(), ConnectionState::Disconnected);
  EXPECT_EQ(rec.heard.back(), "disconnected");
}

TEST(NetClient, RoomsPlayersAndMasterClient) {
  NetRun run;
  auto& a = run.device("a");
  auto& b = run.device("b");
  auto& ra = recorder(a);
  auto& rb = recorder(b);
  RoomOptions o;
  o.maxPlayers = 4;
  // Alice enters first and creates the room with her options; bob passes none and still sees
  // maxPlayers 4, because the room's own options count.
  run.enter(a, "alice", "arena", o);
  run.enter(b, "bob", "arena");
  EXPECT_THAT(ra.heard, ElementsAre("connected to net", "connected to master", "created room", "joined room",
                                    "player connected #2 'bob'"));
  EXPECT_EQ(rb.heard.back(), "joined room");
  auto& cb = NetRun::client(b);
  ASSERT_TRUE(cb.inRoom());
  EXPECT_EQ(cb.room()->name, "arena");
  EXPECT_EQ(cb.room()->options.maxPlayers, 4);
  EXPECT_EQ(cb.localPlayer()->actorNumber, 2);
  EXPECT_FALSE(cb.isMasterClient());
  EXPECT_EQ(cb.masterClient()->nickName, "alice");
  ASSERT_EQ(cb.otherPlayers().size(), 1u);
  EXPECT_TRUE(cb.otherPlayers()[0]->isMasterClient);
  // Remote user identifiers stay private unless the room publishes them.
  EXPECT_EQ(cb.otherPlayers()[0]->userId, "");

  // The master leaves: the remaining player with the lowest number takes over.
  NetRun::client(a).leaveRoom();
  run.step();
  EXPECT_EQ(ra.heard.back(), "left room");
  EXPECT_FALSE(NetRun::client(a).inRoom());
  EXPECT_THAT(rb.heard, ::testing::IsSupersetOf({"player disconnected #1 'alice'", "master #2 'bob'"}));
  EXPECT_TRUE(cb.isMasterClient());
}

// With three in the room, the master's leaving hands the room to the lowest-numbered of the
// rest, and everyone left hears the same.
TEST(NetClient, TheLowestNumberedRemainingPlayerBecomesMaster) {
  NetRun run;
  auto& a = run.device("a");
  auto& b = run.device("b");
  auto& c = run.device("c");
  auto& rb = recorder(b);
  auto& rc = recorder(c);
  run.enter(a, "alice", "arena");
  run.enter(b, "bob", "arena");
  run.enter(c, "carol", "arena");
  ASSERT_EQ(NetRun::client(c).localPlayer()->actorNumber, 3);
  NetRun::client(a).leaveRoom();
  run.step();
  for (auto* r : {&rb, &rc}) EXPECT_EQ(r->heard.back(), "master #2 'bob'");
  EXPECT_TRUE(NetRun::client(b).isMasterClient());
  EXPECT_FALSE(NetRun::client(c).isMasterClient());
  EXPECT_EQ(NetRun::client(c).masterClient()->nickName, "bob");
}

TEST(NetClient, RefusedRoomOperationsAnswerWithTheirCodes) {
  NetRun run;
  auto& a = run.device("a");
  auto& b = run.device("b");
  auto& c = run.device("c");
  RoomOptions two;
  // Alice and bob fill both places, which sets up the full room that carol is refused from.
  two.maxPlayers = 2;
  run.enter(a, "alice", "duel", two);
  run.enter(b, "bob", "duel");
  auto& rc = recorder(c);
  auto& cc = NetRun::client(c);
  cc.connect("1.0", "carol", "carol");
  run.step();
  rc.clear();
  // In order: a full room, a name nobody created, a name already taken, and a random join while
  // the only room is full. Each refusal leaves carol connected and outside a room, so the cases
  // can share one client.
  struct Case {
    std::function<void()> ask;
    std::string heard;
  } cases[] = {
      {[&] { cc.joinRoom("duel"); }, "join failed 32765"},
      {[&] { cc.joinRoom("nowhere"); }, "join failed 32758"},
      {[&] { cc.createRoom("duel", {}); }, "create failed 32766"},
      {[&] { cc.joinRandomRoom(); }, "random failed 32760"},
  };
  for (auto& k : cases) {
    k.ask();
    run.step();
    ASSERT_FALSE(rc.heard.empty());
    EXPECT_EQ(rc.heard.back(), k.heard);
  }
  // A closed room refuses joins too.
  RoomOptions closed;
  closed.isOpen = false;
  // Alice leaves duel, and a frame passes, before she creates another room. She is alone in the
  // new one, so it is not full and only isOpen can cause the refusal.
  NetRun::client(a).leaveRoom();
  run.step();
  NetRun::client(a).createRoom("shut", closed);
  run.step();
  cc.joinRoom("shut");
  run.step();
  EXPECT_EQ(rc.heard.back(), "join failed 32764");
  // An empty name lets the hub choose one.
  cc.createRoom("", {});
  run.step();
  ASSERT_TRUE(cc.inRoom());
  // The hub is new and has not had to choose a name before, so its first choice carries the number
  // 1.
  EXPECT_EQ(cc.room()->name, "room-1");
}

TEST(NetClient, LobbyListsVisibleRoomsWithTheirLobbyProperties) {
  NetRun run;
  auto& a = run.device("a");
  auto& b = run.device("b");
  auto& lobby = run.device("lobby");
  auto& rl = recorder(lobby);
  RoomOptions o;
  o.maxPlayers = 6;
  // Two properties go in, but only the key listed for the lobby may come out in the room list;
  // secret must not appear there.
  o.customRoomProperties = {{"map", Value("docks")}, {"secret", Value(42)}};
  o.customRoomPropertiesForLobby = {"map"};
  run.enter(a, "alice", "one", o);
  RoomOptions hidden;
  hidden.isVisible = false;
  run.enter(b, "bob", "hidden", hidden);
  auto& cl = NetRun::client(lobby);
  cl.connect("1.0", "lurker", "lurker");
  run.step();
  EXPECT_TRUE(cl.joinLobby());
  run.step();
  EXPECT_TRUE(cl.insideLobby());
  // The first list arrives as "room list"; later changes arrive as "room list update", which is
  // checked further down.
  EXPECT_THAT(rl.heard, ElementsAre("connected to net", "connected to master", "joined lobby", "room list"));
  ASSERT_EQ(cl.roomList().size(), 1u);
  const auto& info = cl.roomList()[0];
  EXPECT_EQ(info.name, "one");
  EXPECT_EQ(info.playerCount, 1);
  EXPECT_EQ(info.maxPlayers, 6);
  ASSERT_EQ(info.customProperties.size(), 1u);
  EXPECT_EQ(info.customProperties[0].first, "map");
  // A change in a listed room reaches the lobby as an update.
  run.enter(b, "bob", "one");  // b is still in "hidden": refused, stays
  // Bob must leave and let a frame pass before the join can succeed, since a player in a room
  // cannot enter another.
  NetRun::client(b).leaveRoom();
  run.step();
  NetRun::client(b).joinRoom("one");
  run.step(2);
  EXPECT_EQ(rl.heard.back(), "room list update");
  EXPECT_EQ(cl.roomList()[0].playerCount, 2);
  // Joining a room leaves the lobby.
  cl.joinRoom("one");
  run.step();
  EXPECT_FALSE(cl.insideLobby());
}

TEST(NetClient, RemoteCallsReachTheTargetsTheyName) {
  NetRun run;
  auto& a = run.device("a");
  auto& b = run.device("b");
  auto& c = run.device("c");
  // One view on each device with the same identifier: a call names the view by number and each
  // receiver looks up its own copy.
  NetworkView* views[3] = {&sceneView(a, 1), &sceneView(b, 1), &sceneView(c, 1)};
  run.enter(a, "alice", "r");
  run.enter(b, "bob", "r");
  run.enter(c, "carol", "r");
  struct Case {
    // Index into devices, from 0. They enter in that order, so the actor number is one higher:
    // device 1 is bob, actor 2.
    int from;
    NetworkTarget target;
    std::vector<int> receivers;
  } cases[] = {
      {1, NetworkTarget::All, {0, 1, 2}},           {1, NetworkTarget::Others, {0, 2}},
      {1, NetworkTarget::MasterClient, {0}},        {0, NetworkTarget::MasterClient, {0}},
      {2, NetworkTarget::AllViaServer, {0, 1, 2}},  {2, NetworkTarget::AllBuffered, {0, 1, 2}},
      {2, NetworkTarget::OthersBuffered, {0, 1}},   {0, NetworkTarget::AllBufferedViaServer, {0, 1, 2}},
  };
  World* devices[3] = {&a, &b, &c};
  for (auto& k : cases) {
    // Drops the lines from entering the room and from the case before, so the size check counts
    // this call alone.
    for (auto* v : views) recorderOn(*v).clear();
    const std::vector<Value> args{Value("hi")};
    ASSERT_TRUE(NetRun::client(*devices[k.from]).rpc(*views[k.from], "echo", k.target, args));
    run.step();
    for (int d = 0; d < 3; ++d) {
      const bool expected = std::count(k.receivers.begin(), k.receivers.end(), d) > 0;
      // Exactly one line also rules out double delivery, for instance a sender hearing both its
      // local call and a copy back from the hub.
      EXPECT_EQ(recorderOn(*views[d]).heard.size(), expected ? 1u : 0u)
          << networkTargetName(k.target) << " from " << k.from << " at " << d;
      // The size check above does not stop the test when it fails, so element 0 is read only when
      // it exists.
      if (expected && !recorderOn(*views[d]).heard.empty()) {
        EXPECT_EQ(recorderOn(*views[d]).heard[0], "echo hi from " + std::to_string(k.from + 1));
      }
    }
  }
  // To one player.
  for (auto* v : views) recorderOn(*v).clear();
  auto bob = NetRun::client(a).player(2);
  const std::vector<Value> args{Value("psst")};
  NetRun::client(a).rpc(*views[0], "echo", *bob, args);
  run.step();
  EXPECT_THAT(recorderOn(*views[1]).heard, ElementsAre("echo psst from 1"));
  EXPECT_THAT(recorderOn(*views[0]).heard, IsEmpty());
  EXPECT_THAT(recorderOn(*views[2]).heard, IsEmpty());
}

TEST(NetClient, BufferedCallsReachPlayersWhoJoinLater) {
  NetRun run;
  auto& a = run.device("a");
  auto& b = run.device("b");
  auto& late = run.device("late");
  auto& va = sceneView(a, 1);
  // Bob needs view 1 as well, or the calls sent to him would only be logged as naming a missing
  // view.
  sceneView(b, 1);
  // Placed before carol joins, so the stored calls find their view when they are replayed to her.
  auto& vl = sceneView(late, 1);
  run.enter(a, "alice", "r");
  run.enter(b, "bob", "r");
  auto send = [&](const char* text, NetworkTarget t) {
    const std::vector<Value> args{Value(text)};
    NetRun::client(a).rpc(va, "echo", t, args);
  };
  send("one", NetworkTarget::AllBuffered);
  send("two", NetworkTarget::All);
  send("three", NetworkTarget::OthersBuffered);
  send("four", NetworkTarget::AllBufferedViaServer);
  run.step();
  // Four calls went out, but the one sent to plain All is not stored, which leaves three.
  EXPECT_EQ(run.hub->rooms()[0].buffered, 3u);
  run.enter(late, "carol", "r");
  // Stored calls replay in the order sent. Carol was not in the room when "three" was sent, yet
  // she counts as one of the others because she is not the sender.
  EXPECT_THAT(echoes(vl), ElementsAre("echo one from 1", "echo three from 1", "echo four from 1"));
  // The sender's buffered calls go when it leaves (the room cleans up after a leaver).
  NetRun::client(a).leaveRoom();
  run.step();
  EXPECT_EQ(run.hub->rooms()[0].buffered, 0u);
}

TEST(NetClient, BadInputFromTheWireStopsThatReadWithoutACrash) {
  NetRun run;
  auto& a = run.device("a");
  auto& va = sceneView(a, 1);
  run.enter(a, "alice", "r");
  // A raw peer writes bytes straight to the hub with no client in between, so it can send messages
  // that break the protocol.
  RawPeer rogue(*run.hub);
  rogue.enter("rogue", "r");
  auto op = [](proto::Op o) { return Bytes{static_cast<std::uint8_t>(o)}; };
  run.step();
  auto rpc = [&](const std::function<void(Writer&)>& call) {
    // Layout: the operation byte, the target, one integer that is zero here, then the caller's
    // part with view id, method name and arguments.
    Bytes m = op(proto::Op::Rpc);
    Writer w(m);
    w.u8(static_cast<std::uint8_t>(NetworkTarget::All));
    w.i32(0);
    call(w);
    rogue.send(m);
  };
  // A truncated call, an unknown method, arguments of the wrong kind, a view that is not here.
  rpc([](Writer& w) {
    w.i32(1);
    w.str("echo");
    // Announces three elements and writes one, so a reader that went by the count alone would run
    // past the end of the message.
    w.beginArray(engine::VarType::None, 3);
    w.writeString("only one");
  });
  rpc([](Writer& w) {
    w.i32(1);
    w.str("selfDestruct");
    writeValues(w, std::vector<Value>{});
  });
  rpc([](Writer& w) {
    w.i32(1);
    w.str("echo");
    writeValues(w, std::vector<Value>{Value(12)});
  });
  rpc([](Writer& w) {
    w.i32(77);
    w.str("echo");
    writeValues(w, std::vector<Value>{Value("x")});
  });
  run.step();
  EXPECT_THAT(echoes(va), IsEmpty());
  EXPECT_THAT(NetRun::lines(a),
              ::testing::IsSupersetOf({
                  "warning: net: dropped a malformed message (kind 17)",
                  "error: net: remote call 'selfDestruct' found no method of that name on 'Obj' (view 1)",
                  "error: net: remote call 'echo' for 'Obj' (view 1) came with arguments of the wrong kind",
                  "warning: net: remote call 'echo' for view 77, which does not exist on this device",
              }));
  // The device still works.
  const std::vector<Value> args{Value("fine")};
  NetRun::client(a).rpc(va, "echo", NetworkTarget::All, args);
  run.step();
  EXPECT_THAT(echoes(va), ElementsAre("echo fine from 1"));
}

TEST(NetHub, StampsTheTrueSenderAndRefusesWhatASenderMayNotDo) {
  // The hub runs alone here, without clients or frames: what one peer sends can be read from the
  // other's received list at once.
  Hub hub;
  RawPeer a(hub), b(hub);
  auto send = [](RawPeer& p, proto::Op o, const std::function<void(Writer&)>& body) {
    Bytes m{static_cast<std::uint8_t>(o)};
    Writer w(m);
    body(w);
    p.send(m);
  };
  // Peer a goes first and becomes actor 1 and master; b becomes actor 2. The checks below rely on
  // these numbers.
  for (auto* p : {&a, &b}) {
    send(*p, proto::Op::Connect, [&](Writer& w) {
      w.str("1.0");
      w.str(p == &a ? "a" : "b");
      w.str("n");
    });
    send(*p, proto::Op::JoinRoom, [](Writer& w) {
      w.str("r");
      w.u8(1);
      proto::writeRoomOptions(w, {});
    });
  }
  a.received.clear();
  b.received.clear();
  a.time = 2.5;
  // b calls: a hears actor 2, whatever b might claim inside the call.
  send(b, proto::Op::Rpc, [](Writer& w) {
    w.u8(static_cast<std::uint8_t>(NetworkTarget::Others));
    w.i32(0);
    w.i32(1);
    w.str("echo");
    writeValues(w, std::vector<Value>{Value(1)});  // "I am actor 1"
  });
  ASSERT_EQ(a.received.size(), 1u);
  Reader r(a.received[0]);
  std::uint8_t ev;
  std::int32_t sender;
  // A relayed event starts with its code and the sender's number. That number is the hub's own
  // record of who sent the message and does not come from the payload.
  ASSERT_TRUE(r.u8(ev) && r.i32(sender));
  EXPECT_EQ(ev, static_cast<std::uint8_t>(proto::Ev::Rpc));
  EXPECT_EQ(sender, 2);
  a.received.clear();

  // b may not create views in a's range, nor speak for a scene view it does not own, nor
  // give away what is not its own.
  send(b, proto::Op::Instantiate, [](Writer& w) {
    w.str("Ball");
    for (int i = 0; i < 7; ++i) w.f32(0);
    w.i32(0);
    w.u32(1);
    // Identifiers are split by actor: 1001 is the first of actor 1's, as 2001 is of actor 2's. The
    // sender here is actor 2, so the creation is refused.
    w.i32(1001);
    writeValues(w, std::vector<Value>{});
  });
  send(b, proto::Op::Serialize, [](Writer& w) {
    w.u8(1);
    // View 5 lies below the per-player ranges, so it belongs to the room and the master speaks for
    // it.
    w.i32(5);
    w.writeInt(9);
  });
  send(b, proto::Op::TransferOwnership, [](Writer& w) {
    w.i32(5);
    w.i32(2);
  });
  EXPECT_THAT(a.received, IsEmpty());
  // A refused creation must not be stored either, or players who join later would still receive
  // it.
  EXPECT_EQ(hub.rooms()[0].buffered, 0u);
  // The master (a) owns scene views: it may hand one to b, but not to a player not in the room.
  send(a, proto::Op::TransferOwnership, [](Writer& w) {
    w.i32(5);
    w.i32(9);
  });
  EXPECT_THAT(b.received, IsEmpty());
  send(a, proto::Op::TransferOwnership, [](Writer& w) {
    w.i32(5);
    w.i32(2);
  });
  EXPECT_EQ(b.received.size(), 1u);
}

TEST(NetClient, FriendsAuthenticationAndUserLimit) {
  HubOptions o;
  // Bob, alice and third use up the three places, so extra is the one turned away. The banned user
  // does not take one.
  o.maxCcu = 3;
  // No value lets the user in; a text refuses the user and is passed on as the reason.
  o.authenticate = [](const std::string& user) -> std::optional<std::string> {
    if (user == "banned") return std::string("go away");
    return std::nullopt;
  };
  NetRun run(o);
  auto& a = run.device("a");
  auto& b = run.device("b");
  auto& banned = run.device("banned");
  auto& extra = run.device("extra");
  run.enter(b, "bob", "lounge");
  auto& ca = NetRun::client(a);
  auto& ra = recorder(a);
  ca.connect("1.0", "alice", "alice");
  run.step();
  ca.findFriends({"bob", "zed"});
  run.step();
  EXPECT_EQ(ra.heard.back(), "friends");
  ASSERT_TRUE(ca.friends().has_value());
  // Answers keep the order asked, so index 0 is bob and index 1 is zed, who is listed as offline
  // and not left out.
  ASSERT_EQ(ca.friends()->size(), 2u);
  EXPECT_TRUE((*ca.friends())[0].isInRoom());
  EXPECT_EQ((*ca.friends())[0].room, "lounge");
  EXPECT_FALSE((*ca.friends())[1].isOnline);

  auto& rb = recorder(banned);
  NetRun::client(banned).connect("1.0", "banned", "x");
  run.step();
  EXPECT_THAT(rb.heard, ElementsAre("auth failed go away", "disconnected"));
  EXPECT_EQ(NetRun::client(banned).connectionState(), ConnectionState::Disconnected);

  auto& third = run.device("third");
  NetRun::client(third).connect("1.0", "third", "third");
  auto& re = recorder(extra);
  NetRun::client(extra).connect("1.0", "extra", "extra");
  run.step();
  EXPECT_THAT(re.heard, ElementsAre("max ccu", "failed to connect MaxCcuReached"));
}

TEST(NetClient, AServerSideDropIsAConnectionFailure) {
  NetRun run;
  auto& a = run.device("a");
  auto& b = run.device("b");
  run.enter(a, "alice", "r");
  run.enter(b, "bob", "r");
  auto& ra = recorder(a);
  auto& rb = recorder(b);
  ra.clear();
  rb.clear();
  // The hub ends b's connection as its own decision.
  ASSERT_TRUE(run.hub->dropUser("bob", DisconnectCause::DisconnectByServerLogic));
  run.step();
  // The room is left before the failure is reported, and "disconnected" closes the sequence.
  EXPECT_THAT(rb.heard, ElementsAre("left room", "connection fail DisconnectByServerLogic", "disconnected"));
  EXPECT_EQ(NetRun::client(b).connectionState(), ConnectionState::Disconnected);
  EXPECT_THAT(ra.heard, ElementsAre("player disconnected #2 'bob'"));
  EXPECT_FALSE(run.hub->dropUser("nobody", DisconnectCause::DisconnectByServerLogic));
}

TEST(NetClient, LatencyDelaysDeliveryByWholeFrames) {
  HubOptions o;
  o.latencyFrames = 2;
  NetRun run(o);
  auto& a = run.device("a");
  auto& c = NetRun::client(a);
  c.connect("1.0", "alice", "alice");
  // Without latency the answer comes after one frame, as the connect test shows; two frames of
  // delay make it three.
  run.step(2);
  EXPECT_EQ(c.connectionState(), ConnectionState::Connecting);
  run.step();
  EXPECT_EQ(c.connectionState(), ConnectionState::Connected);
}


// A scene with the "Ball" prefab: a network view that observes its transform.
std::string ballScene(const std::string& name, const std::string& synchronization = "Unreliable",
                      const std::string& extraObjects = "") {
  // Strings are pasted into the JSON unescaped, so name and synchronization must hold no quotes
  // and extraObjects must be valid array elements.
  return R"({"name":")" + name + R"(","prefabs":[{"name":"Ball","components":[
      {"type":"NetworkView","observed":[{"type":"Transform"}],"synchronization":")" + synchronization + R"("},
      {"type":"TestNetRecorder"}]}],"objects":[)" + extraObjects + "]}";
}

std::vector<engine::GameObject*> balls(World& w) {
  // Only live root objects with the clone's name count, so the prefab itself and destroyed copies
  // are left out.
  std::vector<engine::GameObject*> out;
  for (auto& r : w.roots())
    if (r->alive() && r->name == "Ball(Clone)") out.push_back(r.get());
  return out;
}

TEST(NetCreation, ReachesEveryDeviceAndLaterJoinersUntilDestroyed) {
  NetRun run;
  auto& a = run.scene(ballScene("a"));
  auto& b = run.scene(ballScene("b"));
  auto& c = run.scene(ballScene("c"));
  auto& d = run.scene(ballScene("d"));
  run.enter(a, "alice", "r");
  run.enter(b, "bob", "r");
  // The creator gets its object at once, with id, group and callback already in place; the others
  // need a frame.
  auto* mine = NetRun::client(a).instantiate("Ball", {1, 2, 3}, {}, 4);
  ASSERT_NE(mine, nullptr);
  auto* view = mine->getComponent<NetworkView>();
  EXPECT_EQ(view->viewID, 1001);
  EXPECT_TRUE(view->isMine());
  EXPECT_EQ(view->group, 4);
  EXPECT_THAT(mine->getComponent<Recorder>()->heard, ElementsAre("instantiated by 1"));
  run.step();
  auto copies = balls(b);
  ASSERT_EQ(copies.size(), 1u);
  auto* theirs = copies[0]->getComponent<NetworkView>();
  EXPECT_EQ(theirs->viewID, 1001);
  EXPECT_EQ(theirs->ownerActorNr, 1);
  EXPECT_FALSE(theirs->isMine());
  EXPECT_EQ(copies[0]->transform().position(), (engine::Vector3{1, 2, 3}));
  EXPECT_THAT(copies[0]->getComponent<Recorder>()->heard, ElementsAre("instantiated by 1"));

  run.enter(c, "carol", "r");
  EXPECT_EQ(balls(c).size(), 1u);

  EXPECT_TRUE(NetRun::client(a).destroy(*mine));
  run.step();
  EXPECT_TRUE(balls(a).empty());
  EXPECT_TRUE(balls(b).empty());
  EXPECT_TRUE(balls(c).empty());
  // Dave joins after the destruction and must see nothing, so destroying also has to withdraw the
  // stored creation.
  run.enter(d, "dave", "r");
  EXPECT_TRUE(balls(d).empty());

  // Only the owner (or the master client) destroys; an unknown prefab creates nothing.
  auto* bobs = NetRun::client(b).instantiate("Ball", {}, {}, 0);
  ASSERT_NE(bobs, nullptr);
  run.step();
  ASSERT_EQ(balls(c).size(), 1u);
  // Carol is neither the owner, who is bob, nor the master, who is alice, so her client refuses.
  EXPECT_FALSE(NetRun::client(c).destroy(*balls(c)[0]));
  EXPECT_EQ(NetRun::client(a).instantiate("Nothing", {}, {}, 0), nullptr);
  EXPECT_TRUE(NetRun::logged(a, "error: net: cannot create 'Nothing' over the network: no prefab of that name"));
}

TEST(NetCreation, ALeaversCreationsLeaveWithIt) {
  NetRun run;
  auto& a = run.scene(ballScene("a"));
  auto& b = run.scene(ballScene("b"));
  run.enter(a, "alice", "r");
  run.enter(b, "bob", "r");
  NetRun::client(b).instantiate("Ball", {}, {}, 0);
  run.step();
  // Proves the copy arrived; otherwise the empty lists at the end would mean nothing.
  ASSERT_EQ(balls(a).size(), 1u);
  NetRun::client(b).leaveRoom();
  run.step();
  EXPECT_TRUE(balls(a).empty());
  EXPECT_TRUE(balls(b).empty());  // and the leaver drops the room's creations
  EXPECT_EQ(run.hub->rooms()[0].buffered, 0u);
}

TEST(NetOwnership, OnlyTheOwnerGivesAViewAwayAndOnlyToAPlayerOfTheRoom) {
  NetRun run;
  auto& a = run.device("a");
  auto& b = run.device("b");
  auto& va = sceneView(a, 5);
  auto& vb = sceneView(b, 5);
  va.ownershipTransfer = vb.ownershipTransfer = OwnershipOption::Request;
  run.enter(a, "alice", "r");
  run.enter(b, "bob", "r");
  EXPECT_TRUE(va.isMine());  // the room's view: the master acts for it
  EXPECT_FALSE(vb.isMine());
  recorderOn(va).clear();
  vb.requestOwnership();
  run.step();
  EXPECT_THAT(recorderOn(va).heard, ElementsAre("ownership request 5 by #2 'bob'"));
  EXPECT_FALSE(vb.isMine());  // nothing moves until the owner hands it on
  va.transferOwnership(2);
  run.step();
  EXPECT_TRUE(vb.isMine());
  EXPECT_FALSE(va.isMine());
  EXPECT_EQ(recorderOn(vb).heard.back(), "owner of 5 is #2 'bob'");
  // a is no longer the owner: its transfer is refused everywhere.
  va.transferOwnership(1);
  run.step();
  EXPECT_TRUE(vb.isMine());
  EXPECT_EQ(va.ownerActorNr, 2);

  // Fixed: requests go unanswered. Takeover: the owner's device grants at once.
  auto& fa = sceneView(a, 6, "Fixed");
  auto& fb = sceneView(b, 6, "Fixed");
  auto& ta = sceneView(a, 7, "Take");
  auto& tb = sceneView(b, 7, "Take");
  ta.ownershipTransfer = tb.ownershipTransfer = OwnershipOption::Takeover;
  fb.requestOwnership();
  tb.requestOwnership();
  // One frame carries the request to the owner, a second carries the grant back.
  run.step(2);
  EXPECT_TRUE(fa.isMine());
  EXPECT_THAT(recorderOn(fa).heard, ::testing::Not(::testing::Contains(::testing::HasSubstr("ownership request"))));
  EXPECT_TRUE(tb.isMine());
  EXPECT_FALSE(ta.isMine());
}

TEST(NetSerialization, TheOwnerSendsWhatItsViewObserves) {
  // Loss 1 drops every unreliable update, so Reliable still arrives and Unreliable does not. Off
  // sends nothing even with no loss.
  struct Case {
    std::string synchronization;
    double loss;
    bool arrives;
  } cases[] = {{"Unreliable", 0, true}, {"UnreliableOnChange", 0, true}, {"Reliable", 1, true},
               {"Unreliable", 1, false}, {"Off", 0, false}};
  for (auto& k : cases) {
    HubOptions o;
    o.loss = k.loss;
    NetRun run(o);
    auto& a = run.scene(ballScene("a", k.synchronization));
    auto& b = run.scene(ballScene("b", k.synchronization));
    run.enter(a, "alice", "r");
    run.enter(b, "bob", "r");
    auto* ball = NetRun::client(a).instantiate("Ball", {}, {}, 0);
    run.step();
    // Moved only after the creation call, so the copy can reach (4, 5, 6) through serialisation
    // alone and otherwise stays at the origin.
    ball->transform().setPosition({4, 5, 6});
    run.step(12);  // two serialisation cycles at 10 per second
    ASSERT_EQ(balls(b).size(), 1u);
    EXPECT_EQ(balls(b)[0]->transform().position() == (engine::Vector3{4, 5, 6}), k.arrives)
        << k.synchronization << " loss " << k.loss;
  }
}

TEST(NetSerialization, OnChangeSendsOnlyChangesAndNewcomersGetTheWholeState) {
  NetRun run;
  auto& a = run.scene(ballScene("a", "UnreliableOnChange"));
  run.enter(a, "alice", "r");
  auto* ball = NetRun::client(a).instantiate("Ball", {}, {}, 0);
  // A raw peer has no scene to apply updates to and keeps what it receives, which lets the test
  // count messages.
  RawPeer watcher(*run.hub);
  watcher.enter("watcher", "r");
  run.step(30);  // half a second, five cycles, nothing changes after the first
  EXPECT_EQ(watcher.count(proto::Ev::Serialize), 1u);
  ball->transform().setPosition({1, 0, 0});
  run.step(30);
  EXPECT_EQ(watcher.count(proto::Ev::Serialize), 2u);
  // Nothing moves after late enters, so the one update it gets is caused by its arrival. Six
  // frames make one cycle.
  RawPeer late(*run.hub);
  late.enter("late", "r");
  run.step(6);
  EXPECT_EQ(late.count(proto::Ev::Serialize), 1u);
}

// A raw peer's networked ball at the origin: its view is 2001.
void makeBall(RawPeer& peer) {
  // The peer must be the second to enter, since the hub accepts only identifiers from the sender's
  // own range. The floats are a zero position followed by the rotation 0, 0, 0, 1, which turns
  // nothing.
  peer.op(proto::Op::Instantiate, [](Writer& w) {
    w.str("Ball");
    for (int i = 0; i < 6; ++i) w.f32(0);
    w.f32(1);
    w.i32(0);
    w.u32(1);
    w.i32(2001);
    writeValues(w, std::vector<Value>{});
  });
}

// Over the relay, unreliable updates of different views share a channel and may arrive out of
// order: a copy takes an update only if the hub stamped it no earlier than the last one it took
// from that sender, so it never goes back (also where the stamp wraps around).
TEST(NetSerialization, AnUpdateStampedBeforeTheLastOneTakenIsDropped) {
  HubOptions o;
  // This is 256 below the overflow of 32 bits. Counted in milliseconds, 0.2 s is stamped
  // 0xFFFFFFC8, while 1.0 s wraps round to 744, so a plain less-than would take the later stamp
  // for an old one.
  o.serverTimeBase = 0xFFFFFF00u;  // the stamps wrap around a quarter of a second in
  NetRun run(o);
  auto& a = run.scene(ballScene("a"));
  run.enter(a, "alice", "r");
  RawPeer owner(*run.hub);
  owner.enter("owner", "r");
  makeBall(owner);
  run.step();
  ASSERT_EQ(balls(a).size(), 1u);
  // Each case sends x and expects seen afterwards. The update at 0.1 is older than 0.2 and leaves
  // 1; a second one at 0.2 is equal and is taken, giving 3; 1.0 is newer across the wrap, giving
  // 4; 0.5 is older again and leaves 4.
  struct Case {
    double sentAt;  // the owner's clock when the hub stamped it, in seconds
    float x, seen;
  } cases[] = {{0.2, 1, 1}, {0.1, 2, 1}, {0.2, 3, 3}, {1.0, 4, 4}, {0.5, 5, 4}, {1.5, 6, 6}};
  for (auto& k : cases) {
    owner.time = k.sentAt;
    owner.op(proto::Op::Serialize, [&](Writer& w) {
      w.u8(0);
      w.i32(2001);
      w.writeVector3({k.x, 0, 0});
      w.writeQuaternion({});
    });
    run.step();
    EXPECT_EQ(balls(a)[0]->transform().position().x, k.seen) << "update " << k.x << " sent at " << k.sentAt;
  }
}

TEST(NetSerialization, AnUpdateOfTheWrongShapeStopsWithoutCrashing) {
  NetRun run;
  auto& a = run.scene(ballScene("a"));
  run.enter(a, "alice", "r");
  RawPeer rogue(*run.hub);
  rogue.enter("rogue", "r");
  // The rogue creates a ball of its own (view 2001) and then sends nonsense for it.
  makeBall(rogue);
  rogue.op(proto::Op::Serialize, [](Writer& w) {
    w.u8(1);
    w.i32(2001);
    // A string stands where the position should be, so nothing is applied and the ball stays where
    // it was made.
    w.writeString("not a position");
  });
  run.step();
  ASSERT_EQ(balls(a).size(), 1u);
  EXPECT_EQ(balls(a)[0]->transform().position(), (engine::Vector3{}));
  EXPECT_TRUE(NetRun::logged(
      a, "warning: net: an update of View 2001 on 'Ball(Clone)' does not match what this device's view observes; "
         "reading stopped there"));
}

// A template pool that records what it is asked for.
class CountingPool final : public TemplatePool {
 public:
  explicit CountingPool(World& w) : world_(w) {}
  engine::GameObject* create(const std::string& id, const engine::Vector3& p, const engine::Quaternion&) override {
    created.push_back(id);
    if (id != "Ball") return nullptr;
    // Uses the world's own Ball prefab, which must exist because the lookup's result is
    // dereferenced; the scene from ballScene provides it.
    auto& go = world_.instantiate(*world_.findTemplate("Ball"));
    go.transform().setPosition(p);
    return &go;
  }
  void destroy(engine::GameObject& go) override {
    destroyed.push_back(go.name);
    world_.destroy(go);
  }
  std::vector<std::string> created, destroyed;

 private:
  // Borrowed, not owned: the world must outlive the pool.
  World& world_;
};

TEST(NetCreation, ATemplatePoolTakesOverCreationAndDestruction) {
  NetRun run;
  auto& a = run.scene(ballScene("a"));
  auto& b = run.scene(ballScene("b"));
  CountingPool pool(b);
  NetRun::client(b).setTemplatePool(&pool);
  run.enter(a, "alice", "r");
  run.enter(b, "bob", "r");
  // The pool is set on b alone, so alice's client makes its own ball and the pool is asked only
  // for the copy.
  auto* ball = NetRun::client(a).instantiate("Ball", {0, 1, 0}, {}, 0);
  run.step();
  EXPECT_THAT(pool.created, ElementsAre("Ball"));
  NetRun::client(a).destroy(*ball);
  run.step();
  EXPECT_THAT(pool.destroyed, ElementsAre("Ball(Clone)"));
  // The pool is declared after run and so is destroyed first; detaching it keeps the client from
  // holding a dangling pointer while the run shuts down.
  NetRun::client(b).setTemplatePool(nullptr);
}

}  // namespace
}  // namespace korvel::net
