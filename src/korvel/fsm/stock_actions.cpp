// The runtime's own actions: enough to write real documents and tests. Their names and
// parameters are part of the document contract.

#include <charconv>

#include <fmt/format.h>

#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"

namespace korvel::fsm {

namespace {

using engine::GameObject;

// Makes a new data object for each send, with only `sentBy` filled in: the game object that owns
// the action. The other fields keep the values EventData starts with.
EventDataRef sentFrom(const Action& a) {
  auto d = std::make_shared<EventData>();
  d->sentBy = a.owner().sharedFromThis();
  return d;
}

// The one way out for SendEvent, both at once and after a delay. An empty event is dropped before
// any target is looked at. `data` is moved in whichever single branch runs, so nothing after the
// switch may use it.
void deliver(Action& a, const FsmEventTarget& target, const FsmEvent& event, EventDataRef data) {
  if (event.empty()) return;
  switch (target.target) {
    case FsmEventTarget::Target::Self: a.fsm().sendEvent(event.id, std::move(data)); break;
    case FsmEventTarget::Target::BroadcastAll: FsmSystem::of(a.world()).broadcast(event.id, std::move(data)); break;
    case FsmEventTarget::Target::GameObject:
      // A target that resolves to null gets nothing, and no error is raised at this point. With
      // `excludeSelf` the sending machine is passed along as the one to leave out; otherwise the
      // argument is null.
      if (auto* go = a.resolve(target.gameObject))
        FsmSystem::of(a.world()).sendToObject(*go, event.id, std::move(data), target.sendToChildren,
                                              target.excludeSelf ? &a.fsm() : nullptr);
      break;
  }
}

}  // namespace

// Notes the world clock on entry and compares the elapsed time on each update. `time` is read
// again every update, so a variable that changes during the wait moves its end.
class Wait final : public Action {
 public:
  FsmFloat time{1.0f};
  FsmEvent finishEvent;
  static void parameters(ParamBuilder<Wait>& p) {
    p.param("time", &Wait::time).required();
    p.param("finishEvent", &Wait::finishEvent);
  }
  void onEnter() override {
    start_ = world().time.time;
    // A zero or negative time completes on entry instead of waiting for an update.
    if (time.value() <= 0) done();
  }
  // The clock difference is a double while the set time is a float: 0.1f is about 0.1000000015, so
  // an elapsed time of exactly 0.1 would fall short by some 1.5e-9 and cost one more update. The
  // added 1e-6 covers that.
  void onUpdate() override {
    // The wait is a float set in the editor: compare with a tolerance at float precision.
    if (world().time.time - start_ + 1e-6 >= time.value()) done();
  }

 private:
  // Finishes before firing, as SendEvent and NextFrameEvent do, so whatever the event sets off
  // finds this action already finished.
  void done() {
    finish();
    fire(finishEvent);
  }
  double start_ = 0;
};

// Sends on entry when the delay is zero or less, otherwise from a timer. Until the timer runs the
// action stays unfinished.
class SendEvent final : public Action {
 public:
  FsmEventTarget eventTarget;
  FsmEvent sendEvent;
  FsmFloat delay;
  static void parameters(ParamBuilder<SendEvent>& p) {
    p.param("eventTarget", &SendEvent::eventTarget);
    p.param("sendEvent", &SendEvent::sendEvent).required();
    p.param("delay", &SendEvent::delay);
  }
  void onEnter() override {
    if (delay.value() <= 0) {
      finish();
      deliver(*this, eventTarget, sendEvent, sentFrom(*this));
      return;
    }
    // A delayed event still arrives after its state was left, as long as the machine lives.
    auto self = fsm().shared_from_this();
    // Target and event are copied when the timer is set, so later changes to the parameters do not
    // alter what is sent. The sender's data is built only when the call runs. The callback uses a
    // raw `this`, so it must not outlive the machine; `self` is passed to tie it to that lifetime.
    world().invoke(delay.value(), [this, target = eventTarget, event = sendEvent] {
      finish();
      deliver(*this, target, event, sentFrom(*this));
    }, self);
  }
};

// Remembers the frame it was entered in and fires on the first update of a later one.
class NextFrameEvent final : public Action {
 public:
  FsmEvent sendEvent;
  static void parameters(ParamBuilder<NextFrameEvent>& p) { p.param("sendEvent", &NextFrameEvent::sendEvent).required(); }
  void onEnter() override { frame_ = world().time.frameCount; }
  void onUpdate() override {
    // An update can come in the same frame as the entry. Entered in frame 41, an update still in
    // 41 returns here, and the one in 42 fires.
    if (world().time.frameCount <= frame_) return;
    finish();
    fire(sendEvent);
  }

