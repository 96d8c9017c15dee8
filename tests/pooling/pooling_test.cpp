/*
 * Runs the pooling components in small JSON scenes and checks hand-outs, growth, shrinking,
 * give-backs, teardown and the errors they log. Every scene has a root object "Pools" with the
 * PoolController and one or more children with a Pool; once the scene is built, a pool with a
 * template answers to "pool-" plus the template's name, and the helpers find it by that path.
 * Tests take copies through the controller or straight from the pool, then read the pool's cursor,
 * size and list. Shrinking, delayed returns and scripted input need frames, so those tests step
 * the world before they look.
 */
#include <gtest/gtest.h>

#include "korvel/pooling/pooling.hpp"
#include "support/scene.hpp"

namespace korvel::pooling {
namespace {

// A controller with one pool of `pool`'s settings for the template "Bullet".
test::Scene pools(const std::string& pool, const std::string& more = "") {
  // Both arguments are spliced into the JSON as text, so each must be empty or start with a comma:
  // `pool` continues the Pool component's object, `more` continues the list of children after P1.
  return test::Scene(R"({"name":"t","prefabs":[{"name":"Bullet","components":[{"type":"DieOverTime","delay":0.1}]},
      {"name":"Shell"}],
    "objects":[{"name":"Pools","components":[{"type":"PoolController"}],"children":[
      {"name":"P1","components":[{"type":"Pool","prefab":"Bullet")" + pool + R"(}]})" + more + "]}]}");
}

// Needs an active controller, since the result of Instance is dereferenced at once; after the
// controller is disabled, go through world.find instead.
PoolController& controller(test::Scene& s) { return *PoolController::Instance(s.world); }
Pool& pool(test::Scene& s, const std::string& name = "pool-Bullet") {
  return *s.world.find("Pools/" + name)->getComponent<Pool>();
}
// Matches "POOL: " anywhere in the line because a level such as "error: " comes before it. Lines
// such as "info: removed!" are left out.
std::vector<std::string> poolLines(test::Scene& s) {
  std::vector<std::string> out;
  for (auto& l : s.lines())
    if (l.find("POOL: ") != std::string::npos) out.push_back(l);
  return out;
}

TEST(PoolController, BuildsItsPoolsOnceAndStaysTheOnlyController) {
  auto s = pools(R"(,"size":3)", R"(,{"name":"Empty","components":[{"type":"Pool"}]})");
  auto& p = pool(s);
  EXPECT_EQ(p.gameObject().name, "pool-Bullet");
  ASSERT_EQ(p.pooledObjects.size(), 3u);
  for (auto& w : p.pooledObjects) {
    auto copy = w.lock();
    EXPECT_FALSE(copy->activeSelf());
    EXPECT_EQ(copy->parent(), &p.gameObject());
    EXPECT_EQ(copy->getComponent<PooledItem>()->sourcePool, "pool-Bullet");
    EXPECT_TRUE(p.hidden(*copy));
  }
  EXPECT_EQ(controller(s).pools->size(), 1u) << "the pool without a template is dropped";

  auto& second = s.world.createObject("Second").addComponent<PoolController>();
  EXPECT_EQ(PoolController::Instance(s.world), &controller(s));
  // An unset `pools` means this controller never built anything, unlike a list that was built and
  // is now empty.
  EXPECT_FALSE(second.pools.has_value());
  EXPECT_EQ(poolLines(s), (std::vector<std::string>{
                              "error: POOL: There can only be one PoolController, detected multiple instances."}));
}

