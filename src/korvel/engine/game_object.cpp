/*
 * Implements the scene tree: activity, world-space transforms, reparenting and messages by method
 * name. Only local position, rotation and scale are stored; world values are worked out on demand
 * by walking up the parents. Activity is also derived, from the flags on the way to the root, so
 * code that changes a flag or a parent reads the old state first and then passes it to
 * propagateActivity, which tells the world about each affected component.
 */
#include "korvel/engine/game_object.hpp"

#include <algorithm>

#include "korvel/engine/animator.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::engine {

// ---- Component ----

Transform& Component::transform() const { return owner_->transform(); }
World& Component::world() const { return owner_->world(); }

// The flag changes before the world is told, so the world sees the new state. A component not yet
// attached just keeps the flag.
void Component::setEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  if (owner_) owner_->world().componentEnabledChanged(*this);
}

bool Component::isActiveAndEnabled() const { return alive() && enabled_ && owner_ && owner_->activeInHierarchy(); }

std::string Component::className() const {
  if (owner_)
    if (auto* t = owner_->world().types().find(*this)) return t->name;
  return "Component";
}

std::string Component::objectName() const { return owner_ ? owner_->name : className(); }

// ---- Transform ----

Transform* Transform::parent() const {
  auto* p = gameObject().parent();
  return p ? &p->transform() : nullptr;
}

std::size_t Transform::childCount() const { return gameObject().children().size(); }

Transform* Transform::child(std::size_t index) const {
  auto& c = gameObject().children();
  return index < c.size() ? &c[index]->transform() : nullptr;
}

// Recurses to the root, with the parent's rotation on the left: the local one applies first.
Quaternion Transform::rotation() const {
  auto* p = parent();
  return p ? p->rotation() * localRotation : localRotation;
}

// Solves parent * local = world for local, hence the inverse on the left; the order matters
// because quaternion products don't commute.
void Transform::setRotation(const Quaternion& world) {
  auto* p = parent();
  localRotation = p ? p->rotation().inverse() * world : world;
}

// Multiplies scales axis by axis and ignores rotations between the levels: x scales of 2 and 3
// give 6.
Vector3 Transform::lossyScale() const {
  auto* p = parent();
  if (!p) return localScale;
  auto s = p->lossyScale();
  return {s.x * localScale.x, s.y * localScale.y, s.z * localScale.z};
}

// Scale, then rotate, then move; inverseTransformPoint undoes these steps in reverse, so the two
// must change together.
Vector3 Transform::transformPoint(const Vector3& local) const {
  const auto s = lossyScale();
  const Vector3 scaled{local.x * s.x, local.y * s.y, local.z * s.z};
  return rotation().rotate(scaled) + position();
}

Vector3 Transform::inverseTransformPoint(const Vector3& world) const {
  const auto s = lossyScale();
  const auto r = rotation().inverse().rotate(world - position());
  // An axis scaled to zero has no inverse; it yields 0 instead of infinity or NaN.
  auto div = [](float a, float b) { return b == 0 ? 0.0f : a / b; };
  return {div(r.x, s.x), div(r.y, s.y), div(r.z, s.z)};
}

Vector3 Transform::position() const {
  auto* p = parent();
  return p ? p->transformPoint(localPosition) : localPosition;
}

// Under an unrotated, unscaled parent at x = 5, a world x of 7 is stored as 2.
void Transform::setPosition(const Vector3& world) {
  auto* p = parent();
  localPosition = p ? p->inverseTransformPoint(world) : world;
}

// ---- GameObject ----

GameObject::GameObject(World& world, std::string n) : name(std::move(n)), world_(&world) {}
GameObject::~GameObject() = default;

// One cleared flag anywhere up to the root makes the object inactive; alive() is asked of this
// object only.
bool GameObject::activeInHierarchy() const {
  for (auto* o = this; o; o = o->parent_)
    if (!o->activeSelf_) return false;
  return alive();
}

bool GameObject::isTemplate() const {
  for (auto* o = this; o; o = o->parent_)
    if (o->template_) return true;
  return false;
}

void GameObject::setActive(bool active) {
  if (activeSelf_ == active) return;
  const bool was = activeInHierarchy();
  activeSelf_ = active;
  propagateActivity(was);
}

// `wasActive` is the effective state before the change. If an ancestor is still inactive, nothing
// changed in effect and the walk stops here. It can be handed down as it is, because a child with
// its own flag set had the same state as its parent.
void GameObject::propagateActivity(bool wasActive) {
  const bool now = activeInHierarchy();
  if (now == wasActive) return;
  // Copies: an onEnable or onDisable may add or remove components and children as it runs.
  const auto components = components_;
  for (auto& c : components)
    if (c->owner_ == this) world_->componentEnabledChanged(*c);
  const auto children = children_;
  for (auto& child : children) {
    if (!child->activeSelf_ || child->parent_ != this) continue;  // its own flag keeps it inactive either way
    child->propagateActivity(wasActive);
  }
}

// The owner, the cached transform and the list entry are in place before the world hears of the
// component, so code run from componentAdded can already use them. The first Transform attached
// becomes the object's transform.
Component& GameObject::attach(std::shared_ptr<Component> component) {
  component->owner_ = this;
  Component& ref = *component;
  if (auto* t = dynamic_cast<Transform*>(component.get()); t && !transform_) transform_ = t;
  components_.push_back(std::move(component));
  world_->componentAdded(ref);
  return ref;
}

