#include <gtest/gtest.h>

#include "korvel/fsm/param_traits.hpp"
#include "support/scene.hpp"

namespace korvel::fsm {
namespace {

using korvel::test::machine;

// A probe action that records its lifecycle in the log and can fire or finish on enter.
class Probe final : public Action {
 public:
  FsmString tag;
  FsmEvent fireOnEnter, fireOnUpdate, fireOnExit;
  bool finishOnEnter = false;
  int finishAfterFrames = -1;
  static void parameters(ParamBuilder<Probe>& p) {
    p.param("tag", &Probe::tag);
    p.param("fireOnEnter", &Probe::fireOnEnter);
    p.param("fireOnUpdate", &Probe::fireOnUpdate);
    p.param("fireOnExit", &Probe::fireOnExit);
    p.param("finishOnEnter", &Probe::finishOnEnter);
    p.param("finishAfterFrames", &Probe::finishAfterFrames);
  }
  void onEnter() override {
    frames_ = 0;
    world().log.info("enter " + tag.value());
    if (finishOnEnter) finish();
    fire(fireOnEnter);
  }
  void onUpdate() override {
    world().log.info("update " + tag.value());
    if (finishAfterFrames >= 0 && ++frames_ >= finishAfterFrames) finish();
    fire(fireOnUpdate);
  }
  void onExit() override {
    world().log.info("exit " + tag.value());
    fire(fireOnExit);
  }

 private:
  int frames_ = 0;
};
class Spawner;
// The runtime's types and this test's actions.
const Catalogue& testCatalogue();

// Scenes of this test know its actions.
struct Scene : test::Scene {
  explicit Scene(const std::string& json) : test::Scene(json, testCatalogue()) {}
};

TEST(Runtime, FinishedIsRaisedOnceEveryActionHasFinished) {
  Scene s(machine(R"([
    {"name":"S","actions":[{"type":"Probe","tag":"a","finishOnEnter":true},{"type":"Probe","tag":"b","finishAfterFrames":2}],
     "transitions":{"FINISHED":"T"}},
    {"name":"T","actions":[{"type":"Probe","tag":"t"}]}])"));
  s.step();  // start + first update of b
  EXPECT_EQ(s.state("A"), "S");
  s.step();
  EXPECT_EQ(s.state("A"), "T");
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"info: enter a", "info: enter b", "info: update b", "info: update b",
                                                  "info: exit a", "info: exit b", "info: enter t"}));
}

TEST(Runtime, StateWithoutActionsFinishesAtOnce) {
  Scene s(machine(R"([{"name":"S","transitions":{"FINISHED":"T"}},{"name":"T"}])"));
  s.step();
  EXPECT_EQ(s.state("A"), "T");
}

TEST(Runtime, EventFiredInsideEnterTransitionsAtOnceAndLaterActionsDoNotEnter) {
  Scene s(machine(R"([
    {"name":"S","actions":[{"type":"Probe","tag":"a","fireOnEnter":"GO"},{"type":"Probe","tag":"b"}],
     "transitions":{"GO":"T"}},
    {"name":"T","actions":[{"type":"Probe","tag":"t"}]}])"));
  s.step();
  EXPECT_EQ(s.state("A"), "T");
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"info: enter a", "info: exit a", "info: enter t", "info: update t"}));
}

TEST(Runtime, TransitionOutOfUnfinishedStateLeavesItsActionsUnfinished) {
  Scene s(machine(R"([
    {"name":"S","actions":[{"type":"Probe","tag":"slow"}],"transitions":{"GO":"T","FINISHED":"Never"}},
    {"name":"T","actions":[{"type":"Probe","tag":"t"}]},
    {"name":"Never"}])"));
  s.step();
  s.fsm("A").sendEvent("GO");
  EXPECT_EQ(s.state("A"), "T");
  EXPECT_EQ(s.fsm("A").previousState()->name, "S");
  s.step(2);
  EXPECT_EQ(s.state("A"), "T");
}

