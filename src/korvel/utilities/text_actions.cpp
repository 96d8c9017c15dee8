/*
 * Carries out one-shot state-machine actions on texts, dates, values, arrays and networked
 * templates. onEnter reads the parameters, checks them, writes the result and calls finish(). Most
 * checks that fail log through actionError and return without finish(), so the state stays active
 * and the result variable keeps its old content; AddObjectCache finishes in either case. The two
 * date actions share parseDate and the device clock but treat a text without a time zone
 * differently. IntToBool and FloatPositive have only their parameters here, as their work is done
 * in doWork.
 */
#include "korvel/utilities/text_actions.hpp"

#include <cmath>

#include "korvel/devices/keyboard/keyboard.hpp"
#include "korvel/devices/network_time/network_time.hpp"
#include "korvel/engine/utf8.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/net/client.hpp"
#include "korvel/utilities/date_text.hpp"
#include "korvel/utilities/registration.hpp"

namespace korvel::utilities {

// ---- SetTextIDTranslate ----

void SetTextIDTranslate::parameters(fsm::ParamBuilder<SetTextIDTranslate>& p) {
  p.param("gameObject", &SetTextIDTranslate::gameObject).tooltip("The object with the TextTranslate state machine");
  p.param("setID", &SetTextIDTranslate::setID).tooltip("The identifier of the text to show");
}

// Passes an identifier to another state machine on the target object: it finds that machine by
// name, fills its two text variables and then wakes it with an event.
void SetTextIDTranslate::onEnter() {
  auto* go = resolve(gameObject);
  // No object means no error from this action either; the state simply stays active.
  if (!go) return;
  fsm::Fsm* target = nullptr;
  for (auto* f : go->getComponents<fsm::Fsm>())
    if (f->name == "TextTranslate") {
      // The first machine with the name wins when the object carries several.
      target = f;
      break;
    }
  // Cleared before the checks, so a failed entry does not leave the machine of an earlier entry
  // behind.
  fsmTranslate_.reset();
  // Without the machine or its variables the action cannot do its work: it says so and stays
  // unfinished, as the failed assignment would leave it.
  if (!target) {
    actionError("'" + go->name + "' has no state machine named TextTranslate");
    return;
  }
  // Held weakly, so this action does not keep the other machine alive.
  fsmTranslate_ = target->weak_from_this();
  auto* textId = target->findVariable("textID");
  auto* textUpdate = target->findVariable("textUpdate");
  // Both variables are checked before either is written, so a machine that lacks one is left
  // untouched rather than half updated.
  if (!textId || textId->type != engine::VarType::String || !textUpdate ||
      textUpdate->type != engine::VarType::String) {
    actionError("The TextTranslate state machine needs the string variables textID and textUpdate");
    return;
  }
  textId->set(setID.value());
  textUpdate->set(setID.value());
  // Sent after both assignments, so a transition that reads the variables finds the new
  // identifier.
  target->sendEvent(std::string_view("TextTranslate/Update"));
  finish();
}

// ---- StringLatin ----

std::string keepCyrillic(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // next() decodes one whole character and moves i past it, which is what advances the loop.
    char32_t c = engine::utf8::next(text, i);
    // ё (U+0451) lies outside the run from а to я (U+0430 to U+044F) and needs its own test.
    // Capitals are not folded but dropped, along with digits and spaces: "Привет 5" becomes
    // "ривет".
    if ((c >= U'а' && c <= U'я') || c == U'ё') engine::utf8::append(out, c);
  }
  return out;
}

void StringLatin::parameters(fsm::ParamBuilder<StringLatin>& p) {
  p.param("stringVariable", &StringLatin::stringVariable).tooltip("The text to filter");
  p.param("ch", &StringLatin::ch).tooltip("Holds the character being examined");
  p.param("storeResult", &StringLatin::storeResult).variableOnly().tooltip("Receives the Cyrillic letters");
}

