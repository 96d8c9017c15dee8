#include "korvel/fsm/fsm.hpp"

#include <algorithm>

#include "korvel/engine/reflection.hpp"
#include "korvel/fsm/loader.hpp"

namespace korvel::fsm {

// ---- State ----

Action& State::add(std::unique_ptr<Action> action) {
  action->state_ = this;
  actions_.push_back(std::move(action));
  // The list may have moved: the frame walk holds where the active state's actions are.
  if (fsm_->active_ == this) fsm_->refreshSlot();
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

namespace {
// Up to this many, a scan beats a table and costs no memory.
constexpr std::size_t kScanned = 8;
}  // namespace

Variable& Fsm::addVariable(std::string n, VarType type, Value value, VarType elementType,
                           const engine::EnumInfo* enumInfo) {
  auto v = std::make_unique<Variable>(std::move(n), type, std::move(value), elementType, enumInfo);
  auto& ref = *v;
  variables_.push_back(std::move(v));
  if (extra_ && extra_->variableIndex) {
    (*extra_->variableIndex)[ref.name] = &ref;
  } else if (variables_.size() > kScanned) {
    auto& index = extra().variableIndex;
    index = std::make_unique<std::unordered_map<std::string_view, Variable*>>();
    for (auto& each : variables_) (*index)[each->name] = each.get();
  }
  return ref;
}

Variable* Fsm::findVariable(std::string_view n) const {
  if (extra_ && extra_->variableIndex) {
    auto it = extra_->variableIndex->find(n);
    return it == extra_->variableIndex->end() ? nullptr : it->second;
  }
  // The latest of a repeated name, as the index keeps it.
  for (std::size_t i = variables_.size(); i-- > 0;)
    if (variables_[i]->name == n) return variables_[i].get();
  return nullptr;
}

State& Fsm::addState(std::string n) {
  states_.push_back(std::make_unique<State>(*this, std::move(n)));
  State* s = states_.back().get();
  if (extra_ && extra_->stateIndex) {
    extra_->stateIndex->try_emplace(s->name, s);
  } else if (states_.size() > kScanned) {
    auto& index = extra().stateIndex;
    index = std::make_unique<std::unordered_map<std::string_view, State*>>();
    for (auto& each : states_) index->try_emplace(each->name, each.get());
  }
  if (!startState) startState = s;
  return *s;
}

// Indexed past a few: a machine with many states or events loads in linear time.
State* Fsm::findState(std::string_view n) const {
  if (extra_ && extra_->stateIndex) {
    auto it = extra_->stateIndex->find(n);
    return it == extra_->stateIndex->end() ? nullptr : it->second;
  }
  for (auto& s : states_)
    if (s->name == n) return s.get();
  return nullptr;
}

const std::vector<EventDecl>& Fsm::events() const {
  static const std::vector<EventDecl> kNone;
  return extra_ ? extra_->events : kNone;
}

const std::vector<Transition>& Fsm::globalTransitions() const {
  static const std::vector<Transition> kNone;
  return extra_ ? extra_->globalTransitions : kNone;
}

void Fsm::declareEvent(EventId id, bool global) {
  auto& events_ = extra().events;
  auto& eventIndex_ = extra_->eventIndex;
  EventDecl* known = nullptr;
  if (eventIndex_) {
    if (auto it = eventIndex_->find(id); it != eventIndex_->end()) known = &events_[it->second];
  } else {
    for (auto& e : events_)
      if (e.id == id) {
        known = &e;
        break;
      }
  }
  if (known) {
    known->global = known->global || global;
    return;
  }
  events_.push_back({id, global});
  if (eventIndex_) {
    eventIndex_->emplace(id, events_.size() - 1);
  } else if (events_.size() > kScanned) {
    eventIndex_ = std::make_unique<std::unordered_map<EventId, std::size_t>>();
    for (std::size_t i = 0; i < events_.size(); ++i) eventIndex_->emplace(events_[i].id, i);
  }
}

const std::string& Fsm::activeStateName() const {
  static const std::string none;
  return active_ ? active_->name : none;
}

const EventData& Fsm::eventData() const {
  static const EventData empty;
  return extra_ && extra_->eventData ? *extra_->eventData : empty;
}

std::string Fsm::label() const { return gameObject().path() + " : " + name; }

void Fsm::log(std::string line) {
  auto& lines = extra().log;
  if (!lines) lines = std::make_unique<std::vector<std::string>>();
  if (lines->size() == kMachineLogLines) lines->erase(lines->begin());
  lines->push_back(std::move(line));
}

const std::vector<std::string>& Fsm::logLines() const {
  static const std::vector<std::string> none;
  return extra_ && extra_->log ? *extra_->log : none;
}

void Fsm::start() {
  if (started_) return;
  started_ = true;
  system_ = &FsmSystem::of(world());
  system_->add(*this);
  if (startState) {
    previous_ = nullptr;
    if (system_->observer) system_->observer->entered(*this, *startState, nullptr, kNoEvent, false);
    enterState(*startState);
  }
}

void Fsm::onEnable() { refreshSlot(); }
void Fsm::onDisable() { refreshSlot(); }

void Fsm::onDestroy() {
  if (started_) system_->remove(*this);
  active_ = nullptr;
}

void Fsm::stop() {
  if (!active_) return;
  exitState();
  active_ = nullptr;
  refreshSlot();
}

void Fsm::refreshSlot() {
  if (!started_ || !alive() || slot_ >= system_->slots_.size() || system_->slots_[slot_].fsm != this) return;
  auto& slot = system_->slots_[slot_];
  const std::size_t count = active_ ? active_->actions_.size() : 0;
  slot.count = static_cast<std::uint32_t>(count);
  if (count == 1)
    slot.one = active_->actions_.front().get();
  else
    slot.list = count ? active_->actions_.data() : nullptr;
  slot.epoch = epoch_;
  slot.run = active_ && running() ? activePhases_ : 0;
}

bool Fsm::sendEvent(EventId event, EventDataRef data) {
  if (event == kNoEvent || !started_ || !active_ || !alive() || !running()) return false;
  State* target = nullptr;
  bool global = false;
  if (extra_)
    for (auto& t : extra_->globalTransitions)
      if (t.event == event) {
        target = t.target;
        global = true;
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
  if (++transitionsThisFrame_ > system_->transitionLimit) {
    if (!limitReported_) {
      limitReported_ = true;
      world().log.error(label() + " : " + active_->name + " : more than " + std::to_string(system_->transitionLimit) +
                        " transitions in one frame (an endless event loop?); event '" + eventName(event) + "' ignored");
    }
    return false;
  }
  if (data || (extra_ && extra_->eventData)) extra().eventData = std::move(data);
  lastEvent_ = event;
  if (system_->observer) system_->observer->entered(*this, *target, active_, event, global);
  transitionTo(*target);
  return true;
}

bool Fsm::sendEvent(std::string_view event, EventDataRef data) {
  return sendEvent((system_ ? *system_ : FsmSystem::of(world())).events.find(event), std::move(data));
}

void Fsm::setState(State& s) {
  if (!started_) return;
  if (auto* o = system_->observer) o->entered(*this, s, active_, kNoEvent, false);
  transitionTo(s);
}

bool Fsm::switchToPreviousState() {
  if (!previous_ || !started_) return false;
  if (auto* o = system_->observer) o->entered(*this, *previous_, active_, kNoEvent, false);
  transitionTo(*previous_);
  return true;
}

void Fsm::transitionTo(State& target) {
  State* from = active_;
  const auto e = epoch_;
  exitState();
  // An exit step that fired an event has moved the machine already, at once like any fired
  // event: entering `target` now would stack it on that state and leave its actions never exited.
  if (epoch_ != e) return;
  previous_ = from;
  enterState(target);
}

void Fsm::exitState() {
  if (!active_) return;
  State* s = active_;
  const auto e = epoch_;
  for (auto& a : s->actions_) {
    if (!a->entered_) continue;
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
  std::uint8_t phases = 0;
  for (auto& a : s.actions_)
    if (!a->finished_) phases |= a->phases;
  activePhases_ = phases;
  if (phases & (Action::kLateUpdate | Action::kFixedUpdate)) {
    system_->usesLate_ = system_->usesLate_ || (phases & Action::kLateUpdate);
    system_->usesFixed_ = system_->usesFixed_ || (phases & Action::kFixedUpdate);
  }
  refreshSlot();
  checkFinished();
}

void Fsm::actionFinished(Action&) {
  if (unfinished_ > 0) --unfinished_;
  if (actionDepth_ > 0) return;  // the enter step checks once every action has entered
  if (system_->deferFinished(*this)) return;  // the frame step checks once every action has run
  checkFinished();
}

void Fsm::checkFinished() {
  if (!active_ || unfinished_ != 0 || finishedRaised_) return;
  finishedRaised_ = true;
  sendEvent(kFinished);
}

// Outside the system's walk (the walk itself reads its list, not the machines).
void Fsm::update() {
  if (started_ && alive()) system_->stepMachine<&Action::onUpdate>(slot_, Action::kUpdate);
}
void Fsm::lateUpdate() {
  if (started_ && alive()) system_->stepMachine<&Action::onLateUpdate>(slot_, Action::kLateUpdate);
}
void Fsm::fixedUpdate() {
  if (started_ && alive()) system_->stepMachine<&Action::onFixedUpdate>(slot_, Action::kFixedUpdate);
}

void Fsm::cloneInto(engine::Component& copy) const {
  auto& other = static_cast<Fsm&>(copy);
  const std::shared_ptr<const Source> source_ = extra_ ? extra_->source : nullptr;
  if (!source_) {
    other.name = name;
    return;
  }
  if (!source_->unpacked)
    source_->unpacked = std::make_shared<const nlohmann::json>(nlohmann::json::from_msgpack(source_->packed));
  engine::LoadContext ctx(world(), *source_->file);
  loadFsm(*source_->catalogue, other, *source_->unpacked, ctx);
  ctx.runLater();
  other.extra().source = source_;  // so that a copy of the copy is the same machine too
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

void FsmSystem::add(Fsm& f) {
  f.slot_ = static_cast<std::uint32_t>(slots_.size());
  Slot slot;
  slot.fsm = &f;
  slot.list = nullptr;
  slot.count = 0;
  slot.run = 0;
  slot.epoch = f.epoch_;
  slots_.push_back(slot);
  f.refreshSlot();
}

void FsmSystem::remove(Fsm& f) {
  if (f.slot_ >= slots_.size() || slots_[f.slot_].fsm != &f) return;
  auto& slot = slots_[f.slot_];
  slot.fsm = nullptr;
  slot.list = nullptr;
  slot.count = 0;
  slot.run = 0;
  ++slot.epoch;  // a step of it in progress stops there
  holes_ = true;
}

bool FsmSystem::deferFinished(const Fsm& f) {
  for (auto* step = stepping_; step; step = step->outer)
    if (step->fsm == &f) {
      step->finished = true;
      return true;
    }
  return false;
}

std::vector<Fsm*> FsmSystem::all() const {
  std::vector<Fsm*> out;
  out.reserve(slots_.size());
  for (auto& s : slots_)
    if (s.fsm) out.push_back(s.fsm);
  return out;
}

template <auto Step>
void FsmSystem::stepMachine(std::size_t i, std::uint8_t phase) {
  const Slot s = slots_[i];  // a copy: a step may start machines and move the list
  if (!(s.run & phase)) return;
  Stepping here{s.fsm, false, stepping_};
  struct Unlink {  // also when an action throws
    Stepping*& innermost;
    Stepping* outer;
    ~Unlink() { innermost = outer; }
  } unlink{stepping_, here.outer};
  stepping_ = &here;
  bool moved = false;
  for (std::uint32_t k = 0; k < s.count; ++k) {
    Action* a = s.action(k);
    if (a->finished_ || !a->entered_ || !(a->phases & phase)) continue;
    (a->*Step)();
    if (slots_[i].epoch != s.epoch) {  // the machine moved on: the rest belong to a state it left
      moved = true;
      break;
    }
  }
  stepping_ = here.outer;
  if (!moved && here.finished) s.fsm->checkFinished();
}

template <auto Step>
void FsmSystem::walk(std::uint8_t phase) {
  const auto n = slots_.size();  // machines started during the step wait for the next frame
  // The list is dense and read in order; the actions it points to are fetched ahead (in two
  // stages where a state runs several: where it keeps them, then the first two), so the walk
  // is not a chain of cache misses. An action is fetched where it starts (its vtable pointer) and
  // where its base ends (the flags read here and the first of its own members): the heap puts
  // half of the actions across two cache lines, and a miss on the second cost as much as the
  // first.
  constexpr std::size_t kAhead = 16;
  auto fetch = [](const Action* a) {
    __builtin_prefetch(a);
    __builtin_prefetch(reinterpret_cast<const char*>(a) + sizeof(Action));
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 2 * kAhead < n) {
      const auto& ahead = slots_[i + 2 * kAhead];
      if (ahead.count > 1) __builtin_prefetch(ahead.list);
    }
    if (i + kAhead < n) {
      const auto& ahead = slots_[i + kAhead];
      if (ahead.count == 1) {
        fetch(ahead.one);
      } else if (ahead.count > 1) {
        fetch(ahead.list[0].get());
        fetch(ahead.list[1].get());
      }
    }
    if (slots_[i].run & phase) stepMachine<Step>(i, phase);
  }
}

void FsmSystem::update() { walk<&Action::onUpdate>(Action::kUpdate); }
// Most worlds never use the late or physics phase of a state: skip the walk until one does.
void FsmSystem::lateUpdate() {
  if (usesLate_) walk<&Action::onLateUpdate>(Action::kLateUpdate);
}
void FsmSystem::fixedUpdate() {
  if (usesFixed_) walk<&Action::onFixedUpdate>(Action::kFixedUpdate);
}

void FsmSystem::endFrame() {
  if (!holes_ || depth_ != 0) return;
  std::size_t kept = 0;
  for (auto& s : slots_) {
    if (!s.fsm) continue;
    s.fsm->slot_ = static_cast<std::uint32_t>(kept);
    slots_[kept++] = s;
  }
  slots_.resize(kept);
  holes_ = false;
}

void FsmSystem::broadcast(EventId event, EventDataRef data, const Fsm* except) {
  if (event == kNoEvent) return;
  if (static_cast<std::size_t>(depth_) >= snapshots_.size()) snapshots_.emplace_back();
  auto& snap = snapshots_[static_cast<std::size_t>(depth_)];
  snap.resize(slots_.size());
  for (std::size_t i = 0; i < slots_.size(); ++i) snap[i] = slots_[i].fsm;
  ++depth_;
  for (Fsm* f : snap)
    if (f && f != except && f->alive()) f->sendEvent(event, data);
  --depth_;
}

void FsmSystem::sendToObject(engine::GameObject& target, EventId event, EventDataRef data, bool includeChildren,
                             const Fsm* except) {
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