 private:
  long long frame_ = 0;
};

// Writes one line per entry, as it finishes at once. The level is a plain setting, while the text
// can come from a variable.
class Log final : public Action {
 public:
  engine::LogLevel logLevel = engine::LogLevel::Info;
  FsmString text;
  static void parameters(ParamBuilder<Log>& p) {
    p.param("logLevel", &Log::logLevel);
    p.param("text", &Log::text);
  }
  void onEnter() override {
    world().log.write(logLevel, text.value());
    finish();
  }
};

// Replaces each `{n}` with the text of the n-th variable, counting from 0; indexes may repeat or
// come in any order. With the values 3 and 10, "{1}/{0} {{x}}" becomes "10/3 {x}". The result is
// built aside and stored only at the end, so a bad reference leaves `storeResult` as it was.
class FormatString final : public Action {
 public:
  FsmString format;
  FsmVarList variables;
  FsmString storeResult{none};
  static void parameters(ParamBuilder<FormatString>& p) {
    p.param("format", &FormatString::format).required();
    p.param("variables", &FormatString::variables);
    p.param("storeResult", &FormatString::storeResult).required().variableOnly();
  }
  void onEnter() override {
    std::string out;
    const auto& f = format.value();
    for (std::size_t i = 0; i < f.size(); ++i) {
      const char c = f[i];
      // Tested before the placeholder branch, so "{{0}}" gives "{0}" and not a value. A single '}'
      // outside a placeholder matches neither branch and is copied as it is.
      if ((c == '{' || c == '}') && i + 1 < f.size() && f[i + 1] == c) {  // "{{" and "}}" are literal braces
        out += c;
        ++i;
      } else if (c == '{') {
        const auto close = f.find('}', i);
        std::size_t index = 0;
        // Without a closing brace this is an empty string, which the check below refuses. A '{' as
        // the last character is fine too: `substr` accepts a start equal to the size.
        const auto digits = f.substr(i + 1, close == std::string::npos ? 0 : close - i - 1);
        // The whole text between the braces must be one unsigned number. "-1" and " 1" do not
        // parse, "1x" stops before the end, and a number too large for the index sets `ec`.
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        if (close == std::string::npos || digits.empty() || ec != std::errc() || p != digits.data() + digits.size() ||
            index >= variables.size()) {
          actionError("format '" + f + "' refers to a missing value at position " + std::to_string(i));
          finish();
          return;
        }
        out += engine::toText(variables[index].value());
        // Left on the closing brace; the loop's own step then moves past it.
        i = close;
      } else {
        out += c;
      }
    }
    storeResult = std::move(out);
    finish();
  }
};

// Copies a value into a variable each time `doWork` runs. An unbound variable is passed over
// without an error, while a value the variable cannot take is reported with both kinds.
class SetValue final : public EveryFrameAction {
 public:
  FsmVar variable;
  FsmVar value;
  static void parameters(ParamBuilder<SetValue>& p) {
    p.param("variable", &SetValue::variable).required().variableOnly();
    p.param("value", &SetValue::value);
    p.param("everyFrame", &SetValue::everyFrame);
  }

