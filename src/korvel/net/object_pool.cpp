/*
 * Keeps copies of a template for reuse, each pool holding weak references in two lists: copies
 * waiting and copies handed out. A spawn through Pools finds the pool by name and moves a waiting
 * copy to the other list, making a new one when none waits; a despawn asks the pools which one
 * owns the object and moves it back. Waking enters a pool in its world's Pools unless the name is
 * taken, and destruction removes it, so the raw pointers there don't outlive their components.
 */
#include "korvel/net/object_pool.hpp"

#include <algorithm>

#include "korvel/engine/world.hpp"
#include "korvel/fsm/action.hpp"
#include "korvel/net/registration.hpp"

namespace korvel::objectpool {

using engine::GameObject;

namespace {
// A reference may still lock although its object is no longer alive, so both are tested.
bool gone(const std::weak_ptr<GameObject>& w) {
  auto p = w.lock();
  return !p || !p->alive();
}
}  // namespace

// ---- ObjectPool ----

const std::string& ObjectPool::name() const {
  static const std::string none;
  if (!poolName.empty()) return poolName;
  auto p = prefab.lock();
  return p ? p->name : none;
}

GameObject* ObjectPool::make() {
  auto original = prefab.lock();
  if (!original || !original->alive()) {
    world().log.error("ObjectPool '" + name() + "' has no prefab to copy");
    return nullptr;
  }
  return &world().instantiate(*original);
}

GameObject* ObjectPool::spawn() {
  // With dead entries dropped first, the back of idle_ is sure to lock to a live object below. The
  // copy added last is reused first.
  std::erase_if(idle_, gone);
  std::erase_if(out_, gone);
  GameObject* go = nullptr;
  if (!idle_.empty()) {
    auto p = idle_.back().lock();
    idle_.pop_back();
    go = p.get();
    go->setActive(true);
  } else {
    go = make();
    if (!go) return nullptr;
    go->setActive(true);
  }
  out_.push_back(go->sharedFromThis());
  return go;
}

void ObjectPool::despawn(GameObject& object) {
  std::erase_if(out_, [&](auto& w) { return w.lock().get() == &object; });
  // A repeated despawn must not list the object twice, or two later spawns would hand out the same
  // one.
  if (std::none_of(idle_.begin(), idle_.end(), [&](auto& w) { return w.lock().get() == &object; }))
    idle_.push_back(object.sharedFromThis());
  object.setActive(false);
}

bool ObjectPool::owns(const GameObject& object) const {
  auto is = [&](auto& w) { return w.lock().get() == &object; };
  return std::any_of(out_.begin(), out_.end(), is) || std::any_of(idle_.begin(), idle_.end(), is);
}

std::size_t ObjectPool::idleCount() const {
  return static_cast<std::size_t>(std::count_if(idle_.begin(), idle_.end(), [](auto& w) { return !gone(w); }));
}

void ObjectPool::awake() {
  auto& pools = Pools::of(world());
  // The search runs before this pool is added, so it can't find itself.
  if (pools.find(name()))
    world().log.error("ObjectPool: a second pool named '" + name() + "' on '" + gameObject().path() + "' is ignored");
  else
    pools.pools_.push_back(this);
  for (int i = 0; i < preload; ++i)
    if (auto* go = make()) {
      go->setActive(false);
      idle_.push_back(go->sharedFromThis());
    }
}

void ObjectPool::onDestroy() { std::erase(Pools::of(world()).pools_, this); }

void ObjectPool::describe(engine::ComponentBuilder<ObjectPool>& b) {
  b.field("poolName", &ObjectPool::poolName);
  b.field("prefab", &ObjectPool::prefab);
  b.field("preload", &ObjectPool::preload);
  b.property("idleCount", [](const ObjectPool& p) { return static_cast<int>(p.idleCount()); });
}

// ---- Pools ----

Pools& Pools::of(engine::World& world) { return world.state<Pools>(); }

ObjectPool* Pools::find(std::string_view poolName) const {
  for (auto* p : pools_)
    if (p->alive() && p->name() == poolName) return p;
  return nullptr;
}

GameObject* Pools::spawn(std::string_view poolName) {
  auto* pool = find(poolName);
  if (!pool) {
    world_.log.error("ObjectPool: no pool named '" + std::string(poolName) + "'");
    return nullptr;
  }
  return pool->spawn();
}

void Pools::despawn(GameObject& object) {
  for (auto* p : pools_)
    if (p->alive() && p->owns(object)) return p->despawn(object);
  world_.destroy(object);
}

void registerObjectPool(fsm::Catalogue& c) {
  c.component<ObjectPool>();
}

}  // namespace korvel::objectpool
