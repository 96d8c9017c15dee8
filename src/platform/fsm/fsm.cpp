/*
 * Runs state machines: an event or a direct switch picks the next state, the old state's entered
 * actions exit, the new state's actions enter, and frame steps then run the unfinished ones. A
 * switch happens on the caller's stack, so an action step can change state while an outer loop
 * still walks the old one. epoch_ changes on each entry, and those loops compare it to notice this
 * and stop. actionDepth_ holds back the FINISHED check until the step in progress has returned.
 * FsmSystem walks the started machines each frame and delivers broadcasts.
 */
#include "platform/fsm/fsm.hpp"

#include <algorithm>

#include "platform/engine/reflection.hpp"
#include "platform/fsm/loader.hpp"

namespace korvel::fsm {

// ---- State ----

Action& State::add(std::unique_ptr<Action> action) {
  action->fsm_ = fsm_;
  action->state_ = this;
  actions_.push_back(std::move(action));
  return *actions_.back();
}

State* State::targetFor(EventId event) const {
  for (auto& t : transitions)
    if (t.event == event) return t.target;
  return nullptr;
}

// ---- Fsm ----

Fsm::Fsm() = default;
Fsm::~Fsm() = default;

Variable& Fsm::addVariable(std::string n, VarType type, Value value, VarType elementType,
                           const engine::EnumInfo* enumInfo) {
  auto v = std::make_unique<Variable>(std::move(n), type, std::move(value), elementType, enumInfo);
  auto& ref = *v;
  variables_.push_back(std::move(v));
  // The key views the variable's own name, so that name must not change later. With a repeated
  // name the latest variable is found, whereas addState keeps the first.
  variableIndex_[ref.name] = &ref;
  return ref;
}

Variable* Fsm::findVariable(std::string_view n) const {
  auto it = variableIndex_.find(n);
  return it == variableIndex_.end() ? nullptr : it->second;
}

State& Fsm::addState(std::string n) {
  states_.push_back(std::make_unique<State>(*this, std::move(n)));
  State* s = states_.back().get();
  stateIndex_.try_emplace(s->name, s);
  if (!startState) startState = s;
  return *s;
}

// Indexed: a machine with many states or events loads in linear time.
State* Fsm::findState(std::string_view n) const {
  auto it = stateIndex_.find(n);
  return it == stateIndex_.end() ? nullptr : it->second;
}

void Fsm::declareEvent(EventId id, bool global) {
  auto [it, fresh] = eventIndex_.try_emplace(id, events_.size());
  if (!fresh) {
    auto& e = events_[it->second];
    e.global = e.global || global;
    return;
  }
  events_.push_back({id, global});
}

const std::string& Fsm::activeStateName() const {
  static const std::string none;
  return active_ ? active_->name : none;
}

const EventData& Fsm::eventData() const {
  static const EventData empty;
  return eventData_ ? *eventData_ : empty;
}

std::string Fsm::label() const { return gameObject().path() + " : " + name; }

void Fsm::start() {
  if (started_) return;
  started_ = true;
  FsmSystem::of(world()).add(*this);
  if (startState) {
    previous_ = nullptr;
    enterState(*startState);
  }
}

void Fsm::onEnable() {}
void Fsm::onDisable() {}

void Fsm::onDestroy() {
  if (started_) FsmSystem::of(world()).remove(*this);
  active_ = nullptr;
}

void Fsm::stop() {
  if (!active_) return;
  exitState();
  active_ = nullptr;
}

bool Fsm::sendEvent(EventId event, EventDataRef data) {
  if (event == kNoEvent || !started_ || !active_ || !alive() || !running()) return false;
  State* target = nullptr;
  // Global transitions are tried first, so they win over the active state's own transition for the
  // same event.
  for (auto& t : globalTransitions_)
    if (t.event == event) {
      target = t.target;
      break;
    }
  if (!target) target = active_->targetFor(event);
  if (!target) return false;

  const long long frame = world().time.frameCount;
  if (transitionFrame_ != frame) {
    transitionFrame_ = frame;
    transitionsThisFrame_ = 0;
    limitReported_ = false;
  }
  // Only events with a target count. With the limit at 1000, transition 1000 goes through and 1001
  // is refused, with one error per frame.
  if (++transitionsThisFrame_ > FsmSystem::of(world()).transitionLimit) {
    if (!limitReported_) {
      limitReported_ = true;
      world().log.error(label() + " : " + active_->name + " : more than " +
                        std::to_string(FsmSystem::of(world()).transitionLimit) +
                        " transitions in one frame (an endless event loop?); event '" + eventName(event) + "' ignored");
    }
    return false;
  }
  // Stored before the switch so that exit and enter steps can read it; a null pointer makes
  // eventData() return the empty data.
  eventData_ = std::move(data);
  lastEvent_ = event;
  transitionTo(*target);
  return true;
}

bool Fsm::sendEvent(std::string_view event, EventDataRef data) {
  return sendEvent(FsmSystem::of(world()).events.find(event), std::move(data));
}

void Fsm::setState(State& s) {
  if (!started_) return;
  transitionTo(s);
}

bool Fsm::switchToPreviousState() {
  if (!previous_ || !started_) return false;
  transitionTo(*previous_);
  return true;
}

void Fsm::transitionTo(State& target) {
  State* from = active_;
  exitState();
  previous_ = from;
  enterState(target);
}

void Fsm::exitState() {
  if (!active_) return;
  State* s = active_;
  const auto e = epoch_;
  for (auto& a : s->actions_) {
    if (!a->entered_) continue;
    // Cleared before the call: if onExit switches state, the nested exitState skips this action
    // and exits only those still entered.
    a->entered_ = false;
    ++actionDepth_;
    a->onExit();
    --actionDepth_;
    if (epoch_ != e) return;  // an exit step switched state itself
  }
}

void Fsm::enterState(State& s) {
  active_ = &s;
  const auto e = ++epoch_;
  finishedRaised_ = false;
  unfinished_ = s.actions_.size();
  // The flags are reset before the first enter step, because that step may leave the state at
  // once. If the second of three actions fires a transition, the first two get onExit and the
  // third, not yet entered, does not.
  for (auto& a : s.actions_) {
    a->finished_ = false;
    a->entered_ = false;
  }
  for (auto& a : s.actions_) {
    if (epoch_ != e) return;  // an event fired inside an enter step moved on: the rest never enter
    a->entered_ = true;
    ++actionDepth_;
    a->onEnter();
    --actionDepth_;
  }
  if (epoch_ != e) return;
  // Computed after the enter steps, since they may change phases or finish. Unfinished actions
  // with phases 1 and 4 give 5; with none left it stays 0 and runPhase returns early.
  s.phases_ = 0;
  for (auto& a : s.actions_)
    if (!a->finished_) s.phases_ |= a->phases;
  if (s.phases_ & (Action::kLateUpdate | Action::kFixedUpdate)) {
    auto& system = FsmSystem::of(world());
    system.usesLate_ = system.usesLate_ || (s.phases_ & Action::kLateUpdate);
    system.usesFixed_ = system.usesFixed_ || (s.phases_ & Action::kFixedUpdate);
  }
  // A state without actions has unfinished_ 0 and raises FINISHED here, within the same call.
  checkFinished();
}

void Fsm::actionFinished(Action&) {
  if (unfinished_ > 0) --unfinished_;
  // At depth 0 the finish came from outside an action step, such as a callback, so no enclosing
  // step will do the check.
  if (actionDepth_ == 0) checkFinished();
}

void Fsm::checkFinished() {
  if (!active_ || unfinished_ != 0 || finishedRaised_) return;
  // Set before sending and reset only on entry, so FINISHED is raised once per entry even when no
  // transition handles it.
  finishedRaised_ = true;
  sendEvent(kFinished);
}

template <auto Step>
void Fsm::runPhase(std::uint8_t phase) {
  State* s = active_;
  if (!s || !(s->phases_ & phase)) return;
  const auto e = epoch_;
  ++actionDepth_;
  for (auto& a : s->actions_) {
    if (epoch_ != e) break;
    // entered_ also covers a stop() by an earlier action: the epoch stays the same then, but
    // exitState has cleared the flag.
    if (!a->finished_ && a->entered_ && (a->phases & phase)) (a.get()->*Step)();
  }
  --actionDepth_;
  if (epoch_ == e) checkFinished();
}

void Fsm::update() { runPhase<&Action::onUpdate>(Action::kUpdate); }
void Fsm::lateUpdate() { runPhase<&Action::onLateUpdate>(Action::kLateUpdate); }
void Fsm::fixedUpdate() { runPhase<&Action::onFixedUpdate>(Action::kFixedUpdate); }

void Fsm::cloneInto(engine::Component& copy) const {
  auto& other = static_cast<Fsm&>(copy);
  // Without a source document only the name is copied. Otherwise the copy is loaded from that
  // document, not from the current variables or active state.
  if (!source_) {
    other.name = name;
    return;
  }
  engine::LoadContext ctx(world(), sourceFile_);
  loadFsm(*catalogue_, other, *source_, ctx);
  ctx.runLater();
}

void registerFsmComponent(Catalogue& c) {
  engine::ComponentType t;
  t.name = "Fsm";
  t.create = [] { return std::make_shared<Fsm>(); };
  engine::ComponentBuilder<Fsm> b(t);
  b.field("name", &Fsm::name);
  b.property("activeStateName", [](const Fsm& f) { return f.activeStateName(); });
  // A machine loads its actions from the catalogue it was registered in.
  b.load([&c](Fsm& f, const nlohmann::json& j, engine::LoadContext& ctx) { loadFsm(c, f, j, ctx); },
         {"variables", "events", "startState", "states", "globalTransitions"});
  c.addComponent(typeid(Fsm), std::move(t));
}

// ---- FsmSystem ----

void FsmSystem::add(Fsm& f) { live_.push_back(&f); }

void FsmSystem::remove(Fsm& f) {
  // The slot is blanked, not erased, because each() may be walking live_ by index and would skip a
  // machine if later ones moved down.
  auto it = std::find(live_.begin(), live_.end(), &f);
  if (it != live_.end()) {
    *it = nullptr;
    holes_ = true;
  }
}

std::vector<Fsm*> FsmSystem::all() const {
  std::vector<Fsm*> out;
  for (auto* f : live_)
    if (f) out.push_back(f);
  return out;
}

void Fsm::prefetch(int stage) const {
  // Machine, then its state, then its first action: each stage reads what the previous one
  // brought into the cache.
  if (stage == 0) {
    __builtin_prefetch(this);
  } else if (active_) {
    if (stage == 1) __builtin_prefetch(active_);
    else if (!active_->actions_.empty()) __builtin_prefetch(active_->actions_.front().get());
  }
}

template <class F>
void FsmSystem::each(F&& fn) {
  const auto n = live_.size();  // machines started during the step wait for the next frame
  // Machines live all over the heap: fetch ahead in stages so the walk is not a chain of misses.
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < n; ++i) {
    // At i = 0 this fetches machine 48, the active state of machine 32 and the first action of
    // machine 16, so a machine passes the three stages 16 steps apart.
    if (i + 3 * kAhead < n && live_[i + 3 * kAhead]) live_[i + 3 * kAhead]->prefetch(0);
    if (i + 2 * kAhead < n && live_[i + 2 * kAhead]) live_[i + 2 * kAhead]->prefetch(1);
    if (i + kAhead < n && live_[i + kAhead]) live_[i + kAhead]->prefetch(2);
    Fsm* f = live_[i];
    if (f && f->running()) fn(*f);
  }
}

