/*
 * Connects a running action to its state machine through back pointers that State::add sets;
 * without a machine, fire does nothing and finish only sets its flag. The rest is the process-wide
 * table of action types and the parameter types that convert a value before storing it. A failed
 * conversion comes back as false and leaves the stored value as it was.
 */
#include "platform/fsm/action.hpp"

#include "platform/engine/world.hpp"
#include "platform/fsm/fsm.hpp"

namespace korvel::fsm {

// ---- Action ----

void Action::finish() {
  if (finished_) return;
  finished_ = true;
  // Only an entered action of the active state counts. exitState clears entered_ before onExit, so
  // finishing there lowers no count, and a late callback from a state already left cannot complete
  // the current one.
  if (fsm_ && entered_ && state_ == fsm_->active_) fsm_->actionFinished(*this);
}

void Action::fire(const FsmEvent& event, EventDataRef data) {
  if (event.empty() || !fsm_) return;
  fsm_->sendEvent(event.id, std::move(data));
}

void Action::actionError(std::string_view message) const {
  world().log.error(fsm_->label() + " : " + state_->name + " : " + typeName() + " : " + std::string(message));
}

engine::GameObject& Action::owner() const { return fsm_->gameObject(); }
engine::World& Action::world() const { return fsm_->world(); }

const std::string& Action::typeName() const {
  static const std::string unknown = "Action";
  return type_ ? type_->name : unknown;
}

void ExtendedAction::onEnter() {
  doWork();
  if (!everyFrame) {
    finish();
    return;
  }
  // enterState collects phases after the enter steps have run, so the choice made here holds for
  // this entry.
  switch (updateType) {
    case UpdateType::OnUpdate: phases = kUpdate; break;
    case UpdateType::OnLateUpdate: phases = kLateUpdate; break;
    case UpdateType::OnFixedUpdate: phases = kFixedUpdate; break;
  }
}

// ---- registry ----

ActionRegistry& ActionRegistry::instance() {
  static ActionRegistry r;
  return r;
}

ActionType& ActionRegistry::add(std::string name) {
  // A repeated name returns the existing entry. The unique_ptr keeps its address fixed, which
  // matters because actions point to their type.
  auto& slot = types_[name];
  if (!slot) {
    slot = std::make_unique<ActionType>();
    slot->name = std::move(name);
  }
  return *slot;
}

const ActionType* ActionRegistry::find(std::string_view name) const {
  auto it = types_.find(name);
  return it == types_.end() ? nullptr : it->second.get();
}

// ---- parameters with behaviour ----

bool Variable::assign(const Value& v) {
  auto c = engine::convert(v, type);
  if (!c) return false;
  if (type == VarType::Array) {
    auto* a = c->as<ArrayValue>();
    if (a->elementType != elementType) {
      // An array of another element type converts element by element.
      ArrayValue out{elementType, {}};
      // Items gather in a separate array, so if the third of three fails to convert, value still
      // holds its old contents.
      out.items.reserve(a->items.size());
      for (auto& item : a->items) {
        auto ci = engine::convert(item, elementType);
        if (!ci) return false;
        out.items.push_back(std::move(*ci));
      }
      value = std::move(out);
      return true;
    }
  }
  value = std::move(*c);
  return true;
}

engine::GameObject* FsmGameObject::get() const {
  auto p = value().lock();
  // The lock ends on return, so the caller gets a non-owning pointer.
  return p && p->alive() ? p.get() : nullptr;
}

void FsmGameObject::set(engine::GameObject* go) {
  setValue(go ? GameObjectRef(go->sharedFromThis()) : GameObjectRef{});
}

bool FsmVar::setValue(const Value& v) {
  if (var_) return var_->assign(v);
  if (type_ == VarType::None) {
    local_ = v;
    return true;
  }
  auto c = engine::convert(v, type_);
  if (!c) return false;
  local_ = std::move(*c);
  return true;
}

const std::string& FsmVar::enumType() const {
  static const std::string none;
  return var_ ? var_->enumType : none;
}

engine::GameObject* FsmOwner::resolve(const Action& action) const {
  if (useOwner) return &action.owner();
  return gameObject.get();
}

}  // namespace korvel::fsm
