#pragma once
// The spawn-pool package: pools by name that spawn copies of any template at a position and
// rotation and take them back. A despawned copy is deactivated and kept under its pool; the
// next spawn of the same template reuses it before making a new one. A pool is declared in
// the scene:
//   {"type": "SpawnPool", "poolName": "Effects"}
// ("poolName" defaults to the pool object's name). Copies are made on demand. Spawned copies hear "OnSpawned", despawned
// ones "OnDespawned" (no receiver required).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/engine/game_object.hpp"
#include "korvel/engine/reflection.hpp"

namespace korvel::devices {

class SpawnPool final : public engine::Component {
 public:
  std::string poolName;

  const std::string& name() const;
  // A copy of `prefab` at the world position and rotation, active; null when `prefab` is gone.
  engine::GameObject* Spawn(engine::GameObject& prefab, const engine::Vector3& position,
                            const engine::Quaternion& rotation);
  // Back to the pool (inactive, under the pool's object). False when the object is not one of
  // this pool's spawned copies; it is then left alone.
  bool Despawn(engine::GameObject& object);
  bool IsSpawned(const engine::GameObject& object) const;
  int spawnedCount() const;
  int idleCount() const;

  void awake() override;
  void onDestroy() override;
  static void describe(engine::ComponentBuilder<SpawnPool>& b);

 private:
  struct Copy {
    std::weak_ptr<engine::GameObject> object;
    const engine::GameObject* prefab;
    bool spawned;
  };
  engine::GameObject* make(engine::GameObject& prefab);
  void prune();
  std::vector<Copy> copies_;
};

// The pools of one device, by name.
class SpawnPools {
 public:
  explicit SpawnPools(engine::World&) {}
  static SpawnPools& of(engine::World& world);
  // The first live pool of that name, or null.
  SpawnPool* find(std::string_view name) const;

 private:
  friend class SpawnPool;
  std::vector<SpawnPool*> pools_;
};

void registerSpawnPools(engine::TypeRegistry& types);

}  // namespace korvel::devices
