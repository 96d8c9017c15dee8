/*
 * Checks actions that count, move, search and create objects in the scene tree, and the spawn pool
 * behind CreateGilz. Small builders splice an action's parameters into a JSON scene; a step runs
 * the machine, and the tests read its variables, the tree and the log. Several variables start at
 * -1 so that a value that was not written can be told from a real zero. The last test drives the
 * pool directly, without a machine.
 */
#include <gtest/gtest.h>

#include "korvel/devices/pools/spawn_pools.hpp"
#include "korvel/engine/animator.hpp"
#include "support/scene.hpp"

namespace korvel::utilities {
namespace {

// Root "P" with children A (A1, A2 under it) and B; `a` is A's document, for activity.
std::string family(const std::string& action, const std::string& a = R"("name":"A")",
                   const std::string& vars = R"([{"name":"n","type":"int","value":-1}])") {
  // The machine sits on P, so an action without a gameObject counts P's descendants. a holds A's
  // bare keys, so that a test can add \"active\":false to them.
  return R"({"name":"t","objects":[{"name":"P","children":[{)" + a +
         R"(,"children":[{"name":"A1"},{"name":"A2"}]},{"name":"B"}],
     "components":[{"type":"Fsm","name":"M","variables":)" + vars + R"(,"states":[{"name":"S","actions":[)" +
         action + "]}]}]}]}";
}

// All descendants are A, A1, A2 and B, hence 4, and the direct children A and B give 2. With A
// inactive, the hierarchy test finds A, A1 and A2 inactive (3), ActiveSelf finds A alone (1), and
// counting direct activity leaves B (1) only where the inherited state is used.
TEST(GetChildCountAdvanced, CountsChildrenOrDescendantsByActivity) {
  struct Case {
    const char* params;
    const char* a;  // A's own document keys
    int count;
  } cases[] = {
      {R"("recursive":true)", R"("name":"A")", 4},
      {R"("recursive":false)", R"("name":"A")", 2},
      // A1 is active itself, under an inactive A: inactive in the hierarchy.
      {R"("recursive":true,"getActive":false)", R"("name":"A","active":false)", 3},
      {R"("recursive":true,"getActive":false,"activeType":"ActiveSelf")", R"("name":"A","active":false)", 1},
      {R"("recursive":true,"getActive":true,"activeType":"Active")", R"("name":"A","active":false)", 1},
  };
  for (auto& c : cases) {
    test::Scene s(family(std::string(R"({"type":"GetChildCountAdvanced","storeResult":{"var":"n"},)") + c.params + "}", c.a));
    s.step();
    EXPECT_EQ(*s.var("P", "n").as<int>(), c.count) << c.params << " " << c.a;
  }
}

TEST(GetChildCountAdvanced, AnObjectGoneIsReportedEveryFrameAndNothingIsWritten) {
  test::Scene s(family(R"({"type":"GetChildCountAdvanced","gameObject":{"object":"P/A"},"storeResult":{"var":"n"},
      "everyFrame":true})"));
  s.step();
  EXPECT_EQ(*s.var("P", "n").as<int>(), 2);
  s.world.destroy(*s.world.find("P/A"));  // at the end of the next frame
  // The object is still there during this step, so it is counted once more and nothing is logged.
  // Resetting n to -1 after it lets the check below show that the two later steps wrote nothing.
  s.step();
  s.fsm("P").findVariable("n")->set(-1);
  s.step(2);
  auto lines = s.lines();
  ASSERT_EQ(lines.size(), 2u) << "repeated every frame";
  EXPECT_NE(lines[0].find("GameObject in P (M) is null!"), std::string::npos);
  EXPECT_EQ(*s.var("P", "n").as<int>(), -1);
}

TEST(SetParentChildren, MovesEveryChildAndResetsOnlyOnTheWorldPath) {
  auto scene = [](const std::string& params) {
    // params continues the action object after its gameObject, so it is either empty or starts
    // with a comma.
    return test::Scene(R"({"name":"t","objects":[
      {"name":"Old","position":[10,0,0],"children":[{"name":"C1","position":[1,2,3],"scale":[2,2,2]},{"name":"C2"}]},
      {"name":"New","position":[0,5,0]},
      {"name":"A","components":[{"type":"Fsm","name":"M","states":[{"name":"S","actions":[
         {"type":"SetParentChildren","gameObject":{"object":"Old"})" + params + "}]}]}]}]}");
  };
  auto toRoot = scene("");
  toRoot.step();
  EXPECT_TRUE(toRoot.world.find("Old")->children().empty());
  auto* c1 = toRoot.world.find("C1");
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(c1->parent(), nullptr);
  // Old at (10,0,0) plus C1's local (1,2,3) gives (11,2,3).
  EXPECT_EQ(c1->transform().position(), (engine::Vector3{11, 2, 3})) << "keeps its place in the world";

  auto reset = scene(R"(,"parent":{"object":"New"},"resetLocalPosition":true,"resetLocalScale":true)");
  reset.step();
  // c1 has to be looked up again, because each scene has its own world and objects.
  c1 = reset.world.find("C1");
  EXPECT_EQ(c1->parent(), reset.world.find("New"));
  EXPECT_EQ(c1->transform().localPosition, (engine::Vector3{}));
  EXPECT_EQ(c1->transform().localScale, (engine::Vector3{1, 1, 1}));
  // Both children must arrive, although each move takes one away from the list they are being read
  // from.
  EXPECT_EQ(reset.world.find("New")->children().size(), 2u);

  auto keepLocal = scene(R"(,"parent":{"object":"New"},"allReset":true,"resetLocalPosition":true)");
  keepLocal.step();
  // The local (1,2,3) is kept under a parent at (0,5,0), so here the child's place in the world
  // does change.
  EXPECT_EQ(keepLocal.world.find("C1")->transform().localPosition, (engine::Vector3{1, 2, 3}))
      << "the reset flags have no effect when local values are kept";
}

TEST(SetParentChildren, RefusesToMoveChildrenUnderTheirOwnSubtree) {
  test::Scene s(R"({"name":"t","objects":[{"name":"Old","children":[{"name":"C1"},{"name":"C2"}]},
      {"name":"A","components":[{"type":"Fsm","name":"M","states":[{"name":"S","actions":[
         {"type":"SetParentChildren","gameObject":{"object":"Old"},"parent":{"object":"Old/C2"}}]}]}]}]})");
  s.step();
  // C2 cannot become its own parent, and C1 is not moved either: the refusal covers the whole call
  // instead of leaving half the children behind.
  EXPECT_EQ(s.world.find("Old")->children().size(), 2u);
  ASSERT_EQ(s.lines().size(), 1u);
  EXPECT_NE(s.lines()[0].find("one of its descendants"), std::string::npos);
  // The action finishes even when it refuses, so the machine is not held up in this state.
  EXPECT_TRUE(s.fsm("A").activeState()->actions()[0]->finished());
}

std::string farthest(const std::string& params, const std::string& objects) {
  // objects comes before Me in the document and params continues the action, so params needs a
  // leading comma when it is not empty. d starts at -1 to show whether a distance was stored.
  return R"({"name":"t","objects":[)" + objects + R"(,
    {"name":"Me","components":[{"type":"Fsm","name":"M","variables":[{"name":"o","type":"gameObject"},
       {"name":"d","type":"float","value":-1}],"states":[{"name":"S","actions":[
       {"type":"FindFarthest","storeObject":{"var":"o"},"storeDistance":{"var":"d"})" + params + "}]}]}]}]}";
}

