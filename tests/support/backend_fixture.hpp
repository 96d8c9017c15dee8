#pragma once
// A device (World) with a scripted back-end, and a state machine built around one action.
//
//   class MyTest : public korvel::testing::BackendFixture {};
//
//   TEST_F(MyTest, WritesTitleData) {
//     script->reply("GetTitleData", R"({"Data":{"motd":"hi"}})");
//     auto m = machine<TARQActionsClientGetTitleData>([&](auto& a, Machine& m) {
//       m.bind(a.Data_Keys, "keys");
//       a.errorEvent = event("ERR");
//       a.log = true;
//     });
//     answer();                                   // two frames: enter, then the answer
//     EXPECT_EQ(m.state(), "FINISHED");
//     EXPECT_EQ(m.texts("keys"), std::vector<std::string>{"motd"});
//     EXPECT_EQ(infoLines(), Lines{"TARQLog - Getting Title Data was successful (Client)!"});
//   }
//
// Parameters can also be set by name in their document form: `m.load("titleID", "T1")`.
//
// The machine: object "Device", state machine "FSM", start state "Run" holding the action. Every
// event the action names (and FINISHED) leads from "Run" to a state of the same name; such a
// state records, when entered, the event, the log length and the text of every variable (see
// `entries()`), so a test sees what was written before the event transitioned. More states and
// transitions: `m.addState(name)`, `m.transition(from, event, to)`; enter "Run" again (a second
// run) with `m.enter()`.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "korvel/backend/client.hpp"
#include "korvel/backend/transport_scripted.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "support/catalogue.hpp"
#include "support/json.hpp"

// The fixture's work is compiled once, in backend_fixture.cpp; what stays here are thin
// templates over it, so a test file compiles little more than its own cases.

namespace korvel::testing {

// Texts in order (log lines, parameter descriptions, names). A list of literals is built by one
// compiled constructor rather than by inline string code at every use.
struct Lines : std::vector<std::string> {
  using std::vector<std::string>::vector;
  Lines() = default;
  Lines(const std::vector<std::string>& v) : std::vector<std::string>(v) {}
  Lines(std::vector<std::string>&& v) : std::vector<std::string>(std::move(v)) {}
  Lines(std::initializer_list<const char*> texts);
};

// `a` followed by `b`.
Lines concat(Lines a, const Lines& b);

// The parameters every back-end action ends with, as the parameter descriptions of the action
// tests write them.
inline const Lines kClosing = {"error:string:misc", "log:plain bool:misc", "errorEvent:event:misc"};

// What a recording state saw when it was entered.
struct Entry {
  std::string state;
  std::string event;                          // the event that led there
  std::size_t logSize = 0;                    // log entries written before it
  std::map<std::string, std::string> values;  // every variable of the machine, as text
};

namespace detail {

// A type for an action class of a test's own, built from its parameter list.
template <class A>
const fsm::ActionType& localActionType() {
  static const fsm::ActionType type = [] {
    fsm::ActionType t;
    t.name = std::string("Test.") + std::string(engine::shortTypeName<A>());
    t.factory = [] { return std::unique_ptr<fsm::Action>(std::make_unique<A>()); };
    t.params = fsm::ActionRegistry::describe<A>();
    t.type = typeid(A);
    return t;
  }();
  return type;
}

// The catalogue's type of the action class `type`; throws std::logic_error when it has none.
const fsm::ActionType& catalogueActionType(const std::type_info& type);

// The type of A: the catalogue's, or, for a test's own action class (one that declares
// `static constexpr bool kTestOnly = true;`), one built for the test.
template <class A>
const fsm::ActionType& actionTypeOf() {
  if constexpr (requires { A::kTestOnly; }) {
    return localActionType<A>();
  } else {
    return catalogueActionType(typeid(A));
  }
}

}  // namespace detail

class Machine {
 public:
  Machine(engine::GameObject& object, fsm::Fsm& fsm, fsm::Action& action, const fsm::ActionType& type);

  fsm::Fsm& fsm() const { return *fsm_; }
  engine::GameObject& object() const { return *object_; }
  fsm::Action& action() const { return *action_; }
  const fsm::ActionType& type() const { return *type_; }
  std::string state() const;
  bool finished() const;