TEST(Runtime, EveryFrameActionsRepeatAndNeverFinish) {
  Scene s(machine(R"([{"name":"S","actions":[
      {"type":"SetValue","variable":{"var":"n"},"value":{"var":"m"},"everyFrame":true}],
      "transitions":{"FINISHED":"T"}},{"name":"T"}])",
                  R"([{"name":"n","type":"int"},{"name":"m","type":"int","value":1}])"));
  s.step();
  EXPECT_EQ(s.var("A", "n"), engine::Value(1));
  s.fsm("A").findVariable("m")->set(7);
  s.step(3);
  EXPECT_EQ(s.var("A", "n"), engine::Value(7));
  EXPECT_EQ(s.state("A"), "S");
}

TEST(Runtime, AMachinesOwnLogKeepsItsLatestLines) {
  Scene s(machine(R"([{"name":"S"}])"));
  auto& f = s.fsm("A");
  EXPECT_TRUE(f.logLines().empty());
  for (std::size_t i = 0; i < Fsm::kMachineLogLines + 5; ++i) f.log("line " + std::to_string(i));
  ASSERT_EQ(f.logLines().size(), Fsm::kMachineLogLines);
  EXPECT_EQ(f.logLines().front(), "line 5");
  EXPECT_EQ(f.logLines().back(), "line " + std::to_string(Fsm::kMachineLogLines + 4));
  EXPECT_TRUE(s.lines().empty()) << "none of it reaches the engine's log";
}

TEST(Runtime, UnhandledEventChangesNothing) {
  Scene s(machine(R"([{"name":"S","actions":[{"type":"Probe","tag":"a"}]}])"));
  s.step();
  EXPECT_FALSE(s.fsm("A").sendEvent("NOPE"));
  EXPECT_EQ(s.state("A"), "S");
}

TEST(Runtime, GlobalTransitionsApplyFromAnyState) {
  Scene s(machine(R"([{"name":"S","actions":[{"type":"Probe","tag":"s"}]},{"name":"Reset"}])", "[]",
                  R"(,"globalTransitions":{"RESET":"Reset"})"));
  s.step();
  EXPECT_TRUE(s.fsm("A").sendEvent("RESET"));
  EXPECT_EQ(s.state("A"), "Reset");
}

// Global transitions are tried before the active state's own.
TEST(Runtime, AGlobalTransitionBeatsTheStatesOwnForTheSameEvent) {
  Scene s(machine(R"([{"name":"S","transitions":{"GO":"Local"}},{"name":"Local"},{"name":"Global"}])", "[]",
                  R"(,"globalTransitions":{"GO":"Global"})"));
  s.step();
  EXPECT_TRUE(s.fsm("A").sendEvent("GO"));
  EXPECT_EQ(s.state("A"), "Global");
}

// An exit step that fires an event moves the machine at once, like any fired event: the
// transition that was leaving is dropped, and the state the exit step chose runs whole (its
// actions entered once, and exited when it is left).
TEST(Runtime, AnEventFiredByAnExitStepWinsOverTheTransitionBeingMade) {
  Scene s(machine(R"([
    {"name":"S","actions":[{"type":"Probe","tag":"s","fireOnExit":"DETOUR"}],"transitions":{"GO":"T","DETOUR":"D"}},
    {"name":"T","actions":[{"type":"Probe","tag":"t"}]},
    {"name":"D","actions":[{"type":"Probe","tag":"d"}],"transitions":{"BACK":"S"}}])"));
  s.step();
  s.fsm("A").sendEvent("GO");
  EXPECT_EQ(s.state("A"), "D");
  EXPECT_EQ(s.fsm("A").previousState()->name, "S");
  s.fsm("A").sendEvent("BACK");  // leaving D runs d's exit step; S's exit fires DETOUR again only when S is left
  EXPECT_EQ(s.state("A"), "S");
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"info: enter s", "info: update s", "info: exit s", "info: enter d",
                                                  "info: exit d", "info: enter s"}));
}

