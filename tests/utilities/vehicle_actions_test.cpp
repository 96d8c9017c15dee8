/*
 * Checks the rules for wheel drive and team balance as plain functions, then runs the matching
 * actions, along with cycle, interval, avatar, spawning and collider actions, inside JSON state
 * machines. A step lets the actions write to variables, physics components or logs, which the
 * tests then read back. Actions that count their entries need a state that is entered again and
 * again, so loop builds a three-state machine that logs on each lap. Many targets start with a
 * value the action would not write, which tells a written result from an untouched one.
 */
#include <gtest/gtest.h>

#include "korvel/devices/pools/spawn_pools.hpp"
#include "korvel/physics/physics.hpp"
#include "support/scene.hpp"
#include "korvel/utilities/team_actions.hpp"
#include "korvel/utilities/vehicle_actions.hpp"

namespace korvel::utilities {
namespace {

TEST(WheelPlayerControl, PowerFactorsAndTheBrakeRule) {
  // The effective input is magnitude times a factor: 1 normally, 0.5 when not standing or with
  // pricel set, 0.4 on slow ground. Slow ground replaces the half and is not multiplied with it,
  // so full input gives 300 * 0.4 = 120, not 60. Lag or a ban on moving makes the input 0 and
  // applies the full brake. Input below 0.1 brakes too, but the motor keeps its share: 300 * 0.05
  // = 15.
  struct Case {
    const char* what;
    float magnitude;
    bool pricel, stand, move, slowGround, pingNet;
    float motor, brake, effective;
  } cases[] = {
      {"full drive", 1, false, true, true, false, false, 300, 0, 1},
      {"not standing: half", 1, false, false, true, false, false, 150, 0, 0.5f},
      {"aiming: half", 1, true, true, true, false, false, 150, 0, 0.5f},
      {"slow ground overrides the half", 1, false, false, true, true, false, 120, 0, 0.4f},
      {"weak input brakes", 0.05f, false, true, true, false, false, 15, 800, 0.05f},
      {"input of exactly 0.1 brakes", 0.1f, false, true, true, false, false, 30, 0, 0.1f},
      {"network lag", 1, false, true, true, false, true, 0, 800, 0},
      {"not allowed to move", 1, false, true, false, false, false, 0, 800, 0},
  };
  for (auto& c : cases) {
    auto d = wheelDrive(300, 800, c.magnitude, c.pricel, c.stand, c.move, c.slowGround, c.pingNet);
    // Compared with a small tolerance, because factors such as 0.05f have no exact binary form.
    EXPECT_FLOAT_EQ(d.motorTorque, c.motor) << c.what;
    EXPECT_FLOAT_EQ(d.brakeTorque, c.brake) << c.what;
    EXPECT_FLOAT_EQ(d.effective, c.effective) << c.what;
  }
  // 0.1f is a little above 0.1 in double precision: no brake.
  EXPECT_EQ(wheelDrive(300, 800, 0.1f, false, true, true, false, false).brakeTorque, 0);
}

TEST(WheelPlayerControl, DrivesItsWheelInEveryPhysicsStep) {
  // brakeTorque is left out of the action, so its default is what shows up once the wheel brakes.
  test::Scene s(R"({"name":"t","objects":[{"name":"Car","components":[{"type":"Rigidbody"}],"children":[
      {"name":"W","components":[{"type":"WheelCollider"},{"type":"Fsm","name":"M","variables":[
        {"name":"mag","type":"float","value":1},{"name":"speed","type":"float"},{"name":"lag","type":"bool"}],
        "states":[{"name":"S","actions":[{"type":"WheelPlayerControl","motorTorque":300,"steerAngle":12,
          "magnitude":{"var":"mag"},"stand":true,"move":true,"pingNet":{"var":"lag"},
          "animaSpeed":{"var":"speed"},"everyFrame":true}]}]}]}]}]})");
  s.step();
  auto& w = *s.world.find("Car/W")->getComponent<physics::WheelCollider>();
  EXPECT_EQ(w.motorTorque, 300);
  EXPECT_EQ(w.brakeTorque, 0);
  EXPECT_EQ(w.steerAngle, 12);
  EXPECT_EQ(*s.var("Car/W", "speed").as<float>(), 1);
  // The action is still running because of everyFrame, so it picks up the change without the state
  // being entered again.
  s.fsm("Car/W").findVariable("lag")->set(true);
  s.step(3);
  EXPECT_EQ(w.motorTorque, 0);
  EXPECT_EQ(w.brakeTorque, 500000) << "the default brake torque";
  EXPECT_EQ(w.steerAngle, 12) << "steering is applied all the same";
  // animaSpeed receives the effective input, which lag turns from 1 into 0.
  EXPECT_EQ(*s.var("Car/W", "speed").as<float>(), 0);
}

