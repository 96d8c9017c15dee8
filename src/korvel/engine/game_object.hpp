#pragma once
// Scene objects: a hierarchy of game objects, each with a transform and components.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/engine/math.hpp"
#include "korvel/engine/object.hpp"
#include "korvel/engine/value.hpp"

namespace korvel::engine {

class World;
class GameObject;
class Transform;

// Which per-frame hooks a component has, so the frame loop only calls those.
enum Hook : std::uint8_t { kHookUpdate = 1, kHookLateUpdate = 2, kHookFixedUpdate = 4 };

class Component : public Object {
 public:
  GameObject& gameObject() const { return *owner_; }
  Transform& transform() const;
  World& world() const;

  bool enabled() const { return enabled_; }
  void setEnabled(bool on);
  bool isActiveAndEnabled() const;
  // Between onEnable and onDisable: the component takes part in the frame.
  bool running() const { return enabledCalled_; }

  std::string className() const override;
  std::string objectName() const override;

  // Lifecycle, called by the engine.
  virtual void awake() {}
  virtual void onEnable() {}
  virtual void start() {}
  virtual void update() {}
  virtual void lateUpdate() {}
  virtual void fixedUpdate() {}
  virtual void onDisable() {}
  virtual void onDestroy() {}
  // A component whose state is more than its fields overrides this, so that copies of a
  // template object get all of it; nothing by default.
  virtual void cloneInto(Component& copy) const { (void)copy; }

 protected:
  void useHooks(std::uint8_t hooks) { hooks_ = hooks; }

 private:
  friend class GameObject;
  friend class World;
  // The flags first: they fit in the padding at the end of Object.
  bool enabled_ = true;
  bool started_ = false;
  bool awoken_ = false;
  bool enabledCalled_ = false;  // onEnable ran without a matching onDisable
  std::uint8_t hooks_ = 0;
  GameObject* owner_ = nullptr;
};

class Transform final : public Component {
 public:
  Vector3 localPosition;
  Quaternion localRotation;
  Vector3 localScale{1, 1, 1};

  Vector3 position() const;
  void setPosition(const Vector3& world);
  Quaternion rotation() const;
  void setRotation(const Quaternion& world);
  Vector3 lossyScale() const;
  Vector3 localEulerAngles() const { return localRotation.eulerAngles(); }
  void setLocalEulerAngles(const Vector3& d) { localRotation = Quaternion::euler(d); }
  Vector3 eulerAngles() const { return rotation().eulerAngles(); }
  void setEulerAngles(const Vector3& d) { setRotation(Quaternion::euler(d)); }
  Vector3 forward() const { return rotation().rotate({0, 0, 1}); }
  Vector3 transformPoint(const Vector3& local) const;
  Vector3 inverseTransformPoint(const Vector3& world) const;

  Transform* parent() const;
  std::size_t childCount() const;
  Transform* child(std::size_t index) const;
};

class GameObject final : public Object {
 public:
  GameObject(World& world, std::string name);
  ~GameObject() override;

  std::string className() const override { return "GameObject"; }
  std::string objectName() const override { return name; }

  std::string name;
  std::string tag = "Untagged";
  int layer = 0;

  World& world() const { return *world_; }
  Transform& transform() const { return *transform_; }

  // Hierarchy.
  GameObject* parent() const { return parent_; }
  const std::vector<std::shared_ptr<GameObject>>& children() const { return children_; }
  void setParent(GameObject* newParent, bool worldPositionStays = true);
  std::string path() const;                       // "Root/Child/Leaf"
  GameObject* findChild(std::string_view relativePath) const;  // "Child/Leaf"
  GameObject* root();
  bool isDescendantOf(const GameObject& other) const;

  // Activity.
  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const;
  void setActive(bool active);
  // Templates (and everything under them) never run: they are only copied.
  bool isTemplate() const;

  // Components. Adding runs awake and, when active, onEnable at once; start runs before the
  // component's first update.
  template <class T, class... A>
  T& addComponent(A&&... args) {
    auto c = std::make_shared<T>(std::forward<A>(args)...);
    T& ref = *c;
    attach(std::move(c));
    return ref;
  }
  Component& attach(std::shared_ptr<Component> component);
  const std::vector<std::shared_ptr<Component>>& components() const { return components_; }
  template <class T>
  T* getComponent() const {
    for (auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get()); t && t->alive()) return t;
    return nullptr;
  }
  template <class T>
  std::vector<T*> getComponents() const {
    std::vector<T*> out;
    for (auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get()); t && t->alive()) out.push_back(t);
    return out;
  }
  template <class T>
  T* getComponentInChildren(bool includeInactive = false) const;
  Component* getComponent(std::string_view className) const;

  std::shared_ptr<GameObject> sharedFromThis() {
    return std::static_pointer_cast<GameObject>(shared_from_this());
  }

  // Messages by method name (see Reflection). Returns whether any component received it.
  bool sendMessage(std::string_view method, const Value& argument = {}, bool requireReceiver = false);
  void broadcastMessage(std::string_view method, const Value& argument = {}, bool requireReceiver = false);

 private:
  friend class World;
  friend class Component;
  void propagateActivity(bool wasActive);
  void detachChild(GameObject& child);

  World* world_;
  GameObject* parent_ = nullptr;
  std::vector<std::shared_ptr<GameObject>> children_;
  std::vector<std::shared_ptr<Component>> components_;
  Transform* transform_ = nullptr;
  bool activeSelf_ = true;
  bool destroyPending_ = false;
  bool template_ = false;
};

template <class T>
T* GameObject::getComponentInChildren(bool includeInactive) const {
  if (includeInactive || activeInHierarchy())
    if (auto* t = getComponent<T>()) return t;
  for (auto& child : children_)
    if (auto* t = child->getComponentInChildren<T>(includeInactive)) return t;
  return nullptr;
}

}  // namespace korvel::engine
