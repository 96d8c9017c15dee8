#pragma once
// The contract between an action and the runtime: enter, per-frame steps, exit, finishing and
// firing events; and the catalogue of a run: action types by class name, with the component
// types and enumerations of engine::TypeRegistry.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>

#include "korvel/engine/enums.hpp"
#include "korvel/fsm/param_traits.hpp"

namespace korvel::engine {
class World;
class GameObject;
}  // namespace korvel::engine

namespace korvel::fsm {

class State;
struct ActionType;

class Action {
 public:
  virtual ~Action() = default;

  // Runtime-called steps. Parameter defaults are the members' initialisers, so a fresh action
  // is a reset one.
  virtual void onEnter() {}
  virtual void onUpdate() {}
  virtual void onLateUpdate() {}
  virtual void onFixedUpdate() {}
  virtual void onExit() {}
  // Editor check: names a misconfigured parameter, or empty text when the configuration is valid.
  virtual std::string errorCheck() { return {}; }

  // What an action calls on the runtime.
  void finish();
  void fire(const FsmEvent& event, EventDataRef data = nullptr);
  void actionError(std::string_view message) const;
  // Reports an action error that ends the step the way an uncaught error would: the base's
  // enter step then leaves the action unfinished (its state stays until an event leaves it).
  void fail(std::string_view message);
  engine::GameObject* resolve(const FsmOwner& owner) const { return owner.resolve(*this); }
  bool finished() const { return finished_; }

  Fsm& fsm() const;
  State& state() const { return *state_; }
  engine::GameObject& owner() const;
  engine::World& world() const;
  const ActionType& type() const { return *type_; }
  const std::string& typeName() const;

  // Which per-frame steps the runtime calls while the action is unfinished.
  enum Phase : std::uint8_t { kUpdate = 1, kLateUpdate = 2, kFixedUpdate = 4 };

 private:
  friend class Fsm;
  friend class FsmSystem;
  friend class State;
  friend struct ActionType;
  State* state_ = nullptr;  // the machine is the state's
  const ActionType* type_ = nullptr;
  bool finished_ = false;
  bool entered_ = false;

 protected:
  bool failed_ = false;  // the current step called fail()

 public:
  // Last, with the flags: an action's own members then start in the padding after them.
  std::uint8_t phases = kUpdate;
};

KORVEL_ENUM(UpdateType, OnUpdate, OnLateUpdate, OnFixedUpdate)

// The extended base: the work of the enter step repeats every frame (in the chosen phase)
// when `everyFrame` is set, and the action then never finishes by itself. Work that calls
// fail() leaves a one-shot action unfinished.
class ExtendedAction : public Action {
 public:
  bool everyFrame = false;
  UpdateType updateType = UpdateType::OnUpdate;

  void onEnter() final;
  void onUpdate() final { doWork(); }
  void onLateUpdate() final { doWork(); }
  void onFixedUpdate() final { doWork(); }

 protected:
  virtual void doWork() = 0;
};

// Actions with only the every-frame flag: work once on enter, then every frame when set; as
// above, work that calls fail() leaves a one-shot action unfinished.
class EveryFrameAction : public Action {
 public:
  bool everyFrame = false;
  void onEnter() final {
    failed_ = false;
    doWork();
    if (everyFrame) return;
    if (failed_) phases = 0;  // unfinished, and nothing repeats
    else finish();
  }
  void onUpdate() final { doWork(); }

 protected:
  virtual void doWork() = 0;
};

struct ActionType {
  std::string name;
  std::string category;  // the area it belongs to, for listings
  std::unique_ptr<Action> (*factory)() = nullptr;
  ParamList params;
  std::type_index type = typeid(void);
  std::unique_ptr<Action> create() const {
    auto a = factory();
    a->type_ = this;
    return a;
  }
  const ParamDesc* param(std::string_view n) const {
    for (auto& p : params)
      if (p.name == n) return &p;
    return nullptr;
  }
};

class ActionRegistry {
 public:
  // Registers A (with `static void parameters(ParamBuilder<A>&)`) under its class name.
  template <class A>
  ActionType& add(std::string category, std::string name = std::string(engine::shortTypeName<A>())) {
    auto& t = slot(std::move(name), typeid(A));
    t.category = std::move(category);
    t.factory = [] { return std::unique_ptr<Action>(std::make_unique<A>()); };
    t.params = describe<A>();
    return t;
  }
  // The parameter list of A, measured on a prototype (offsets from the Action the loader holds).
  template <class A>
  static ParamList describe() {
    ParamList l;
    const A prototype{};
    ParamBuilder<A> b(l, prototype, static_cast<const Action*>(&prototype));
    A::parameters(b);
    return l;
  }
  const ActionType* find(std::string_view name) const;
  const ActionType* find(std::type_index type) const;
  const std::map<std::string, std::unique_ptr<ActionType>, std::less<>>& all() const { return types_; }

 private:
  ActionType& slot(std::string name, std::type_index type);
  std::map<std::string, std::unique_ptr<ActionType>, std::less<>> types_;
};

// What a run can load: actions, components and enumerations, built at start-up by one
// registration function per topic.
class Catalogue : public engine::TypeRegistry {
 public:
  Catalogue();  // with the engine's types and the runtime's own
  ActionRegistry actions;
};

// The runtime's topic: the state-machine component and the stock actions.
void registerRuntimeTypes(Catalogue& c);

}  // namespace korvel::fsm
