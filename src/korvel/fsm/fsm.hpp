#pragma once
// A state machine: a component that owns variables, events, states with their actions, and
// transitions. Events that the active state (or a global transition) handles transition at
// once, also from inside an enter step; FINISHED is raised once every action of the state has
// finished.

#include <cstdint>
#include <deque>
#include <memory>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "korvel/engine/game_object.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/action.hpp"

namespace korvel::fsm {

class FsmSystem;

struct Transition {
  EventId event;
  State* target;
};

// A list of owned elements that keeps its first one in place: most states run one action and
// many machines have a single state, and a heap buffer for one pointer costs more than the
// pointer. Not movable: the frame list points into it.
template <class T>
class OwnedList {
 public:
  using value_type = std::unique_ptr<T>;
  using const_iterator = const value_type*;

  OwnedList() noexcept : one_() {}
  OwnedList(const OwnedList&) = delete;
  OwnedList& operator=(const OwnedList&) = delete;
  ~OwnedList() {
    if (inline_()) {
      one_.~value_type();
    } else {
      std::destroy_n(heap_, size_);
      std::allocator<value_type>{}.deallocate(heap_, cap_);
    }
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const value_type* data() const noexcept { return inline_() ? &one_ : heap_; }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size_; }
  const value_type& operator[](std::size_t i) const noexcept { return data()[i]; }
  const value_type& front() const noexcept { return data()[0]; }
  const value_type& back() const noexcept { return data()[size_ - 1]; }

  void push_back(value_type v) {
    if (inline_() && size_ == 0) {
      one_ = std::move(v);
      size_ = cap_ = 1;
      return;
    }
    if (size_ == cap_) grow();
    std::construct_at(heap_ + size_, std::move(v));
    ++size_;
  }

 private:
  bool inline_() const noexcept { return cap_ <= 1; }
  void grow() {
    const std::uint32_t cap = cap_ < 4 ? 4 : cap_ * 2;
    value_type* fresh = std::allocator<value_type>{}.allocate(cap);
    value_type* from = inline_() ? &one_ : heap_;
    for (std::uint32_t i = 0; i < size_; ++i) {
      std::construct_at(fresh + i, std::move(from[i]));
      std::destroy_at(from + i);
    }
    if (inline_()) {
      if (size_ == 0) one_.~value_type();
    } else {
      std::allocator<value_type>{}.deallocate(heap_, cap_);
    }
    heap_ = fresh;
    cap_ = cap;
  }

  union {
    value_type one_;   // while cap_ <= 1
    value_type* heap_;
  };
  std::uint32_t size_ = 0, cap_ = 0;
};

// A growable list of plain values in 16 bytes (a vector takes 24): a state's transitions.
template <class T>
class SmallList {
 public:
  SmallList() = default;
  SmallList(const SmallList&) = delete;
  SmallList& operator=(const SmallList&) = delete;
  ~SmallList() {
    if (data_) std::allocator<T>{}.deallocate(data_, cap_);
  }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const T* data() const noexcept { return data_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  const T& front() const noexcept { return data_[0]; }
  const T& back() const noexcept { return data_[size_ - 1]; }
  void push_back(const T& v) {
    if (size_ == cap_) {
      const std::uint32_t cap = cap_ < 2 ? 2 : cap_ * 2;
      T* fresh = std::allocator<T>{}.allocate(cap);
      for (std::uint32_t i = 0; i < size_; ++i) fresh[i] = data_[i];
      if (data_) std::allocator<T>{}.deallocate(data_, cap_);
      data_ = fresh;
      cap_ = cap;
    }
    data_[size_++] = v;
  }

 private:
  static_assert(std::is_trivially_copyable_v<T>);
  T* data_ = nullptr;
  std::uint32_t size_ = 0, cap_ = 0;
};

class State {
 public:
  explicit State(Fsm& fsm, std::string name) : name(std::move(name)), fsm_(&fsm) {}
  Fsm& fsm() const { return *fsm_; }
  Action& add(std::unique_ptr<Action> action);
  const OwnedList<Action>& actions() const { return actions_; }
  void addTransition(EventId event, State* target) { transitions.push_back({event, target}); }
  State* targetFor(EventId event) const;

 private:
  friend class Fsm;
  friend class FsmSystem;
  OwnedList<Action> actions_;

 public:
  std::string name;
  SmallList<Transition> transitions;