TEST(WheelPlayerControl, WithoutAWheelItSaysSoOnceAndStops) {
  test::Scene s(test::machine(R"([{"name":"S","actions":[{"type":"WheelPlayerControl","everyFrame":true}]}])"));
  // Three frames with everyFrame set, yet a single line: the action gives up after the first
  // report.
  s.step(3);
  ASSERT_EQ(s.lines().size(), 1u);
  EXPECT_NE(s.lines()[0].find("no wheel collider"), std::string::npos);
}

using test::oneState;

TEST(TeamActions, BalanceOtherTeamAndBrake) {
  // An empty side facing one player calls for a swap although the gap is only 1. Otherwise 3
  // against 2 is accepted, and a gap of 2 is not, whichever side is larger.
  struct Balance {
    float a, b;
    bool swap;
  } balances[] = {{0, 1, true}, {1, 0, true}, {3, 2, false}, {4, 2, true}, {2, 4, true}, {5, 5, false}};
  for (auto& c : balances) EXPECT_EQ(teamsNeedSwap(c.a, c.b), c.swap) << c.a << " " << c.b;

  // Teams 1 and 2 map to each other, 0 and -1 give 0, and a number above 2 such as 7 gives 1.
  std::pair<int, int> flips[] = {{0, 0}, {-1, 0}, {1, 2}, {2, 1}, {7, 1}};
  for (auto [com, other] : flips) EXPECT_EQ(otherTeam(com), other) << com;

  // `r` starts at -1, so the expected 0 proves that the action writes a result even when no brake
  // is needed.
  auto s = oneState(R"({"type":"FloatCompareWheelBrake","float1":0.05,"brakeForce":90,"result":{"var":"r"}},
                   {"type":"FloatCompareWheelBrake","float1":0.049,"brakeForce":90,"result":{"var":"r2"}},
                   {"type":"BalansPlayers","com1Count":4,"com2Count":2,"swap":{"var":"sw"}},
                   {"type":"comFlip","com":1,"flipCom":{"var":"f"}})",
                R"([{"name":"r","type":"float","value":-1},{"name":"r2","type":"float"},{"name":"sw","type":"bool"},
                    {"name":"f","type":"int"}])");
  s.step();
  EXPECT_EQ(*s.var("A", "r").as<float>(), 0) << "0.05 is not below 0.05";
  EXPECT_EQ(*s.var("A", "r2").as<float>(), 90);
  EXPECT_EQ(*s.var("A", "sw").as<bool>(), true);
  EXPECT_EQ(*s.var("A", "f").as<int>(), 2);
}