TEST(Runtime, SwitchBackToPreviousState) {
  Scene s(machine(R"([{"name":"S","transitions":{"GO":"T"},"actions":[{"type":"Probe","tag":"s"}]},{"name":"T","actions":[{"type":"Probe","tag":"t"}]}])"));
  s.step();
  s.fsm("A").sendEvent("GO");
  ASSERT_TRUE(s.fsm("A").switchToPreviousState());
  EXPECT_EQ(s.state("A"), "S");
  EXPECT_EQ(s.fsm("A").previousState()->name, "T");
}

TEST(Runtime, EndlessEventLoopStopsWithAnErrorInsteadOfHanging) {
  Scene s(machine(R"([
    {"name":"P","actions":[{"type":"Probe","tag":"p","fireOnEnter":"GO"}],"transitions":{"GO":"Q"}},
    {"name":"Q","actions":[{"type":"Probe","tag":"q","fireOnEnter":"GO"}],"transitions":{"GO":"P"}}])"));
  s.step();
  const auto lines = s.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](auto& l) {
    return l.rfind("error: A : M : ", 0) == 0 && l.find("transitions in one frame") != std::string::npos;
  }));
}

// The limit allows exactly its number of transitions in a frame: with 3, three succeed and the
// fourth is refused with the error.
TEST(Runtime, TheTransitionLimitAllowsExactlyItsNumber) {
  Scene s(machine(R"([
    {"name":"P","actions":[{"type":"Probe","tag":"p","fireOnEnter":"GO"}],"transitions":{"GO":"Q"}},
    {"name":"Q","actions":[{"type":"Probe","tag":"q","fireOnEnter":"GO"}],"transitions":{"GO":"P"}}])"));
  FsmSystem::of(s.world).transitionLimit = 3;
  s.step();  // P starts and fires GO: Q, P, Q, then the fourth is refused
  std::vector<std::string> entered;
  bool refused = false;
  for (const auto& l : s.lines()) {
    if (l.rfind("info: enter ", 0) == 0) entered.push_back(l.substr(12));
    refused = refused || l == "error: A : M : Q : more than 3 transitions in one frame (an endless event loop?); "
                                  "event 'GO' ignored";
  }
  EXPECT_EQ(entered, (std::vector<std::string>{"p", "q", "p", "q"}));
  EXPECT_TRUE(refused);
  EXPECT_EQ(s.state("A"), "Q");
}

TEST(Runtime, ActionErrorNamesMachineStateAndAction) {
  Scene s(machine(R"([{"name":"S","actions":[{"type":"Compare","left":"text","right":3}]}])"));
  s.step();
  ASSERT_FALSE(s.lines().empty());
  EXPECT_EQ(s.lines()[0], "error: A : M : S : Compare : cannot compare a string with a int");
}

TEST(Runtime, NoneParametersReadTheirOwnValueAndOutputsVanish) {
  // ArrayLength's output left as None receives the value without effect; GetEventData with
  // every output None does nothing at all.
  Scene s(machine(R"([{"name":"S","actions":[
      {"type":"ArrayLength","array":{"var":"a"},"length":null},
      {"type":"GetEventData"},
      {"type":"FormatString","format":"[{0}]","variables":[null],"storeResult":{"var":"out"}}]}])",
                  R"([{"name":"a","type":"array","elementType":"int","value":[1,2]},{"name":"out","type":"string"}])"));
  s.step();
  EXPECT_EQ(s.var("A", "out"), engine::Value("[]"));
  EXPECT_TRUE(s.lines().empty()) << s.lines()[0];
}

// Broadcast: machines created by the broadcast itself do not receive it.
class Spawner final : public Action {
 public:
  static void parameters(ParamBuilder<Spawner>&) {}
  void onEnter() override {
    auto& go = world().createObject("Spawned");
    auto& f = go.addComponent<Fsm>();
    auto& idle = f.addState("Idle");
    auto& heard = f.addState("Heard");
    idle.addTransition(FsmSystem::of(world()).events.intern("PING"), &heard);
    // Start it at once, as if it had been running before the broadcast reached it.
    f.start();
    finish();
  }
};
// A component with a method and a computed property, for the property and method actions.
class Counter final : public engine::Component {
 public:
  int count = 0;
  int Add(int n, std::string why) {
    count += n;
    last = why;
    return count;
  }
  std::string last;
  static void describe(engine::ComponentBuilder<Counter>& b) {
    b.field("count", &Counter::count);
    b.property("doubled", [](const Counter& c) { return 2 * c.count; });
    b.method("Add", &Counter::Add);
  }
};

