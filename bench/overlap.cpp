// The physics overlap query: a small box against a field of 1,024 box colliders (32 x 32, 2 m
// apart, each 1.5 m), through PhysicsWorld::overlapBox (broadphase, then the exact test of each
// candidate), against Bullet's own contact test of the same box in a Bullet world holding the
// same boxes (the anchor, in the same run). Both check that they found the same four boxes.

#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "korvel/engine/world.hpp"
#include "korvel/physics/physics.hpp"

namespace {

constexpr int kSide = 32;
constexpr float kSpacing = 2, kSize = 1.5f;
// Between four boxes, reaching into each of them.
const btVector3 kAt(10 * kSpacing + 1, 0, 10 * kSpacing + 1);
constexpr float kHalf = 0.4f;
constexpr std::size_t kExpected = 4;

void BM_OverlapBox(benchmark::State& state) {
  korvel::engine::World world;
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j) {
      auto& box = world.createObject("Box");
      box.transform().localPosition = {i * kSpacing, 0, j * kSpacing};
      box.addComponent<korvel::physics::BoxCollider>().size = {kSize, kSize, kSize};
    }
  world.step();
  auto& physics = korvel::physics::PhysicsWorld::of(world);
  const korvel::engine::Vector3 at{kAt.x(), kAt.y(), kAt.z()};
  for (auto _ : state) {
    auto found = physics.overlapBox(at, {kHalf, kHalf, kHalf}, {});
    if (found.size() != kExpected) throw std::runtime_error("overlapBox found " + std::to_string(found.size()));
    benchmark::DoNotOptimize(found.data());
  }
}
BENCHMARK(BM_OverlapBox)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BulletContactTest(benchmark::State& state) {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btCollisionWorld collisions(&dispatcher, &broadphase, &config);
  btBoxShape shape(btVector3(kSize / 2, kSize / 2, kSize / 2));
  std::vector<std::unique_ptr<btCollisionObject>> boxes;
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j) {
      auto o = std::make_unique<btCollisionObject>();
      o->setCollisionShape(&shape);
      o->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(i * kSpacing, 0, j * kSpacing)));
      collisions.addCollisionObject(o.get());
      boxes.push_back(std::move(o));
    }
  collisions.updateAabbs();
  btBoxShape probeShape(btVector3(kHalf, kHalf, kHalf));
  probeShape.setMargin(0);
  btCollisionObject probe;
  probe.setCollisionShape(&probeShape);
  probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), kAt));
  struct Count : btCollisionWorld::ContactResultCallback {
    std::vector<const btCollisionObject*> found;
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* a, int, int,
                             const btCollisionObjectWrapper* b, int, int) override {
      if (cp.getDistance() > 0) return 0;
      const auto* other = a->getCollisionObject() == probeObject ? b->getCollisionObject() : a->getCollisionObject();
      for (auto* f : found)
        if (f == other) return 0;
      found.push_back(other);
      return 0;
    }
    const btCollisionObject* probeObject = nullptr;
  };
  for (auto _ : state) {
    Count count;
    count.probeObject = &probe;
    collisions.contactTest(&probe, count);
    if (count.found.size() != kExpected) throw std::runtime_error("contactTest found " + std::to_string(count.found.size()));
    benchmark::DoNotOptimize(count.found.data());
  }
  for (auto& o : boxes) collisions.removeCollisionObject(o.get());
}
BENCHMARK(BM_BulletContactTest)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
