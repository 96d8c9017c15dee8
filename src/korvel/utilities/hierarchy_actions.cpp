/*
 * State-machine actions that read or rearrange the object tree: they count children, move them to
 * another parent, search for the farthest object and place pooled objects. Inputs are resolved on
 * entry, the work walks children() or the world's roots, and results go into the store variables.
 * GetChildCountAdvanced and FindFarthest can repeat in later frames and keep state between them,
 * the resolved object in one and the layer mask in the other. SetParentChildren and CreateGilz do
 * their work once and finish on each path. FindFarthest relies on visibleToAnyCamera for its
 * optional visibility filter.
 */
#include "korvel/utilities/hierarchy_actions.hpp"

#include <cmath>

#include "korvel/devices/pools/spawn_pools.hpp"
#include "korvel/engine/animator.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/mesh/mesh_components.hpp"
#include "korvel/render/render.hpp"
#include "korvel/utilities/registration.hpp"

namespace korvel::utilities {

using engine::GameObject;

// ---- GetChildCountAdvanced ----

void GetChildCountAdvanced::parameters(fsm::ParamBuilder<GetChildCountAdvanced>& p) {
  using S = GetChildCountAdvanced;
  p.param("everyFrame", &S::everyFrame).tooltip("Count again in every frame");
  p.param("updateType", &S::updateType).tooltip("Frame phase of the repeated count");
  p.param("gameObject", &S::gameObject).tooltip("The object whose children are counted");
  p.param("storeResult", &S::storeResult).variableOnly().tooltip("Receives the count");
  p.param("getActive", &S::getActive).tooltip("None counts every child; true only active ones; false only inactive ones");
  p.param("activeType", &S::activeType).tooltip("Which activity flag the filter reads");
  p.param("recursive", &S::recursive).tooltip("Count all descendants instead of direct children");
}

// Without a getActive value each child passes. Otherwise the chosen flag must equal it, so false
// selects inactive children. Only ActiveSelf reads the object's own flag; the other two ActiveType
// values both read activeInHierarchy.
bool GetChildCountAdvanced::counts(const GameObject& child) const {
  if (getActive.isNone()) return true;
  bool active = activeType == ActiveType::ActiveSelf ? child.activeSelf() : child.activeInHierarchy();
  return active == getActive.value();
}

// Adds to tmpResult instead of returning a count, so the caller must zero it first. The filter
// decides what is counted, not where the walk goes: below a child that counts() rejects, matching
// descendants are still found when recursive is on.
void GetChildCountAdvanced::countUnder(const GameObject& node) {
  for (auto& child : node.children()) {
    // Skipping a dead child also skips its whole subtree.
    if (!child->alive()) continue;
    if (counts(*child)) ++tmpResult;
    if (recursive.value() && !child->children().empty()) countUnder(*child);
  }
}

void GetChildCountAdvanced::doWork() {
  // The object is looked up once per visit to the state; onExit clears resolved_ so that the next
  // entry looks again. Holding it weakly lets the lock below notice an object that has gone in the
  // meantime.
  if (!resolved_) {
    auto* g = resolve(gameObject);
    go = g ? g->sharedFromThis() : nullptr;
    resolved_ = true;
  }
  // countUnder accumulates, so without this reset a repeated count would add to the previous one.
  tmpResult = 0;
  auto target = go.lock();
  if (!target || !target->alive()) {
    actionError("GameObject in " + owner().name + " (" + fsm().name + ") is null!");
    // Returns before storeResult is written, which therefore keeps its last count.
    return;
  }
  countUnder(*target);
  storeResult = tmpResult;
}

// ---- SetParentChildren ----

void SetParentChildren::parameters(fsm::ParamBuilder<SetParentChildren>& p) {
  using S = SetParentChildren;
  p.param("gameObject", &S::gameObject).tooltip("The object whose children are moved");
  p.param("parent", &S::parent).tooltip("The new parent; empty means the scene root");
  p.param("allReset", &S::allReset).tooltip("Keep the children's local placement values instead of their place in the world");
  p.param("resetLocalPosition", &S::resetLocalPosition).tooltip("Set each moved child's local position to zero");
  p.param("resetLocalRotation", &S::resetLocalRotation).tooltip("Set each moved child's local rotation to none");
  p.param("resetLocalScale", &S::resetLocalScale).tooltip("Set each moved child's local scale to one");
}

void SetParentChildren::onEnter() {
  auto* go = resolve(gameObject);
  if (!go || go->children().empty()) {
    finish();
    return;
  }
  // A child cannot move under its own subtree: the move would never empty the object, so
  // nothing moves.
  if (auto* p = parent.get(); p && (p == go || p->isDescendantOf(*go))) {
    actionError("The new parent '" + p->name + "' is the object itself or one of its descendants");
    finish();
    return;
  }
  const bool keepLocal = allReset.value();
  std::vector<std::shared_ptr<GameObject>> moved;
  // setParent takes the child out of this list, so the loop takes the front until none is left; a
  // range loop would iterate over a list that changes under it. The copied pointer keeps the child
  // held during the move, and moved remembers which children to reset.
  while (!go->children().empty()) {
    auto child = go->children().front();
    child->setParent(parent.get(), !keepLocal);
    moved.push_back(std::move(child));
  }
  // The three reset flags have an effect only when allReset is off. They are applied after the
  // move because local values are relative to the new parent.
  if (!keepLocal)
    for (auto& child : moved) {
      auto& t = child->transform();
      if (resetLocalPosition.value()) t.localPosition = {};
      if (resetLocalRotation.value()) t.localRotation = {};
      if (resetLocalScale.value()) t.localScale = {1, 1, 1};
    }
  finish();
}

// ---- FindFarthest ----

void FindFarthest::parameters(fsm::ParamBuilder<FindFarthest>& p) {
  using S = FindFarthest;
  p.param("gameObject", &S::gameObject).tooltip("The search origin");
  p.param("withTag", &S::withTag).tooltip("Only objects with this tag; empty or Untagged means every object");
  p.param("ignoreOwner", &S::ignoreOwner).tooltip("Skip the state machine's owner");
  p.param("mustBeVisible", &S::mustBeVisible).tooltip("Skip objects that no camera sees");
  p.param("layerMask", &S::layerMask).tooltip("Only objects on these layers (0 to 31); empty means every layer");
  p.param("invertMask", &S::invertMask).tooltip("Every layer except those listed");
  p.param("storeObject", &S::storeObject).variableOnly().tooltip("Receives the farthest object, or nothing");
  p.param("storeDistance", &S::storeDistance).variableOnly().tooltip("Receives its distance");
  p.param("everyFrame", &S::everyFrame).tooltip("Search again in every frame");
}

namespace {

// Collects in depth-first order, a parent before its children. An inactive or dead node ends the
// walk there, so nothing below it is collected.
void collectActive(const GameObject& node, std::vector<GameObject*>& out) {
  if (!node.alive() || !node.activeInHierarchy()) return;
  out.push_back(const_cast<GameObject*>(&node));
  for (auto& c : node.children()) collectActive(*c, out);
}

// Same walk and same pruning as collectActive, but gathers components; C is deduced from the
// vector passed in.
template <class C>
void collectComponents(const GameObject& node, std::vector<C*>& out) {
  if (!node.alive() || !node.activeInHierarchy()) return;
  for (auto* c : node.getComponents<C>()) out.push_back(c);
  for (auto& child : node.children()) collectComponents(*child, out);
}

}  // namespace

// Tests a single point, the object's position, and not the extent of its mesh: a large object
// whose position lies just outside the view counts as unseen.
bool visibleToAnyCamera(const GameObject& object) {
  auto* r = object.getComponent<mesh::MeshRenderer>();
  if (!r || !r->isActiveAndEnabled()) return false;
  std::vector<render::Camera*> cameras;
  // The cameras are gathered anew on each call, so FindFarthest pays for one walk of the active
  // tree per candidate that reaches this step.
  for (auto& root : object.world().roots()) collectComponents(*root, cameras);
  const auto point = object.transform().position();
  for (auto* cam : cameras) {
    if (!cam->isActiveAndEnabled()) continue;
    auto& t = cam->transform();
    // The point in the camera's frame: z forward, y up.
    auto local = t.rotation().inverse().rotate(point - t.position());
    // Depth is tested first; with a positive near plane this also rejects points behind the
    // camera.
    if (local.z < cam->nearClipPlane || local.z > cam->farClipPlane) continue;
    // Half the view's height at distance 1. For a field of view of 60 degrees this is tan(30°),
    // about 0.577, so at depth 10 the view reaches 5.77 up and down, and at 1920x1080 about 10.26
    // to each side.
    const float halfV = std::tan(cam->fieldOfView * 0.5f * 3.14159265f / 180.0f);
    const int h = cam->pixelHeight();
    // A height of zero would divide by zero; the view is then taken as square.
    const float aspect = h > 0 ? float(cam->pixelWidth()) / float(h) : 1.0f;
    if (std::abs(local.y) <= halfV * local.z && std::abs(local.x) <= halfV * aspect * local.z) return true;
  }
  return false;
}

void FindFarthest::onEnter() {
  std::uint32_t mask = 0;
  for (auto& v : layerMask) {
    auto n = engine::convert(v.value(), engine::VarType::Int);
    // A list entry that does not convert to an integer counts as layer 0.
    int layer = n ? *n->as<int>() : 0;
    // Only the low five bits are used, which keeps the shift within the 32-bit mask: layer 33 sets
    // bit 1. Layers 0 and 3 together give 1 + 8 = 9.
    mask |= 1u << (static_cast<unsigned>(layer) & 31u);
  }
  if (invertMask.value()) mask = ~mask;
  _layerMask = mask == 0 ? -5 : static_cast<std::int32_t>(mask);
  // The mask must be ready before this first search. The searches from onUpdate reuse it, as it is
  // built only on entry.
  search();
  if (!everyFrame) finish();
}

void FindFarthest::search() {
  auto* origin = resolve(gameObject);
  std::vector<GameObject*> candidates;
  const auto& tag = withTag.value();
  if (tag.empty() || tag == "Untagged") {
    for (auto& root : world().roots()) collectActive(*root, candidates);
  } else {
    candidates = world().findAllWithTag(tag);
  }
  GameObject* best = nullptr;
  float bestSq = 0;
  // Without an origin object, distances are measured from the default position.
  const auto from = origin ? origin->transform().position() : engine::Vector3{};
  const auto mask = static_cast<std::uint32_t>(_layerMask);
  for (auto* c : candidates) {
    // Gives the list from findAllWithTag the same alive and active test that collectActive applies
    // to the whole tree.
    if (!c->alive() || !c->activeInHierarchy()) continue;
    if (ignoreOwner.value() && c == &owner()) continue;
    if (mustBeVisible.value() && !visibleToAnyCamera(*c)) continue;
    // An empty layerMask list skips this test, whatever _layerMask holds.
    if (!layerMask.empty() && !(mask & (1u << (static_cast<unsigned>(c->layer) & 31u)))) continue;
    auto d = c->transform().position() - from;
    float sq = d.dot(d);
    // Squared lengths order the same way as lengths, so one square root at the end is enough. The
    // strict comparison keeps the first of equals and never picks an object at the origin itself:
    // squares of 4, 9 and 9 select the second candidate and store the distance 3.
    if (sq > bestSq) {
      bestSq = sq;
      best = c;
    }
  }
  // When nothing qualifies this stores null, and the distance becomes 0.
  storeObject.set(best);
  if (!storeDistance.isNone()) storeDistance = std::sqrt(bestSq);
}

// ---- CreateGilz ----

void CreateGilz::parameters(fsm::ParamBuilder<CreateGilz>& p) {
  using S = CreateGilz;
  p.param("gameObject", &S::gameObject).tooltip("The template to draw from the pool");
  p.param("poolName", &S::poolName).tooltip("The spawn pool's name");
  p.param("spawnPoint", &S::spawnPoint).tooltip("Where the pool places the object");
  p.param("parent", &S::parent).tooltip("Parent of the drawn object; empty means the scene root");
  p.param("parameter", &S::parameter).tooltip("An integer parameter of the drawn object's animator");
  p.param("Value", &S::Value).tooltip("The value given to that parameter");
  p.param("storeObject", &S::storeObject).variableOnly().tooltip("Receives the drawn object");
}

void CreateGilz::onEnter() {
  auto* templ = gameObject.get();
  // Without a template the action finishes quietly and storeObject is not touched.
  if (!templ) {
    finish();
    return;
  }
  engine::Vector3 position{};
  engine::Quaternion rotation{};
  if (auto* sp = spawnPoint.get()) {
    position = sp->transform().position();
    rotation = engine::Quaternion::euler(sp->transform().eulerAngles());
  }
  auto* pool = devices::SpawnPools::of(world()).find(poolName.value());
  if (!pool) {
    actionError("There is no spawn pool named '" + poolName.value() + "'");
    finish();
    return;
  }
  auto* made = pool->Spawn(*templ, position, rotation);
  // A pool that hands out nothing is not reported, unlike a missing pool above.
  if (!made) {
    finish();
    return;
  }
  made->setParent(parent.get(), true);
  auto& t = made->transform();
  // Written after setParent, because these values are relative to the parent just given.
  t.localPosition = {};
  t.localRotation = {};
  t.localScale = {1, 1, 1};
  // Clears the animator of an earlier entry, in case the object drawn now has none.
  _animator.reset();
  if (auto* animator = made->getComponent<engine::Animator>()) {
    _animator = animator->weak_from_this();
    _paramID = engine::Animator::StringToHash(parameter.value());
    animator->SetInteger(parameter.value(), Value.value());
  }
  storeObject.set(made);
  finish();
}

void registerHierarchyActions(fsm::Catalogue& c) {
  c.actions.add<GetChildCountAdvanced>("utilities");
  c.actions.add<SetParentChildren>("utilities");
  c.actions.add<FindFarthest>("utilities");
  c.actions.add<CreateGilz>("utilities");
  c.enumeration<ActiveType>();
}

}  // namespace korvel::utilities