std::string found(test::Scene& s) {
  const auto v = s.var("Me", "o");
  auto* ref = v.as<engine::GameObjectRef>();
  // An unset variable and a reference to an object that is gone both give an empty name.
  auto p = ref ? ref->lock() : nullptr;
  return p ? p->name : "";
}

// Seen from Me at the origin, N is 3 away and F1 and F2 are both 5 away. Layer 4 holds F1 and F2,
// so inverting that mask leaves N, while 36 modulo 32 is 4 and selects F1 and F2 again. An empty
// tag filters nothing.
TEST(FindFarthest, FiltersAndKeepsTheFirstOfEqualDistances) {
  const std::string objects = R"({"name":"N","position":[0,0,3],"tag":"Enemy"},
      {"name":"F1","position":[0,0,-5],"layer":4},{"name":"F2","position":[5,0,0],"layer":4,"tag":"Enemy"},
      {"name":"Off","position":[0,0,100],"active":false})";
  struct Case {
    const char* params;
    const char* expect;
    float distance;
  } cases[] = {
      {"", "F1", 5},  // F1 and F2 tie: the first listed wins; the inactive one is no candidate
      {R"(,"withTag":"Enemy")", "F2", 5},
      {R"(,"withTag":"")", "F1", 5},
      {R"(,"layerMask":[0])", "N", 3},
      {R"(,"layerMask":[4],"invertMask":true)", "N", 3},
      {R"(,"layerMask":[36])", "F1", 5},  // layer numbers wrap modulo 32
      {R"(,"invertMask":true)", "F1", 5},  // an empty list ignores layers altogether
      {R"(,"withTag":"Nobody")", "", 0},
  };
  for (auto& c : cases) {
    test::Scene s(farthest(c.params, objects));
    s.step();
    EXPECT_EQ(found(s), c.expect) << c.params;
    // When nothing matches, the distance is written as 0 rather than left at -1.
    EXPECT_FLOAT_EQ(*s.var("Me", "d").as<float>(), c.distance) << c.params;
  }
}