 private:
  Fsm* fsm_;
};

// Told of every state entry, for tools that watch runs (coverage). `from` is null for the start
// state; `event` is kNoEvent for a switch without an event; `global` says a global transition
// took it.
class FsmObserver {
 public:
  virtual ~FsmObserver() = default;
  virtual void entered(const Fsm& fsm, const State& state, const State* from, EventId event, bool global) = 0;
};

struct EventDecl {
  EventId id;
  bool global;
};

class Fsm final : public engine::Component {
 public:
  Fsm();
  ~Fsm() override;

  std::string name = "FSM";

  // Definition (built by the loader or by code before the state machine starts).
  Variable& addVariable(std::string name, VarType type, Value value = {}, VarType elementType = VarType::None,
                        const engine::EnumInfo* enumInfo = nullptr);
  Variable* findVariable(std::string_view name) const;
  const OwnedList<Variable>& variables() const { return variables_; }
  State& addState(std::string name);
  State* findState(std::string_view name) const;
  const OwnedList<State>& states() const { return states_; }
  void declareEvent(EventId id, bool global);
  const std::vector<EventDecl>& events() const;
  void addGlobalTransition(EventId event, State* target) { extra().globalTransitions.push_back({event, target}); }
  const std::vector<Transition>& globalTransitions() const;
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

  // The machine's own log, apart from the engine's: lines actions write about this machine
  // (the last kMachineLogLines of them), as a debugger shows them beside its states.
  static constexpr std::size_t kMachineLogLines = 100;
  void log(std::string line);
  const std::vector<std::string>& logLines() const;

  // Component hooks.
  void start() override;
  void onDisable() override;
  void onEnable() override;
  void onDestroy() override;
  void cloneInto(engine::Component& copy) const override;
  // The document form it was loaded from, so that copies load the same machine. Machines of
  // the same form share one; copies share their original's.
  struct Source {
    const Catalogue* catalogue;
    std::shared_ptr<const std::string> file;  // one for every machine of a document
    std::vector<std::uint8_t> packed;  // the component's JSON, packed (MessagePack): a fraction of the tree
    // Unpacked on the first copy and kept, so that a template copied often is read once.
    mutable std::shared_ptr<const nlohmann::json> unpacked;
  };
  void setSource(std::shared_ptr<const Source> source) { extra().source = std::move(source); }
  const Source* source() const { return extra_ ? extra_->source.get() : nullptr; }

  // One step of this machine alone (the frame itself walks the system's list, not the machines).
  void update() override;
  void lateUpdate() override;
  void fixedUpdate() override;

 private:
  friend class Action;
  void transitionTo(State& target);
  void enterState(State& state);
  void exitState();
  void actionFinished(Action& a);
  void checkFinished();

  void refreshSlot();  // tells the system what the active state runs

  // What a transition reads comes first, next to the component's own flags. The layout is
  // packed by hand (no padding): a machine and its shared owner fit a 208-byte heap block.
  State* active_ = nullptr;
  State* previous_ = nullptr;
  FsmSystem* system_ = nullptr;    // the World's runtime, looked up once when the machine starts
  std::uint32_t slot_ = 0;         // its place in the system's list, for removal in constant time
  std::uint32_t epoch_ = 0;        // changes on every state entry
  std::uint32_t unfinished_ = 0;   // actions of the active state not yet finished
  int transitionsThisFrame_ = 0;
  EventId lastEvent_ = kNoEvent;
  std::uint16_t actionDepth_ = 0;  // inside an enter or exit step: finishing defers the FINISHED check
  std::uint8_t activePhases_ = 0;  // union of the phases of the active state's actions unfinished after entry
  bool started_ : 1 = false;
  bool limitReported_ : 1 = false;
  bool finishedRaised_ : 1 = false;
  long long transitionFrame_ = -1;

  OwnedList<Variable> variables_;
  OwnedList<State> states_;
  // What a small machine built in code never needs, made on first use, so that it carries one
  // pointer for all of it: declared events, global transitions, the document form, event data
  // (most events carry none), and the tables made once there are more variables, states or
  // events than a short scan handles well (so that a large machine loads in linear time).
  struct Extra {
    std::unique_ptr<std::unordered_map<std::string_view, Variable*>> variableIndex;
    std::unique_ptr<std::unordered_map<std::string_view, State*>> stateIndex;  // the first state of each name
    std::vector<EventDecl> events;
    std::unique_ptr<std::unordered_map<EventId, std::size_t>> eventIndex;  // position in events
    std::vector<Transition> globalTransitions;
    std::shared_ptr<const Source> source;  // only machines loaded from a document have one
    EventDataRef eventData;                  // of the latest transition, when it carried data
    std::unique_ptr<std::vector<std::string>> log;  // the machine's own log, oldest first (most have none)
  };
  std::unique_ptr<Extra> extra_;
  Extra& extra() {
    if (!extra_) extra_ = std::make_unique<Extra>();
    return *extra_;
  }
  friend class FsmSystem;
  friend class State;
};

// The runtime of one World: the live state machines, their frame steps and global broadcast.
class FsmSystem final : public engine::System {
  struct Slot;

