/*
 * Runs SetWheelColliderProperties against a wheel whose settings are known in advance and checks
 * that bound parameters are written while the others stay as they were. wheelScene builds the
 * wheel and the machine, a step runs the action, and wheel fetches the collider to compare.
 * Further tests cover repeated writing with everyFrame and a scene where the action finds no
 * wheel.
 */
#include <gtest/gtest.h>

#include "korvel/physics/physics.hpp"
#include "support/scene.hpp"

namespace korvel::utilities {
namespace {

// One wheel with known settings and a state machine running the action with `params`.
test::Scene wheelScene(const std::string& params, const std::string& variables = "[]") {
  // `params` follows the "gameObject" field, so it is empty or starts with a comma. The five
  // friction numbers are extremum slip and value, asymptote slip and value, then stiffness; the
  // two curves share no number, so mixing them up would show.
  return test::Scene(R"({"name":"t","objects":[
    {"name":"Wheel","components":[{"type":"WheelCollider","mass":10,"radius":0.4,"suspensionDistance":0.2,
       "suspensionSpring":{"spring":100,"damper":10,"targetPosition":0.3},
       "forwardFriction":[1,2,3,4,5],"sidewaysFriction":[6,7,8,9,10]}]},
    {"name":"A","components":[{"type":"Fsm","name":"M","variables":)" + variables + R"(,"states":[
      {"name":"S","actions":[{"type":"SetWheelColliderProperties","gameObject":{"object":"Wheel"})" + params + R"(}]}]}]}]})");
}

// The reference points into the scene's world and must not outlive it.
physics::WheelCollider& wheel(test::Scene& s) { return *s.world.find("Wheel")->getComponent<physics::WheelCollider>(); }

TEST(SetWheelColliderProperties, WritesOnlyWhatIsBound) {
  // The expected wheel after one step. The last case binds everything here except damper and
  // stiffness, so those two keep 10 and 5 amid the new values.
  struct Case {
    const char* params;
    physics::JointSpring spring;
    physics::WheelFrictionCurve forward;
    float mass, radius, distance;
  } cases[] = {
      // Nothing bound: everything as it was.
      {"", {100, 10, 0.3f}, {1, 2, 3, 4, 5}, 10, 0.4f, 0.2f},
      // The damper alone: spring strength and target position stay.
      {R"(,"damper":55)", {100, 55, 0.3f}, {1, 2, 3, 4, 5}, 10, 0.4f, 0.2f},
      // Stiffness alone changes only the curve's stiffness.
      {R"(,"forwardFriction":{"stiffness":0.5})", {100, 10, 0.3f}, {1, 2, 3, 4, 0.5f}, 10, 0.4f, 0.2f},
      {R"(,"mass":25,"radius":0.3,"distance":0.1,"spring":200,"targetPosition":0.9,
          "forwardFriction":{"extremumSlip":0.1,"extremumValue":0.2,"asymptoteSlip":0.3,"asymptoteValue":0.4})",
       {200, 10, 0.9f}, {0.1f, 0.2f, 0.3f, 0.4f, 5}, 25, 0.3f, 0.1f},
  };
  for (auto& c : cases) {
    auto s = wheelScene(c.params);
    s.step();
    auto& w = wheel(s);
    EXPECT_EQ(w.suspensionSpring, c.spring) << c.params;
    EXPECT_EQ(w.forwardFriction, c.forward) << c.params;
    // No case binds the sideways curve, so a change to the forward one must not reach it.
    EXPECT_EQ(w.sidewaysFriction, (physics::WheelFrictionCurve{6, 7, 8, 9, 10})) << c.params;
    EXPECT_EQ(w.mass, c.mass);
    EXPECT_EQ(w.radius, c.radius);
    EXPECT_EQ(w.suspensionDistance, c.distance);
    // Without everyFrame the action is done after one write.
    EXPECT_EQ(s.fsm("A").activeState()->actions()[0]->finished(), true);
  }
}

TEST(SetWheelColliderProperties, EveryFrameFollowsTheBoundVariable) {
  auto s = wheelScene(R"(,"radius":{"var":"r"},"everyFrame":true)", R"([{"name":"r","type":"float","value":0.5}])");
  s.step();
  EXPECT_EQ(wheel(s).radius, 0.5f);
  // The state is not entered again, so 0.7 can reach the wheel only if the action reads the
  // variable afresh each frame.
  s.fsm("A").findVariable("r")->set(0.7f);
  s.step();
  EXPECT_EQ(wheel(s).radius, 0.7f);
  EXPECT_FALSE(s.fsm("A").activeState()->actions()[0]->finished());
}

TEST(SetWheelColliderProperties, AnObjectWithoutAWheelIsLeftAlone) {
  test::Scene s(test::machine(R"([{"name":"S","actions":[{"type":"SetWheelColliderProperties","mass":3}]}])"));
  s.step();
  // It finishes without logging, unlike WheelPlayerControl, which reports a missing wheel.
  EXPECT_TRUE(s.fsm("A").activeState()->actions()[0]->finished());
  EXPECT_TRUE(s.lines().empty());
}

}  // namespace
}  // namespace korvel::utilities