TEST(TeamActions, TeamColours) {
  // ComColor picks colorMy when com equals myCom and colorOth when it doesn't. ComToColor picks by
  // team number; 3 matches neither colour, so `kept` must hold its starting grey.
  auto s = oneState(R"({"type":"ComColor","myCom":1,"com":1,"colorMy":[0,1,0,1],"colorOth":[1,0,0,1],"colorVariable":{"var":"mine"}},
                   {"type":"ComColor","myCom":1,"com":2,"colorMy":[0,1,0,1],"colorOth":[1,0,0,1],"colorVariable":{"var":"theirs"}},
                   {"type":"ComToColor","com":2,"colorCom1":[0,0,1,1],"colorCom2":[1,1,0,1],"colorResult":{"var":"two"}},
                   {"type":"ComToColor","com":3,"colorCom1":[0,0,1,1],"colorCom2":[1,1,0,1],"colorResult":{"var":"kept"}})",
                R"([{"name":"mine","type":"color"},{"name":"theirs","type":"color"},{"name":"two","type":"color"},
                    {"name":"kept","type":"color","value":[0.5,0.5,0.5,1]}])");
  s.step();
  EXPECT_EQ(*s.var("A", "mine").as<engine::Color>(), (engine::Color{0, 1, 0, 1}));
  EXPECT_EQ(*s.var("A", "theirs").as<engine::Color>(), (engine::Color{1, 0, 0, 1}));
  EXPECT_EQ(*s.var("A", "two").as<engine::Color>(), (engine::Color{1, 1, 0, 1}));
  EXPECT_EQ(*s.var("A", "kept").as<engine::Color>(), (engine::Color{0.5f, 0.5f, 0.5f, 1}));
}

// A loop: "Count" runs `action` and goes "Away" when it finishes or to "Hit" on `event`; both
// log the variable n and come back to "Count" on the next frame.
test::Scene loop(const std::string& action, const std::string& event) {
  // Builds one of the two return states. The text is formatted into `t` before Log reads it, so
  // the order of the actions matters, and BACK is sent a frame later, which keeps the machine from
  // circling within one frame.
  auto back = [](const std::string& name) {
    return R"({"name":")" + name + R"(","actions":[{"type":"FormatString","format":")" + name +
           R"( {0}","variables":[{"var":"n"}],"storeResult":{"var":"t"}},{"type":"Log","text":{"var":"t"}},
        {"type":"NextFrameEvent","sendEvent":"BACK"}],"transitions":{"BACK":"Count"}})";
  };
  // The caller's event name is pasted in as a transition key, so it has to equal the name the
  // action sends.
  return test::Scene(test::machine(R"([{"name":"Count","actions":[)" + action +
                                       R"(],"transitions":{"FINISHED":"Away",")" + event + R"(":"Hit"}},)" +
                                       back("Away") + "," + back("Hit") + "]",
                                   R"([{"name":"n","type":"int"},{"name":"t","type":"string"}])"));
}

TEST(Cycle, FiresOnEveryThirdEntry) {
  // Cycle is not given `n`, which therefore stays 0 in the logged lines.
  auto s = loop(R"({"type":"Cycle","cycles":3,"equal":"EQUAL"})", "EQUAL");
  s.step(18);
  std::vector<int> hits;
  int entries = 0;
  for (auto& l : s.lines()) {
    // Each lap logs one line, so the line's position is the number of the entry into Count.
    ++entries;
    if (l == "info: Hit 0") hits.push_back(entries);
  }
  ASSERT_GE(entries, 9);
  // Only the first three hits are compared, as 18 frames may allow more than nine laps.
  EXPECT_EQ(std::vector<int>(hits.begin(), hits.begin() + 3), (std::vector<int>{3, 6, 9}));
}

TEST(WaitCycl, PausesOnEveryThirdEntryAndSaysWhenThePauseEnds) {
  // The action writes its count to `n`, so the log shows 1, 2 and then 0 when the third entry has
  // completed the cycle.
  auto s = loop(R"({"type":"WaitCycl","cycles":3,"cycleEnd":{"var":"n"},"time":0.05,"finishEvent":"DONE"})", "DONE");
  s.step(4);
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"info: Away 1", "info: Away 2"})) << "the third entry waits";
  // Enough frames for the 0.05 second pause to end and for two more laps, which show the count
  // starting again at 1.
  s.step(10);
  auto lines = s.lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{"info: Away 1", "info: Away 2", "info: Hit 0", "info: Away 1", "info: Away 2"}));
}