TEST(PoolController, ShowsItsPoolsTableAndInstanceByName) {
  auto s = pools(R"(,"size":1)", R"(,{"name":"P2","components":[{"type":"Pool","prefab":"Shell"}]})");
  auto& c = controller(s);
  const auto* type = s.world.types().find(c);
  // A missing field reads as an empty Value, so the comparisons below fail instead of
  // dereferencing null.
  auto read = [&](engine::Component& on, const char* name) {
    const auto* f = s.world.types().find(on)->field(name);
    return f ? f->get(on) : engine::Value();
  };
  ASSERT_NE(type->field("pools"), nullptr);
  const auto list = read(c, "pools");
  ASSERT_TRUE(list.as<engine::ArrayValue>());
  ASSERT_EQ(list.as<engine::ArrayValue>()->items.size(), 2u);
  EXPECT_EQ(list.as<engine::ArrayValue>()->items[0], engine::Value(engine::ObjectRef(pool(s).shared_from_this())));
  EXPECT_EQ(read(c, "poolTable"), engine::Value(engine::ArrayValue{engine::VarType::String, {"pool-Bullet", "pool-Shell"}}));
  EXPECT_EQ(read(c, "Instance"), engine::Value(engine::ObjectRef(c.shared_from_this())));
  auto& second = s.world.createObject("Second").addComponent<PoolController>();
  EXPECT_EQ(read(second, "Instance"), engine::Value(engine::ObjectRef(c.shared_from_this()))) << "shared: the active one";
  // The second controller has no pools of its own, yet its table still reads as an array of
  // strings with no items.
  EXPECT_EQ(read(second, "poolTable"), engine::Value(engine::ArrayValue{engine::VarType::String, {}}));
  auto& gui = s.world.createObject("Gui").addComponent<PoolGui>();
  EXPECT_TRUE(s.world.types().find(gui)->fields.empty()) << "the example has no fields";
}

TEST(Pool, TheCursorMovesByOneAndTheScanDoesNotWrap) {
  auto s = pools(R"(,"size":3,"shrinkBack":false)");
  auto& p = pool(s);
  auto copy = [&](int i) { return p.pooledObjects[static_cast<std::size_t>(i)].lock().get(); };
  EXPECT_EQ(p.GetNext(true), copy(0));
  EXPECT_EQ(p.GetNext(true), copy(1));
  p.currentIndex = 0;
  EXPECT_EQ(p.GetNext(true), copy(2)) << "copies 0 and 1 are busy";
  // The cursor went from 0 to 1 although copy 2 was handed out: it advances one place per call and
  // does not jump to the copy found.
  EXPECT_EQ(p.currentIndex, 1);

  // Only copy 0 idle, cursor at 2: the pool grows instead of going back.
  copy(0)->setActive(false);
  p.currentIndex = 2;
  auto* grown = p.GetNext(true);
  EXPECT_EQ(p.size, 4);
  // The new copy is appended, so with three copies before it lands at index 3.
  EXPECT_EQ(grown, copy(3));
  EXPECT_EQ(grown->getComponent<PooledItem>()->sourcePool, "pool-Bullet");
}

TEST(Pool, AtItsLimitItHandsOutNothing) {
  struct Case {
    const char* settings;
    std::vector<std::string> lines;
  } cases[] = {
      {R"(,"size":1,"limit":true,"limitSize":1)",
       {"error: POOL: Unable to increase pool size.  All instances used and limit reached."}},
      {R"(,"size":1,"limit":true,"limitSize":1,"suppressLimitErrors":true)", {}},
  };
  for (auto& c : cases) {
    auto s = pools(c.settings);
    EXPECT_NE(controller(s).GetNext("Bullet", true), nullptr);
    // The only copy is still active and size 1 equals limitSize 1, so this request is refused. The
    // overload with a position obeys the same limit, and suppressing the error silences the line
    // without lifting the limit.
    EXPECT_EQ(controller(s).GetNext("Bullet", {1, 2, 3}, true), nullptr);
    EXPECT_EQ(pool(s).size, 1);
    EXPECT_EQ(poolLines(s), c.lines) << c.settings;
  }
}

TEST(Pool, ShrinksBackOneIdleCopyPerFrameAndNeverTheLast) {
  auto s = pools(R"(,"size":2)");
  auto& p = pool(s);
  std::vector<engine::GameObject*> out;
  // Two hand-outs use the initial copies and three make the pool grow, which gives size 5.
  for (int i = 0; i < 5; ++i) out.push_back(p.GetNext(true));
  EXPECT_EQ(p.size, 5);
  for (auto* o : out) o->setActive(false);
  // Holding a strong reference keeps the identity check below meaningful: the address cannot be
  // reused by another object.
  auto last = p.pooledObjects.back().lock();
  s.step();
  EXPECT_EQ(p.size, 4);
  s.step(5);
  // Five more frames could remove more than two copies, but shrinking stops at the initial size of
  // 2.
  EXPECT_EQ(p.size, 2);
  EXPECT_EQ(p.pooledObjects.size(), 2u);
  EXPECT_EQ(p.pooledObjects.back().lock(), last);
}

