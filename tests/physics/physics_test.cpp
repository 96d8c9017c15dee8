/*
 * Checks rigid bodies, colliders, triggers, spatial queries and wheels by running small worlds and
 * comparing the results with figures worked out by hand. Most tests write their objects as JSON
 * and hand them to Scene, which loads them through the shared type catalogue; they then step the
 * world where motion matters, and read transforms and components or ask PhysicsWorld. Trigger
 * messages take another road: the component that hears them writes to a journal reached through a
 * static pointer, so a test sets that pointer before stepping and clears it before its journal is
 * destroyed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "korvel/fsm/action.hpp"
#include "korvel/fsm/loader.hpp"
#include "korvel/mesh/mesh_components.hpp"
#include "korvel/physics/physics.hpp"
#include "support/json.hpp"

namespace korvel::physics {
namespace {

using engine::Vector3;

// Notes every trigger message its object hears, with the other collider's object name.
class TriggerLog final : public engine::Component {
 public:
  // Static because the loader creates the components, so a test has no chance to hand each one its
  // vector. While it is null, messages are dropped.
  static std::vector<std::string>* journal;
  void note(const char* what, const engine::ObjectRef& other) {
    // The reference is to a general object, so the cast finds out whether it is a component with
    // an owner to name; null or another kind is noted as "?".
    auto* c = dynamic_cast<engine::Component*>(other.get());
    if (journal) journal->push_back(gameObject().name + " " + what + " " + (c ? c->gameObject().name : "?"));
  }
  void OnTriggerEnter(engine::ObjectRef o) { note("enter", o); }
  void OnTriggerStay(engine::ObjectRef o) { note("stay", o); }
  void OnTriggerExit(engine::ObjectRef o) { note("exit", o); }
  static void describe(engine::ComponentBuilder<TriggerLog>& b) {
    b.method("OnTriggerEnter", &TriggerLog::OnTriggerEnter);
    b.method("OnTriggerStay", &TriggerLog::OnTriggerStay);
    b.method("OnTriggerExit", &TriggerLog::OnTriggerExit);
  }
};
std::vector<std::string>* TriggerLog::journal = nullptr;

// The scenes name their components by type, so each type they use must be registered here before
// loading. The mesh types are needed for the MeshFilter that a MeshCollider takes its shape from.
struct Types : fsm::Catalogue {
  Types() {
    mesh::registerMeshTypes(*this);
    registerPhysicsTypes(*this);
    component<TriggerLog>();
  }
};
// Built on first use and kept until the program ends. Worlds are given its address, so it has to
// outlive them all.
const Types& types() {
  static const Types t;
  return t;
}

// The objects argument is the text of a whole JSON array, brackets included; it is pasted into a
// document around it.
struct Scene {
  explicit Scene(const std::string& objects) : world(engine::WorldOptions{.types = &types()}) {
    fsm::loadScene(types(), world, testing::parseJson(R"({"name":"p","objects":)" + objects + "}"), "scene.json");
  }
  // Runs 60 frames for each second. Rounding rather than truncating keeps a product that lands
  // just under a whole number from losing a frame: 0.2 gives 12 frames.
  void seconds(double s) {
    for (int i = 0; i < static_cast<int>(std::lround(s * 60)); ++i) world.step();
  }
  // The path must name an object in the scene, since the result is dereferenced at once. Children
  // are reached with a slash, as in Car/W0.
  engine::GameObject& at(const char* path) { return *world.find(path); }
  engine::World world;
};

// One unit thick and centred at y = -0.5, so its top face lies at y = 0 and resting heights can be
// read off directly. It has no Rigidbody and stays put.
const char* kGround = R"({"name":"Ground","position":[0,-0.5,0],"components":[{"type":"BoxCollider","size":[50,1,50]}]})";

TEST(Physics, ABallFallsAndRestsOnTheGround) {
  Scene s(std::string("[") + kGround + R"(,{"name":"Ball","position":[0,3,0],"components":[
      {"type":"Rigidbody"},{"type":"SphereCollider","radius":0.5}]}])");
  // The ball starts with its lowest point 2.5 above the ground, so after 12 frames it is still in
  // the air and moving down.
  s.seconds(0.2);
  const float falling = s.at("Ball").transform().position().y;
  EXPECT_LT(falling, 3.0f);
  EXPECT_LT(s.at("Ball").getComponent<Rigidbody>()->velocity.y, 0.0f);
  // Long enough to land and settle. The centre then sits one radius above the ground, at y = 0.5.
  s.seconds(3);
  EXPECT_NEAR(s.at("Ball").transform().position().y, 0.5f, 0.05f);
  EXPECT_NEAR(s.at("Ball").getComponent<Rigidbody>()->speed(), 0.0f, 0.05f);
}

// The three bodies are 3 apart along z with boxes one unit wide, so they never touch, and what
// each does follows from its own settings. Pinned keeps gravity on, which makes its frozen y axis
// the only thing holding it up.
TEST(Physics, KinematicAndGravityFreeBodiesMoveOnlyAsTold) {
  Scene s(R"([{"name":"Float","position":[0,5,0],"components":[
                {"type":"Rigidbody","useGravity":false,"velocity":[1,0,0]},{"type":"BoxCollider"}]},
              {"name":"Held","position":[0,5,3],"components":[
                {"type":"Rigidbody","isKinematic":true},{"type":"BoxCollider"}]},
              {"name":"Pinned","position":[0,5,6],"components":[
                {"type":"Rigidbody","constraints":["FreezePositionY"]},{"type":"BoxCollider"}]}])");
  s.seconds(1);
  EXPECT_NEAR(s.at("Float").transform().position().x, 1.0f, 1e-3f);
  EXPECT_NEAR(s.at("Float").transform().position().y, 5.0f, 1e-4f);
  EXPECT_EQ(s.at("Held").transform().position(), (Vector3{0, 5, 3}));
  EXPECT_NEAR(s.at("Pinned").transform().position().y, 5.0f, 1e-4f);
  // A script that moves a kinematic body moves its collider.
  s.at("Held").transform().setPosition({10, 0, 0});
  // By now Float is near x = 1.1 at height 5 and Pinned is also at height 5, so the single
  // collider found around (10, 0, 0) can only be Held's.
  s.seconds(0.1);
  auto found = PhysicsWorld::of(s.world).overlapBox({10, 0, 0}, {0.1f, 0.1f, 0.1f}, {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->gameObject().name, "Held");
}

TEST(Physics, TriggersReportEnterStayAndExitToBothObjects) {
  std::vector<std::string> journal;
  TriggerLog::journal = &journal;
  Scene s(R"([{"name":"Zone","components":[{"type":"BoxCollider","isTrigger":true,"size":[2,2,2]},{"type":"TriggerLog"}]},
              {"name":"Mover","position":[-3,0,0],"components":[
                {"type":"Rigidbody","useGravity":false,"velocity":[3,0,0]},{"type":"SphereCollider","radius":0.25},
                {"type":"TriggerLog"}]}])");
  // The zone spans x from -1 to 1 and the ball has radius 0.25, so they touch while the centre is
  // between -1.25 and 1.25. From -3 at speed 3 that is from about 0.58 s to 1.42 s, and three
  // seconds cover the whole passage.
  s.seconds(3);
  // Cleared before the assertions: a failing ASSERT returns from the test, and the static pointer
  // would then still refer to a destroyed local.
  TriggerLog::journal = nullptr;
  ASSERT_FALSE(journal.empty());
  // The order is part of the check: the trigger's own object hears first, then the one that
  // entered it.
  EXPECT_EQ(journal[0], "Zone enter Mover");
  EXPECT_EQ(journal[1], "Mover enter Zone");
  int stays = 0;
  // The comparison adds 1 or 0. Only the zone's notes are counted, as the mover gets a matching
  // one of its own.
  for (auto& j : journal) stays += j == "Zone stay Mover";
  // Inside for (2 + 0.5) / 3 seconds: about 41 steps of 0.02 s, one stay each after the enter.
  EXPECT_GT(stays, 35);
  EXPECT_LT(stays, 45);
  EXPECT_EQ(journal[journal.size() - 2], "Zone exit Mover");
  EXPECT_EQ(journal.back(), "Mover exit Zone");
  // The mover went straight through: a trigger does not push.
  EXPECT_NEAR(s.at("Mover").transform().position().y, 0.0f, 1e-5f);
}

TEST(Physics, TriggersNeedSomethingThatMoves) {
  std::vector<std::string> journal;
  TriggerLog::journal = &journal;
  // Both boxes sit at the origin and overlap fully, but neither object has a Rigidbody, so no
  // message is expected.
  Scene s(R"([{"name":"Zone","components":[{"type":"BoxCollider","isTrigger":true},{"type":"TriggerLog"}]},
              {"name":"Wall","components":[{"type":"BoxCollider"},{"type":"TriggerLog"}]}])");
  s.seconds(0.5);
  TriggerLog::journal = nullptr;
  EXPECT_TRUE(journal.empty());
}

// The query takes a centre, half sizes, a rotation and a layer mask. B spans x from 1.1 to 1.3 and
// is on layer 2; the mask -5 is ~(1 << 2), every bit set but that one.
TEST(Physics, OverlapBoxHonoursOrientationAndLayers) {
  Scene s(R"([{"name":"A","position":[0,0,0],"components":[{"type":"BoxCollider","size":[0.2,0.2,0.2]}]},
              {"name":"B","position":[1.2,0,0],"layer":2,"components":[{"type":"SphereCollider","radius":0.1}]},
              {"name":"C","position":[0,3,0],"components":[{"type":"BoxCollider","isTrigger":true}]}])");
  auto& p = PhysicsWorld::of(s.world);
  // Keeps the order of the query's answer, so the expected lists check the order as well as the
  // contents.
  auto names = [](const std::vector<Collider*>& cs) {
    std::vector<std::string> out;
    for (auto* c : cs) out.push_back(c->gameObject().name);
    return out;
  };
  // A thin box 2.6 long along x reaches B; turned 90 degrees about y it does not.
  EXPECT_EQ(names(p.overlapBox({0, 0, 0}, {1.3f, 0.05f, 0.05f}, {})), (std::vector<std::string>{"A", "B"}));
  // The quarter turn swings the long side from x to z. Around the origin the box is then only 0.05
  // deep along x, which still overlaps A.
  EXPECT_EQ(names(p.overlapBox({0, 0, 0}, {1.3f, 0.05f, 0.05f}, engine::Quaternion::euler({0, 90, 0}))),
            (std::vector<std::string>{"A"}));
  // Layer 2 left out of the mask.
  EXPECT_EQ(names(p.overlapBox({0, 0, 0}, {1.3f, 0.05f, 0.05f}, {}, -5)), (std::vector<std::string>{"A"}));
  // Triggers count; boxes that only come near do not.
  EXPECT_EQ(names(p.overlapBox({0, 2, 0}, {0.6f, 0.6f, 0.6f}, {})), (std::vector<std::string>{"C"}));
  // This box covers y from 1.2 to 1.6, between A, which ends at 0.1, and C, which starts at 2.5.
  EXPECT_TRUE(p.overlapBox({0, 1.4f, 0}, {0.2f, 0.2f, 0.2f}, {}).empty());
}

// The two halves of a pair differ by a few hundredths, so the answer must not blur with size. For
// the flat floors the limit is 0.05 + 0.25 = 0.30: a centre at 0.29 overlaps and one at 0.31 does
// not. The mesh floors have no thickness, which puts their limit at 0.25, and the pole's is 0.1 +
// 0.25 = 0.35.
TEST(Physics, OverlapBoxIsExactForEveryColliderSize) {
  // A query box of half size 0.25 just inside, or just clear of, colliders from a millimetre
  // to a thousand kilometres across: thin floors, a turned plate, a huge ball, a long pole, a
  // floor on a body, mesh floors.
  struct Case {
    const char* what;
    // Holds JSON members without the enclosing braces, because the loop puts the name in front of
    // them.
    const char* object;  // placed at the origin
    // Centre of the query box. Off the turned plate it is moved 0.4 along the plate's normal
    // (-0.5, 0.866). The unturned query box reaches 0.25 * (0.5 + 0.866) = 0.3415 that way, and
    // the plate's half thickness adds 0.05, so 0.3915 stays just short of 0.4.
    Vector3 at;
    bool found;
  } cases[] = {
      {"6 km floor, 0.1 thick, just inside", R"("components":[{"type":"BoxCollider","size":[6000,0.1,6000]}])", {2500, 0.29f, -2500}, true},
      {"6 km floor, just above", R"("components":[{"type":"BoxCollider","size":[6000,0.1,6000]}])", {2500, 0.31f, -2500}, false},
      {"1000 km floor, near its edge", R"("components":[{"type":"BoxCollider","size":[1e6,0.1,1e6]}])", {499990, -0.29f, 0}, true},
      {"1000 km floor, past its edge", R"("components":[{"type":"BoxCollider","size":[1e6,0.1,1e6]}])", {500000.5f, 0, 0}, false},
      {"a scaled floor", R"("scale":[1000,1,1000],"components":[{"type":"BoxCollider","size":[40,0.1,40]}])", {19000, 0.29f, 0}, true},
      {"a plate turned 30 degrees, on its face", R"("rotation":[0,0,30],"components":[{"type":"BoxCollider","size":[8000,0.1,8000]}])",
       {3000 * 0.8660254f, 3000 * 0.5f, 0}, true},
      {"the turned plate, off its face", R"("rotation":[0,0,30],"components":[{"type":"BoxCollider","size":[8000,0.1,8000]}])",
       {3000 * 0.8660254f - 0.5f * 0.4f, 3000 * 0.5f + 0.8660254f * 0.4f, 0}, false},
      {"a millimetre box", R"("components":[{"type":"BoxCollider","size":[0.001,0.001,0.001]}])", {0.25f, 0.25f, 0.25f}, true},
      {"a ball of 100 km, touching", R"("components":[{"type":"SphereCollider","radius":100000}])", {0, 100000.2f, 0}, true},
      {"a ball of 100 km, clear", R"("components":[{"type":"SphereCollider","radius":100000}])", {0, 100000.3f, 0}, false},
      {"a 20 km pole", R"("components":[{"type":"CapsuleCollider","radius":0.1,"height":20000,"direction":0}])", {9000, 0.3f, 0}, true},
      {"the pole, just clear", R"("components":[{"type":"CapsuleCollider","radius":0.1,"height":20000,"direction":0}])", {9000, 0.4f, 0}, false},
      {"a floor on a body", R"("components":[{"type":"Rigidbody","isKinematic":true},{"type":"BoxCollider","size":[7000,0.1,7000]}])",
       {3000, 0.29f, 3000}, true},
      {"the floor on a body, just above", R"("components":[{"type":"Rigidbody","isKinematic":true},{"type":"BoxCollider","size":[7000,0.1,7000]}])",
       {3000, 0.31f, 3000}, false},
      {"a 40 km mesh floor", R"("scale":[4000,1,4000],"components":[{"type":"MeshFilter","mesh":"Plane"},{"type":"MeshCollider"}])",
       {15000, 0.24f, -15000}, true},
      {"the mesh floor, just above", R"("scale":[4000,1,4000],"components":[{"type":"MeshFilter","mesh":"Plane"},{"type":"MeshCollider"}])",
       {15000, 0.26f, -15000}, false},
      {"a convex 40 km mesh", R"("scale":[4000,1,4000],"components":[{"type":"MeshFilter","mesh":"Plane"},{"type":"MeshCollider","convex":true}])",
       {-15000, -0.24f, 15000}, true},
      {"the convex mesh, just below", R"("scale":[4000,1,4000],"components":[{"type":"MeshFilter","mesh":"Plane"},{"type":"MeshCollider","convex":true}])",
       {-15000, -0.26f, 15000}, false},
      {"the convex mesh, past its edge", R"("scale":[4000,1,4000],"components":[{"type":"MeshFilter","mesh":"Plane"},{"type":"MeshCollider","convex":true}])",
       {20000.3f, 0, 0}, false},
  };
  for (auto& c : cases) {
    Scene s(std::string(R"([{"name":"Big",)") + c.object + "}]");
    s.world.step();
    const auto found = PhysicsWorld::of(s.world).overlapBox(c.at, {0.25f, 0.25f, 0.25f}, {});
    // The scene holds one collider, so the count is a yes or no; the label tells which case
    // failed.
    EXPECT_EQ(found.size(), c.found ? 1u : 0u) << c.what;
  }
}

TEST(Physics, RaysHitTheNearestSolidColliderOnTheLayers) {
  Scene s(R"([{"name":"Near","position":[0,0,2],"components":[{"type":"BoxCollider","isTrigger":true}]},
              {"name":"Body","position":[0,0,4],"components":[{"type":"Rigidbody","useGravity":false},{"type":"BoxCollider"}]},
              {"name":"Far","position":[0,0,8],"layer":4,"components":[{"type":"SphereCollider"}]}])");
  auto& p = PhysicsWorld::of(s.world);
  // Body's box is one unit deep around z = 4, so its near face is at 3.5 and its normal points
  // back along the ray.
  auto hit = p.raycast({0, 0, 0}, {0, 0, 1}, 20);
  ASSERT_TRUE(hit);  // the trigger in front is passed through
  EXPECT_EQ(hit->collider->gameObject().name, "Body");
  EXPECT_NEAR(hit->distance, 3.5f, 1e-3f);
  EXPECT_NEAR(hit->normal.z, -1.0f, 1e-3f);
  auto* body = s.at("Body").getComponent<Rigidbody>();
  // Passing a body leaves its colliders out, so the same ray goes on to the ball behind it.
  hit = p.raycast({0, 0, 0}, {0, 0, 1}, 20, body);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->collider->gameObject().name, "Far");
  // With the body ignored and layer 4 masked out, only the trigger is left on the ray, and it does
  // not count as a hit.
  EXPECT_FALSE(p.raycast({0, 0, 0}, {0, 0, 1}, 20, body, ~(1 << 4)));
  // The ray ends at 3, half a unit before the solid box.
  EXPECT_FALSE(p.raycast({0, 0, 0}, {0, 0, 1}, 3));
  // A direction of zero length gives no hit.
  EXPECT_FALSE(p.raycast({0, 0, 0}, {0, 0, 0}, 3));
}

TEST(Physics, MeshCollidersTakeTheObjectsMesh) {
  Scene s(R"([{"name":"Floor","scale":[2,1,2],"components":[{"type":"MeshFilter","mesh":"Plane"},{"type":"MeshCollider"}]},
              {"name":"Box","position":[8,2,0],"components":[{"type":"Rigidbody"},{"type":"BoxCollider"}]}])");
  s.seconds(2);
  // The plane is 10 wide, scaled to 20: a box at x = 8 lands on it.
  EXPECT_NEAR(s.at("Box").transform().position().y, 0.5f, 0.06f);
  // Extents are half widths and include the object's scale: 10 * 2 / 2 = 10.
  auto b = s.at("Floor").getComponent<MeshCollider>()->bounds();
  EXPECT_NEAR(b.extents.x, 10.0f, 0.1f);
}

TEST(Physics, BadComponentValuesAreDocumentErrors) {
  // Each text is valid JSON with one wrong value: an unknown constraint, an unknown member, a
  // curve of two numbers, an unknown mesh name, and a triangle index of 1 where only vertex 0
  // exists.
  for (const char* bad : {R"({"type":"Rigidbody","constraints":["FreezeUp"]})",
                          R"({"type":"WheelCollider","suspensionSpring":{"springs":1}})",
                          R"({"type":"WheelCollider","forwardFriction":[1,2]})",
                          R"({"type":"MeshFilter","mesh":"Teapot"})",
                          R"({"type":"MeshFilter","mesh":{"vertices":[[0,0,0]],"triangles":[0,0,1]}})"}) {
    // A new world for each document keeps one refused load from affecting the next.
    engine::World w(engine::WorldOptions{.types = &types()});
    const std::string doc = std::string(R"({"name":"p","objects":[{"name":"X","components":[)") + bad + "]}]}";
    EXPECT_THROW(fsm::loadScene(types(), w, testing::parseJson(doc), "scene.json"), engine::DocumentError) << bad;
  }
}

TEST(WheelFrictionCurve, RisesToTheExtremumThenEasesToTheAsymptote) {
  const WheelFrictionCurve c{0.4f, 1.0f, 0.8f, 0.5f, 2.0f};
  struct Case {
    float slip, value;
  } cases[] = {{0, 0}, {0.2f, 1.5f}, {0.4f, 2}, {-0.4f, 2}, {0.6f, 1.5f}, {0.8f, 1}, {5, 1}};
  for (auto& k : cases) EXPECT_NEAR(c.evaluate(k.slip), k.value, 1e-5f) << k.slip;
}

// A car on four wheels: the motor drives it forward, the brakes stop it.
std::string car(float torque) {
  std::string wheels;
  // Pairs of x and z. W0 and W1 are the front wheels, as forward is +z; the steering test relies
  // on this numbering.
  const float at[4][2] = {{-0.8f, 1.3f}, {0.8f, 1.3f}, {-0.8f, -1.3f}, {0.8f, -1.3f}};
  for (int i = 0; i < 4; ++i)
    wheels += std::string(i ? "," : "") + R"({"name":"W)" + std::to_string(i) + R"(","position":[)" +
              std::to_string(at[i][0]) + ",0," + std::to_string(at[i][1]) +
              R"(],"components":[{"type":"WheelCollider","radius":0.35,"motorTorque":)" + std::to_string(torque) + "}]}";
  // The box is raised by 0.5 within the car, so its underside starts at 0.6 + 0.5 - 0.3 = 0.8 and
  // the wheels, not the box, meet the ground.
  return std::string("[") + kGround + R"(,{"name":"Car","position":[0,0.6,0],"components":[
      {"type":"Rigidbody","mass":1000},{"type":"BoxCollider","center":[0,0.5,0],"size":[1.8,0.6,4]}],
      "children":[)" + wheels + "]}]";
}

TEST(WheelCollider, CarriesTheBodyAtTheTargetPositionAndDrivesIt) {
  Scene s(car(0));
  // Without torque the car only settles on its springs; the driving part below starts from this
  // rest.
  s.seconds(1.5);
  auto* w = s.at("Car/W0").getComponent<WheelCollider>();
  EXPECT_TRUE(w->isGrounded());
  // car() sets no suspension values, so 0.5 and 0.3 rest on the collider's defaults, giving 0.15.
  EXPECT_NEAR(w->compression(), 0.5f * 0.3f, 0.02f);
  EXPECT_NEAR(s.at("Car").getComponent<Rigidbody>()->speed(), 0.0f, 0.05f);

  // Equal torque on all four wheels should drive the car straight, hence the tight bound on x.
  for (auto& c : s.at("Car").children()) c->getComponent<WheelCollider>()->motorTorque = 300;
  s.seconds(2);
  // A copy, not a reference, because it is compared with the position after braking.
  const auto moving = s.at("Car").transform().position();
  EXPECT_GT(moving.z, 2.0f);
  EXPECT_NEAR(moving.x, 0.0f, 0.05f);
  EXPECT_GT(w->rpm(), 0.0f);

  for (auto& c : s.at("Car").children()) {
    c->getComponent<WheelCollider>()->motorTorque = 0;
    c->getComponent<WheelCollider>()->brakeTorque = 3000;
  }
  s.seconds(3);
  EXPECT_LT(s.at("Car").getComponent<Rigidbody>()->speed(), 0.05f);
  // The car must roll on while it slows; brakes that threw it backwards would fail here.
  EXPECT_GT(s.at("Car").transform().position().z, moving.z);
}

TEST(WheelCollider, SteeringTurnsTheCar) {
  Scene s(car(250));
  // Only the front wheels steer; a positive angle turns right.
  for (const char* front : {"Car/W0", "Car/W1"}) s.at(front).getComponent<WheelCollider>()->steerAngle = 20;
  s.seconds(3);
  // Turned right (clockwise seen from above): heading and place both to +x.
  const auto heading = s.at("Car").transform().rotation().rotate({0, 0, 1});
  // The x part of a unit heading is the sine of the turn, so this asks for more than about 11.5
  // degrees.
  EXPECT_GT(heading.x, 0.2f);
  EXPECT_GT(s.at("Car").transform().position().x, 0.5f);
  EXPECT_NEAR(s.at("Car").transform().rotation().rotate({0, 1, 0}).y, 1.0f, 0.02f);  // still upright
}

TEST(WheelCollider, RunsRepeatBitForBit) {
  // Each run builds its own scene and returns position and rotation as plain floats, which are
  // compared for exact equality with no tolerance.
  auto run = [] {
    Scene s(car(250));
    s.seconds(2);
    auto p = s.at("Car").transform().position();
    auto q = s.at("Car").transform().rotation();
    return std::vector<float>{p.x, p.y, p.z, q.x, q.y, q.z, q.w};
  };
  const auto first = run();
  EXPECT_EQ(first, run());
  // The car under its engine's torque has driven forward (+z) on its wheels, not stood still.
  EXPECT_GT(first[2], 1.0f);
  EXPECT_GT(first[1], 0.0f);
}

}  // namespace
}  // namespace korvel::physics