const Catalogue& testCatalogue() {
  static const Catalogue& c = *[] {
    auto* made = new Catalogue;
    made->actions.add<Probe>("test");
    made->actions.add<Spawner>("test");
    made->component<Counter>();
    return made;
  }();
  return c;
}

TEST(Runtime, BroadcastGoesToASnapshotOfLiveMachines) {
  Scene s(R"({"name":"t","objects":[
    {"name":"A","components":[{"type":"Fsm","name":"M","states":[
      {"name":"S","transitions":{"PING":"Spawn"},"actions":[{"type":"Probe","tag":"s"}]},
      {"name":"Spawn","actions":[{"type":"Spawner"}]}]}]},
    {"name":"B","components":[{"type":"Fsm","name":"M","states":[
      {"name":"S","transitions":{"PING":"Heard"},"actions":[{"type":"Probe","tag":"b"}]},{"name":"Heard"}]}]}]})");
  s.step();
  FsmSystem::of(s.world).broadcast(FsmSystem::of(s.world).events.find("PING"));
  EXPECT_EQ(s.state("A"), "Spawn");
  EXPECT_EQ(s.state("B"), "Heard");
  EXPECT_EQ(s.state("Spawned"), "Idle");
  FsmSystem::of(s.world).broadcast(FsmSystem::of(s.world).events.find("PING"));
  EXPECT_EQ(s.state("Spawned"), "Heard");
}

// A broadcast reaches machines in the order they started (a scene's in document order, not by
// name), and a machine that goes leaves the others' order alone.
TEST(Runtime, BroadcastReachesMachinesInTheOrderTheyStarted) {
  std::string objects;
  for (const char* name : {"Zed", "Amy", "Mid"})
    objects += std::string(objects.empty() ? "" : ",") + R"({"name":")" + name +
               R"(","components":[{"type":"Fsm","name":"M","states":[
        {"name":"S","transitions":{"PING":"Heard"}},
        {"name":"Heard","actions":[{"type":"Probe","tag":")" + name + R"("}],"transitions":{"PING":"Heard"}}]}]})";
  Scene s(R"({"name":"t","objects":[)" + objects + "]}");
  s.step();
  auto& system = FsmSystem::of(s.world);
  system.broadcast(system.events.find("PING"));
  s.world.destroy(*s.world.find("Amy"));
  s.step();
  system.broadcast(system.events.find("PING"));
  std::vector<std::string> entered;
  for (const auto& l : s.lines())
    if (l.rfind("info: enter ", 0) == 0) entered.push_back(l.substr(12));
  EXPECT_EQ(entered, (std::vector<std::string>{"Zed", "Amy", "Mid", "Zed", "Mid"}));
}

TEST(Runtime, SendEventToObjectWithOrWithoutChildrenAndExcludingSelf) {
  Scene s(R"({"name":"t","objects":[
    {"name":"P","components":[{"type":"Fsm","name":"M","states":[
       {"name":"Boot","actions":[{"type":"NextFrameEvent","sendEvent":"NEXT"}],"transitions":{"NEXT":"S"}},
       {"name":"S","transitions":{"HI":"Heard"},"actions":[
         {"type":"SendEvent","eventTarget":{"object":"P","sendToChildren":true,"excludeSelf":true},"sendEvent":"HI"},
         {"type":"Probe","tag":"p"}]},{"name":"Heard"}]}],
     "children":[{"name":"C","components":[{"type":"Fsm","name":"M","states":[
       {"name":"S","transitions":{"HI":"Heard"},"actions":[{"type":"Probe","tag":"c"}]},{"name":"Heard"}]}]}]},
    {"name":"Q","components":[{"type":"Fsm","name":"M","states":[
       {"name":"S","transitions":{"HI":"Heard"},"actions":[{"type":"Probe","tag":"q"}]},{"name":"Heard"}]}]}]})");
  s.step(2);
  EXPECT_EQ(s.state("P"), "S");
  EXPECT_EQ(s.state("P/C"), "Heard");
  EXPECT_EQ(s.state("Q"), "S");
}