TEST(PoolController, NamesTakeThePrefixForHandOutsButNotForDestroyPool) {
  auto s = pools(R"(,"size":2)");
  auto& c = controller(s);
  // GetNext puts "pool-" in front of whatever it gets, so this looks for "pool-pool-Bullet";
  // DestroyPool takes the name as it stands.
  EXPECT_EQ(c.GetNext("pool-Bullet", true), nullptr);
  c.DestroyPool("Bullet");
  EXPECT_EQ(poolLines(s), (std::vector<std::string>{"error: POOL: Pool doesn't exist. [poolName: 'pool-pool-Bullet']",
                                                     "error: POOL: Pool doesn't exist. [poolName: 'Bullet']"}));
  c.DestroyPool("pool-Bullet");
  EXPECT_EQ(pool(s).size, 0);
  EXPECT_TRUE(pool(s).pooledObjects.empty());
  // The pool stays and grows again on demand.
  auto* again = c.GetNext("Bullet", engine::Vector3{1, 2, 3}, s.world.find("Pools")->transform().parent(), true);
  ASSERT_NE(again, nullptr);
  // "Pools" is a root object, so the parent passed above is null and the copy leaves the pool's
  // own object.
  EXPECT_EQ(again->parent(), nullptr);
  EXPECT_EQ(again->transform().position(), (engine::Vector3{1, 2, 3}));
}

TEST(PoolController, GivingBackTwiceSendsTheMessageTwiceAndKeepsOneCopy) {
  auto s = pools(R"(,"size":1,"shrinkBack":false)");
  auto& c = controller(s);
  auto* b = c.GetNext("Bullet", false);
  ASSERT_NE(b, nullptr);
  c.Destroy(*b);
  c.Destroy(*b);
  int removed = 0;
  // Each comparison adds 0 or 1, so this counts exact matches. Giving back an idle copy still logs
  // the line, but adds no second entry to the pool.
  for (auto& l : s.lines()) removed += l == "info: removed!";
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(pool(s).pooledObjects.size(), 1u);
  EXPECT_FALSE(b->activeSelf());

  auto& stranger = s.world.createObject("Stranger");
  c.Destroy(stranger);
  EXPECT_EQ(poolLines(s).back(), "error: POOL: PoolItem doesn't exist on GameObject. [GameObject: 'Stranger (GameObject)']");
}

TEST(DieOverTime, ComesBackAfterItsDelay) {
  auto s = pools(R"(,"size":1)");
  auto* b = controller(s).GetNext("Bullet", true);
  ASSERT_TRUE(b->activeSelf());
  s.step();
  EXPECT_TRUE(b->activeSelf());
  // The template's delay is 0.1 s, longer than one frame and over within eleven. The pool starts
  // with one copy and is not shrunk below that, so `b` still points to a live object here.
  s.step(10);
  EXPECT_FALSE(b->activeSelf());
  auto lines = s.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "info: instantiated!");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "info: removed!"), lines.end());
}

TEST(PoolController, DisablingDestroysEveryCopyForGood) {
  auto s = pools(R"(,"size":2)");
  // A weak reference, so the test itself does not keep the copy alive.
  auto copy = pool(s).pooledObjects[0];
  s.world.find("Pools")->getComponent<PoolController>()->setEnabled(false);
  s.step();
  EXPECT_EQ(PoolController::Instance(s.world), nullptr);
  EXPECT_TRUE(copy.expired() || !copy.lock()->alive());
  s.world.find("Pools")->getComponent<PoolController>()->setEnabled(true);
  EXPECT_TRUE(s.world.find("Pools")->getComponent<PoolController>()->pools->empty()) << "not built again";
}

TEST(PoolGui, ItsButtonHandsOutASuperCube) {
  test::Scene s(R"({"name":"t","prefabs":[{"name":"super-cube"}],
    "objects":[{"name":"Pools","components":[{"type":"PoolController"},{"type":"PoolGui"}],"children":[
      {"name":"P","components":[{"type":"Pool","prefab":"super-cube"}]}]}],
    "input":[{"frame":2,"keysDown":["Spawn super cube"]}]})");
  // The scripted press comes at frame 2, so fewer steps could end before the button is handled.
  s.step(3);
  auto& p = *s.world.find("Pools/pool-super-cube")->getComponent<Pool>();
  auto cube = p.pooledObjects[0].lock();
  EXPECT_TRUE(cube->activeSelf());
  EXPECT_EQ(cube->transform().position(), (engine::Vector3{}));
}

}  // namespace
}  // namespace korvel::pooling
