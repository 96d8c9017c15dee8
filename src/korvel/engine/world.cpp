/*
 * Builds one device's scene and drives its frames. Components enter through componentAdded, which
 * wakes them, lists those with hooks in behaviours_ and queues their start; step then moves the
 * clock and runs pollers, fixed steps, starts, updates, late updates, timers and routines in that
 * order. Destruction is split in two: destroy only queues, and flushDestroyed does the removal as
 * the last part of step. Behaviours, timers and routines are tied to components and owners by weak
 * pointers, which are checked before each call because the target may be gone by then.
 */
#include "korvel/engine/world.hpp"

#include <algorithm>
#include <cmath>

#include "korvel/engine/reflection.hpp"

namespace korvel::engine {

// A rate that is not positive becomes 60, and a culture name that is not found falls back to the
// invariant culture.
World::World(WorldOptions options)
    : device(std::move(options.device)),
      types_(options.types ? options.types : &TypeRegistry::engineTypes()),
      fps_(options.fps > 0 ? options.fps : 60) {
  const Culture* c = Culture::find(options.culture);
  culture_ = c ? c : &Culture::invariant();
  // step leaves this value alone, so frames have equal length however long they take to compute.
  time.deltaTime = 1.0f / fps_;
  if (!device.dataPath.empty()) prefs = Prefs(device.dataPath / "prefs.json");
}

World::~World() {
  // With this set, destroyNow does not unlink objects from their parent or from roots_; the lists
  // are cleared as a whole below.
  tearingDown_ = true;
  // Scene first (components may reach device state in onDestroy), then device state, newest first.
  for (auto& r : std::vector(roots_)) destroyNow(*r);
  roots_.clear();
  for (auto& t : std::vector(templates_)) destroyNow(*t);
  templates_.clear();
  timers_.clear();
  routines_.clear();
  // Holds raw pointers into states_, so it is emptied before the states go.
  systems_.clear();
  // states_ has no order of its own. A state whose constructor asks for another is recorded after
  // it, so going backwards releases the dependent one first.
  for (auto it = stateOrder_.rbegin(); it != stateOrder_.rend(); ++it) states_.erase(*it);
  if (prefs.dirty()) prefs.save();
}

// The parent's child list or roots_ owns the new object; the returned reference is good only while
// that list or another shared pointer holds it.
GameObject& World::createObject(std::string name, GameObject* parent) {
  auto go = std::make_shared<GameObject>(*this, std::move(name));
  GameObject& ref = *go;
  if (parent) {
    go->parent_ = parent;
    parent->children_.push_back(go);
  } else {
    roots_.push_back(go);
  }
  ref.attach(std::make_shared<Transform>());
  return ref;
}

GameObject& World::createTemplate(std::string name) {
  auto go = std::make_shared<GameObject>(*this, std::move(name));
  // Set before the first attach, because componentAdded turns away components of templates and so
  // leaves them asleep.
  go->template_ = true;
  templates_.push_back(go);
  go->attach(std::make_shared<Transform>());
  return *go;
}

GameObject* World::findTemplate(std::string_view name) const {
  for (auto& t : templates_)
    if (t->name == name) return t.get();
  return nullptr;
}

namespace {
// Copies one object and then, by recursion, its children. The target already has a Transform from
// createObject, so only its local values are copied. Components whose type is unregistered or has
// no create function are left out.
void copyInto(const GameObject& from, GameObject& to, World& world) {
  to.tag = from.tag;
  to.layer = from.layer;
  to.transform().localPosition = from.transform().localPosition;
  to.transform().localRotation = from.transform().localRotation;
  to.transform().localScale = from.transform().localScale;
  for (auto& c : from.components()) {
    if (dynamic_cast<const Transform*>(c.get())) continue;
    auto* type = world.types().find(*c);
    if (!type || !type->create) continue;
    auto copy = type->create();
    for (auto& f : type->fields)
      if (f.set && f.load) f.set(*copy, f.get(*c));
    if (type->copyState) type->copyState(*c, *copy);
    c->cloneInto(*copy);
    // Attached only once fields, copyState and cloneInto are done, so that awake sees the finished
    // values.
    to.attach(std::move(copy));
  }
  for (auto& child : from.children()) {
    auto& made = world.createObject(child->name, &to);
    made.setActive(child->activeSelf());
    copyInto(*child, made, world);
  }
}
}  // namespace

GameObject& World::instantiate(const GameObject& original, GameObject* parent) {
  auto& made = createObject(original.name + "(Clone)", parent);
  made.activeSelf_ = false;  // components attach while inactive, then wake together
  copyInto(original, made, *this);
  // awake does not wait for this: componentAdded calls it on inactive objects too. Only onEnable
  // and start depend on the object being active.
  made.setActive(original.activeSelf());
  return made;
}

void World::destroy(GameObject& object) {
  // A second call in the same frame has no effect. Until flushDestroyed runs, the object still
  // counts as alive and can be found.
  if (object.destroyPending_) return;
  object.destroyPending_ = true;
  destroyQueue_.push_back(&object);
}

void World::destroy(Component& component) {
  if (!component.alive()) return;
  destroyComponentQueue_.push_back(&component);
}

void World::destroyNow(GameObject& object) {
  // Unlinking below may drop the last owning pointer while the object is still in use here.
  auto keep = object.sharedFromThis();
  // Children go before their parent's components. The copy is needed because each child removes
  // itself from children_.
  for (auto& child : std::vector(object.children_)) destroyNow(*child);
  // A copy: onDisable and onDestroy may add or remove components as they run.
  const auto components = object.components_;
  for (auto it = components.rbegin(); it != components.rend(); ++it) {
    auto& c = **it;
    if (!c.alive()) continue;
    if (c.enabledCalled_) {
      // Cleared before the call, so an onDisable that switches its own component off is not called
      // a second time.
      c.enabledCalled_ = false;
      c.onDisable();
    }
    if (c.awoken_) c.onDestroy();
    c.markDestroyed();
  }
  object.markDestroyed();
  if (tearingDown_) return;
  if (object.parent_) {
    object.parent_->detachChild(object);
    object.parent_ = nullptr;
  } else {
    std::erase_if(roots_, [&](auto& r) { return r.get() == &object; });
  }
}

void World::flushDestroyed() {
  // onDisable and onDestroy may queue further destruction, so this repeats until both queues are
  // empty. Each queue is moved out first, which lets callbacks append to the member without
  // disturbing the loop.
  while (!destroyComponentQueue_.empty() || !destroyQueue_.empty()) {
    auto comps = std::move(destroyComponentQueue_);
    destroyComponentQueue_.clear();
    for (auto* c : comps) {
      if (!c->alive()) continue;
      auto keep = c->shared_from_this();
      if (c->enabledCalled_) {
        c->enabledCalled_ = false;
        c->onDisable();
      }
      if (c->awoken_) c->onDestroy();
      c->markDestroyed();
      auto& list = c->owner_->components_;
      std::erase_if(list, [&](auto& p) { return p.get() == c; });
    }
    auto objects = std::move(destroyQueue_);
    destroyQueue_.clear();
    for (auto* o : objects)
      if (o->alive()) destroyNow(*o);
  }
  // Swept here, after the index loops of step are over, so that positions in behaviours_ do not
  // shift under them.
  std::erase_if(behaviours_, [](auto& w) {
    auto c = w.lock();
    return !c || !c->alive();
  });
}

// For "A/B/C" each living root named "A" is asked for "B/C", and a later root of the same name
// gets its turn if an earlier one lacks it. A bare name matches a root first, even an inactive
// one, before the deep search for active objects.
GameObject* World::find(std::string_view pathOrName) const {
  if (pathOrName.empty()) return nullptr;
  const auto slash = pathOrName.find('/');
  const auto head = pathOrName.substr(0, slash);
  for (auto& r : roots_) {
    if (!r->alive() || r->name != head) continue;
    if (slash == std::string_view::npos) return r.get();
    if (auto* f = r->findChild(pathOrName.substr(slash + 1))) return f;
  }
  if (slash != std::string_view::npos) return nullptr;
  // A bare name: the first active object of that name anywhere, depth first.
  std::vector<GameObject*> stack;
  // Pushed in reverse, so the first root, and later the first child, is popped first.
  for (auto it = roots_.rbegin(); it != roots_.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    auto* o = stack.back();
    stack.pop_back();
    if (!o->alive()) continue;
    if (o->name == pathOrName && o->activeInHierarchy()) return o;
    for (auto it = o->children().rbegin(); it != o->children().rend(); ++it) stack.push_back(it->get());
  }
  return nullptr;
}

std::vector<GameObject*> World::findAllWithTag(std::string_view tag) const {
  std::vector<GameObject*> out, stack;
  for (auto it = roots_.rbegin(); it != roots_.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    auto* o = stack.back();
    stack.pop_back();
    // Skips the whole subtree, as the children are not pushed.
    if (!o->activeInHierarchy()) continue;
    if (o->tag == tag) out.push_back(o);
    for (auto it = o->children().rbegin(); it != o->children().rend(); ++it) stack.push_back(it->get());
  }
  return out;
}

GameObject* World::findWithTag(std::string_view tag) const {
  auto all = findAllWithTag(tag);
  return all.empty() ? nullptr : all.front();
}

void World::endLoading() {
  // Loads may nest: only the outermost end wakes the waiting components, and a call without a
  // matching beginLoading does nothing.
  if (loading_ == 0 || --loading_ > 0) return;
  auto pending = std::move(pendingAwake_);
  pendingAwake_.clear();
  for (auto& w : pending)
    if (auto c = w.lock(); c && c->alive()) componentAdded(*c);
}

void World::componentAdded(Component& c) {
  if (!c.gameObject().alive() || c.gameObject().isTemplate()) return;
  if (loading_ > 0) {
    pendingAwake_.push_back(std::static_pointer_cast<Component>(c.shared_from_this()));
    return;
  }
  c.awoken_ = true;
  c.awake();
  // Appended at the end, beyond the count that step took before its loops, so a component added
  // during an update waits for the next frame.
  if (c.hooks_) behaviours_.push_back(std::static_pointer_cast<Component>(c.shared_from_this()));
  componentEnabledChanged(c);
}

void World::componentEnabledChanged(Component& c) {
  if (!c.awoken_ || !c.alive()) return;
  // Templates never wake: their components stay asleep until copied.
  const bool shouldRun = c.enabled_ && c.gameObject().activeInHierarchy();
  // enabledCalled_ records which callback came last, so repeated notices without a real change
  // call nothing.
  if (shouldRun && !c.enabledCalled_) {
    c.enabledCalled_ = true;
    c.onEnable();
    if (!c.started_) pendingStart_.push_back(std::static_pointer_cast<Component>(c.shared_from_this()));
  } else if (!shouldRun && c.enabledCalled_) {
    c.enabledCalled_ = false;
    c.onDisable();
  }
}

void World::callStart() {
  // A start that brings in new components fills pendingStart_ again, and they start in this same
  // call.
  while (!pendingStart_.empty()) {
    auto batch = std::move(pendingStart_);
    pendingStart_.clear();
    for (auto& w : batch) {
      auto c = w.lock();
      // A component toggled before its start may be queued twice, hence the started_ check. One
      // that is inactive now is dropped, and componentEnabledChanged queues it again when it is
      // next enabled.
      if (!c || !c->alive() || c->started_ || !c->isActiveAndEnabled()) continue;
      c->started_ = true;
      c->start();
    }
  }
}

void World::invoke(double delaySeconds, std::function<void()> fn, std::weak_ptr<Object> owner) {
  // Noted now, because later an empty weak_ptr and one whose object has died look the same.
  const bool hasOwner = !owner.expired();
  timers_.push_back({time.time + std::max(0.0, delaySeconds), timerSeq_++, std::move(fn), std::move(owner), hasOwner});
}

void World::startRoutine(std::unique_ptr<Routine> routine, std::weak_ptr<Object> owner) {
  const bool hasOwner = !owner.expired();
  routines_.push_back({std::move(routine), std::move(owner), hasOwner, time.time});
}

namespace {
bool ownerGone(const std::weak_ptr<Object>& owner, bool hasOwner) {
  if (!hasOwner) return false;
  auto o = owner.lock();
  return !o || !o->alive();
}
}  // namespace

void World::runTimers() {
  if (!timers_.empty()) {
    // Due timers in order of due time, then of creation; ones added while running wait.
    std::vector<Timer> due;
    std::erase_if(timers_, [&](Timer& t) {
      // A delay of 0.1f is 0.1000000015 as a double. Set at time 0 with 60 frames a second, it
      // would miss the frame at 0.1 without this margin.
      if (t.due > time.time + 1e-6) return false;  // delays come from floats
      due.push_back(std::move(t));
      return true;
    });
    std::stable_sort(due.begin(), due.end(), [](auto& a, auto& b) { return a.due < b.due || (a.due == b.due && a.seq < b.seq); });
    for (auto& t : due)
      if (!ownerGone(t.owner, t.hasOwner)) t.fn();
  }
  // The size is read anew each time, so a routine started by another's step gets its first step in
  // this pass. Finished ones are only emptied here and erased after the loop, which keeps the
  // indices valid.
  for (std::size_t i = 0; i < routines_.size(); ++i) {
    if (ownerGone(routines_[i].owner, routines_[i].hasOwner)) {
      routines_[i].routine.reset();
      continue;
    }
    if (!routines_[i].routine || routines_[i].resumeAt > time.time + 1e-6) continue;
    auto y = routines_[i].routine->step(*this);
    auto& r = routines_[i];  // step may start routines: re-read
    // For the next frame no real delay is needed, since the pass visits each routine once.
    if (y.kind == Routine::Yield::Done) r.routine.reset();
    else r.resumeAt = y.kind == Routine::Yield::Seconds ? time.time + y.seconds : time.time + 1e-12;
  }
  std::erase_if(routines_, [](auto& r) { return !r.routine; });
}

// Carries unused time over to the next frame. With frames of 1/60 s and steps of 0.02 s, the first
// frame gives 0.0167 and no step, the second 0.0333, one step and 0.0133 left; six frames make
// five steps.
void World::runFixedSteps() {
  fixedAccumulator_ += time.deltaTime;
  time.inFixedStep = true;
  while (fixedAccumulator_ + 1e-7 >= time.fixedDeltaTime) {
    fixedAccumulator_ -= time.fixedDeltaTime;
    const auto count = behaviours_.size();
    for (std::size_t i = 0; i < count; ++i) {
      auto c = behaviours_[i].lock();
      if (c && (c->hooks_ & kHookFixedUpdate) && c->started_ && c->isActiveAndEnabled()) c->fixedUpdate();
    }
    for (std::size_t i = 0; i < systems_.size(); ++i) systems_[i]->fixedUpdate();
    for (std::size_t i = 0; i < systems_.size(); ++i) systems_[i]->afterFixedUpdate();
  }
  time.inFixedStep = false;
}

namespace {
thread_local World* steppingWorld = nullptr;
}  // namespace

World* World::stepping() { return steppingWorld; }

void World::step() {
  // Restores the previous World on every way out, so a step nested inside another's leaves the
  // outer one current.
  struct Stepping {
    World* previous;
    explicit Stepping(World* w) : previous(steppingWorld) { steppingWorld = w; }
    ~Stepping() { steppingWorld = previous; }
  } stepping(this);
  // From the frame count, not summed, so that long runs do not drift.
  ++time.frameCount;
  // Frame 1 is at time 0; at 60 frames a second, frame 61 is at 1.0.
  time.time = static_cast<double>(time.frameCount - 1) / fps_;
  time.timeSinceLevelLoad = time.time;
  input.beginFrame(time.frameCount);
  // By index: a system may come into being during another's step.
  for (std::size_t i = 0; i < systems_.size(); ++i) systems_[i]->beginFrame();
  for (std::size_t i = 0; i < pollers_.size(); ++i) pollers_[i]();

  runFixedSteps();

  callStart();
  // Taken after callStart, so components that a start created are updated in this frame too.
  const auto count = behaviours_.size();
  for (std::size_t i = 0; i < count; ++i) {
    auto* c = behaviours_[i].lock().get();
    if (c && (c->hooks_ & kHookUpdate) && c->started_ && c->isActiveAndEnabled()) c->update();
  }
  for (std::size_t i = 0; i < systems_.size(); ++i) systems_[i]->update();
  for (std::size_t i = 0; i < count && i < behaviours_.size(); ++i) {
    auto* c = behaviours_[i].lock().get();
    if (c && (c->hooks_ & kHookLateUpdate) && c->started_ && c->isActiveAndEnabled()) c->lateUpdate();
  }
  for (std::size_t i = 0; i < systems_.size(); ++i) systems_[i]->lateUpdate();

  // Before flushDestroyed: an owner queued for destruction in this frame is still alive here, and
  // its due timers still run.
  runTimers();
  for (std::size_t i = 0; i < systems_.size(); ++i) systems_[i]->endFrame();
  flushDestroyed();
}

}  // namespace korvel::engine
