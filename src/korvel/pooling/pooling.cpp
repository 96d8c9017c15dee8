/*
 * Keeps ready-made copies of template objects and hands them out again instead of building new
 * ones. A controller gathers the pools beneath its object when it is enabled, has them fill up
 * with inactive copies, and then passes requests on to them by name. Being inactive is what marks
 * a copy as idle, so handing one back only switches it off. Each copy carries a PooledItem naming
 * its pool, which is how a returned object finds its way home. The active controller sits in
 * per-World state, so the example components reach it without holding a reference.
 */
#include "korvel/pooling/pooling.hpp"

#include <algorithm>
#include "korvel/pooling/registration.hpp"

namespace korvel::pooling {

using engine::GameObject;

namespace {

// The World's one active controller.
struct ControllerSlot {
  explicit ControllerSlot(engine::World&) {}
  // Null until a controller has been enabled in this World, and again after that controller is
  // disabled.
  PoolController* instance = nullptr;
};

void error(engine::World& w, const std::string& text) { w.log.error("POOL: " + text); }

std::string templateName(const Pool& p) {
  auto t = p.prefab.lock();
  return t ? t->name : std::string();
}

// Visits a node's own pools before those of its children, depth first. That order decides which of
// two pools with the same template name keeps it.
template <class F>
void eachPoolUnder(GameObject& node, F&& f) {
  for (auto* p : node.getComponents<Pool>()) f(*p);
  for (auto& c : node.children()) eachPoolUnder(*c, f);
}

}  // namespace

// ---- Pool ----

GameObject* Pool::at(int index) const {
  // An index past the list, an expired entry and an object that is no longer alive all give null,
  // so loops bounded by size stay valid when the list is shorter. The returned pointer owns
  // nothing.
  if (index < 0 || static_cast<std::size_t>(index) >= pooledObjects.size()) return nullptr;
  auto p = pooledObjects[static_cast<std::size_t>(index)].lock();
  return p && p->alive() ? p.get() : nullptr;
}

bool Pool::hidden(const GameObject& copy) const {
  return std::find(hidden_.begin(), hidden_.end(), &copy) != hidden_.end();
}

// Order matters here: the object is renamed before the loop because AddToPool copies that name
// into each item's sourcePool. The starting size is remembered as the floor for Shrink.
void Pool::Initialize() {
  initialSize = size;
  poolRoot = &transform();
  gameObject().name = "pool-" + templateName(*this);
  pooledObjects.clear();
  hidden_.clear();
  for (int i = 0; i < size; ++i) AddToPool(hideInHierarchy);
  currentIndex = 0;
}

// Makes one idle copy and records it, or returns null when the prefab is gone. It leaves size
// alone: Initialize has already counted its copies, while IncreasePool adds one itself.
GameObject* Pool::AddToPool(bool hide) {
  auto original = prefab.lock();
  if (!original || !original->alive()) return nullptr;
  auto& copy = world().instantiate(*original);
  copy.setActive(false);
  copy.setParent(poolRoot ? &poolRoot->gameObject() : &gameObject(), true);
  // A prefab may already carry a PooledItem; it is then reused and only its pool name is
  // overwritten.
  auto* item = copy.getComponent<PooledItem>();
  if (!item) item = &copy.addComponent<PooledItem>();
  item->sourcePool = gameObject().name;
  pooledObjects.push_back(copy.sharedFromThis());
  if (hide) hidden_.push_back(&copy);
  return &copy;
}

// Looks for an idle copy from the cursor upwards. The cursor advances by one per hand-out, not to
// the slot found: with size 3, cursor 0 and only copy 2 idle, copy 2 is returned and the cursor
// becomes 1. When nothing is found the cursor stays put and the caller tries to grow the pool.
GameObject* Pool::GetNextAvailable() {
  if (currentIndex >= size) currentIndex = 0;
  // The scan does not wrap round: idle copies before the cursor wait for a later hand-out.
  for (int i = currentIndex; i < size; ++i) {
    auto* go = at(i);
    if (go && !go->activeInHierarchy()) {
      ++currentIndex;
      return go;
    }
  }
  return nullptr;
}

// Without limit set, growth is unbounded; with it, a pool whose size has reached limitSize gives
// null. Size rises only after a copy was really made, so a missing prefab leaves the count
// unchanged.
GameObject* Pool::IncreasePool() {
  if (limit && size >= limitSize) return nullptr;
  auto* made = AddToPool(false);
  if (!made) return nullptr;
  ++size;
  return made;
}

GameObject* Pool::GetNext(bool activate) {
  auto* go = GetNextAvailable();
  if (!go) go = IncreasePool();
  if (!go) {
    if (!suppressLimitErrors) error(world(), "Unable to increase pool size.  All instances used and limit reached.");
    return nullptr;
  }
  go->setActive(activate);
  go->sendMessage("OnInstantiated");
  return go;
}

// Asks for the copy inactive and moves it first, so that it is already in place when it is
// switched on.
GameObject* Pool::GetNext(const engine::Vector3& position, bool activate) {
  auto* go = GetNext(false);
  if (!go) return nullptr;
  go->transform().setPosition(position);
  go->setActive(activate);
  go->sendMessage("OnInstantiated");
  return go;
}

// Builds on the position overload, again keeping the copy inactive until its parent is set. A null
// parent is passed on as no parent object.
GameObject* Pool::GetNext(const engine::Vector3& position, engine::Transform* parent, bool activate) {
  auto* go = GetNext(position, false);
  if (!go) return nullptr;
  go->setParent(parent ? &parent->gameObject() : nullptr, true);
  go->setActive(activate);
  go->sendMessage("OnInstantiated");
  return go;
}

// Nothing is freed: the copy stays in pooledObjects, and switching it off makes it available to
// GetNextAvailable and Shrink. OnDestroyed goes out before the switch-off.
void Pool::Destroy(GameObject& object) {
  object.sendMessage("OnDestroyed");
  object.setActive(false);
}

// Really destroys the copies, including those handed out. The pool itself remains, with size 0, so
// a later GetNext has to grow it from nothing.
void Pool::DestroyAll() {
  for (auto& w : pooledObjects)
    if (auto p = w.lock(); p && p->alive()) world().destroy(*p);
  pooledObjects.clear();
  hidden_.clear();
  size = 0;
}

// Removes at most one idle copy per call and never goes below the starting size or below one. With
// initialSize 5 and size 7, indexes 0 to 5 are examined, the first idle copy goes and size becomes
// 6.
void Pool::Shrink() {
  if (size <= initialSize || size - 1 < 1) return;
  // The last copy is never examined.
  for (int i = 0; i < size - 1 && static_cast<std::size_t>(i) < pooledObjects.size(); ++i) {
    auto* go = at(i);
    if (go && !go->activeInHierarchy()) {
      // hidden_ holds plain addresses, so the entry has to leave together with its object.
      std::erase(hidden_, go);
      world().destroy(*go);
      pooledObjects.erase(pooledObjects.begin() + i);
      --size;
      return;
    }
  }
}

void Pool::describe(engine::ComponentBuilder<Pool>& b) {
  b.field("prefab", &Pool::prefab);
  b.field("size", &Pool::size);
  b.field("limit", &Pool::limit);
  b.field("suppressLimitErrors", &Pool::suppressLimitErrors);
  b.field("limitSize", &Pool::limitSize);
  b.field("hideInHierarchy", &Pool::hideInHierarchy);
  b.field("shrinkBack", &Pool::shrinkBack);
  // Gives an empty reference until Initialize has set the root.
  b.property("poolRoot", [](const Pool& p) {
    return p.poolRoot ? p.poolRoot->gameObject().sharedFromThis() : engine::GameObjectRef{};
  });
  b.property("currentIndex", [](const Pool& p) { return p.currentIndex; });
  b.property("initialSize", [](const Pool& p) { return p.initialSize; });
  b.property("pooledObjects", [](const Pool& p) {
    std::vector<engine::GameObjectRef> out(p.pooledObjects.begin(), p.pooledObjects.end());
    return out;
  });
}

// ---- PoolController ----

PoolController* PoolController::Instance(engine::World& world) {
  auto* slot = world.findState<ControllerSlot>();
  return slot ? slot->instance : nullptr;
}

// A second controller returns before Initialize, so it neither builds pools nor takes the slot.
// The tables are built only if absent; DestroyAll empties them but leaves them present, so
// enabling again does not refill them.
void PoolController::onEnable() {
  auto& slot = world().state<ControllerSlot>();
  if (slot.instance && slot.instance != this) {
    error(world(), "There can only be one PoolController, detected multiple instances.");
    return;
  }
  if (!pools || !poolTable) Initialize();
  // Set after Initialize, so components on copies made there do not yet find this controller
  // through Instance.
  slot.instance = this;
}

void PoolController::Initialize() {
  pools.emplace();
  poolTable.emplace();
  std::vector<Pool*> found;
  // The pools are collected before any is filled, because filling adds children to the very tree
  // being walked.
  eachPoolUnder(gameObject(), [&](Pool& p) { found.push_back(&p); });
  std::vector<Pool*> setAside;
  for (auto* p : found) {
    if (!p->prefab.lock()) {
      setAside.push_back(p);
      continue;
    }
    // Table key, object name and each copy's sourcePool are the same string; Destroy relies on
    // this to find the pool from an object.
    const std::string name = "pool-" + templateName(*p);
    p->gameObject().name = name;
    // Template names must be unique among a controller's pools: a second pool of the same
    // name is left out, the first keeps the name.
    if (!poolTable->emplace(name, p).second) {
      error(world(), "Pool already exists. [poolName: '" + name + "']");
      setAside.push_back(p);
      continue;
    }
    p->Initialize();
    pools->push_back(p);
  }
}

void PoolController::onDisable() {
  auto* slot = world().findState<ControllerSlot>();
  if (!slot || slot->instance != this) return;  // an inert second controller owns nothing
  // Cleared before the copies are destroyed, so code running during that teardown finds no active
  // controller.
  slot->instance = nullptr;
  DestroyAll();
}

// Expects the full key, prefix included. A pool that is no longer alive counts as not found.
Pool* PoolController::find(const std::string& name) const {
  if (!poolTable) return nullptr;
  auto it = poolTable->find(name);
  return it == poolTable->end() || !it->second->alive() ? nullptr : it->second;
}

// Callers give the bare template name: "super-cube" is looked up as "pool-super-cube". Null means
// either an unknown pool or one that could not supply a copy.
GameObject* PoolController::GetNext(const std::string& poolName, bool activate) {
  const std::string name = "pool-" + poolName;
  auto* p = find(name);
  if (!p) {
    error(world(), "Pool doesn't exist. [poolName: '" + name + "']");
    return nullptr;
  }
  return p->GetNext(activate);
}

GameObject* PoolController::GetNext(const std::string& poolName, const engine::Vector3& position, bool activate) {
  const std::string name = "pool-" + poolName;
  auto* p = find(name);
  if (!p) {
    error(world(), "Pool doesn't exist. [poolName: '" + name + "']");
    return nullptr;
  }
  return p->GetNext(position, activate);
}

GameObject* PoolController::GetNext(const std::string& poolName, const engine::Vector3& position,
                                    engine::Transform* parent, bool activate) {
  const std::string name = "pool-" + poolName;
  auto* p = find(name);
  if (!p) {
    error(world(), "Pool doesn't exist. [poolName: '" + name + "']");
    return nullptr;
  }
  return p->GetNext(position, parent, activate);
}

void PoolController::Destroy(GameObject& object) {
  auto* item = object.getComponent<PooledItem>();
  if (!item) {
    error(world(), "PoolItem doesn't exist on GameObject. [GameObject: '" + object.name + " (GameObject)']");
    return;
  }
  // sourcePool already includes the prefix, so it is used as it stands.
  auto* p = find(item->sourcePool);
  if (!p) {
    error(world(), "Pool doesn't exist. [poolName: '" + item->sourcePool + "']");
    return;
  }
  p->Destroy(object);
}

void PoolController::Destroy(GameObject& object, float delay) { Despawn(object, delay); }

void PoolController::Despawn(GameObject& object, float delay) {
  // A timed routine on the controller: it goes with the controller, and does nothing when the
  // object went first.
  struct Wait final : engine::Routine {
    // Both ends are held weakly, so a pending wait keeps neither the controller nor the object in
    // existence.
    Wait(PoolController& c, GameObject& o, float d) : controller(c.weak_from_this()), object(o.sharedFromThis()), delay(d) {}
    std::weak_ptr<engine::Object> controller;
    std::weak_ptr<GameObject> object;
    float delay;
    bool waited = false;
    Yield step(engine::World&) override {
      // The first step only starts the wait; the step after it does the work and ends the routine.
      if (!waited) {
        waited = true;
        return Yield::wait(delay);
      }
      auto c = std::static_pointer_cast<PoolController>(controller.lock());
      auto o = object.lock();
      if (c && c->alive() && o && o->alive()) c->Destroy(*o);
      return Yield::done();
    }
  };
  world().startRoutine(std::make_unique<Wait>(*this, object, delay), weak_from_this());
}

// Takes the full key, such as "pool-super-cube", unlike GetNext, which adds the prefix itself. The
// emptied pool stays in the table.
void PoolController::DestroyPool(const std::string& poolName) {
  auto* p = find(poolName);
  if (!p) {
    error(world(), "Pool doesn't exist. [poolName: '" + poolName + "']");
    return;
  }
  p->DestroyAll();
}

void PoolController::DestroyAll() {
  if (pools)
    for (auto* p : *pools)
      if (p->alive()) p->DestroyAll();
  if (pools) pools->clear();
  if (poolTable) poolTable->clear();
}

engine::GameObjectRef PoolController::getNextByName(std::string name, bool activate) {
  auto* go = GetNext(name, activate);
  return go ? go->sharedFromThis() : engine::GameObjectRef{};
}

// An expired or dead object is ignored without an error. A delay of zero or less returns the
// object at once, while a positive one goes through the timed routine.
void PoolController::destroyObject(engine::GameObjectRef object, float delay) {
  auto o = object.lock();
  if (!o || !o->alive()) return;
  if (delay > 0) Destroy(*o, delay);
  else Destroy(*o);
}

void PoolController::describe(engine::ComponentBuilder<PoolController>& b) {
  // The list of pools, the table's pool names (its keys, in order), and the active controller.
  b.property("pools", [](const PoolController& c) {
    engine::ArrayValue out{engine::VarType::Object, {}};
    if (c.pools)
      for (auto* p : *c.pools)
        if (p->alive()) out.items.emplace_back(engine::ObjectRef(p->shared_from_this()));
    return out;
  });
  b.property("poolTable", [](const PoolController& c) {
    std::vector<std::string> names;
    if (c.poolTable)
      for (auto& [name, pool] : *c.poolTable) names.push_back(name);
    return names;
  });
  // Reads the World's slot rather than this object, so an inert second controller also reports the
  // active one.
  b.property("Instance", [](const PoolController& c) {
    auto* active = Instance(c.world());
    return active ? engine::ObjectRef(active->shared_from_this()) : engine::ObjectRef{};
  });
  b.method("GetNext", &PoolController::getNextByName, {true});
  b.method("Destroy", &PoolController::destroyObject, {0.0f});
  b.method("DestroyPool", &PoolController::DestroyPool);
  b.method("DestroyAll", &PoolController::DestroyAll);
}

// ---- PooledItem and the examples ----

void PooledItem::describe(engine::ComponentBuilder<PooledItem>& b) { b.field("sourcePool", &PooledItem::sourcePool); }

void DieOverTime::onEnable() {
  // The first enabling is the pool making the copy: nothing to give back yet.
  if (!preloaded) {
    preloaded = true;
    return;
  }
  // The overload with a delay goes through Despawn even when the delay is zero. With no active
  // controller the copy simply stays in use.
  if (auto* c = PoolController::Instance(world())) c->Destroy(gameObject(), delay);
}

void DieOverTime::OnInstantiated() {
  world().log.info("instantiated!");
  if (auto* c = PoolController::Instance(world())) c->Destroy(gameObject(), delay);
}

void DieOverTime::OnDestroyed() { world().log.info("removed!"); }

void DieOverTime::describe(engine::ComponentBuilder<DieOverTime>& b) {
  b.field("delay", &DieOverTime::delay);
  b.field("preloaded", &DieOverTime::preloaded);
  b.method("OnInstantiated", &DieOverTime::OnInstantiated);
  b.method("OnDestroyed", &DieOverTime::OnDestroyed);
}

void PoolGui::update() {
  ++drawn_;
  if (!world().input.getKeyDown(kButton)) return;
  auto* c = PoolController::Instance(world());
  if (!c) return;
  // GetNext has already activated the copy by the time it is moved to the origin.
  if (auto* go = c->GetNext("super-cube", true)) go->transform().setPosition({0, 0, 0});
}

void PoolGui::describe(engine::ComponentBuilder<PoolGui>&) {}

void registerPooling(engine::TypeRegistry& types) {
  types.component<Pool>();
  types.component<PoolController>();
  types.component<PooledItem>();
  types.component<DieOverTime>();
  types.component<PoolGui>();
}

}  // namespace korvel::pooling