  // Binds parameter `p` to a new variable `name` of the parameter's kind (arrays keep their
  // element type, holders their class, enumerations their type). Binding two parameters to one
  // name shares the variable.
  template <class P>
  fsm::Variable& bind(P& p, const std::string& name) {
    auto element = engine::VarType::None;
    if constexpr (std::is_base_of_v<fsm::FsmArray, P>) element = p.elementType;
    const engine::EnumInfo* info = nullptr;
    if constexpr (requires { P::enumInfo(); }) info = &P::enumInfo();
    std::string_view holderClass;
    if constexpr (requires { P::holderClass(); }) holderClass = P::holderClass();
    fsm::Variable& v = variableFor(name, P::kind, element, info, holderClass);
    p.bind(&v);
    return v;
  }

  // The machine's World's key for an event name: `a.errorEvent = m.event("ERR");`
  fsm::FsmEvent event(std::string_view name) const;

  // Sets a parameter by name from its document form, through the loader: a constant,
  // {"var": name} (the variable must exist, see `variable`), null, or an event name.
  void load(const std::string& param, const nlohmann::json& value);
  // Every member of `params` by its name, as `load` does, in order.
  void loadAll(const nlohmann::json& params);
  // A variable of the machine, made on first use.
  fsm::Variable& variable(const std::string& name, engine::VarType type,
                          engine::VarType elementType = engine::VarType::None);

  const engine::Value& value(const std::string& name) const;
  std::string text(const std::string& name) const;
  int number(const std::string& name) const;
  bool flag(const std::string& name) const;
  engine::ObjectRef object(const std::string& name) const;
  const std::vector<engine::Value>& items(const std::string& name) const;
  std::vector<std::string> texts(const std::string& name) const;

  // A state that records its entries (see Entry), and a transition to it.
  fsm::State& addState(const std::string& name);
  void transition(const std::string& from, const std::string& event, const std::string& to);
  // Enters `state` again now, without an event (a second run of the action: `m.enter()`).
  void enter(const std::string& state = "Run");
  // Sends an event to the machine now (as another action would).
  bool send(const std::string& event);

  const std::vector<Entry>& entries() const { return *entries_; }
  // The states entered after "Run", in order.
  std::vector<std::string> visited() const;

 private:
  // The variable `name`, made of that kind when the machine has none yet.
  fsm::Variable& variableFor(const std::string& name, engine::VarType kind, engine::VarType element,
                             const engine::EnumInfo* info, std::string_view holderClass);
  const fsm::Variable& var(const std::string& name) const;
  template <class T>
  const T& get(const std::string& name) const;

  engine::GameObject* object_;
  fsm::Fsm* fsm_;
  fsm::Action* action_;
  const fsm::ActionType* type_;
  std::shared_ptr<std::vector<Entry>> entries_;
};

template <class A>
class TypedMachine : public Machine {
 public:
  TypedMachine(const Machine& machine, A& action) : Machine(machine), action_(&action) {}
  A& action() const { return *action_; }
  A* operator->() const { return action_; }

 private:
  A* action_;
};

engine::WorldOptions fixtureWorldOptions();

class BackendFixture : public ::testing::Test {
 protected:
  BackendFixture();
  ~BackendFixture() override;

  // Builds the machine around a new action of class A; `configure(action, machine)` sets its
  // parameters (and may add states) before the machine starts on the next frame.
  template <class A, class F>
  TypedMachine<A> machine(F&& configure, const std::string& objectName = "Device") {
    Machine m = newMachine(detail::actionTypeOf<A>(), objectName);
    auto& action = static_cast<A&>(m.action());
    configure(action, m);
    connectEvents(m);
    return TypedMachine<A>(m, action);
  }
  template <class A>
  TypedMachine<A> machine() {
    return machine<A>([](A&, Machine&) {});
  }
  // The same for an action type known at run time: `configure(machine)` before the start.
  Machine machineOf(const fsm::ActionType& type, const std::function<void(Machine&)>& configure,
                    const std::string& objectName = "Device");

  void frames(int n = 1);
  // Enough frames for a request sent on entry to be answered: the machine starts and sends
  // on the first, the answer arrives on the next.
  void answer() { frames(2); }

  // The texts of the log's information lines, in order.
  Lines infoLines() const;
  Lines errorLines() const;

  // The World's key for an event name: `a.errorEvent = event("ERR");`
  fsm::FsmEvent event(std::string_view name) const;

  // The body of the latest request, parsed.
  nlohmann::json lastBody() const;

  std::shared_ptr<backend::ScriptedTransport> script;
  std::shared_ptr<backend::Client> client;
  std::unique_ptr<engine::World> world;

 private:
  // A machine around a new action of `type` on a new object, not yet configured.
  Machine newMachine(const fsm::ActionType& type, const std::string& objectName);
  // Transitions from "Run" for every event the configured action names, and for FINISHED.
  static void connectEvents(Machine& m);
};

}  // namespace korvel::testing