TEST(ProcentInterval3Float, PlaceInTheIntervalAndAnEmptyInterval) {
  // (15 - 10) / (20 - 10) = 0.5. With start equal to end the result is 0, and with perSecond the
  // full interval's 1 is multiplied by the frame time.
  auto s = oneState(R"({"type":"ProcentInterval3Float","start":10,"real":15,"end":20,"result":{"var":"half"}},
                   {"type":"ProcentInterval3Float","start":10,"real":15,"end":10,"result":{"var":"empty"}},
                   {"type":"ProcentInterval3Float","start":0,"real":1,"end":1,"perSecond":true,"result":{"var":"dt"}})",
                R"([{"name":"half","type":"float"},{"name":"empty","type":"float","value":-1},{"name":"dt","type":"float"}])");
  s.step();
  EXPECT_FLOAT_EQ(*s.var("A", "half").as<float>(), 0.5f);
  EXPECT_EQ(*s.var("A", "empty").as<float>(), 0) << "no division by zero";
  EXPECT_FLOAT_EQ(*s.var("A", "dt").as<float>(), s.world.time.deltaTime);
}

TEST(AvatarDeadPhysics, SwitchesEveryPartAndRefusesShortLists) {
  auto scene = [](const std::string& live, const std::string& bodies) {
    return test::Scene(R"({"name":"t","objects":[
      {"name":"Arm","components":[{"type":"CapsuleCollider"},{"type":"Rigidbody"}]},
      {"name":"Leg","components":[{"type":"BoxCollider"},{"type":"Rigidbody"}]},
      {"name":"A","components":[{"type":"Fsm","name":"M","states":[{"name":"S","actions":[
        {"type":"AvatarDeadPhysics","live":)" + live + R"(,"colliders":["Arm","Leg"],"rigibodyes":)" + bodies +
                       R"(,"gobjects":["Arm","Leg"]}]}]}]}]})");
  };
  for (bool live : {true, false}) {
    auto s = scene(live ? "true" : "false", R"(["Arm","Leg"])");
    s.step();
    // Arm has a capsule and Leg a box, so the collider is looked up through the common base type.
    for (auto* name : {"Arm", "Leg"}) {
      auto* go = s.world.find(name);
      // While live, the parts are triggers moved without physics, on layer 11; otherwise they are
      // solid, simulated bodies on layer 2.
      EXPECT_EQ(go->getComponent<physics::Collider>()->isTrigger, live);
      EXPECT_EQ(go->getComponent<physics::Rigidbody>()->isKinematic, live);
      EXPECT_EQ(go->layer, live ? 11 : 2);
    }
  }
  // One body for two colliders. Arm is present in all the lists and still keeps layer 0, so the
  // lengths are compared before the first part is switched.
  auto shortList = scene("false", R"(["Arm"])");
  shortList.step();
  EXPECT_EQ(shortList.world.find("Arm")->layer, 0) << "nothing switched";
  ASSERT_EQ(shortList.lines().size(), 1u);
}

TEST(AvatarNotReady, GoesBackToThePreviousState) {
  test::Scene s(test::machine(R"([{"name":"First","actions":[{"type":"NextFrameEvent","sendEvent":"GO"}],"transitions":{"GO":"Check"}},
      {"name":"Check","actions":[{"type":"AvatarNotReady","boolVariable":{"var":"ready"}}],"transitions":{"FINISHED":"Done"}},
      {"name":"Done","actions":[]}])",
                              R"([{"name":"ready","type":"bool"}])"));
  s.step(2);
  // First goes to Check, which sends the machine straight back because `ready` is false. The state
  // alone would look the same had Check not been reached; the machine's log line below proves the
  // visit.
  EXPECT_EQ(s.state("A"), "First");
  // The line goes to the machine's own log, not the engine's.
  EXPECT_TRUE(s.lines().empty()) << s.lines()[0];
  EXPECT_EQ(s.fsm("A").logLines(), (std::vector<std::string>{"Goto Previous State: First"}));
  // On the next visit Check finds the variable true, finishes and moves on to Done.
  s.fsm("A").findVariable("ready")->set(true);
  s.step(2);
  EXPECT_EQ(s.state("A"), "Done");
}

TEST(CreateObjectParent, CopiesUnderTheParentOrWaits) {
  auto scene = [](const std::string& action) {
    // The prefab has its own position and scale, so the checks below can show that neither
    // survives in the copy.
    return test::Scene(R"({"name":"t","prefabs":[{"name":"Hat","position":[5,5,5],"scale":[2,2,2]}],
      "objects":[{"name":"Pool","components":[{"type":"SpawnPool","poolName":"Hats"}]},
        {"name":"Head","position":[0,2,0]},
        {"name":"A","components":[{"type":"Fsm","name":"M","variables":[{"name":"o","type":"gameObject"}],
          "states":[{"name":"S","actions":[)" + action + "]}]}]}]}");
  };
  // Creating a copy directly and taking one from the pool must give the same result.
  for (auto* action : {R"({"type":"CreateObjectParent","gameObject":"Hat","parent":{"object":"Head"},"storeObject":{"var":"o"}})",
                       R"({"type":"CreateObjectParentPool","gameObject":"Hat","poolName":"Hats","parent":{"object":"Head"},"storeObject":{"var":"o"}})"}) {
    auto s = scene(action);
    s.step();
    // The variable holds a reference that has to be locked; the local keeps the object alive
    // during the checks.
    auto made = s.var("A", "o").as<engine::GameObjectRef>()->lock();
    ASSERT_TRUE(made) << action;
    EXPECT_EQ(made->parent(), s.world.find("Head"));
    // The copy sits exactly on Head, not at the prefab's (5, 5, 5) or offset from the parent by
    // it.
    EXPECT_EQ(made->transform().position(), (engine::Vector3{0, 2, 0}));
    EXPECT_EQ(made->transform().localScale, (engine::Vector3{1, 1, 1}));
    EXPECT_TRUE(s.fsm("A").activeState()->actions()[0]->finished());
  }
  auto empty = scene(R"({"type":"CreateObjectParent","storeObject":{"var":"o"}})");
  empty.step(2);
  EXPECT_FALSE(empty.fsm("A").activeState()->actions()[0]->finished()) << "the state stays active";
  // Pool, Head and A: nothing was added at the top level.
  EXPECT_EQ(empty.world.roots().size(), 3u);
}

TEST(GetCapsuleColliderProperty, CopiesTheCapsulesSettings) {
  // "heigh" is the spelling the action reads. MatDetector merely has to load and run beside it; no
  // result of it is checked.
  test::Scene s(R"({"name":"t","objects":[{"name":"Body","components":[
      {"type":"CapsuleCollider","isTrigger":true,"radius":0.3,"height":1.8,"center":[0,0.9,0]}]},
      {"name":"A","components":[{"type":"Fsm","name":"M","variables":[{"name":"t","type":"bool"},
        {"name":"r","type":"float"},{"name":"h","type":"float"},{"name":"c","type":"vector3"}],
        "states":[{"name":"S","actions":[{"type":"GetCapsuleColliderProperty","component":"Body",
          "trigger":{"var":"t"},"radius":{"var":"r"},"heigh":{"var":"h"},"center":{"var":"c"}},
          {"type":"MatDetector"}]}]}]}]})");
  s.step();
  EXPECT_EQ(*s.var("A", "t").as<bool>(), true);
  EXPECT_FLOAT_EQ(*s.var("A", "r").as<float>(), 0.3f);
  EXPECT_FLOAT_EQ(*s.var("A", "h").as<float>(), 1.8f);
  EXPECT_EQ(*s.var("A", "c").as<engine::Vector3>(), (engine::Vector3{0, 0.9f, 0}));
}

}  // namespace
}  // namespace korvel::utilities
