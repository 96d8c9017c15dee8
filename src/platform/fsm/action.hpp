#pragma once
// The contract between an action and the runtime: reset, enter, per-frame steps, exit,
// finishing and firing events; and the registry of action types by class name.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/engine/enums.hpp"
#include "platform/fsm/param_traits.hpp"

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

  // Runtime-called steps.
  virtual void reset() {}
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
  engine::GameObject* resolve(const FsmOwner& owner) const { return owner.resolve(*this); }
  bool finished() const { return finished_; }

  Fsm& fsm() const { return *fsm_; }
  State& state() const { return *state_; }
  engine::GameObject& owner() const;
  engine::World& world() const;
  const ActionType& type() const { return *type_; }
  const std::string& typeName() const;

  // Which per-frame steps the runtime calls while the action is unfinished.
  enum Phase : std::uint8_t { kUpdate = 1, kLateUpdate = 2, kFixedUpdate = 4 };
  std::uint8_t phases = kUpdate;

 private:
  friend class Fsm;
  friend class State;
  friend struct ActionType;
  Fsm* fsm_ = nullptr;
  State* state_ = nullptr;
  const ActionType* type_ = nullptr;
  bool finished_ = false;
  bool entered_ = false;
};

KORVEL_ENUM(UpdateType, OnUpdate, OnLateUpdate, OnFixedUpdate)

// The extended base: the work of the enter step repeats every frame (in the chosen phase)
// when `everyFrame` is set, and the action then never finishes by itself.
class ExtendedAction : public Action {
 public:
  bool everyFrame = false;
  UpdateType updateType = UpdateType::OnUpdate;

  void reset() override {
    everyFrame = false;
    updateType = UpdateType::OnUpdate;
  }
  void onEnter() final;
  void onUpdate() final { doWork(); }
  void onLateUpdate() final { doWork(); }
  void onFixedUpdate() final { doWork(); }

 protected:
  virtual void doWork() = 0;
};

// Actions with only the every-frame flag: work once on enter, then every frame when set.
class EveryFrameAction : public Action {
 public:
  bool everyFrame = false;
  void reset() override { everyFrame = false; }
  void onEnter() final {
    doWork();
    if (!everyFrame) finish();
  }
  void onUpdate() final { doWork(); }

 protected:
  virtual void doWork() = 0;
};

struct ActionType {
  std::string name;
  std::string category;  // the area it belongs to, for listings
  std::function<std::unique_ptr<Action>()> factory;
  ParamList params;
  std::unique_ptr<Action> create() const {
    auto a = factory();
    a->type_ = this;
    return a;
  }
};

class ActionRegistry {
 public:
  static ActionRegistry& instance();
  ActionType& add(std::string name);
  const ActionType* find(std::string_view name) const;
  const std::map<std::string, std::unique_ptr<ActionType>, std::less<>>& all() const { return types_; }

 private:
  std::map<std::string, std::unique_ptr<ActionType>, std::less<>> types_;
};

template <class A>
struct ActionRegistrar {
  ActionRegistrar(const char* name, const char* category) {
    auto& t = ActionRegistry::instance().add(name);
    t.category = category;
    t.factory = [] { return std::make_unique<A>(); };
    ParamBuilder<A> b(t.params);
    A::parameters(b);
  }
};

}  // namespace korvel::fsm

// In a .cpp: registers action class A (with `static void parameters(ParamBuilder<A>&)`).
#define KORVEL_ACTION_IN(A, CATEGORY) \
  static const ::korvel::fsm::ActionRegistrar<A> korvel_action_registrar_##A{#A, CATEGORY};
#define KORVEL_ACTION(A) KORVEL_ACTION_IN(A, "")