 protected:
  void doWork() override {
    if (variable.isNone()) return;
    if (!variable.setValue(value.value()))
      actionError("cannot set " + std::string(engine::varTypeName(variable.type())) + " variable '" +
                  variable.variable()->name + "' from a " + std::string(engine::varTypeName(value.value().kind())));
  }
};

// Compares two values, stores whether they are equal, then fires one event.
class Compare final : public EveryFrameAction {
 public:
  FsmVar left, right;
  FsmEvent equal, notEqual, less, greater;
  FsmBool storeResult{none};
  static void parameters(ParamBuilder<Compare>& p) {
    p.param("left", &Compare::left);
    p.param("right", &Compare::right);
    p.param("equal", &Compare::equal);
    p.param("notEqual", &Compare::notEqual);
    p.param("less", &Compare::less);
    p.param("greater", &Compare::greater);
    p.param("storeResult", &Compare::storeResult).variableOnly();
    p.param("everyFrame", &Compare::everyFrame);
  }

 protected:
  void doWork() override {
    auto c = engine::compare(left.value(), right.value());
    // Kinds that cannot be compared give no result: the error is reported, no event fires and
    // `storeResult` keeps its old value.
    if (!c) {
      actionError("cannot compare a " + std::string(engine::varTypeName(left.value().kind())) + " with a " +
                  std::string(engine::varTypeName(right.value().kind())));
      return;
    }
    // Stored before any event is fired, so what the event sets off can already read the new
    // result.
    storeResult = *c == 0;
    if (*c == 0) return fire(equal);
    // Ordered kinds report the direction when that event is set; otherwise "not equal".
    const bool ordered = left.value().as<int>() || left.value().as<float>() || left.value().as<std::string>();
    // For 3 against 5 this picks `less`; if that event is empty, `notEqual` fires instead. Values
    // that are not int, float or string, such as two different bools, go to `notEqual` even when
    // `less` or `greater` is set.
    const FsmEvent& direction = *c < 0 ? less : greater;
    fire(ordered && !direction.empty() ? direction : notEqual);
  }
};

// The event goes out on every run of `doWork`, not only when the value has changed.
class BoolTest final : public EveryFrameAction {
 public:
  FsmBool boolVariable;
  FsmEvent isTrue, isFalse;
  static void parameters(ParamBuilder<BoolTest>& p) {
    p.param("boolVariable", &BoolTest::boolVariable).required();
    p.param("isTrue", &BoolTest::isTrue);
    p.param("isFalse", &BoolTest::isFalse);
    p.param("everyFrame", &BoolTest::everyFrame);
  }