TEST(Runtime, EventDataTravelsWithTheEvent) {
  Scene s(machine(R"([{"name":"S","transitions":{"GO":"T"},"actions":[{"type":"Probe"}]},
    {"name":"T","actions":[{"type":"GetEventData","stringData":{"var":"s"},"intData":{"var":"i"}}]}])",
                  R"([{"name":"s","type":"string"},{"name":"i","type":"int"}])"));
  s.step();
  auto data = std::make_shared<EventData>();
  data->stringData = "hello";
  data->intData = 5;
  s.fsm("A").sendEvent("GO", data);
  EXPECT_EQ(s.var("A", "s"), engine::Value("hello"));
  EXPECT_EQ(s.var("A", "i"), engine::Value(5));
}

TEST(Runtime, WaitAndDelayedEventsFollowTheClock) {
  Scene s(machine(R"([{"name":"S","actions":[{"type":"Wait","time":0.1,"finishEvent":"DONE"}],"transitions":{"DONE":"T"}},
    {"name":"T","actions":[{"type":"SendEvent","sendEvent":"LATER","delay":0.05}],"transitions":{"LATER":"U"}},{"name":"U"}])"));
  s.step(6);  // 5 frames of 1/60 s: 0.083 s
  EXPECT_EQ(s.state("A"), "S");
  s.step();   // 0.1 s
  EXPECT_EQ(s.state("A"), "T");
  s.step(2);
  EXPECT_EQ(s.state("A"), "T");
  s.step(2);
  EXPECT_EQ(s.state("A"), "U");
}

TEST(Runtime, PropertiesAndMethodsByNameAndMistypedArgumentsRefused) {
  Scene s(R"({"name":"t","objects":[{"name":"A","components":[{"type":"Counter","count":2},
    {"type":"Fsm","name":"M","variables":[{"name":"r","type":"int"},{"name":"d","type":"int"}],"states":[{"name":"S","actions":[
      {"type":"CallMethod","component":"Counter","method":"Add","parameters":[3,"three"],"storeResult":{"var":"r"}},
      {"type":"GetProperty","component":"Counter","property":"doubled","storeValue":{"var":"d"}},
      {"type":"CallMethod","component":"Counter","method":"Add","parameters":["x","y"]},
      {"type":"CallMethod","component":"Counter","method":"Add","parameters":[1]},
      {"type":"SetProperty","component":"Counter","property":"doubled","value":1}]}]}]}]})");
  s.step();
  EXPECT_EQ(s.var("A", "r"), engine::Value(5));
  EXPECT_EQ(s.var("A", "d"), engine::Value(10));
  EXPECT_EQ(s.world.find("A")->getComponent<Counter>()->count, 5);  // the refused calls ran nothing
  EXPECT_EQ(s.lines(), (std::vector<std::string>{
                           "error: A : M : S : CallMethod : method 'Add': argument 1 must be int, got string",
                           "error: A : M : S : CallMethod : method 'Add' takes 2 argument(s), got 1",
                           "error: A : M : S : SetProperty : cannot set Counter.doubled from this value"}));
}

