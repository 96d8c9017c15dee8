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

#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/backend/client.hpp"
#include "platform/backend/transport_scripted.hpp"
#include "platform/engine/world.hpp"
#include "platform/fsm/fsm.hpp"
#include "support/catalogue.hpp"

namespace korvel::testing {

using Lines = std::vector<std::string>;

// What a recording state saw when it was entered.
struct Entry {
  std::string state;
  std::string event;                          // the event that led there
  std::size_t logSize = 0;                    // log entries written before it
  std::map<std::string, std::string> values;  // every variable of the machine, as text
};

namespace detail {

// Records the entry of its state into the machine's entry list.
class RecordEntry final : public fsm::Action {
 public:
  explicit RecordEntry(std::shared_ptr<std::vector<Entry>> out) : out_(std::move(out)) {}
  void onEnter() override {
    Entry e;
    e.state = state().name;
    e.event = fsm::eventName(fsm().lastEvent());
    e.logSize = world().log.entries().size();
    for (const auto& v : fsm().variables()) e.values[v->name] = engine::toText(v->value());
    out_->push_back(std::move(e));
  }

 private:
  std::shared_ptr<std::vector<Entry>> out_;  // shared with the Machine, which may be dropped first
};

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

// The type of A: the catalogue's, or, for a test's own action class (one that declares
// `static constexpr bool kTestOnly = true;`), one built for the test.
template <class A>
const fsm::ActionType& actionTypeOf() {
  if constexpr (requires { A::kTestOnly; }) {
    return localActionType<A>();
  } else {
    static const fsm::ActionType* type = [] {
      const auto* t = catalogue().actions.find(typeid(A));
      if (!t) throw std::logic_error(std::string("action class not in the catalogue: ") + typeid(A).name());
      return t;
    }();
    return *type;
  }
}

}  // namespace detail

class Machine {
 public:
  Machine(engine::GameObject& object, fsm::Fsm& fsm, fsm::Action& action, const fsm::ActionType& type)
      : object_(&object), fsm_(&fsm), action_(&action), type_(&type) {}

  fsm::Fsm& fsm() const { return *fsm_; }
  engine::GameObject& object() const { return *object_; }
  fsm::Action& action() const { return *action_; }
  std::string state() const { return fsm_->activeStateName(); }
  bool finished() const { return action_->finished(); }

  // Binds parameter `p` to a new variable `name` of the parameter's kind (arrays keep their
  // element type, holders their class, enumerations their type). Binding two parameters to one
  // name shares the variable.
  template <class P>
  fsm::Variable& bind(P& p, const std::string& name) {
    fsm::Variable* v = fsm_->findVariable(name);
    if (!v) {
      auto element = engine::VarType::None;
      if constexpr (std::is_base_of_v<fsm::FsmArray, P>) element = p.elementType;
      const engine::EnumInfo* info = nullptr;
      if constexpr (requires { P::enumInfo(); }) info = &P::enumInfo();
      v = &fsm_->addVariable(name, P::kind, {}, element, info);
      if constexpr (requires { P::holderClass(); }) v->objectType = std::string(P::holderClass());
    }
    p.bind(v);
    return *v;
  }

  // The machine's World's key for an event name: `a.errorEvent = m.event("ERR");`
  fsm::FsmEvent event(std::string_view name) const { return fsm::FsmSystem::of(fsm_->world()).events.intern(name); }

  // Sets a parameter by name from its document form, through the loader: a constant,
  // {"var": name} (the variable must exist, see `variable`), null, or an event name.
  void load(const std::string& param, const nlohmann::json& value) {
    for (const auto& p : type_->params) {
      if (p.name != param) continue;
      engine::LoadContext ctx(fsm_->world(), "test");
      fsm::LoadScope scope{ctx, *fsm_, fsm::FsmSystem::of(fsm_->world()).events, catalogue()};
      p.load(action_, value, scope);
      ctx.runLater();
      return;
    }
    throw std::out_of_range("no parameter '" + param + "'");
  }
  // A variable of the machine, made on first use.
  fsm::Variable& variable(const std::string& name, engine::VarType type,
                          engine::VarType elementType = engine::VarType::None) {
    if (auto* v = fsm_->findVariable(name)) return *v;
    return fsm_->addVariable(name, type, engine::defaultValue(type, elementType));
  }

  const engine::Value& value(const std::string& name) const { return var(name).value(); }
  std::string text(const std::string& name) const { return get<std::string>(name); }
  int number(const std::string& name) const { return get<int>(name); }
  bool flag(const std::string& name) const { return get<bool>(name); }
  engine::ObjectRef object(const std::string& name) const { return get<engine::ObjectRef>(name); }
  const std::vector<engine::Value>& items(const std::string& name) const { return get<engine::ArrayValue>(name).items; }
  std::vector<std::string> texts(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& v : items(name)) out.push_back(engine::toText(v));
    return out;
  }

