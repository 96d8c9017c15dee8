#pragma once
// The pooling toolkit: one PoolController per scene, one Pool per child object of it, each
// keeping pre-made copies of one template that it hands out and takes back instead of
// creating and destroying objects. Pool names are "pool-" + the template's name. Every copy
// carries a PooledItem naming its pool. Messages: "OnInstantiated" when a copy is handed out,
// "OnDestroyed" when it is given back. Diagnostics begin with "POOL: " and go to the log at
// error level.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/engine/game_object.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::pooling {

class Pool final : public engine::Component {
 public:
  Pool() { useHooks(engine::kHookUpdate); }

  engine::GameObjectRef prefab;
  int size = 1;
  bool limit = false;
  bool suppressLimitErrors = false;
  int limitSize = 0;
  bool hideInHierarchy = true;
  bool shrinkBack = true;
  engine::Transform* poolRoot = nullptr;
  int currentIndex = 0;
  int initialSize = 0;
  std::vector<std::weak_ptr<engine::GameObject>> pooledObjects;

  void Initialize();
  engine::GameObject* GetNext(bool activate);
  engine::GameObject* GetNext(const engine::Vector3& position, bool activate);
  engine::GameObject* GetNext(const engine::Vector3& position, engine::Transform* parent, bool activate);
  void Destroy(engine::GameObject& object);
  void DestroyAll();
  void Shrink();

  // Copies hidden from the editor's hierarchy view (nothing shows it here; kept for scripts).
  bool hidden(const engine::GameObject& copy) const;

  void update() override {
    if (shrinkBack) Shrink();
  }
  static void describe(engine::ComponentBuilder<Pool>& b);

 private:
  engine::GameObject* GetNextAvailable();
  engine::GameObject* IncreasePool();
  engine::GameObject* AddToPool(bool hide);
  engine::GameObject* at(int index) const;
  std::vector<const engine::GameObject*> hidden_;
};

class PoolController final : public engine::Component {
 public:
  // The active controller of the World, or null.
  static PoolController* Instance(engine::World& world);

  std::optional<std::vector<Pool*>> pools;
  std::optional<std::map<std::string, Pool*>> poolTable;

  engine::GameObject* GetNext(const std::string& poolName, bool activate);
  engine::GameObject* GetNext(const std::string& poolName, const engine::Vector3& position, bool activate);
  engine::GameObject* GetNext(const std::string& poolName, const engine::Vector3& position,
                              engine::Transform* parent, bool activate);
  void Destroy(engine::GameObject& object);
  void Destroy(engine::GameObject& object, float delay);
  void Despawn(engine::GameObject& object, float delay);
  void DestroyPool(const std::string& poolName);
  void DestroyAll();
  void Initialize();

  void onEnable() override;
  void onDisable() override;
  static void describe(engine::ComponentBuilder<PoolController>& b);

 private:
  Pool* find(const std::string& name) const;
  // Script entry points (a method name has one signature).
  engine::GameObjectRef getNextByName(std::string name, bool activate);
  void destroyObject(engine::GameObjectRef object, float delay);
};

class PooledItem final : public engine::Component {
 public:
  std::string sourcePool;
  static void describe(engine::ComponentBuilder<PooledItem>& b);
};

// Example: gives its object back to its pool `delay` seconds after it is handed out.
class DieOverTime final : public engine::Component {
 public:
  float delay = 3;
  bool preloaded = false;

  void onEnable() override;
  void OnInstantiated();
  void OnDestroyed();
  static void describe(engine::ComponentBuilder<DieOverTime>& b);
};

// Example: a button "Spawn super cube", 200 by 100, that takes the next object of the pool
// "super-cube" to the world origin. There is no screen to click here: the button is pressed
// when the key named as its text goes down (scripted input).
class PoolGui final : public engine::Component {
 public:
  PoolGui() { useHooks(engine::kHookUpdate); }
  static constexpr const char* kButton = "Spawn super cube";
  engine::Rect button() const { return {0, 0, 200, 100}; }
  int drawn() const { return drawn_; }

  void update() override;
  static void describe(engine::ComponentBuilder<PoolGui>& b);

 private:
  int drawn_ = 0;
};

void registerPooling(engine::TypeRegistry& types);

}  // namespace korvel::pooling