TEST(FindFarthest, TheOriginItselfNeverWinsAndVisibilityNeedsACamera) {
  test::Scene own(farthest(R"(,"ignoreOwner":false)", R"({"name":"Other","position":[0,0,0]})"));
  own.step();
  EXPECT_EQ(found(own), "") << "at distance 0 nothing becomes the best";

  const std::string seen = R"({"name":"Cam","position":[0,0,-10],"components":[{"type":"Camera"}]},
      {"name":"Front","position":[0,0,5],"components":[{"type":"MeshFilter","mesh":"Cube"},{"type":"MeshRenderer"}]},
      {"name":"Behind","position":[0,0,-30],"components":[{"type":"MeshFilter","mesh":"Cube"},{"type":"MeshRenderer"}]},
      {"name":"Bare","position":[0,0,50]})";
  // The camera at z -10 looks along +z. Bare at 50 and Behind at -30 are both farther than Front,
  // but Bare has no renderer and Behind is at the camera's back, so Front at 5 wins.
  test::Scene visible(farthest(R"(,"mustBeVisible":true)", seen));
  visible.step();
  EXPECT_EQ(found(visible), "Front");
}

TEST(CreateGilz, DrawsFromThePoolToTheParentsOriginAndSetsTheAnimator) {
  auto scene = [](const std::string& parent) {
    // parent stands between two keys of the action, so it must be empty or end with a comma.
    return test::Scene(R"({"name":"t","prefabs":[{"name":"Gilz","components":[
        {"type":"Animator","parameters":{"Kind":0}}]}],
      "objects":[{"name":"Pool","components":[{"type":"SpawnPool","poolName":"Fx"}]},
      {"name":"Spot","position":[4,5,6],"rotation":[0,90,0]},
      {"name":"Holder","position":[1,1,1],"scale":[3,3,3]},
      {"name":"A","components":[{"type":"Fsm","name":"M","variables":[{"name":"o","type":"gameObject"}],
        "states":[{"name":"S","actions":[{"type":"CreateGilz","gameObject":"Gilz","poolName":"Fx",
          "spawnPoint":{"object":"Spot"},)" + parent + R"("parameter":"Kind","Value":7,"storeObject":{"var":"o"}}]}]}]}]})");
  };
  auto s = scene(R"("parent":{"object":"Holder"},)");
  s.step();
  auto made = s.var("A", "o").as<engine::GameObjectRef>()->lock();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->parent(), s.world.find("Holder"));
  // The copy sits at Holder's origin, not at Spot's (4,5,6), although spawnPoint names Spot.
  EXPECT_EQ(made->transform().localPosition, (engine::Vector3{}));
  EXPECT_EQ(made->getComponent<engine::Animator>()->GetInteger("Kind"), 7);
  EXPECT_EQ(s.world.find("Pool")->getComponent<devices::SpawnPool>()->spawnedCount(), 1);

  auto root = scene("");
  root.step();
  // Taken from the second scene; assigning it also lets go of the copy from the first.
  made = root.var("A", "o").as<engine::GameObjectRef>()->lock();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->parent(), nullptr);
  // Without a parent the copy lands at the world origin with no rotation, again not at Spot.
  EXPECT_EQ(made->transform().position(), (engine::Vector3{}));
  EXPECT_EQ(made->transform().rotation(), (engine::Quaternion{}));
  EXPECT_EQ(made->transform().localScale, (engine::Vector3{1, 1, 1}));
}

TEST(CreateGilz, AnEmptyTemplateOrAMissingPoolCreatesNothing) {
  test::Scene s(test::machine(R"([{"name":"S","actions":[{"type":"CreateGilz","poolName":"Fx"},
      {"type":"CreateGilz","gameObject":{"object":"A"},"poolName":"Missing"}]}])"));
  s.step();
  // One line for two actions: the missing template is passed over silently, and just the unknown
  // pool is reported. The single root left shows that neither made an object.
  ASSERT_EQ(s.lines().size(), 1u);
  EXPECT_NE(s.lines()[0].find("no spawn pool named 'Missing'"), std::string::npos);
  EXPECT_EQ(s.world.roots().size(), 1u);
}

TEST(SpawnPool, ReusesDespawnedCopiesOfTheSameTemplate) {
  test::Scene s(R"({"name":"t","prefabs":[{"name":"Spark"},{"name":"Smoke"}],
      "objects":[{"name":"Pool","components":[{"type":"SpawnPool"}]}]})");
  // The component has no poolName, so the pool is found under its object's name.
  auto* pool = devices::SpawnPools::of(s.world).find("Pool");
  ASSERT_NE(pool, nullptr);
  auto* spark = s.world.findTemplate("Spark");
  auto* a = pool->Spawn(*spark, {1, 0, 0}, {});
  EXPECT_TRUE(a->activeSelf());
  EXPECT_EQ(a->transform().position(), (engine::Vector3{1, 0, 0}));
  EXPECT_TRUE(pool->Despawn(*a));
  EXPECT_FALSE(a->activeSelf());
  EXPECT_FALSE(pool->Despawn(*a)) << "not spawned any more";
  // The idle Spark must not be handed out for Smoke, even though it is free.
  EXPECT_EQ(pool->Spawn(*s.world.findTemplate("Smoke"), {}, {}) == a, false);
  EXPECT_EQ(pool->Spawn(*spark, {}, {}), a);
  // The Smoke copy and the reused Spark; despawning had taken Spark out of the count.
  EXPECT_EQ(pool->spawnedCount(), 2);
}

}  // namespace
}  // namespace korvel::utilities