Component* GameObject::getComponent(std::string_view cls) const {
  for (auto& c : components_)
    if (c->alive() && c->className() == cls) return c.get();
  return nullptr;
}

// World position and rotation are read under the old parent and converted back under the new one.
// Scale isn't compensated: localScale stays, so lossyScale may change. Without
// `worldPositionStays` the local values stay and the object moves with its new parent.
void GameObject::setParent(GameObject* newParent, bool worldPositionStays) {
  if (newParent == parent_ || newParent == this) return;
  if (newParent && newParent->isDescendantOf(*this)) return;  // would make a cycle
  const bool was = activeInHierarchy();
  const auto pos = transform_->position();
  const auto rot = transform_->rotation();
  // Holds a reference while the object is in neither list; erasing the old entry could otherwise
  // destroy it.
  auto self = sharedFromThis();
  if (parent_) {
    parent_->detachChild(*this);
  } else {
    std::erase(world_->roots_, self);
  }
  parent_ = newParent;
  if (newParent) {
    newParent->children_.push_back(self);
  } else {
    world_->roots_.push_back(self);
  }
  if (worldPositionStays) {
    transform_->setPosition(pos);
    transform_->setRotation(rot);
  }
  // Comes last, so that hooks it sets off see the new parent and the final transform.
  propagateActivity(was);
}

void GameObject::detachChild(GameObject& child) {
  std::erase_if(children_, [&](auto& c) { return c.get() == &child; });
}

std::string GameObject::path() const {
  return parent_ ? parent_->path() + "/" + name : name;
}

// Tries each child with a matching name: for "A/B" with two children "A", the second is searched
// if the first has no "B".
GameObject* GameObject::findChild(std::string_view rel) const {
  const auto slash = rel.find('/');
  const auto head = rel.substr(0, slash);
  for (auto& c : children_) {
    if (!c->alive() || c->name != head) continue;
    if (slash == std::string_view::npos) return c.get();
    if (auto* found = c->findChild(rel.substr(slash + 1))) return found;
  }
  return nullptr;
}

GameObject* GameObject::root() {
  auto* o = this;
  while (o->parent_) o = o->parent_;
  return o;
}

// Starts at the parent, so an object is not its own descendant.
bool GameObject::isDescendantOf(const GameObject& other) const {
  for (auto* o = parent_; o; o = o->parent_)
    if (o == &other) return true;
  return false;
}

// Disabled components receive messages too; only dead ones are skipped. A call that fails is
// logged but still counts as received.
bool GameObject::sendMessage(std::string_view method, const Value& argument, bool requireReceiver) {
  bool received = false;
  // A copy: a receiver may add or remove components.
  auto comps = components_;
  for (auto& c : comps) {
    if (!c->alive()) continue;
    auto* type = world_->types().find(*c);
    const MethodDesc* m = type ? type->method(method) : nullptr;
    if (!m) continue;
    received = true;
    const Value args[1] = {argument};
    // An argument of none means a call with no arguments, not with one empty value.
    auto r = m->call(*c, argument.isNone() ? std::span<const Value>{} : std::span<const Value>(args));
    if (!r.ok()) world_->log.error("SendMessage " + std::string(method) + ": " + r.error);
  }
  if (!received && requireReceiver)
    world_->log.error("SendMessage " + std::string(method) + " has no receiver!");
  return received;
}

// Visits the tree parents first. An inactive object is skipped with everything below it, since its
// children are never pushed.
void GameObject::broadcastMessage(std::string_view method, const Value& argument, bool requireReceiver) {
  if (!activeInHierarchy()) return;
  bool any = false;
  std::vector<GameObject*> stack{this};
  while (!stack.empty()) {
    auto* o = stack.back();
    stack.pop_back();
    if (!o->activeInHierarchy()) continue;
    // Passes false so that a missing receiver is reported once for the whole tree, not per object.
    any |= o->sendMessage(method, argument, false);
    // Pushed in reverse, so the first child is popped first.
    for (auto it = o->children_.rbegin(); it != o->children_.rend(); ++it) stack.push_back(it->get());
  }
  if (!any && requireReceiver) world_->log.error("BroadcastMessage " + std::string(method) + " has no receiver!");
}

}  // namespace korvel::engine

namespace korvel::engine {

// Local values are registered as plain fields, while world position and the angles go through
// accessors that convert them. childCount has no setter. The description is moved into the
// registry only after the builder has filled it.
void registerEngineTypes(TypeRegistry& types) {
  // Transform comes with every object, never from a document entry: it has no factory.
  ComponentType t;
  t.name = "Transform";
  ComponentBuilder<Transform> b(t);
  b.field("localPosition", &Transform::localPosition);
  b.field("localRotation", &Transform::localRotation);
  b.field("localScale", &Transform::localScale);
  b.property("position", [](const Transform& x) { return x.position(); },
             [](Transform& x, Vector3 v) { x.setPosition(v); });
  b.property("eulerAngles", [](const Transform& x) { return x.eulerAngles(); },
             [](Transform& x, Vector3 v) { x.setEulerAngles(v); });
  b.property("localEulerAngles", [](const Transform& x) { return x.localEulerAngles(); },
             [](Transform& x, Vector3 v) { x.setLocalEulerAngles(v); });
  b.property("childCount", [](const Transform& x) { return static_cast<int>(x.childCount()); });
  types.addComponent(typeid(Transform), std::move(t));
  types.component<Animator>();
  types.enumeration<LogLevel>();
}

}  // namespace korvel::engine
