/*
 * Connects actions to their state and machine, keeps the action types by name, and converts values
 * on their way into variables and parameters. An action reaches the machine, its owner object and
 * the World through its state, so those accessors need state_ to be set. Writes to variables and
 * typed parameters go through engine::convert and report failure with false, leaving the old value
 * in place.
 */
#include "korvel/fsm/action.hpp"

#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"

namespace korvel::fsm {

// ---- Action ----

void Action::finish() {
  // Repeated calls are harmless. The machine is told only if the action was entered and its state
  // is still the active one; otherwise just the flag is set.
  if (finished_) return;
  finished_ = true;
  if (state_ && entered_ && state_ == state_->fsm().active_) state_->fsm().actionFinished(*this);
}

// Through the state: an action then carries no pointer of its own to the machine.
Fsm& Action::fsm() const { return state_->fsm(); }

void Action::fire(const FsmEvent& event, EventDataRef data) {
  // An empty event, or an action that has no state, is ignored without a log line.
  if (event.empty() || !state_) return;
  state_->fsm().sendEvent(event.id, std::move(data));
}

void Action::actionError(std::string_view message) const {
  world().log.error(fsm().label() + " : " + state_->name + " : " + typeName() + " : " + std::string(message));
}

// Only sets the flag and logs; it does not leave the caller, so doWork must return by itself.
void Action::fail(std::string_view message) {
  failed_ = true;
  actionError(message);
}

engine::GameObject& Action::owner() const { return fsm().gameObject(); }
engine::World& Action::world() const { return fsm().world(); }

const std::string& Action::typeName() const {
  // Static because a reference is returned; used when the action was not made by
  // ActionType::create, which sets type_.
  static const std::string unknown = "Action";
  return type_ ? type_->name : unknown;
}

// The work runs once on entry in either mode. With everyFrame, phases is then narrowed to a single
// bit, so the runtime repeats doWork in one phase only and the action stays unfinished.
void ExtendedAction::onEnter() {
  failed_ = false;
  doWork();
  if (!everyFrame) {
    if (failed_) phases = 0;  // unfinished, and nothing repeats
    else finish();
    return;
  }
  switch (updateType) {
    case UpdateType::OnUpdate: phases = kUpdate; break;
    case UpdateType::OnLateUpdate: phases = kLateUpdate; break;
    case UpdateType::OnFixedUpdate: phases = kFixedUpdate; break;
  }
}

// ---- registry ----

ActionType& ActionRegistry::slot(std::string name, std::type_index type) {
  // Registering a name again reuses its entry, so pointers from find stay valid and show the new
  // contents.
  auto& slot = types_[name];
  if (!slot) {
    slot = std::make_unique<ActionType>();
    slot->name = std::move(name);
  }
  slot->type = type;
  return *slot;
}

const ActionType* ActionRegistry::find(std::string_view name) const {
  auto it = types_.find(name);
  return it == types_.end() ? nullptr : it->second.get();
}

// A linear search; a class registered under several names yields the first in name order.
const ActionType* ActionRegistry::find(std::type_index type) const {
  for (auto& [name, t] : types_)
    if (t->type == type) return t.get();
  return nullptr;
}

Catalogue::Catalogue() {
  engine::registerEngineTypes(*this);
  registerRuntimeTypes(*this);
}

// ---- parameters with behaviour ----

Variable::Variable(std::string n, VarType t, Value initial, VarType element, const engine::EnumInfo* info)
    : name(std::move(n)),
      type(t),
      elementType(t == VarType::Array && element == VarType::None && initial.as<ArrayValue>()
                      ? initial.as<ArrayValue>()->elementType
                      : element),
      enumInfo(info),
      value_(engine::defaultValue(t, elementType)) {
  // An array variable given no element type takes that of its initial value. An empty initial
  // value keeps the default, and one that cannot convert throws.
  if (!initial.isNone() && !set(initial))
    throw std::invalid_argument("variable '" + name + "': the initial value is not " +
                                std::string(engine::varTypeName(type)));
}

bool Variable::set(const Value& v) {
  auto c = engine::convert(v, type);
  if (!c) return false;
  if (type == VarType::Array) {
    auto* a = c->as<ArrayValue>();
    if (a->elementType != elementType) {
      // An array of another element type converts element by element.
      ArrayValue out{elementType, {}};
      out.items.reserve(a->items.size());
      for (auto& item : a->items) {
        auto ci = engine::convert(item, elementType);
        if (!ci) return false;
        out.items.push_back(std::move(*ci));
      }
      value_ = std::move(out);
      return true;
    }
  }
  value_ = std::move(*c);
  return true;
}

engine::GameObject* FsmGameObject::get() const {
  auto p = value().lock();
  // Someone may still hold a destroyed object, so a successful lock is not enough.
  return p && p->alive() ? p.get() : nullptr;
}

void FsmGameObject::set(engine::GameObject* go) {
  setValue(go ? GameObjectRef(go->sharedFromThis()) : GameObjectRef{});
}

// A bound variable applies its own type; without one, an untyped parameter takes any value as it
// is.
bool FsmVar::setValue(const Value& v) {
  if (var_) return var_->set(v);
  if (type_ == VarType::None) {
    local_ = v;
    return true;
  }
  auto c = engine::convert(v, type_);
  if (!c) return false;
  local_ = std::move(*c);
  return true;
}

engine::GameObject* FsmOwner::resolve(const Action& action) const {
  if (useOwner) return &action.owner();
  return gameObject.get();
}

}  // namespace korvel::fsm