 protected:
  void doWork() override { fire(boolVariable.value() ? isTrue : isFalse); }
};

// Takes the length once, on entry; items added later do not update it.
class ArrayLength final : public Action {
 public:
  FsmArray array{VarType::None, none};
  FsmInt length{none};
  static void parameters(ParamBuilder<ArrayLength>& p) {
    p.param("array", &ArrayLength::array).required().variableOnly();
    p.param("length", &ArrayLength::length).variableOnly();
  }
  void onEnter() override {
    length = static_cast<int>(array.size());
    finish();
  }
};

// Works on a copy of the array and writes the whole back, so a value that does not fit leaves the
// variable unchanged.
class ArrayAdd final : public Action {
 public:
  FsmArray array{VarType::None, none};
  FsmVar value;
  static void parameters(ParamBuilder<ArrayAdd>& p) {
    p.param("array", &ArrayAdd::array).required().variableOnly();
    p.param("value", &ArrayAdd::value);
  }
  void onEnter() override {
    // Finished first, so that each early return below leaves the action done.
    finish();
    if (array.isNone()) return;
    auto items = array.value();
    // An array with no element type takes the value as it is; a typed one takes it only if it
    // converts to that type.
    auto converted = items.elementType == VarType::None ? std::optional<Value>(value.value())
                                                        : engine::convert(value.value(), items.elementType);
    if (!converted) return actionError("the value does not fit the array's elements");
    items.items.push_back(std::move(*converted));
    array.setValue(std::move(items));
  }
};

class ArrayGet final : public Action {
 public:
  FsmArray array{VarType::None, none};
  FsmInt index;
  FsmVar storeValue;
  FsmEvent indexOutOfRange;
  static void parameters(ParamBuilder<ArrayGet>& p) {
    p.param("array", &ArrayGet::array).required().variableOnly();
    p.param("index", &ArrayGet::index);
    p.param("storeValue", &ArrayGet::storeValue).required().variableOnly();
    p.param("indexOutOfRange", &ArrayGet::indexOutOfRange);
  }
  void onEnter() override {
    const int i = index.value();
    const auto& items = array.value().items;
    // With three items, indexes 0 to 2 are read, while -1 and 3 fire `indexOutOfRange` and leave
    // `storeValue` alone. An empty array ends here for any index.
    if (i < 0 || static_cast<std::size_t>(i) >= items.size()) {
      finish();
      fire(indexOutOfRange);
      return;
    }
    if (!storeValue.isNone() && !storeValue.setValue(items[static_cast<std::size_t>(i)]))
      actionError("the element does not fit the store variable");
    finish();
  }
};

// Copies the fields of the machine's current event data on entry. Events sent through `sentFrom`
// set none of these four, so they yield the defaults of EventData.
class GetEventData final : public Action {
 public:
  FsmString stringData{none};
  FsmInt intData{none};
  FsmFloat floatData{none};
  FsmBool boolData{none};
  static void parameters(ParamBuilder<GetEventData>& p) {
    p.param("stringData", &GetEventData::stringData).variableOnly();
    p.param("intData", &GetEventData::intData).variableOnly();
    p.param("floatData", &GetEventData::floatData).variableOnly();
    p.param("boolData", &GetEventData::boolData).variableOnly();
  }
  void onEnter() override {
    const auto& d = fsm().eventData();
    stringData = d.stringData;
    intData = d.intData;
    floatData = d.floatData;
    boolData = d.boolData;
    finish();
  }
};

namespace {
// The component named `type` on the object, or the object itself for "GameObject".
engine::Component* findComponent(Action& a, GameObject* go, const std::string& type) {
  // Callers pass the result of `resolve` unchecked. Both failures are reported here, so on null
  // they need only return.
  if (!go) {
    a.actionError("no game object");
    return nullptr;
  }
  auto* c = go->getComponent(type);
  if (!c) a.actionError("'" + go->path() + "' has no component " + type);
  return c;
}

// An unknown name gives no value, and the caller reports it. `activeInHierarchy` can be read here
// but SetProperty does not accept it.
std::optional<Value> gameObjectProperty(const GameObject& go, std::string_view p) {
  if (p == "name") return Value(go.name);
  if (p == "tag") return Value(go.tag);
  if (p == "layer") return Value(go.layer);
  if (p == "activeSelf") return Value(go.activeSelf());
  if (p == "activeInHierarchy") return Value(go.activeInHierarchy());
  return std::nullopt;
}
}  // namespace

// Reads a property by name into a variable. The name "GameObject" is handled before the component
// lookup and reads the object's own fields; other names go through the type's reflected fields.
// Both paths end in `store`, which reports a value that does not fit.
class GetProperty final : public Action {
 public:
  FsmOwner gameObject;
  FsmString component, property;
  FsmVar storeValue;
  static void parameters(ParamBuilder<GetProperty>& p) {
    p.param("gameObject", &GetProperty::gameObject);
    p.param("component", &GetProperty::component).required();
    p.param("property", &GetProperty::property).required();
    p.param("storeValue", &GetProperty::storeValue).required().variableOnly();
  }
  void onEnter() override {
    finish();
    auto* go = resolve(gameObject);
    if (go && component.value() == "GameObject") {
      if (auto v = gameObjectProperty(*go, property.value())) store(*v);
      else actionError("GameObject has no property " + property.value());
      return;
    }
    auto* c = findComponent(*this, go, component.value());
    if (!c) return;
    auto* f = world().types().find(*c)->field(property.value());
    if (!f) return actionError(component.value() + " has no property " + property.value());
    store(f->get(*c));
  }