void StringLatin::onEnter() {
  // A copy, so the writes to ch below cannot alter the text being scanned, even if both parameters
  // use one variable.
  const std::string text = stringVariable.value();
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t from = i;
    engine::utf8::next(text, i);
    // Takes the bytes between two decoding positions, so a two-byte Cyrillic letter is stored
    // whole. After the loop ch holds the last character; an empty text leaves it unchanged.
    ch = text.substr(from, i - from);
  }
  storeResult = keepCyrillic(text);
  finish();
}

// ---- dates ----

namespace {
// The reading in the device's local time: a text that names its zone is converted, one that
// does not is taken as written.
std::chrono::sys_time<Millis> localReading(const ParsedDate& d, engine::World& world) {
  if (!d.offsetMinutes) return d.reading;
  // The offset is the zone's lead over universal time, so it is subtracted: 15:00 at +180 minutes
  // is 12:00 UTC, which the device clock then moves to its own zone.
  auto utc = d.reading - std::chrono::minutes(*d.offsetMinutes);
  auto local = world.state<devices::DeviceClock>().toLocal(utc);
  // The local wall-clock time is relabelled as sys_time without shifting it, because formatDate is
  // given readings of that type. The result is for display and is not a real UTC instant.
  return std::chrono::sys_time<Millis>(local.time_since_epoch());
}
}  // namespace

void DateConvert::parameters(fsm::ParamBuilder<DateConvert>& p) {
  p.param("timeString", &DateConvert::timeString).tooltip("A date and time in the device's culture");
  p.param("format", &DateConvert::format).tooltip("The date-and-time pattern to write it with");
  p.param("storeString", &DateConvert::storeString).variableOnly().tooltip("Receives the formatted text");
}

// Works in two stages that can each fail, parsing the text and applying the pattern; storeString
// is written after both have succeeded.
void DateConvert::onEnter() {
  auto parsed = parseDate(timeString.value(), world().culture());
  if (!parsed) {
    actionError("'" + timeString.value() + "' is not a date in the current culture");
    return;
  }
  auto text = formatDate(localReading(*parsed, world()), format.value(), world().culture());
  if (!text) {
    actionError("'" + format.value() + "' is not a date-and-time pattern");
    return;
  }
  storeString = *text;
  finish();
}

void DateTimeToLocal::parameters(fsm::ParamBuilder<DateTimeToLocal>& p) {
  p.param("timeString", &DateTimeToLocal::timeString).tooltip("A date and time in the device's culture");
  p.param("storeString", &DateTimeToLocal::storeString).variableOnly().tooltip("Receives it in the local time zone");
}

// Unlike DateConvert, this shifts a text without a zone. On a device three hours ahead of UTC,
// 12:00 becomes 15:00 here and stays 12:00 there. The output follows the culture's own format
// instead of a given pattern.
void DateTimeToLocal::onEnter() {
  auto parsed = parseDate(timeString.value(), world().culture());
  if (!parsed) {
    actionError("'" + timeString.value() + "' is not a date in the current culture");
    return;
  }
  // A reading without a zone counts as universal time, which is what converting it assumes.
  auto utc = parsed->reading - std::chrono::minutes(parsed->offsetMinutes.value_or(0));
  auto local = world().state<devices::DeviceClock>().toLocal(utc);
  storeString = world().culture().formatDateTime(std::chrono::sys_time<Millis>(local.time_since_epoch()));
  finish();
}

// ---- keyboard and values ----

void KeyboardShowEvent::parameters(fsm::ParamBuilder<KeyboardShowEvent>& p) {
  p.param("isVisible", &KeyboardShowEvent::isVisible).tooltip("Sent when the on-screen keyboard is shown");
}

// Looks at the keyboard once, on entry. A hidden keyboard sends no event, and a keyboard opened
// later goes unnoticed until the state is entered again.
void KeyboardShowEvent::onEnter() {
  if (devices::OnScreenKeyboard::of(world()).visible()) fire(isVisible);
  finish();
}

void IntToBool::parameters(fsm::ParamBuilder<IntToBool>& p) {
  p.param("integer1", &IntToBool::integer1).tooltip("The first number");
  p.param("integerEquad", &IntToBool::integerEquad).tooltip("The number it must equal");
  p.param("storeResult", &IntToBool::storeResult).variableOnly().tooltip("True when the two are equal");
  p.param("everyFrame", &IntToBool::everyFrame).tooltip("Compare again in every frame");
}