void FsmSystem::update() { each([](Fsm& f) { f.update(); }); }
// Most worlds never use the late or physics phase of a state: skip the walk until one does.
void FsmSystem::lateUpdate() {
  if (usesLate_) each([](Fsm& f) { f.lateUpdate(); });
}
void FsmSystem::fixedUpdate() {
  if (usesFixed_) each([](Fsm& f) { f.fixedUpdate(); });
}

void FsmSystem::endFrame() {
  if (holes_ && depth_ == 0) {
    std::erase(live_, nullptr);
    holes_ = false;
  }
}

void FsmSystem::broadcast(EventId event, EventDataRef data, const Fsm* except) {
  if (event == kNoEvent) return;
  if (static_cast<std::size_t>(depth_) >= snapshots_.size()) snapshots_.emplace_back();
  // A nested broadcast uses the next depth's snapshot, and the deque keeps this reference valid
  // when that one is added.
  auto& snap = snapshots_[static_cast<std::size_t>(depth_)];
  snap.assign(live_.begin(), live_.end());
  ++depth_;
  for (Fsm* f : snap)
    if (f && f != except && f->alive()) f->sendEvent(event, data);
  --depth_;
}

void FsmSystem::sendToObject(engine::GameObject& target, EventId event, EventDataRef data, bool includeChildren,
                             const Fsm* except) {
  // Targets are gathered before sending, because a handler may change the tree or its components.
  // Children go on the stack in reverse, so with children A and B, A's whole subtree comes before
  // B.
  std::vector<Fsm*> targets;
  std::vector<engine::GameObject*> stack{&target};
  while (!stack.empty()) {
    auto* o = stack.back();
    stack.pop_back();
    for (auto* f : o->getComponents<Fsm>())
      if (f != except) targets.push_back(f);
    if (includeChildren)
      for (auto it = o->children().rbegin(); it != o->children().rend(); ++it) stack.push_back(it->get());
  }
  for (auto* f : targets)
    if (f->alive()) f->sendEvent(event, data);
}

}  // namespace korvel::fsm
