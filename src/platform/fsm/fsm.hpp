#pragma once
// A state machine: a component that owns variables, events, states with their actions, and
// transitions. Events that the active state (or a global transition) handles transition at
// once, also from inside an enter step; FINISHED is raised once every action of the state has
// finished.

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/engine/game_object.hpp"
#include "platform/engine/reflection.hpp"
#include "platform/engine/world.hpp"
#include "platform/fsm/action.hpp"

namespace korvel::fsm {

struct Transition {
  EventId event;
  State* target;
};

class State {
 public:
  explicit State(Fsm& fsm, std::string name) : name(std::move(name)), fsm_(&fsm) {}
  Fsm& fsm() const { return *fsm_; }
  Action& add(std::unique_ptr<Action> action);
  const std::vector<std::unique_ptr<Action>>& actions() const { return actions_; }
  void addTransition(EventId event, State* target) { transitions.push_back({event, target}); }
  State* targetFor(EventId event) const;

 private:
  friend class Fsm;
  // What the frame walk reads comes first, on the object's first cache line.
  std::vector<std::unique_ptr<Action>> actions_;
  std::uint8_t phases_ = 0;  // union of the actions' phases

 public:
  std::string name;
  std::vector<Transition> transitions;

 private:
  Fsm* fsm_;
};

struct EventDecl {
  EventId id;
  bool global;
};

class Fsm final : public engine::Component, public engine::Cloneable {
 public:
  Fsm();
  ~Fsm() override;

  std::string name = "FSM";

  // Definition (built by the loader or by code before the state machine starts).
  Variable& addVariable(std::string name, VarType type, Value value = {}, VarType elementType = VarType::None,
                        const engine::EnumInfo* enumInfo = nullptr);
  Variable* findVariable(std::string_view name) const;
  const std::vector<std::unique_ptr<Variable>>& variables() const { return variables_; }
  State& addState(std::string name);
  State* findState(std::string_view name) const;
  const std::vector<std::unique_ptr<State>>& states() const { return states_; }
  void declareEvent(EventId id, bool global);
  const std::vector<EventDecl>& events() const { return events_; }
  void addGlobalTransition(EventId event, State* target) { globalTransitions_.push_back({event, target}); }
  const std::vector<Transition>& globalTransitions() const { return globalTransitions_; }
  State* startState = nullptr;

  // Running.
  bool started() const { return started_; }
  State* activeState() const { return active_; }
  State* previousState() const { return previous_; }
  const std::string& activeStateName() const;
  // Handles the event now: returns whether it caused a transition.
  bool sendEvent(EventId event, EventDataRef data = nullptr);
  // By name: an event no machine of the World declared cannot cause a transition.
  bool sendEvent(std::string_view event, EventDataRef data = nullptr);
  // The data of the event that caused the latest transition (empty data when none).
  const EventData& eventData() const;
  EventId lastEvent() const { return lastEvent_; }
  void setState(State& state);         // switch without an event
  bool switchToPreviousState();        // false when there is none
  void stop();                          // leaves the active state; nothing runs until restarted

  std::string label() const;  // "Object/Path : FsmName", for diagnostics

  // Component hooks.
  void start() override;
  void onDisable() override;
  void onEnable() override;
  void onDestroy() override;
  void cloneInto(engine::Component& copy) const override;
  // The document form it was loaded from, so that copies of templates load the same machine.
  void setSource(const Catalogue& catalogue, std::shared_ptr<const nlohmann::json> json, std::string file) {
    catalogue_ = &catalogue;
    source_ = std::move(json);
    sourceFile_ = std::move(file);
  }

  // Frame steps, called by the runtime's system.
  void update() override;
  void lateUpdate() override;
  void fixedUpdate() override;

  void prefetch(int stage) const;

 private:
  friend class Action;
  void transitionTo(State& target);
  void enterState(State& state);
  void exitState();
  void actionFinished(Action& a);
  void checkFinished();
  template <auto Step>
  void runPhase(std::uint8_t phase);

  // What the frame walk reads comes first, next to the component's own flags.
  State* active_ = nullptr;
  State* previous_ = nullptr;
  bool started_ = false;
  std::uint64_t epoch_ = 0;        // changes on every state entry
  std::size_t unfinished_ = 0;     // actions of the active state not yet finished
  int actionDepth_ = 0;            // inside an action step: finishing defers the FINISHED check


  std::vector<std::unique_ptr<Variable>> variables_;
  std::unordered_map<std::string_view, Variable*> variableIndex_;
  std::vector<std::unique_ptr<State>> states_;
  std::unordered_map<std::string_view, State*> stateIndex_;  // the first state of each name
  std::vector<EventDecl> events_;
  std::unordered_map<EventId, std::size_t> eventIndex_;  // position in events_
  std::vector<Transition> globalTransitions_;

  EventDataRef eventData_;
  EventId lastEvent_ = kNoEvent;
  long long transitionFrame_ = -1;
  int transitionsThisFrame_ = 0;
  bool limitReported_ = false;
  bool finishedRaised_ = false;
  const Catalogue* catalogue_ = nullptr;
  std::shared_ptr<const nlohmann::json> source_;
  std::string sourceFile_;
  friend class FsmSystem;
};

// The runtime of one World: the live state machines, their frame steps and global broadcast.
class FsmSystem final : public engine::System {
 public:
  explicit FsmSystem(engine::World& world) : world_(world) {}
  static FsmSystem& of(engine::World& w) { return w.state<FsmSystem>(); }

  // Sends to every state machine alive when the broadcast begins (a snapshot: machines created
  // by the broadcast do not receive it).
  void broadcast(EventId event, EventDataRef data = nullptr, const Fsm* except = nullptr);
  // Sends to the state machines on one object, optionally its whole subtree.
  void sendToObject(engine::GameObject& target, EventId event, EventDataRef data, bool includeChildren,
                    const Fsm* except = nullptr);
  const std::vector<Fsm*>& live() const { return live_; }
  std::vector<Fsm*> all() const;  // without the holes left by destroyed machines

  // Limit on transitions of one state machine in one frame, against endless event loops.
  int transitionLimit = 1000;
  // The event names of this World.
  EventTable events;

  void update() override;
  void lateUpdate() override;
  void fixedUpdate() override;
  void endFrame() override;

 private:
  friend class Fsm;
  void add(Fsm& f);
  void remove(Fsm& f);
  template <class F>
  void each(F&& f);

  engine::World& world_;
  std::vector<Fsm*> live_;  // in start order; destroyed ones leave nullptr until endFrame
  bool holes_ = false;
  bool usesLate_ = false, usesFixed_ = false;
  std::deque<std::vector<Fsm*>> snapshots_;  // reused per nesting depth (deque: stable while nesting)
  int depth_ = 0;
};

}  // namespace korvel::fsm