 public:
  static FsmSystem& of(engine::World& w) { return w.state<FsmSystem>(); }

  // Sends to every state machine alive when the broadcast begins (a snapshot: machines created
  // by the broadcast do not receive it).
  void broadcast(EventId event, EventDataRef data = nullptr, const Fsm* except = nullptr);
  // Sends to the state machines on one object, optionally its whole subtree.
  void sendToObject(engine::GameObject& target, EventId event, EventDataRef data, bool includeChildren,
                    const Fsm* except = nullptr);
  // The live machines in start order; a destroyed one leaves nullptr until the frame ends.
  // A hand-written view: clang 14 cannot compile libstdc++ 12's range adaptors.
  class Live {
   public:
    class iterator {
     public:
      using iterator_category = std::input_iterator_tag;
      using value_type = Fsm*;
      using difference_type = std::ptrdiff_t;
      using pointer = Fsm* const*;
      using reference = Fsm*;
      iterator() = default;
      explicit iterator(const Slot* at) : at_(at) {}
      Fsm* operator*() const { return at_->fsm; }
      iterator& operator++() { ++at_; return *this; }
      iterator operator++(int) { iterator was = *this; ++at_; return was; }
      bool operator==(const iterator&) const = default;
     private:
      const Slot* at_ = nullptr;
    };
    explicit Live(const std::vector<Slot>& slots) : slots_(slots) {}
    iterator begin() const { return iterator(slots_.data()); }
    iterator end() const { return iterator(slots_.data() + slots_.size()); }
   private:
    const std::vector<Slot>& slots_;
  };
  Live live() const { return Live(slots_); }
  std::vector<Fsm*> all() const;  // without the holes left by destroyed machines

  // Limit on transitions of one state machine in one frame, against endless event loops.
  int transitionLimit = 1000;
  // Watches state entries of this World's machines; none by default.
  FsmObserver* observer = nullptr;
  // The event names of this World.
  EventTable events;

  void update() override;
  void lateUpdate() override;
  void fixedUpdate() override;
  void endFrame() override;

 private:
  friend class Fsm;
  // One live machine as the frame walk sees it: the actions of its active state and the phases
  // they run, so that a frame reads this list and the actions, not the machines and states.
  struct Slot {
    Fsm* fsm;  // nullptr: a hole left by a destroyed machine
    // The actions of the active state: the action itself when it is the only one (most states),
    // so that the walk reads no state, else where the state keeps them.
    union {
      Action* one;                          // count == 1
      const std::unique_ptr<Action>* list;  // count > 1
    };
    std::uint32_t count : 24;  // packed with `run`: a slot takes 24 bytes, not 32
    std::uint32_t run : 8;     // the phases to run; 0 when stopped or not running
    std::uint32_t epoch;       // the machine's, to see that a step moved it on
    Action* action(std::uint32_t k) const { return count == 1 ? one : list[k].get(); }
  };
  void add(Fsm& f);
  void remove(Fsm& f);
  template <auto Step>
  void walk(std::uint8_t phase);
  // Runs one phase of the actions of the active state of the machine in slot `i`.
  template <auto Step>
  void stepMachine(std::size_t i, std::uint8_t phase);
  bool deferFinished(const Fsm& f);

  std::vector<Slot> slots_;  // in start order; destroyed ones leave a hole until endFrame
  bool holes_ = false;
  bool usesLate_ = false, usesFixed_ = false;
  // The machines whose actions are stepping (steps nest when an action steps a machine itself),
  // and whether one of their actions finished: the FINISHED check waits for the end of the step.
  // Each step keeps its entry on its own stack frame, linked to the step it runs inside: a
  // frame step then writes no list.
  struct Stepping {
    const Fsm* fsm;
    bool finished;
    Stepping* outer;
  };
  Stepping* stepping_ = nullptr;  // the innermost
  std::deque<std::vector<Fsm*>> snapshots_;  // reused per nesting depth (deque: stable while nesting)
  int depth_ = 0;
};

}  // namespace korvel::fsm
