#include "support/backend_fixture.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <utility>
#include <variant>

#include "korvel/engine/document.hpp"
#include "korvel/fsm/loader.hpp"

namespace korvel::testing {

// Each pointer is turned into a std::string, so none may be null.
Lines::Lines(std::initializer_list<const char*> texts) {
  reserve(texts.size());
  for (const char* t : texts) emplace_back(t);
}

// `a` is a copy, so the caller's list stays as it was and concat(x, x) is fine.
Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

namespace detail {

namespace {

// Records the entry of its state into the machine's entry list.
class RecordEntry final : public fsm::Action {
 public:
  explicit RecordEntry(std::shared_ptr<std::vector<Entry>> out) : out_(std::move(out)) {}
  // Takes a snapshot as text, so later writes to the variables don't change the entry.
  void onEnter() override {
    Entry e;
    e.state = state().name;
    e.event = fsm::eventName(fsm().lastEvent());
    // Doubles as the index of the first log entry written after this one was recorded.
    e.logSize = world().log.entries().size();
    for (const auto& v : fsm().variables()) e.values[v->name] = engine::toText(v->value());
    out_->push_back(std::move(e));
  }

 private:
  std::shared_ptr<std::vector<Entry>> out_;  // shared with the Machine, which may be dropped first
};

}  // namespace

// Looks up by C++ class, not by name. An unregistered class throws here, before a machine is built
// around it.
const fsm::ActionType& catalogueActionType(const std::type_info& type) {
  const auto* t = catalogue().actions.find(type);
  if (!t) throw std::logic_error(std::string("action class not in the catalogue: ") + type.name());
  return *t;
}

}  // namespace detail

// ---- Machine ----

Machine::Machine(engine::GameObject& object, fsm::Fsm& fsm, fsm::Action& action, const fsm::ActionType& type)
    : object_(&object),
      fsm_(&fsm),
      action_(&action),
      type_(&type),
      entries_(std::make_shared<std::vector<Entry>>()) {}

std::string Machine::state() const { return fsm_->activeStateName(); }
bool Machine::finished() const { return action_->finished(); }

// A variable that already exists is returned as it is, and the kind, element type and class passed
// in are ignored. That is how two parameters come to share one variable.
fsm::Variable& Machine::variableFor(const std::string& name, engine::VarType kind, engine::VarType element,
                                    const engine::EnumInfo* info, std::string_view holderClass) {
  if (fsm::Variable* v = fsm_->findVariable(name)) return *v;
  fsm::Variable& v = fsm_->addVariable(name, kind, {}, element, info);
  if (!holderClass.empty()) v.objectType = std::string(holderClass);
  return v;
}

fsm::FsmEvent Machine::event(std::string_view name) const {
  return fsm::FsmSystem::of(fsm_->world()).events.intern(name);
}

// Finds the parameter by its exact name and runs the loader on the live action. An unknown name
// throws std::out_of_range, so a misspelling fails the test.
void Machine::load(const std::string& param, const nlohmann::json& value) {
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

void Machine::loadAll(const nlohmann::json& params) {
  for (const auto& [name, value] : params.items()) load(name, value);
}

// An existing variable keeps its type and value; only a new one gets the default for `type`.
fsm::Variable& Machine::variable(const std::string& name, engine::VarType type, engine::VarType elementType) {
  if (auto* v = fsm_->findVariable(name)) return *v;
  return fsm_->addVariable(name, type, engine::defaultValue(type, elementType));
}

// Unlike `variable`, this never creates: reading an unknown name throws.
const fsm::Variable& Machine::var(const std::string& name) const {
  auto* v = fsm_->findVariable(name);
  if (!v) throw std::out_of_range("no variable '" + name + "'");
  return *v;
}

// Needs the exact kind and converts nothing: `number` on a bool variable throws std::logic_error.
template <class T>
const T& Machine::get(const std::string& name) const {
  auto* p = std::get_if<T>(&var(name).value());
  if (!p) throw std::logic_error("variable '" + name + "' holds another kind");
  return *p;
}

const engine::Value& Machine::value(const std::string& name) const { return var(name).value(); }
std::string Machine::text(const std::string& name) const { return get<std::string>(name); }
int Machine::number(const std::string& name) const { return get<int>(name); }
bool Machine::flag(const std::string& name) const { return get<bool>(name); }
engine::ObjectRef Machine::object(const std::string& name) const { return get<engine::ObjectRef>(name); }
const std::vector<engine::Value>& Machine::items(const std::string& name) const {
  return get<engine::ArrayValue>(name).items;
}
std::vector<std::string> Machine::texts(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& v : items(name)) out.push_back(engine::toText(v));
  return out;
}

// Only states made here get a recorder. "Run" already exists by then, so it is returned without
// one and its entries never show up in `entries()`.
fsm::State& Machine::addState(const std::string& name) {
  if (auto* s = fsm_->findState(name)) return *s;
  auto& s = fsm_->addState(name);
  s.add(std::make_unique<detail::RecordEntry>(entries_));
  return s;
}

void Machine::transition(const std::string& from, const std::string& event, const std::string& to) {
  auto& target = addState(to);
  // `this->` is needed because the parameter `event` hides the method of that name.
  addState(from).addTransition(this->event(event).id, &target);
}

// The state must already exist, since the lookup's result is used unchecked.
void Machine::enter(const std::string& state) { fsm_->setState(*fsm_->findState(state)); }
bool Machine::send(const std::string& event) { return fsm_->sendEvent(event); }

// A state entered twice is listed twice.
std::vector<std::string> Machine::visited() const {
  std::vector<std::string> out;
  for (const auto& e : *entries_) out.push_back(e.state);
  return out;
}

// ---- BackendFixture ----

engine::WorldOptions fixtureWorldOptions() {
  // Fixed device values, so identifiers and texts derived from them are the same on each run.
  engine::WorldOptions o;
  o.device.sceneName = "test";
  o.device.uniqueIdentifier = "device-0001";
  o.device.operatingSystem = "Android OS 13 / API-33";
  o.device.deviceModel = "Korvel Virtual Device";
  o.culture = "en-US";
  o.types = &catalogue();
  return o;
}

BackendFixture::BackendFixture()
    : script(std::make_shared<backend::ScriptedTransport>()),
      client(std::make_shared<backend::Client>(script)),
      world(std::make_unique<engine::World>(fixtureWorldOptions())) {
  world->provide(client);
  // The weak pointer keeps the poller from prolonging the client's life; once the client is gone,
  // polling does nothing.
  world->addPoller([c = std::weak_ptr<backend::Client>(client)] {
    if (auto p = c.lock()) p->poll();
  });
}

BackendFixture::~BackendFixture() = default;

// The new state owns the action, and the returned Machine holds plain pointers into the World, so
// it must not be used after the World is gone.
Machine BackendFixture::newMachine(const fsm::ActionType& type, const std::string& objectName) {
  auto& object = world->createObject(objectName);
  auto& fsm = object.addComponent<fsm::Fsm>();
  auto& run = fsm.addState("Run");
  auto& action = run.add(type.create());
  return Machine(object, fsm, action, type);
}

Machine BackendFixture::machineOf(const fsm::ActionType& type, const std::function<void(Machine&)>& configure,
                                  const std::string& objectName) {
  Machine m = newMachine(type, objectName);
  if (configure) configure(m);
  connectEvents(m);
  return m;
}

// With errorEvent set to "ERR", for example, "Run" gets a transition on ERR to a recording state
// "ERR". An event parameter whose document form is not a string is skipped, while FINISHED is
// connected in any case.
void BackendFixture::connectEvents(Machine& m) {
  for (const auto& p : m.type().params) {
    if (p.kind() != "event") continue;
    auto name = p.toJson(static_cast<const fsm::Action*>(&m.action()));
    if (name.is_string()) m.transition("Run", name.get<std::string>(), name.get<std::string>());
  }
  m.transition("Run", "FINISHED", "FINISHED");
}

void BackendFixture::frames(int n) {
  for (int i = 0; i < n; ++i) world->step();
}

Lines BackendFixture::infoLines() const {
  Lines out;
  for (const auto& e : world->log.entries())
    if (e.level == engine::LogLevel::Info) out.push_back(e.text);
  return out;
}

Lines BackendFixture::errorLines() const {
  Lines out;
  for (const auto& e : world->log.entries())
    if (e.level == engine::LogLevel::Error) out.push_back(e.text);
  return out;
}

fsm::FsmEvent BackendFixture::event(std::string_view name) const {
  return fsm::FsmSystem::of(*world).events.intern(name);
}

nlohmann::json BackendFixture::lastBody() const { return script->last().json(); }

}  // namespace korvel::testing
