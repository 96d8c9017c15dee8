#pragma once
// The object-pool package: named pools of copies of a template, per device. Spawning takes an
// idle copy (or makes one) and activates it; despawning deactivates it and keeps it for the
// next spawn, so pooled objects see enable and disable again rather than creation and
// destruction. A pool is declared in the scene:
//   {"type": "ObjectPool", "poolName": "PoolPlayer", "prefab": "PoolPlayer", "preload": 0}
// ("poolName" defaults to the template's name).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/engine/game_object.hpp"
#include "korvel/engine/reflection.hpp"

namespace korvel::engine {
class World;
}

namespace korvel::objectpool {

class ObjectPool final : public engine::Component {
 public:
  std::string poolName;
  engine::GameObjectRef prefab;
  int preload = 0;

  const std::string& name() const;
  engine::GameObject* spawn();
  void despawn(engine::GameObject& object);
  bool owns(const engine::GameObject& object) const;
  std::size_t idleCount() const;

  void awake() override;
  void onDestroy() override;
  static void describe(engine::ComponentBuilder<ObjectPool>& b);

 private:
  engine::GameObject* make();
  std::vector<std::weak_ptr<engine::GameObject>> idle_, out_;
};

// The pools of one device, by name.
class Pools {
 public:
  explicit Pools(engine::World& world) : world_(world) {}
  static Pools& of(engine::World& world);

  // Null, with the package's error in the log, when no pool has the name.
  engine::GameObject* spawn(std::string_view poolName);
  // Back to the pool it came from; an object from no pool is destroyed instead.
  void despawn(engine::GameObject& object);
  ObjectPool* find(std::string_view poolName) const;

 private:
  friend class ObjectPool;
  engine::World& world_;
  std::vector<ObjectPool*> pools_;
};

}  // namespace korvel::objectpool
