/*
 * Keeps a list of copies per pool, each tied to the prefab it was made from and marked spawned or
 * idle. Spawn takes an idle copy of the same prefab or makes one, and Despawn marks it idle again.
 * Pools enter a per-world list on awake and leave it on destroy, which is what lets find hand out
 * raw pointers.
 */
#include "korvel/devices/pools/spawn_pools.hpp"

#include <algorithm>

#include "korvel/engine/world.hpp"
#include "korvel/devices/registration.hpp"

namespace korvel::devices {

using engine::GameObject;

const std::string& SpawnPool::name() const { return poolName.empty() ? gameObject().name : poolName; }

void SpawnPool::prune() {
  std::erase_if(copies_, [](const Copy& c) {
    auto p = c.object.lock();
    return !p || !p->alive();
  });
}

GameObject* SpawnPool::make(GameObject& prefab) {
  auto& copy = world().instantiate(prefab, &gameObject());
  copy.setActive(false);
  copies_.push_back({copy.sharedFromThis(), &prefab, false});
  return &copy;
}

GameObject* SpawnPool::Spawn(GameObject& prefab, const engine::Vector3& position, const engine::Quaternion& rotation) {
  if (!prefab.alive()) return nullptr;
  prune();
  GameObject* go = nullptr;
  Copy* slot = nullptr;
  // The prune above removed dead copies, so lock() gives an object for a match. Prefabs are
  // compared by address.
  for (auto& c : copies_)
    if (!c.spawned && c.prefab == &prefab) {
      go = c.object.lock().get();
      slot = &c;
      break;
    }
  if (!go) {
    go = make(prefab);
    // The pointer is taken after make has appended, since growing the vector would invalidate an
    // earlier one.
    slot = &copies_.back();
  }
  // Marked before OnSpawned goes out, so a handler that spawns again cannot be given this same
  // copy.
  slot->spawned = true;
  go->transform().setPosition(position);
  go->transform().setRotation(rotation);
  go->setActive(true);
  go->sendMessage("OnSpawned");
  return go;
}

bool SpawnPool::Despawn(GameObject& object) {
  prune();
  for (auto& c : copies_)
    if (c.spawned && c.object.lock().get() == &object) {
      // Cleared before the message, so a nested Despawn of the same object finds no match and
      // returns false.
      c.spawned = false;
      object.sendMessage("OnDespawned");
      object.setActive(false);
      object.setParent(&gameObject(), false);
      return true;
    }
  return false;
}

bool SpawnPool::IsSpawned(const GameObject& object) const {
  return std::any_of(copies_.begin(), copies_.end(),
                     [&](const Copy& c) { return c.spawned && c.object.lock().get() == &object; });
}

// Being const, this cannot prune, so it skips destroyed copies itself.
int SpawnPool::spawnedCount() const {
  return static_cast<int>(std::count_if(copies_.begin(), copies_.end(), [](const Copy& c) {
    auto p = c.object.lock();
    return c.spawned && p && p->alive();
  }));
}

int SpawnPool::idleCount() const {
  return static_cast<int>(std::count_if(copies_.begin(), copies_.end(), [](const Copy& c) {
    auto p = c.object.lock();
    return !c.spawned && p && p->alive();
  }));
}

void SpawnPool::awake() { SpawnPools::of(world()).pools_.push_back(this); }

void SpawnPool::onDestroy() { std::erase(SpawnPools::of(world()).pools_, this); }

void SpawnPool::describe(engine::ComponentBuilder<SpawnPool>& b) {
  b.field("poolName", &SpawnPool::poolName);
  b.property("spawnedCount", [](const SpawnPool& p) { return p.spawnedCount(); });
  b.property("idleCount", [](const SpawnPool& p) { return p.idleCount(); });
}

SpawnPools& SpawnPools::of(engine::World& world) { return world.state<SpawnPools>(); }

SpawnPool* SpawnPools::find(std::string_view name) const {
  for (auto* p : pools_)
    if (p->alive() && p->name() == name) return p;
  return nullptr;
}

void registerSpawnPools(engine::TypeRegistry& types) { types.component<SpawnPool>(); }

}  // namespace korvel::devices