void FloatPositive::parameters(fsm::ParamBuilder<FloatPositive>& p) {
  p.param("floatVariable", &FloatPositive::floatVariable).tooltip("The number to test");
  p.param("storeResult", &FloatPositive::storeResult).variableOnly().tooltip("True when it is 0 or more");
  p.param("everyFrame", &FloatPositive::everyFrame).tooltip("Test again in every frame");
}

void Vector3Compare::parameters(fsm::ParamBuilder<Vector3Compare>& p) {
  p.param("vector3Variable", &Vector3Compare::vector3Variable).tooltip("The position to test");
  p.param("floatComp", &Vector3Compare::floatComp).tooltip("The bound on its first and third components");
  p.param("result", &Vector3Compare::result).variableOnly().tooltip("True when both are within the bound");
}

void Vector3Compare::onEnter() {
  const auto& v = vector3Variable.value();
  // The second component is ignored and the bound is exclusive: with a bound of 5, (4.9, 100,
  // -4.9) passes and (5, 0, 0) does not. A bound of 0 or less is never met.
  result = std::abs(v.x) < floatComp.value() && std::abs(v.z) < floatComp.value();
  finish();
}

void ArrayTransTop::parameters(fsm::ParamBuilder<ArrayTransTop>& p) {
  p.param("array", &ArrayTransTop::array).variableOnly().tooltip("The array to reorder");
  p.param("index", &ArrayTransTop::index).tooltip("The element brought to the front");
}

// Moves one element to the front and keeps the order of the others: index 2 of [a, b, c, d] gives
// [c, a, b, d]. An empty array rejects every index.
void ArrayTransTop::onEnter() {
  const auto& items = array.value().items;
  const int i = index.value();
  // An index outside the array is an error of the state machine: nothing is reordered.
  if (i < 0 || static_cast<std::size_t>(i) >= items.size()) {
    actionError("Index " + std::to_string(i) + " is outside the array of " + std::to_string(items.size()) +
                " element(s)");
    return;
  }
  // Built separately because items refers to the array's current value, which must stay intact
  // until all elements are copied.
  std::vector<engine::Value> reordered;
  reordered.reserve(items.size());
  reordered.push_back(items[static_cast<std::size_t>(i)]);
  for (std::size_t k = 0; k < items.size(); ++k)
    if (k != static_cast<std::size_t>(i)) reordered.push_back(items[k]);
  // The element type is carried over from the old value, so the reordered array keeps its type.
  array.setValue(engine::ArrayValue{array.value().elementType, std::move(reordered)});
  finish();
}

void AddObjectCache::parameters(fsm::ParamBuilder<AddObjectCache>& p) {
  p.param("nameObject", &AddObjectCache::nameObject).tooltip("The name networked creation uses");
  p.param("objectSet", &AddObjectCache::objectSet).tooltip("The template object");
}

void AddObjectCache::onEnter() {
  auto* client = world().service<net::Client>();
  if (!client) {
    actionError("There is no networking client");
    finish();
    return;
  }
  // A name that is already cached keeps its first template; objectSet is not even looked at then,
  // so entering the state repeatedly does no harm.
  if (!client->hasCachedTemplate(nameObject.value())) {
    if (auto* go = objectSet.get()) client->cacheTemplate(nameObject.value(), *go);
    else actionError("No template object to cache under '" + nameObject.value() + "'");
  }
  finish();
}

void registerTextActions(fsm::Catalogue& c) {
  c.actions.add<SetTextIDTranslate>("utilities");
  c.actions.add<StringLatin>("utilities");
  c.actions.add<DateConvert>("utilities");
  c.actions.add<DateTimeToLocal>("utilities");
  c.actions.add<KeyboardShowEvent>("utilities");
  c.actions.add<IntToBool>("utilities");
  c.actions.add<FloatPositive>("utilities");
  c.actions.add<Vector3Compare>("utilities");
  c.actions.add<ArrayTransTop>("utilities");
  c.actions.add<AddObjectCache>("utilities");
}

}  // namespace korvel::utilities