TEST(Runtime, VariablesKeepTheirKindAndEventNamesBelongToTheirWorld) {
  Scene a(machine(R"([{"name":"S","transitions":{"GO":"T"}},{"name":"T"}])",
                  R"([{"name":"n","type":"int","value":1},{"name":"level","type":"enum","enumType":"LogLevel","value":"Warning"}])"));
  Scene b(machine(R"([{"name":"S"}])"));
  auto* n = a.fsm("A").findVariable("n");
  EXPECT_FALSE(n->set(engine::Value("one")));  // text does not convert to an int
  EXPECT_EQ(n->value(), engine::Value(1));
  EXPECT_TRUE(n->set(engine::Value(2.0f)));  // a float does, by the usual rules
  EXPECT_EQ(n->value(), engine::Value(2));
  EXPECT_EQ(a.fsm("A").findVariable("level")->value(), engine::Value(engine::EnumValue{1}));
  EXPECT_THROW(FsmInt().bind(a.fsm("A").findVariable("level")), std::logic_error);

  auto& eventsA = FsmSystem::of(a.world).events;
  auto& eventsB = FsmSystem::of(b.world).events;
  EXPECT_NE(eventsA.find("GO"), kNoEvent);
  EXPECT_EQ(eventsB.find("GO"), kNoEvent);  // another device never declared it
  const auto sizeB = eventsB.size();
  b.fsm("A").sendEvent("GO");  // a name from outside is looked up, not added
  EXPECT_EQ(eventsB.size(), sizeB);
  a.step();
  a.fsm("A").sendEvent("GO");
  EXPECT_EQ(a.state("A"), "T");
  EXPECT_EQ(eventsA.find("FINISHED"), kFinished);
}

// The phase a step of the frame belongs to, as components see it: they take each phase before
// the machines do.
struct PhaseMark final : engine::Component {
  explicit PhaseMark(const char** now) : now(now) {
    useHooks(engine::kHookUpdate | engine::kHookLateUpdate | engine::kHookFixedUpdate);
  }
  void update() override { *now = "update"; }
  void lateUpdate() override { *now = "late"; }
  void fixedUpdate() override { *now = "fixed"; }
  const char** now;
};

struct PhaseCase {
  UpdateType type;
  const char* phase;
  int calls;  // in one second: the enter, then one per frame (the first one's too) or per fixed step
};
class ExtendedPhases : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(ExtendedPhases, AnEveryFrameActionRunsInItsChosenPhaseOnly) {
  class Recorder final : public ExtendedAction {
   public:
    static void parameters(ParamBuilder<Recorder>&) {}
    const char** now = nullptr;
    std::vector<std::string>* seen = nullptr;

   protected:
    void doWork() override { seen->push_back(*now ? *now : "start"); }
  };
  engine::World w;
  const char* now = nullptr;
  w.createObject("Clock").addComponent<PhaseMark>(&now);
  auto& f = w.createObject("A").addComponent<Fsm>();
  auto r = std::make_unique<Recorder>();
  std::vector<std::string> seen;
  r->now = &now;
  r->seen = &seen;
  r->everyFrame = true;
  r->updateType = GetParam().type;
  f.addState("S").add(std::move(r));
  for (int i = 0; i < 60; ++i) w.step();
  ASSERT_EQ(static_cast<int>(seen.size()), GetParam().calls);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], GetParam().phase) << "call " << i;
}

INSTANTIATE_TEST_SUITE_P(Runtime, ExtendedPhases,
                         ::testing::Values(PhaseCase{UpdateType::OnUpdate, "update", 1 + 60},
                                           PhaseCase{UpdateType::OnLateUpdate, "late", 1 + 60},
                                           PhaseCase{UpdateType::OnFixedUpdate, "fixed", 1 + 50}));

// The frame list holds a lone action itself: one added to the running state (and the list that
// then replaces it) takes part from the next frame on, the first one too.
TEST(Runtime, ActionsAddedToTheRunningStateJoinTheFrame) {
  class Counted final : public EveryFrameAction {
   public:
    static void parameters(ParamBuilder<Counted>&) {}
    int* count = nullptr;

   protected:
    void doWork() override { ++*count; }
  };
  engine::World w;
  auto& f = w.createObject("A").addComponent<Fsm>();
  auto& st = f.addState("S");
  int counts[6] = {};
  auto add = [&](int i) {
    auto a = std::make_unique<Counted>();
    a->count = &counts[i];
    a->everyFrame = true;
    st.add(std::move(a));
  };
  add(0);
  w.step();  // starts: enter and the first update
  for (int i = 1; i < 6; ++i) {
    add(i);  // one, then a list that grows past its first buffer
    w.step();
  }
  // The first ran in every frame; each later one (never entered, being added after entry) only
  // runs once entered: the state runs them when it is entered again.
  EXPECT_EQ(counts[0], 1 + 6);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(counts[i], 0) << i;
  f.setState(st);
  w.step();
  EXPECT_EQ(counts[0], 1 + 6 + 2);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(counts[i], 2) << i;
}

