#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvel/network/net_pool.hpp"
#include "network/net_scenes.hpp"
#include "net/net_fixture.hpp"
#include "korvel/net/object_pool.hpp"

namespace korvel::network {
namespace {

using engine::World;
using test::json;
using test::linesWith;
using NetRun = test::BridgeRun;
using test::object;
using ::testing::ElementsAre;
using korvel::testing::dumpJson;

// The demo pair on a device: a pool of "PoolPlayer", the bridge, and the demo that creates a
// player on joining a room. The player's view observes its transform.
std::string poolScene(const std::string& name) {
  json prefab = object("PoolPlayer", json::array({{{"type", "NetworkView"},
                                                   {"observed", json::array({{{"type", "Transform"}}})},
                                                   {"synchronization", "Unreliable"}},
                                                  {{"type", "PoolPlayer"}}}));
  json objects = json::array({object("Pools", json::array({{{"type", "ObjectPool"}, {"prefab", "PoolPlayer"}}})),
                              object("Bridge", json::array({{{"type", "NetPoolBridge"}}})),
                              object("Demo", json::array({{{"type", "NetPoolDemo"}}}))});
  return dumpJson(json({{"name", name}, {"objects", objects}, {"prefabs", json::array({prefab})}}));
}

engine::GameObject* mine(World& w) {
  for (auto& r : w.roots())
    if (r->alive() && r->activeSelf() && r->name == "PoolPlayer(Clone)")
      if (auto* v = r->getComponent<net::NetworkView>(); v && v->isMine()) return r.get();
  return nullptr;
}

TEST(NetPoolBridge, NetworkedCreationDrawsFromThePoolOfThatName) {
  NetRun run;
  auto& a = run.scene(poolScene("a"));
  run.enter(a, "alice", "r");
  run.step();
  EXPECT_THAT(linesWith(NetRun::lines(a), "PoolPlayer Instance"),
              ElementsAre(
                  // Not yet set up: a view of no one's, which the master client acts for.
                  "info: PoolPlayer Instance OnEnable: ownerID:0 isMine:True viewID:0",
                          "info: PoolPlayer Instance OnNetInstantiate: ownerID:1 isMine:True viewID:1001",
                          "info: PoolPlayer Instance Start: ownerID:1 isMine:True viewID:1001"));
  EXPECT_TRUE(NetRun::logged(a, "warning: Instantiate Prefab: PoolPlayer"));

  // Destroyed, it goes back to its pool; created again, it is the same object: enabled once
  // more, never started twice.
  auto* first = mine(a);
  ASSERT_NE(first, nullptr);
  a.log.clear();
  ASSERT_TRUE(NetRun::client(a).destroy(*first));
  EXPECT_EQ(objectpool::Pools::of(a).find("PoolPlayer")->idleCount(), 1u);
  auto* again = NetRun::client(a).instantiate("PoolPlayer", {}, {}, 0);
  EXPECT_EQ(again, first);
  run.step(3);
  EXPECT_THAT(linesWith(NetRun::lines(a), "PoolPlayer Instance"),
              ElementsAre("info: PoolPlayer Instance OnDisable\t: ownerID:1 isMine:True viewID:1001",
                          "info: PoolPlayer Instance OnEnable: ownerID:1 isMine:True viewID:1001",
                          "info: PoolPlayer Instance OnNetInstantiate: ownerID:1 isMine:True viewID:1002"));
}

TEST(NetPoolBridge, ANameWithoutAPoolCreatesNothing) {
  NetRun run;
  auto& a = run.scene(poolScene("a"));
  run.enter(a, "alice", "r");
  a.log.clear();
  EXPECT_EQ(NetRun::client(a).instantiate("Ghost", {}, {}, 0), nullptr);
  EXPECT_THAT(NetRun::lines(a), ElementsAre("warning: Instantiate Prefab: Ghost", "error: ObjectPool: no pool named 'Ghost'"));
}

TEST(PoolPlayer, TheOwnerMovesItWithinTheRangeAndTheOthersFollow) {
  NetRun run;
  auto& a = run.scene(poolScene("a"));
  auto& b = run.scene(poolScene("b"));
  run.enter(a, "alice", "r");
  run.enter(b, "bob", "r");
  a.input.setAxis("Horizontal", 1);
  a.input.setAxis("Vertical", -0.5f);
  run.step(120);  // two seconds at 3 units a second: well past the edge
  auto* player = mine(a);
  ASSERT_NE(player, nullptr);
  EXPECT_FLOAT_EQ(player->transform().position().x, 4.0f);
  EXPECT_NEAR(player->transform().position().y, -3.0f, 1e-4);
  EXPECT_FLOAT_EQ(player->transform().position().z, 0.0f);
  // b's own player did not move (no input there); its copy of a's did, by synchronisation.
  EXPECT_EQ(mine(b)->transform().position(), (engine::Vector3{}));
  engine::GameObject* copy = nullptr;
  for (auto& r : b.roots())
    if (auto* v = r->getComponent<net::NetworkView>(); v && v->ownerActorNr == 1) copy = r.get();
  ASSERT_NE(copy, nullptr);
  EXPECT_FLOAT_EQ(copy->transform().position().x, 4.0f);
  EXPECT_TRUE(NetRun::logged(b, "info: PoolPlayer Instance OnNetInstantiate: ownerID:1 isMine:False viewID:1001"));
}

}  // namespace
}  // namespace korvel::network
