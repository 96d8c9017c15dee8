/*
 * Runs worlds built from JSON scenes and checks how state machine variables and calls travel
 * between them. Most tests let alice's world "a" and bob's world "b" enter one room, change or
 * call something on a, step the run so that messages move, and then read b's variables or log.
 * Others look at one world alone, either at what loading a scene logs and builds or at the exact
 * bytes a view writes and accepts. Messages move as the run is stepped, so a check on the other
 * world has to follow a step.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvel/network/net_object_proxy.hpp"
#include "network/net_scenes.hpp"
#include "net/net_fixture.hpp"

namespace korvel::network {
namespace {

using engine::Value;
using engine::VarType;
using engine::World;
using test::json;
using test::heard;
using test::linesWith;
using test::listener;
using NetRun = test::BridgeRun;
using test::object;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using korvel::testing::dumpJson;

// Both listeners of the tank scene declare these names. "RPC/Unheard", used further down, must
// stay out of this list, since its test needs a name that no machine declares.
const std::vector<std::string> kEvents = {"RPC/Chat", "RPC/Spawn", "RPC/Fire", "RPC/Dead", "RPC/Zombie"};

// A null value leaves the "value" key out, so the variable starts with its type's default.
// Variables are synchronised unless the last argument says otherwise.
json var(const std::string& name, const std::string& type, json value = nullptr, bool sync = true) {
  json v = {{"name", name}, {"type", type}, {"networkSync", sync}};
  if (!value.is_null()) v["value"] = std::move(value);
  return v;
}

// "Tank": a scene object with its view (id 2) observing its state machine "Hull", whose
// variables are synchronised and which holds the flags; a child "Turret" listens too.
json tankScene(const std::string& name) {
  // Five variables are synchronised and the two flags are not, so the table built for Hull has
  // five entries. The declaration order, hp before alive, differs on purpose from the order the
  // first test expects.
  json hullVars = json::array({var("hp", "int", 100), var("alive", "bool", true), var("label", "string", "tank"),
                               var("area", "rect"), var("tint", "color"), var("rpcB/dead", "bool", false, false),
                               var("rpcB/fire", "bool", false, false)});
  // "fsmProxy" names Hull as the machine that holds the flags. Gun sits on a child object, which
  // lets the call tests show which events go past Tank itself.
  json tank = object("Tank",
                     json::array({{{"type", "NetworkView"}, {"viewID", 2},
                                   {"observed", json::array({{{"type", "Fsm"}, {"name", "Hull"}}})}},
                                  {{"type", "FsmNetGameObjectProxy"}, {"fsmProxy", "Hull"}},
                                  listener("Hull", kEvents, hullVars)}),
                     json::array({object("Turret", json::array({listener("Gun", kEvents)}))}));
  // Ball has no variables and serves the instantiation event; Drone's view observes Core and
  // serves the variable test. Neither gives a viewID, unlike the objects placed in the scenes.
  json prefabs = json::array({
      object("Ball", json::array({{{"type", "NetworkView"}},
                                  {{"type", "FsmNetGameObjectProxy"}},
                                  listener("Brain", {"NET / NET INSTANTIATE"})})),
      object("Drone", json::array({{{"type", "NetworkView"}, {"synchronization", "Reliable"},
                                    {"observed", json::array({{{"type", "Fsm"}, {"name", "Core"}}})}},
                                   {{"type", "FsmNetGameObjectProxy"}},
                                   listener("Core", {}, json::array({var("charge", "float", 0.5)}))})),
  });
  return test::proxyScene(name, {}, json::array({tank}), {{"LogMessageInfo", true}}, prefabs);
}

// Dereferences without a check, so the world must come from a scene whose Tank has the proxy
// component.
FsmNetGameObjectProxy& objectProxy(World& w) { return *w.find("Tank")->getComponent<FsmNetGameObjectProxy>(); }

struct Pair {
  // Must be declared before a and b: members are initialised in declaration order, and both
  // references come from run.scene().
  NetRun run;
  World& a = run.scene(dumpJson(tankScene("a")));
  World& b = run.scene(dumpJson(tankScene("b")));
  Pair() {
    run.enter(a, "alice", "r");
    run.enter(b, "bob", "r");
    // Drops what was logged while loading and joining, so that heard(p.b) shows only what a test
    // causes. The log of a is kept.
    b.log.clear();
  }
};

// No room is entered and no frame is stepped: the log lines and the rebuilt view come from loading
// the scene alone.
TEST(FsmNetGameObjectProxy, SanitisingSwitchesTheObservedMachineToAVariableTable) {
  NetRun run;
  auto& a = run.scene(dumpJson(tankScene("a")));
  const auto lines = NetRun::lines(a);
  // ElementsAre also fixes the order, which goes by kind and not by declaration: alive, a bool,
  // comes before hp, an int, although hp is declared first.
  EXPECT_THAT(linesWith(lines, "network synched"),
              ElementsAre("info: network synched FsmBool: 'alive' in fsm:'Hull' in gameObject:'Tank'",
                          "info: network synched fsmInt: 'hp' in fsm:'Hull' in gameObject:'Tank'",
                          "info: network synched FsmString: 'label' in fsm:'Hull' in gameObject:'Tank'",
                          "info: network synched fsmRect: 'area' in fsm:'Hull' in gameObject:'Tank'",
                          "info: network synched fsmColor: 'tint' in fsm:'Hull' in gameObject:'Tank'"));
  EXPECT_TRUE(NetRun::logged(a, "info: found fsm to observe : 1"));
  EXPECT_TRUE(NetRun::logged(a, "info: switching observed <0>"));
  auto* view = a.find("Tank")->getComponent<net::NetworkView>();
  // The view's slot 0 named the machine in the scene; the cast succeeds only if an FsmNetView has
  // taken its place. That component in turn points at the machine.
  auto* netView = dynamic_cast<FsmNetView*>(view->observed(0));
  ASSERT_NE(netView, nullptr);
  EXPECT_EQ(netView->observed(), &run.fsm(a, "Tank", "Hull"));
  ASSERT_EQ(netView->variableLOT.size(), 5u);
  // Entry 0 is alive, the one bool that is synchronised. Only the pointer that fits the entry's
  // type may be set, so the int pointer stays null.
  EXPECT_EQ(netView->variableLOT[0].type, FsmNetVarTypes::Bool);
  EXPECT_NE(netView->variableLOT[0].FsmBoolPointer, nullptr);
  EXPECT_EQ(netView->variableLOT[0].FsmIntPointer, nullptr);
}

TEST(FsmNetGameObjectProxy, AMachineNoViewObservesIsReportedAndRectanglesAloneAreNotSynchronised) {
  // Lone has a synchronised int but its view observes nothing; Flat's view observes its machine,
  // but the only synchronised variable is a rect.
  json objects = json::array({
      object("Lone", json::array({{{"type", "NetworkView"}, {"viewID", 3}},
                                  {{"type", "FsmNetGameObjectProxy"}},
                                  listener("Solo", {}, json::array({var("n", "int")}))})),
      object("Flat", json::array({{{"type", "NetworkView"}, {"viewID", 4},
                                   {"observed", json::array({{{"type", "Fsm"}, {"name", "Plane"}}})}},
                                  {{"type", "FsmNetGameObjectProxy"}},
                                  listener("Plane", {}, json::array({var("r", "rect")}))})),
  });
  NetRun run;
  auto& a = run.scene(dumpJson(test::proxyScene("a", {}, objects)));
  run.step();
  // Exactly one error is allowed, so Flat must not be reported: its machine is observed.
  EXPECT_THAT(linesWith(NetRun::lines(a), "error: "),
              ElementsAre("error: Fsm component 'Solo' on gameObject 'Lone' has variable checked for network synching, "
                          "but no NetView component is observing this fsm"));
  // With nothing to send, the view's slot is not switched and no FsmNetView is added.
  EXPECT_EQ(a.find("Flat")->getComponent<FsmNetView>(), nullptr);
  EXPECT_EQ(linesWith(NetRun::lines(a), "found fsm to observe : 0").size(), 1u);  // Flat: rectangles do not count
}

TEST(FsmNetView, StreamFormatKindOrderAndColourBytes) {
  // A bare world is enough here, since the view is called directly and no message is sent.
  engine::World world;
  auto& go = world.createObject("O");
  auto& f = go.addComponent<fsm::Fsm>();
  f.name = std::string("M");
  f.addVariable("count", VarType::Int, Value(3)).networkSync = true;
  f.addVariable("flag", VarType::Bool, Value(true)).networkSync = true;  // declared later, written first
  f.addVariable("tint", VarType::Color, Value(engine::Color{0.5f, 0.25f, 1, 1})).networkSync = true;
  auto& view = go.addComponent<FsmNetView>();
  view.setObserved(&f);
  net::Bytes bytes;
  net::Writer w(bytes);
  // A stream made from a Writer writes and one made from a Reader reads; the same
  // onSerializeNetworkView serves both, so the two directions share one order.
  net::Stream out(w);
  view.onSerializeNetworkView(out, {});
  // Each value follows its tag. The int 3 takes four bytes, lowest first, and the colour goes as a
  // byte block with its length in front: 16, for four floats of four bytes.
  const net::Bytes expected = {static_cast<std::uint8_t>(net::Tag::Bool), 1,
                               static_cast<std::uint8_t>(net::Tag::Int), 3, 0, 0, 0,
                               static_cast<std::uint8_t>(net::Tag::Bytes), 16, 0, 0, 0,
                               0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F};
  EXPECT_EQ(bytes, expected);

  // Reading stops at the first value of another kind; what came before it is kept.
  auto read = [&](const std::function<void(net::Writer&)>& write) {
    // Each case starts again from count 3 and flag true, so a pair shows what that one stream
    // changed.
    f.findVariable("count")->set(3);
    f.findVariable("flag")->set(true);
    net::Bytes in;
    net::Writer iw(in);
    write(iw);
    net::Reader r(in);
    net::Stream s(r);
    view.onSerializeNetworkView(s, {});
    return std::make_pair(*f.findVariable("flag")->value().as<bool>(), *f.findVariable("count")->value().as<int>());
  };
  // An int stands where the bool is due, so reading stops at once and both start values remain,
  // although a bool follows.
  EXPECT_EQ(read([](net::Writer& iw) { iw.writeInt(9); iw.writeBool(false); }), std::make_pair(true, 3));
  // The bool fits and is kept; the string in the int's place stops the reading, so count stays 3.
  EXPECT_EQ(read([](net::Writer& iw) { iw.writeBool(false); iw.writeString("nine"); }), std::make_pair(false, 3));
  // The stream ends before the colour, and the two values already read still count.
  EXPECT_EQ(read([](net::Writer& iw) { iw.writeBool(false); iw.writeInt(9); }), std::make_pair(false, 9));
  // A colour of the wrong length is refused.
  read([](net::Writer& iw) {
    // A valid bool and int have to come first, or reading would stop before it reached the colour
    // and the check would prove nothing.
    iw.writeBool(true);
    iw.writeInt(1);
    const std::uint8_t shortColour[4] = {1, 2, 3, 4};
    iw.writeBytes(shortColour);
  });
  EXPECT_EQ(*f.findVariable("tint")->value().as<engine::Color>(), (engine::Color{0.5f, 0.25f, 1, 1}));
}

TEST(FsmNetView, TheObservedPropertyTakesAStateMachineAndBuildsTheTable) {
  // The type catalogue is needed because this test sets and reads the fields by name through
  // world.types().
  engine::World world(testing::withCatalogue());
  auto& go = world.createObject("O");
  auto& f = go.addComponent<fsm::Fsm>();
  f.addVariable("n", VarType::Int, Value(1)).networkSync = true;
  f.addVariable("quiet", VarType::Int, Value(2));
  auto& view = go.addComponent<FsmNetView>();
  const auto* type = world.types().find("FsmNetView");
  ASSERT_NE(type, nullptr);
  // The reference shares ownership with the component itself, so it compares equal to what
  // "_observed" gives back below.
  const Value machine(engine::ObjectRef(f.shared_from_this()));
  ASSERT_TRUE(type->field("observed")->set(view, machine));
  EXPECT_EQ(view.observed(), &f);
  EXPECT_EQ(type->field("_observed")->get(view), machine);
  const Value table = type->field("variableLOT")->get(view);  // the synchronised variables' names
  ASSERT_NE(table.as<engine::ArrayValue>(), nullptr);
  // quiet is not marked for synchronisation and so has no entry.
  EXPECT_EQ(table.as<engine::ArrayValue>()->items, std::vector<Value>{Value("n")});
  // Anything but a state machine is refused with a warning; the observed machine stays.
  type->field("observed")->set(view, Value(engine::ObjectRef(std::make_shared<engine::Material>("steel"))));
  // The refused value must neither replace nor clear the machine set earlier.
  EXPECT_EQ(view.observed(), &f);
  EXPECT_THAT(world.log.lines(), ::testing::Contains("warning: FsmNetView on 'O': observed takes a state machine, not Material"));
}

TEST(FsmNetGameObjectProxy, SynchronisedVariablesReachTheOtherDevice) {
  Pair p;
  auto& hull = p.run.fsm(p.a, "Tank", "Hull");
  hull.findVariable("hp")->set(7);
  hull.findVariable("tint")->set(engine::Color{0.5f, 0.25f, 1, 1});
  hull.findVariable("label")->set(std::string("dented"));
  // Variable changes get twelve frames to travel, while the call tests further down step just one.
  p.run.step(12);
  auto& theirs = p.run.fsm(p.b, "Tank", "Hull");
  EXPECT_EQ(*theirs.findVariable("hp")->value().as<int>(), 7);
  EXPECT_EQ(*theirs.findVariable("tint")->value().as<engine::Color>(), (engine::Color{0.5f, 0.25f, 1, 1}));
  EXPECT_EQ(*theirs.findVariable("label")->value().as<std::string>(), "dented");
  // b does not own the view: its changes stay on b.
  theirs.findVariable("hp")->set(1);
  p.run.step(12);
  // The change to 1 on b must not come back: a still holds its own 7 after twelve more frames.
  EXPECT_EQ(*hull.findVariable("hp")->value().as<int>(), 7);
}

TEST(FsmNetGameObjectProxy, ANetworkedCreationCarriesItsSynchronisedVariables) {
  Pair p;
  auto* mine = NetRun::client(p.a).instantiate("Drone", {}, {}, 0);
  ASSERT_NE(mine, nullptr);
  // No frame has run since instantiate(), so the switch to an FsmNetView has to happen inside that
  // call.
  ASSERT_NE(mine->getComponent<FsmNetView>(), nullptr);  // sanitised as it was made
  // The creation reaches b as a message; before this step there is no copy to find.
  p.run.step();
  auto* theirs = p.b.find("Drone(Clone)");
  ASSERT_NE(theirs, nullptr);
  ASSERT_NE(theirs->getComponent<FsmNetView>(), nullptr);
  mine->getComponent<fsm::Fsm>()->findVariable("charge")->set(0.75f);
  p.run.step(12);
  // 0.75 is exact in a float, so plain equality is enough, and it differs from the prefab's 0.5.
  EXPECT_EQ(*theirs->getComponent<fsm::Fsm>()->findVariable("charge")->value().as<float>(), 0.75f);
}

TEST(FsmNetGameObjectProxy, ReceivedCallsBecomeEventsFlagsOrData) {
  auto constant = [](Value v) {
    fsm::FsmVar x;
    x.setConstant(std::move(v));
    return x;
  };
  // Three kinds of value in one list, so a mix-up of order or type would show in the data read
  // back.
  const fsm::FsmVarList three = {constant(Value(1)), constant(Value("two")), constant(Value(3.5f))};
  // The table pins down three outcomes. Chat with data is heard by Hull alone, while a call with a
  // string or with nothing also reaches Gun. Fire without a string raises its flag and sends no
  // event, but Fire with a string is an ordinary event. Dead with data raises its flag and nothing
  // is heard.
  struct Case {
    std::function<void(FsmNetGameObjectProxy&)> send;
    std::vector<std::string> heardOnB;
    std::string flag;  // the flag that must be raised, if any
  } cases[] = {
      {[&](FsmNetGameObjectProxy& o) { o.NetRpcSendFsmEventWithData(net::NetworkTarget::Others, "RPC/Dead", three); },
       {}, "rpcB/dead"},
      {[&](FsmNetGameObjectProxy& o) { o.NetRpcSendFsmEventWithData(net::NetworkTarget::Others, "RPC/Chat", three); },
       {"info: Hull heard RPC/Chat 3 values"}, ""},
      {[](FsmNetGameObjectProxy& o) { o.NetRpcSendFsmEventWithString(net::NetworkTarget::Others, "RPC/Chat", "hi"); },
       {"info: Hull heard RPC/Chat 'hi'", "info: Gun heard RPC/Chat 'hi'"}, ""},
      {[](FsmNetGameObjectProxy& o) { o.NetRpcSendFsmEvent(net::NetworkTarget::Others, "RPC/Spawn"); },
       {"info: Hull heard RPC/Spawn", "info: Gun heard RPC/Spawn"}, ""},
      {[](FsmNetGameObjectProxy& o) { o.NetRpcSendFsmEventWithString(net::NetworkTarget::Others, "RPC/Fire", "x"); },
       {"info: Hull heard RPC/Fire 'x'", "info: Gun heard RPC/Fire 'x'"}, ""},
      {[](FsmNetGameObjectProxy& o) { o.NetRpcSendFsmEvent(net::NetworkTarget::Others, "RPC/Fire"); }, {}, "rpcB/fire"},
      // A flag whose variable the proxy machine lacks: nothing set, no event.
      {[&](FsmNetGameObjectProxy& o) { o.NetRpcSendFsmEventWithData(net::NetworkTarget::Others, "RPC/Zombie", three); },
       {}, ""},
  };
  for (auto& k : cases) {
    // A new pair for each case, because a raised flag or an old log line would spoil the next one.
    Pair p;
    auto& theirs = p.run.fsm(p.b, "Tank", "Hull");
    k.send(objectProxy(p.a));
    p.run.step();
    EXPECT_EQ(heard(p.b), k.heardOnB);
    // Both flags are checked in each case: the named one must be true and the other false. An
    // empty name therefore demands that both are false.
    for (const char* flag : {"rpcB/dead", "rpcB/fire"})
      EXPECT_EQ(*theirs.findVariable(flag)->value().as<bool>(), k.flag == flag) << flag;
  }
  // The data of the last "rpc_d" stays readable, flagged or not.
  Pair p;
  objectProxy(p.a).NetRpcSendFsmEventWithData(net::NetworkTarget::Others, "RPC/Dead", three);
  p.run.step();
  // Asked for by world, not by component, so the call needs no object of b.
  const auto& data = FsmNetGameObjectProxy::lastrpc_d_data(p.b);
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(*data[1].as<std::string>(), "two");
  EXPECT_TRUE(NetRun::logged(p.a, "info: RPC to send 3 data with global Fsm Event:RPC/Dead to self, with network target:Others"));
  EXPECT_TRUE(NetRun::logged(p.b, "info: alice sent RPC Data 3 RPC/Dead 2"));
  auto* type = p.b.types().find("FsmNetGameObjectProxy");
  // The same data read by field name through the type catalogue must also have three values.
  EXPECT_EQ(type->field("lastrpc_d_data")->get(objectProxy(p.b)).as<engine::ArrayValue>()->items.size(), 3u);
}

TEST(FsmNetGameObjectProxy, ReceivedNamesThatNoMachineDeclaresAreLookedUpNeverAdded) {
  Pair p;
  // The table of event names that b's machines share. If received names were added, a remote
  // player could make it grow without end.
  auto& events = fsm::FsmSystem::of(p.b).events;
  const auto known = events.size();
  const fsm::FsmVarList none;
  // The three ways of sending are all tried, as each could add the name on its own.
  objectProxy(p.a).NetRpcSendFsmEvent(net::NetworkTarget::Others, "RPC/Unheard");
  objectProxy(p.a).NetRpcSendFsmEventWithString(net::NetworkTarget::Others, "RPC/Unheard", "x");
  objectProxy(p.a).NetRpcSendFsmEventWithData(net::NetworkTarget::Others, "RPC/Unheard", none);
  p.run.step();
  EXPECT_EQ(events.size(), known);
  // The size alone would miss one name replacing another, so the name itself is looked up too.
  EXPECT_EQ(events.find("RPC/Unheard"), fsm::kNoEvent);
  EXPECT_THAT(heard(p.b), IsEmpty());
  EXPECT_TRUE(NetRun::logged(p.b, "info: alice sent RPC Data 0 RPC/Unheard 2"));  // the call itself still arrived
}

// "Tank" with a view that observes two state machines, "Hull" first and "Tower" second.
json twinScene(const std::string& name) {
  // The proxy names Tower, so destroying Hull does not take away the machine the proxy uses.
  // Hull's two variables account for the two entries expected at the end of the next test.
  json tank = object(
      "Tank", json::array({{{"type", "NetworkView"}, {"viewID", 2},
                            {"observed", json::array({{{"type", "Fsm"}, {"name", "Hull"}}, {{"type", "Fsm"}, {"name", "Tower"}}})}},
                           {{"type", "FsmNetGameObjectProxy"}, {"fsmProxy", "Tower"}},
                           listener("Hull", {}, json::array({var("hp", "int", 100), var("label", "string", "tank")})),
                           listener("Tower", {}, json::array({var("angle", "float", 0.0)}))}));
  return test::proxyScene(name, {}, json::array({tank}));
}

TEST(FsmNetView, AMachineDestroyedOnItsOwnIsSkippedAndTheOthersKeepTravelling) {
  for (const bool onOwner : {true, false}) {
    SCOPED_TRACE(onOwner ? "destroyed on the owner's device" : "destroyed on the receiving device");
    NetRun run;
    auto& a = run.scene(dumpJson(twinScene("a")));
    auto& b = run.scene(dumpJson(twinScene("b")));
    run.enter(a, "alice", "r");
    run.enter(b, "bob", "r");
    // Makes sure the second slot was switched too; otherwise the test could pass without having
    // two views to keep apart.
    ASSERT_NE(dynamic_cast<FsmNetView*>(b.find("Tank")->getComponent<net::NetworkView>()->observed(1)), nullptr);
    auto& where = onOwner ? a : b;
    where.destroy(run.fsm(where, "Tank", "Hull"));
    run.step();  // the machine goes at the end of this frame
    // When Hull is gone on b only, a still sends hp. The receiver has to step over Hull's values
    // to find Tower's angle in the right place.
    if (!onOwner) run.fsm(a, "Tank", "Hull").findVariable("hp")->set(7);
    run.fsm(a, "Tank", "Tower").findVariable("angle")->set(45.0f);
    run.step(12);
    EXPECT_EQ(*run.fsm(b, "Tank", "Tower").findVariable("angle")->value().as<float>(), 45.0f);
    if (onOwner) {
      // 100 is the scene's start value: the empty entries from a must not overwrite it.
      EXPECT_EQ(*run.fsm(b, "Tank", "Hull").findVariable("hp")->value().as<int>(), 100);  // kept
    }
    EXPECT_THAT(linesWith(NetRun::lines(b), "does not match"), IsEmpty());
    // The owner's view, written on its own: the gone machine's entries are nothing, the rest as they are.
    if (onOwner) {
      net::Bytes bytes;
      net::Writer w(bytes);
      net::Stream out(w);
      // The view component outlives the machine it observed; its slot stays and observed() turns
      // null.
      auto* hullView = dynamic_cast<FsmNetView*>(a.find("Tank")->getComponent<net::NetworkView>()->observed(0));
      ASSERT_NE(hullView, nullptr);
      EXPECT_EQ(hullView->observed(), nullptr);
      hullView->onSerializeNetworkView(out, {});
      // One null for hp and one for label. Keeping an entry for each variable leaves the values
      // that follow at their usual position.
      EXPECT_EQ(bytes, (net::Bytes{static_cast<std::uint8_t>(net::Tag::Null), static_cast<std::uint8_t>(net::Tag::Null)}));
    }
  }
}

// No step is run after the calls, so the lines must be logged on the sender as it sends.
TEST(FsmNetGameObjectProxy, SendingLogsTheCallAndItsTarget) {
  Pair p;
  auto& o = objectProxy(p.a);
  o.NetRpcSendFsmEvent(net::NetworkTarget::All, "RPC/Spawn");
  o.NetRpcSendFsmEventWithString(net::NetworkTarget::MasterClient, "RPC/Chat", "yo");
  EXPECT_TRUE(NetRun::logged(p.a, "info: RPC to send global Fsm Event:RPC/Spawn to self, with network target:All"));
  EXPECT_TRUE(NetRun::logged(
      p.a, "info: RPC to send string:yo  with global Fsm Event:RPC/Chat to self, with network target:MasterClient"));
}

TEST(FsmNetGameObjectProxy, TheInstantiationEventComesAFifthOfASecondLaterAtTheEarliest) {
  Pair p;
  auto* ball = NetRun::client(p.a).instantiate("Ball", {}, {}, 0);
  ASSERT_NE(ball, nullptr);
  // Logged inside instantiate(), before any frame; the event for Brain comes later, as the loop
  // below shows.
  EXPECT_TRUE(NetRun::logged(p.a, "info: Fsm Net proxy:OnNetInstantiate alice"));
  const double created = p.a.time.time;
  // Negative means not heard yet. The loop gives up after 20 frames, and the ASSERT_GE then fails
  // instead of the test hanging.
  double heardAt = -1;
  for (int i = 0; i < 20 && heardAt < 0; ++i) {
    p.run.step();
    if (!linesWith(NetRun::lines(p.a), "Brain heard NET / NET INSTANTIATE").empty()) heardAt = p.a.time.time;
  }
  ASSERT_GE(heardAt, 0);
  // The tiny allowance covers rounding in a clock that is summed frame by frame.
  EXPECT_GE(heardAt - created, 0.1 - 1e-9);
  EXPECT_LT(heardAt - created, 0.1 + 2.0 / 60);
  EXPECT_TRUE(NetRun::logged(p.a, "info: sending NET INSTANTIATE event to Ball(Clone)"));
  EXPECT_TRUE(NetRun::logged(p.b, "info: Fsm Net proxy:OnNetInstantiate alice"));
  // b makes its copy after a does, so its event may come later; three more frames allow for that.
  p.run.step(3);
  EXPECT_FALSE(linesWith(NetRun::lines(p.b), "Brain heard NET / NET INSTANTIATE").empty());
}

TEST(FsmNetGameObjectProxy, WithoutTheSceneProxy) {
  NetRun run;
  // The scene is written out here because test::proxyScene would add the scene proxy that this
  // test has to do without.
  auto& a = run.scene(dumpJson(json({{"name", "a"},
                                     {"objects", json::array({object("Tank", json::array({{{"type", "NetworkView"}, {"viewID", 2}},
                                                                                          {{"type", "FsmNetGameObjectProxy"}}}))})}})));
  EXPECT_TRUE(NetRun::logged(
      a, "error: Working with realtime network require that you add a 'Fsm Net Proxy' component to the gameObject. "
         "You can do so from the menu 'Fsm Net/components/Add net proxy to scene'"));
  auto& o = *a.find("Tank")->getComponent<FsmNetGameObjectProxy>();
  // An empty info has neither a sender nor a time and gets its own message. The call must also
  // survive having no scene proxy, which it reports as a warning.
  o.onNetInstantiate({});
  EXPECT_TRUE(NetRun::logged(a, "info: Fsm Net proxy:OnNetInstantiate with no NetMessageInfo"));
  EXPECT_TRUE(NetRun::logged(a, "warning: FsmProxy is null"));
  net::MessageInfo timed;
  // A send time alone makes the info count as present, so the log now names the sender as what is
  // lacking.
  timed.sentServerTime = 5;
  o.onNetInstantiate(timed);
  EXPECT_TRUE(NetRun::logged(a, "info: Fsm Net proxy:OnNetInstantiate with no sender info"));
}

}  // namespace
}  // namespace korvel::network