TEST(Runtime, AnEventFromAnUpdateMovesOnAtOnceEvenBackIntoTheSameState) {
  Scene s(machine(R"([{"name":"S","transitions":{"GO":"S"},
    "actions":[{"type":"Probe","tag":"a","fireOnUpdate":"GO"},{"type":"Probe","tag":"b"}]}])"));
  s.step();
  // b belongs to the entry that was left: it does not update in that frame.
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"info: enter a", "info: enter b", "info: update a", "info: exit a",
                                                  "info: exit b", "info: enter a", "info: enter b"}));
}

TEST(Runtime, DestroyedAndInactiveMachinesStopWhileTheOthersKeepTheirOrder) {
  std::string objects;
  for (int i = 0; i < 5; ++i)
    objects += std::string(i ? "," : "") + R"({"name":"M)" + std::to_string(i) +
               R"(","components":[{"type":"Fsm","name":"M","states":[{"name":"S","actions":[{"type":"Probe","tag":")" +
               std::to_string(i) + R"("}]}]}]})";
  Scene s(R"({"name":"t","objects":[)" + objects + "]}");
  s.step();
  auto updates = [&] {
    std::vector<std::string> out;
    for (auto& l : s.lines())
      if (l.rfind("info: update ", 0) == 0) out.push_back(l.substr(13));
    s.world.log.clear();
    return out;
  };
  updates();
  s.world.destroy(*s.world.find("M1"));
  s.world.destroy(*s.world.find("M3"));
  s.step();  // destroyed at the end of the frame: they still run in it
  EXPECT_EQ(updates(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  s.step();
  EXPECT_EQ(updates(), (std::vector<std::string>{"0", "2", "4"}));
  // After the gaps closed up, the next removal still takes the right machine.
  s.world.destroy(*s.world.find("M4"));
  s.step(2);
  EXPECT_EQ(updates(), (std::vector<std::string>{"0", "2", "4", "0", "2"}));
  s.world.find("M0")->setActive(false);
  s.step();
  EXPECT_EQ(updates(), (std::vector<std::string>{"2"}));
  s.world.find("M0")->setActive(true);
  s.step();
  EXPECT_EQ(updates(), (std::vector<std::string>{"0", "2"}));
  s.fsm("M2").stop();
  s.step();
  EXPECT_EQ(updates(), (std::vector<std::string>{"0"}));
}

TEST(Runtime, MachinesStartedDuringTheWalkWaitForTheNextFrame) {
  // Each update starts many machines, so the runtime's list grows while it is being walked.
  class Breeder final : public Action {
   public:
    static void parameters(ParamBuilder<Breeder>&) {}
    void onUpdate() override {
      for (int i = 0; i < 64; ++i) {
        auto& f = world().createObject("Child").addComponent<Fsm>();
        f.addState("Idle").add(std::make_unique<Breeder>());
        f.start();
      }
      finish();
    }
  };
  engine::World w;
  auto& f = w.createObject("Root").addComponent<Fsm>();
  f.addState("S").add(std::make_unique<Breeder>());
  w.step();  // the root breeds 64
  EXPECT_EQ(FsmSystem::of(w).all().size(), 1u + 64u);
  w.step();  // each of those breeds 64; their children wait
  EXPECT_EQ(FsmSystem::of(w).all().size(), 1u + 64u + 64u * 64u);
}

}  // namespace
}  // namespace korvel::fsm