  // A state that records its entries (see Entry), and a transition to it.
  fsm::State& addState(const std::string& name) {
    if (auto* s = fsm_->findState(name)) return *s;
    auto& s = fsm_->addState(name);
    s.add(std::make_unique<detail::RecordEntry>(entries_));
    return s;
  }
  void transition(const std::string& from, const std::string& event, const std::string& to) {
    auto& target = addState(to);
    addState(from).addTransition(this->event(event).id, &target);
  }
  // Enters `state` again now, without an event (a second run of the action: `m.enter()`).
  void enter(const std::string& state = "Run") { fsm_->setState(*fsm_->findState(state)); }
  // Sends an event to the machine now (as another action would).
  bool send(const std::string& event) { return fsm_->sendEvent(event); }

  const std::vector<Entry>& entries() const { return *entries_; }
  // The states entered after "Run", in order.
  std::vector<std::string> visited() const {
    std::vector<std::string> out;
    for (const auto& e : *entries_) out.push_back(e.state);
    return out;
  }

 private:
  const fsm::Variable& var(const std::string& name) const {
    auto* v = fsm_->findVariable(name);
    if (!v) throw std::out_of_range("no variable '" + name + "'");
    return *v;
  }
  template <class T>
  const T& get(const std::string& name) const {
    auto* p = std::get_if<T>(&var(name).value());
    if (!p) throw std::logic_error("variable '" + name + "' holds another kind");
    return *p;
  }

  engine::GameObject* object_;
  fsm::Fsm* fsm_;
  fsm::Action* action_;
  const fsm::ActionType* type_;
  std::shared_ptr<std::vector<Entry>> entries_ = std::make_shared<std::vector<Entry>>();
};

template <class A>
class TypedMachine : public Machine {
 public:
  TypedMachine(engine::GameObject& object, fsm::Fsm& fsm, A& action, const fsm::ActionType& type)
      : Machine(object, fsm, action, type), action_(&action) {}
  A& action() const { return *action_; }
  A* operator->() const { return action_; }

 private:
  A* action_;
};

inline engine::WorldOptions fixtureWorldOptions() {
  engine::WorldOptions o;
  o.device.sceneName = "test";
  o.device.uniqueIdentifier = "device-0001";
  o.device.operatingSystem = "Android OS 13 / API-33";
  o.device.deviceModel = "Korvel Virtual Device";
  o.culture = "en-US";
  o.types = &catalogue();
  return o;
}

class BackendFixture : public ::testing::Test {
 protected:
  BackendFixture() : world(std::make_unique<engine::World>(fixtureWorldOptions())) {
    world->provide(client);
    world->addPoller([c = std::weak_ptr<backend::Client>(client)] {
      if (auto p = c.lock()) p->poll();
    });
  }

  // Builds the machine around a new action of class A; `configure(action, machine)` sets its
  // parameters (and may add states) before the machine starts on the next frame.
  template <class A, class F>
  TypedMachine<A> machine(F&& configure, const std::string& objectName = "Device") {
    const auto& type = detail::actionTypeOf<A>();
    auto& object = world->createObject(objectName);
    auto& fsm = object.addComponent<fsm::Fsm>();
    auto& run = fsm.addState("Run");
    auto& action = static_cast<A&>(run.add(type.create()));
    TypedMachine<A> m(object, fsm, action, type);
    configure(action, static_cast<Machine&>(m));
    for (const auto& p : type.params) {
      if (p.kind() != "event") continue;
      auto name = p.toJson(static_cast<const fsm::Action*>(&action));
      if (name.is_string()) m.transition("Run", name.template get<std::string>(), name.template get<std::string>());
    }
    m.transition("Run", "FINISHED", "FINISHED");
    return m;
  }
  template <class A>
  TypedMachine<A> machine() {
    return machine<A>([](A&, Machine&) {});
  }

  void frames(int n = 1) {
    for (int i = 0; i < n; ++i) world->step();
  }
  // Enough frames for a request sent on entry to be answered: the machine starts and sends
  // on the first, the answer arrives on the next.
  void answer() { frames(2); }

  // The texts of the log's information lines, in order.
  Lines infoLines() const {
    Lines out;
    for (const auto& e : world->log.entries())
      if (e.level == engine::LogLevel::Info) out.push_back(e.text);
    return out;
  }
  Lines errorLines() const {
    Lines out;
    for (const auto& e : world->log.entries())
      if (e.level == engine::LogLevel::Error) out.push_back(e.text);
    return out;
  }

  // The World's key for an event name: `a.errorEvent = event("ERR");`
  fsm::FsmEvent event(std::string_view name) const { return fsm::FsmSystem::of(*world).events.intern(name); }

  // The body of the latest request, parsed.
  nlohmann::json lastBody() const { return script->last().json(); }

  std::shared_ptr<backend::ScriptedTransport> script = std::make_shared<backend::ScriptedTransport>();
  std::shared_ptr<backend::Client> client = std::make_shared<backend::Client>(script);
  std::unique_ptr<engine::World> world;
};

}  // namespace korvel::testing
