/*
 * Checks walls built from segments, trigger zones that log or forward messages, and registries of
 * zone members. Most tests write a small scene as JSON text, let test::Scene build it, fetch
 * objects by name or by a path such as "Fence/Fence-A", and then call the component's methods
 * directly. Results are read back from object state, from physics queries, or from the log lines
 * the scene has collected, compared in order and in full. Geometry on bare Group and Segment
 * values needs no scene. Where physics is queried, the scene is stepped first.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "korvel/physics/physics.hpp"
#include "support/scene.hpp"
#include "korvel/zones/boundaries.hpp"
#include "korvel/zones/referees.hpp"
#include "korvel/zones/zones.hpp"

namespace korvel::zones {
namespace {

using engine::Vector3;

// Compares per axis within 1e-4, for results that pass through rotations or averages and may miss
// the exact value by rounding. A failure is reported at these lines, not at the caller, so the
// label tells which check broke.
void expectNear(const Vector3& a, const Vector3& b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}

// Connect moves each segment's end onto the start of the next one, so the gap from B to C closes
// by stretching the first segment. With three segments and isClosed set, the last end returns to
// A; with two, closing would only retrace the chain, and the last end stays at D although isClosed
// is still true.
TEST(Group, ConnectJoinsTheChainAndClosesItOnlyPastTwoSegments) {
  const Vector3 A{0, 0, 0}, B{1, 0, 0}, C{2, 0, 0}, D{3, 0, 0}, E{4, 0, 0}, F{5, 0, 0};
  Group g;
  g.isClosed = true;
  g.segments = {{"1", A, B}, {"2", C, D}, {"3", E, F}};
  g.Connect();
  EXPECT_EQ(g.segments[0].end, C);
  EXPECT_EQ(g.segments[1].end, E);
  EXPECT_EQ(g.segments[2].end, A);
  g.segments = {{"1", A, B}, {"2", C, D}};
  g.Connect();
  EXPECT_EQ(g.segments[0].end, C);
  EXPECT_EQ(g.segments[1].end, D);
  g.Translate({0, 1, 0});
  EXPECT_EQ(g.segments[1].start, (Vector3{2, 1, 0}));
  // The x values of the four endpoints are 0, 2, 2 and 3, and their mean is 7/4 = 1.75; the joint
  // at 2 counts twice. The y of 1 comes from the Translate above.
  expectNear(g.Centroid(), {1.75f, 1, 0}, "centroid");
  EXPECT_EQ(Group{}.Centroid(), Vector3{});
}

// The box centre is half the height up and, by anchor, 0, +depth/2 or -depth/2 along z. An enum
// value outside the three anchors gives the zero vector, losing even the height offset, and a
// segment without length gives the identity rotation instead of a direction made from zero.
TEST(Segment, GeometryByAnchor) {
  const Segment s{"s", {0, 0, 0}, {4, 0, 0}};
  EXPECT_EQ(s.GetSize(2, 1), (Vector3{4, 2, 1}));
  EXPECT_EQ(s.GetCenter(2, 1, DepthAnchorTypes::Middle), (Vector3{0, 1, 0}));
  EXPECT_EQ(s.GetCenter(2, 1, DepthAnchorTypes::Left), (Vector3{0, 1, 0.5f}));
  EXPECT_EQ(s.GetCenter(2, 1, DepthAnchorTypes::Right), (Vector3{0, 1, -0.5f}));
  EXPECT_EQ(s.GetCenter(2, 1, static_cast<DepthAnchorTypes>(7)), (Vector3{}));
  EXPECT_EQ((Segment{"z", {1, 2, 3}, {1, 2, 3}}.GetYAxisRotation()), engine::Quaternion{});
  // The offset from the pivot is (1,0,0); a 90 degree turn about y makes it (0,0,-1), and adding
  // the pivot back gives (1,0,-1).
  expectNear(Segment::RotateAroundPoint({2, 0, 0}, {1, 0, 0}, engine::Quaternion::euler({0, 90, 0})), {1, 0, -1},
             "rotate about a point");
}

// Splices segments in as raw JSON, so it must be a complete array, while anchor goes between
// quotes as a bare name. The fence stands at x = 10 so that a test can tell whether its position
// shifts the walls.
test::Scene walls(const std::string& segments, const std::string& anchor = "Left") {
  return test::Scene(R"({"name":"t","objects":[{"name":"Fence","position":[10,0,0],"components":[
      {"type":"Group","height":2,"depth":1,"depthAnchor":")" + anchor + R"(","layer":3,"segments":)" + segments + "}]}]}");
}

TEST(Group, WallsLieAlongTheirSegments) {
  auto s = walls(R"([{"name":"A","start":[0,0,0],"end":[4,0,0]},{"name":"B","start":[0,0,0],"end":[0,0,4]},
                     {"name":"Z","start":[1,0,1],"end":[1,0,1]}])");
  auto* a = s.world.find("Fence/Fence-A");
  ASSERT_NE(a, nullptr);
  // The midpoint of the segment, without the fence's x = 10: segment coordinates are world
  // coordinates.
  expectNear(a->transform().position(), {2, 0, 0}, "wall position");
  EXPECT_EQ(a->layer, 3);
  auto* box = a->getComponent<physics::BoxCollider>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->size, (Vector3{4, 2, 1}));
  EXPECT_EQ(box->center, (Vector3{0, 1, 0.5f}));
  // The box's x runs along the segment, its depth across it: the left anchor puts it on +z.
  expectNear(a->transform().rotation().rotate({1, 0, 0}), {1, 0, 0}, "A along x");
  auto* b = s.world.find("Fence/Fence-B");
  expectNear(b->transform().position(), {0, 0, 2}, "B position");
  const auto along = b->transform().rotation().rotate({1, 0, 0});
  // Either sign is accepted, since a wall covers the same length whichever end its x axis points
  // to.
  EXPECT_NEAR(std::fabs(along.z), 1.0f, 1e-4f);
  // A zero-length segment keeps the identity before the quarter turn, and a wall of length 0.
  auto* z = s.world.find("Fence/Fence-Z");
  expectNear(z->transform().eulerAngles(), {0, 90, 0}, "zero length turn");
  EXPECT_EQ(z->getComponent<physics::BoxCollider>()->size.x, 0.0f);
  // The walls are solid: the physics finds A's box on the +z side of the segment.
  s.step();
  auto& p = physics::PhysicsWorld::of(s.world);
  // A's box spans z from 0 to 1, so a probe at 0.5 hits it and one at -0.5 misses. Walls B and Z
  // stay clear of both probes, which is why the count is exactly one.
  EXPECT_EQ(p.overlapBox({2, 1, 0.5f}, {0.1f, 0.1f, 0.1f}, {}).size(), 1u);
  EXPECT_TRUE(p.overlapBox({2, 1, -0.5f}, {0.1f, 0.1f, 0.1f}, {}).empty());
}

TEST(Group, WallsOnALayerPastTheRangeAreOnNoLayerAQueryNames) {
  test::Scene s(R"({"name":"t","objects":[{"name":"Fence","components":[{"type":"Group","height":2,"depth":1,"layer":40,
      "segments":[{"name":"A","start":[0,0,0],"end":[4,0,0]}]}]}]})");
  s.step();
  EXPECT_EQ(s.world.find("Fence/Fence-A")->layer, 40);
  // The probe sits on the segment itself, inside the wall for any of the three anchors, so finding
  // nothing is due to the layer and not to the position.
  EXPECT_TRUE(physics::PhysicsWorld::of(s.world).overlapBox({2, 1, 0}, {0.1f, 0.1f, 0.1f}, {}).empty());
}

TEST(Group, ForcedRebuildReplacesTheWalls) {
  auto s = walls(R"([{"name":"A","start":[0,0,0],"end":[4,0,0]}])");
  auto& g = *s.world.find("Fence")->getComponent<Group>();
  // Set before GenerateColliders, so that the call rebuilds the walls from the renamed segment.
  // The checks come after a step and don't show whether the old wall is already gone when the call
  // returns.
  g.forceUpdate = true;
  g.segments[0].name = "B";
  g.GenerateColliders();
  s.step();
  EXPECT_EQ(s.world.find("Fence/Fence-A"), nullptr);
  EXPECT_NE(s.world.find("Fence/Fence-B"), nullptr);
  EXPECT_EQ(s.world.find("Fence")->children().size(), 1u);
}

// A zone and a receiver; the zone is told about a collider directly.
struct ZoneScene {
  // The text is inserted right after the component's type, so it must be empty or begin with a
  // comma.
  explicit ZoneScene(const std::string& zone)
      : s(R"({"name":"t","objects":[
          {"name":"Z","components":[{"type":"Zone")" + zone + R"(}]},
          {"name":"R","components":[{"type":"ZoneMessageReceiver"}]},
          {"name":"Car","components":[{"type":"SphereCollider"}]}]})") {}
  Zone& zone() { return *s.world.find("Z")->getComponent<Zone>(); }
  engine::ObjectRef car() { return s.world.find("Car")->getComponent<physics::SphereCollider>()->shared_from_this(); }
  test::Scene s;
};

TEST(Zone, ForwardsByConfiguration) {
  struct Case {
    const char* zone;
    // Expected log for one enter, stay and exit in that order. A missing receiver is an error on
    // all three events, even those with no handler named. An unknown handler is silent unless
    // RequireReceivers is set, and an event without a handler writes nothing.
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {R"(,"triggerType":"SendMessage","MessageEnterHandler":"OnZoneEnter")",
       {"error: BEX: Zone configured to send messages must have a receiver linked. [Zone: 'Z']",
        "error: BEX: Zone configured to send messages must have a receiver linked. [Zone: 'Z']",
        "error: BEX: Zone configured to send messages must have a receiver linked. [Zone: 'Z']"}},
      {R"(,"triggerType":"SendMessage","messageReceiver":"R","MessageEnterHandler":"OnZoneEnter",
          "MessageStayHandler":"OnZoneStay","MessageExitHandler":"OnZoneExit")",
       {"info: Enter Message Received: Triggered by Car", "info: Stay Message Received: Triggered by Car",
        "info: Exit Message Received: Triggered by Car"}},
      {R"(,"triggerType":"SendMessage","messageReceiver":"R","MessageExitHandler":"Gone")", {}},
      {R"(,"triggerType":"SendMessage","messageReceiver":"R","MessageExitHandler":"Gone","RequireReceivers":true)",
       {"error: SendMessage Gone has no receiver!"}},
  };
  for (auto& c : cases) {
    // A fresh scene per case, so that lines logged by one case don't run into the next.
    ZoneScene z(c.zone);
    z.zone().OnTriggerEnter(z.car());
    z.zone().OnTriggerStay(z.car());
    z.zone().OnTriggerExit(z.car());
    EXPECT_EQ(z.s.lines(), c.lines) << c.zone;
  }
}

// The zone is its own receiver and its handler is the very method that sends, so forwarding would
// recurse without end. The single error line shows that the second entry is cut off.
TEST(Zone, AReceiverThatSendsTheMessageBackStopsThere) {
  ZoneScene z(R"(,"triggerType":"SendMessage","messageReceiver":"Z","MessageEnterHandler":"OnTriggerEnter")");
  z.zone().OnTriggerEnter(z.car());
  EXPECT_EQ(z.s.lines(),
            (std::vector<std::string>{"error: BEX: Zone 'Z' received its own message 'OnTriggerEnter' back; not sent again"}));
}

TEST(BoxZone, SizeAndCornersComeFromItsBox) {
  test::Scene s(R"({"name":"t","objects":[{"name":"Z","position":[1,0,0],"components":[
      {"type":"BoxCollider","size":[2,4,6]},{"type":"BoxZone"}]}]})");
  auto& z = *s.world.find("Z")->getComponent<BoxZone>();
  EXPECT_EQ(z.Size(), (Vector3{2, 4, 6}));
  auto v = z.Vertices();
  ASSERT_EQ(v.size(), 8u);
  // Corners are in world space: centre (1,0,0) minus half the size (1,2,3) gives (0,-2,-3), and
  // plus half gives (2,2,3). The lowest corner comes first and the highest last.
  EXPECT_EQ(v.front(), (Vector3{0, -2, -3}));
  EXPECT_EQ(v.back(), (Vector3{2, 2, 3}));
}

TEST(DebugTrigger, StayLinesAtMostOncePerPeriod) {
  test::Scene s(R"({"name":"t","objects":[{"name":"T","components":[{"type":"DebugTrigger"}]},
                    {"name":"Car","components":[{"type":"SphereCollider"}]}]})");
  auto& d = *s.world.find("T")->getComponent<DebugTrigger>();
  auto car = s.world.find("Car")->getComponent<physics::SphereCollider>()->shared_from_this();
  d.OnTriggerEnter(car);
  for (int i = 0; i < 6; ++i) {  // every 0.55 s
    // Stays fall at 0.55, 1.10, 1.65, 2.20, 2.75 and 3.30 seconds, well clear of the one-second
    // limit, so rounding in the clock can't change which ones write.
    s.step(33);
    d.OnTriggerStay(car);
  }
  d.OnTriggerExit(car);
  // Past one second at the second, fourth and sixth stay: every other one writes.
  const std::vector<std::string> want{"info: Trigger zone entered by: Car", "info: Trigger zone stay triggered by: Car",
                                      "info: Trigger zone stay triggered by: Car",
                                      "info: Trigger zone stay triggered by: Car", "info: Trigger zone exited by: Car"};
  EXPECT_EQ(s.lines(), want);
}

TEST(Referee, FirstRegistryServesAndLookupsFollowJoiningOrder) {
  test::Scene s(R"({"name":"t","objects":[
      {"name":"Ref","components":[{"type":"SuperCubeReferee"}]},
      {"name":"Ref2","components":[{"type":"SuperCubeReferee"}]},
      {"name":"One","tag":"Enemy","components":[{"type":"SuperCube"}]},
      {"name":"Two","tag":"Friend","components":[{"type":"SuperCube"}]},
      {"name":"Three","tag":"Enemy","components":[{"type":"SuperCube"}]}]})");
  auto* r = SuperCubeReferee::Instance(s.world);
  ASSERT_EQ(r, s.world.find("Ref")->getComponent<SuperCubeReferee>());
  EXPECT_EQ(r->References().size(), 3u);
  // The flag makes the comparison ignore case. Two members match, and the one that joined first is
  // returned.
  EXPECT_EQ(r->FindByTag("enemy", true), s.world.find("One")->getComponent<SuperCube>());
  EXPECT_EQ(r->FindByTag("enemy", false), nullptr);
  EXPECT_EQ(r->FindAllByTag("Enemy").size(), 2u);
  EXPECT_TRUE(r->FindAllByName("nobody").empty());
  EXPECT_EQ(r->FindByName("TWO", true), s.world.find("Two")->getComponent<SuperCube>());
  // Leaving and joining again moves a member to the end.
  auto* one = s.world.find("One");
  one->setActive(false);
  one->setActive(true);
  EXPECT_EQ(r->References().back(), one->getComponent<SuperCube>());
  // The order is now Two, Three, One, so the first "Enemy" is Three.
  EXPECT_EQ(r->FindByTag("Enemy"), s.world.find("Three")->getComponent<SuperCube>());
  // Scripts reach the lookups by name, the flag defaulting to false.
  auto* type = s.world.types().find("SuperCubeReferee");
  const engine::Value args[1] = {engine::Value("enemy")};
  auto res = type->method("FindByTag")->call(*r, args);
  ASSERT_TRUE(res.ok()) << res.error;
  // With the flag left out the comparison is exact, and "enemy" doesn't match "Enemy". No match is
  // a successful call that returns a null reference, not an error.
  EXPECT_EQ(res.value, engine::Value(engine::ObjectRef()));
}

TEST(Referee, TheMarkerComponentsLoadFromADocument) {
  test::Scene s(R"({"name":"t","objects":[{"name":"M","components":[{"type":"BexController"},{"type":"BoundaryController"},
      {"type":"ZoneController"},{"type":"RefereeManagerBase"},{"type":"RefereeController"}]}]})");
  EXPECT_NE(s.world.find("M")->getComponent<RefereeManagerBase>(), nullptr);
  EXPECT_TRUE(s.notes.empty());
}

TEST(Referee, AMemberWithoutARegistrySaysSo) {
  test::Scene s(R"({"name":"t","objects":[{"name":"Lone","components":[{"type":"SuperCube"}]}]})");
  // The error is already logged once the scene is built, with no step taken.
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"error: SuperCube 'Lone': no SuperCubeReferee has been enabled"}));
}

TEST(Zone, TextComparisonIgnoresCaseByCodePoint) {
  EXPECT_TRUE(sameText("Enemy", "eNEMY", true));
  // Cyrillic letters take two bytes each in UTF-8, so folding case byte by byte for ASCII alone
  // would fail here.
  EXPECT_TRUE(sameText("Враг", "ВРАГ", true));
  EXPECT_FALSE(sameText("Enemy", "Enemies", true));
  EXPECT_FALSE(sameText("Enemy", "enemy", false));
}

}  // namespace
}  // namespace korvel::zones