 private:
  void store(const Value& v) {
    if (!storeValue.setValue(v)) actionError("the value of " + property.value() + " does not fit the store variable");
  }
};

// The writing counterpart of GetProperty, with the same split between the object's own fields and
// reflected ones.
class SetProperty final : public Action {
 public:
  FsmOwner gameObject;
  FsmString component, property;
  FsmVar value;
  static void parameters(ParamBuilder<SetProperty>& p) {
    p.param("gameObject", &SetProperty::gameObject);
    p.param("component", &SetProperty::component).required();
    p.param("property", &SetProperty::property).required();
    p.param("value", &SetProperty::value);
  }
  void onEnter() override {
    finish();
    auto* go = resolve(gameObject);
    if (go && component.value() == "GameObject") {
      const auto& p = property.value();
      const auto& v = value.value();
      // Each field is written only if the value holds its type. A value of the wrong kind and an
      // unknown name end in the same error. `activeSelf` goes through `setActive` rather than a
      // plain assignment.
      if (p == "name" && v.as<std::string>()) go->name = *v.as<std::string>();
      else if (p == "tag" && v.as<std::string>()) go->tag = *v.as<std::string>();
      else if (p == "layer" && v.as<int>()) go->layer = *v.as<int>();
      else if (p == "activeSelf" && v.as<bool>()) go->setActive(*v.as<bool>());
      else actionError("cannot set GameObject." + p);
      return;
    }
    auto* c = findComponent(*this, go, component.value());
    if (!c) return;
    auto* f = world().types().find(*c)->field(property.value());
    if (!f) return actionError(component.value() + " has no property " + property.value());
    if (!f->set(*c, value.value())) actionError("cannot set " + component.value() + "." + property.value() + " from this value");
  }
};

class CallMethod final : public Action {
 public:
  FsmOwner gameObject;
  FsmString component, method;
  // The underscore keeps this apart from the static `parameters` function; documents use the name
  // "parameters".
  FsmVarList parameters_;
  FsmVar storeResult;
  static void parameters(ParamBuilder<CallMethod>& p) {
    p.param("gameObject", &CallMethod::gameObject);
    p.param("component", &CallMethod::component).required();
    p.param("method", &CallMethod::method).required();
    p.param("parameters", &CallMethod::parameters_);
    p.param("storeResult", &CallMethod::storeResult).variableOnly();
  }
  void onEnter() override {
    finish();
    // There is no special case for "GameObject" here: the name is looked up like that of any
    // component.
    auto* c = findComponent(*this, resolve(gameObject), component.value());
    if (!c) return;
    auto* m = world().types().find(*c)->method(method.value());
    if (!m) return actionError(component.value() + " has no method " + method.value());
    std::vector<Value> args;
    args.reserve(parameters_.size());
    // Arguments go in list order and are copies, so the call does not work on the parameters' own
    // values.
    for (auto& p : parameters_) args.push_back(p.value());
    auto call = m->call(*c, args);
    if (!call.ok()) return actionError(call.error);
    const auto& result = call.value;
    // A method that returns nothing leaves `storeResult` as it was instead of clearing it.
    if (!storeResult.isNone() && !result.isNone() && !storeResult.setValue(result))
      actionError("the result of " + method.value() + " does not fit the store variable");
  }
};

class Quit final : public Action {
 public:
  static void parameters(ParamBuilder<Quit>&) {}
  void onEnter() override {
    world().quit();
    finish();
  }
};

void registerFsmComponent(Catalogue& c);

// Adds the machine's component, the enumerations and the actions above to the catalogue, the
// actions under "runtime". A new action in this group needs its own line here.
void registerRuntimeTypes(Catalogue& c) {
  registerFsmComponent(c);
  c.enumeration<engine::LogLevel>();
  c.enumeration<UpdateType>();
  c.actions.add<Wait>("runtime");
  c.actions.add<SendEvent>("runtime");
  c.actions.add<NextFrameEvent>("runtime");
  c.actions.add<Log>("runtime");
  c.actions.add<FormatString>("runtime");
  c.actions.add<SetValue>("runtime");
  c.actions.add<Compare>("runtime");
  c.actions.add<BoolTest>("runtime");
  c.actions.add<ArrayLength>("runtime");
  c.actions.add<ArrayAdd>("runtime");
  c.actions.add<ArrayGet>("runtime");
  c.actions.add<GetEventData>("runtime");
  c.actions.add<GetProperty>("runtime");
  c.actions.add<SetProperty>("runtime");
  c.actions.add<CallMethod>("runtime");
  c.actions.add<Quit>("runtime");
}

}  // namespace korvel::fsm
