/*
 * Turns state-machine variables into service requests for events, script runs and content
 * addresses, and puts the answers back into variables. In the sending actions fields() declares
 * the variables, request() builds the request, and write() stores the result; a request() that
 * finds bad input refuses it and returns nullopt. The event writers share eventRequest() for the
 * name and time stamp, then pair two parallel arrays in body(), passing it the converter that
 * makes JSON of an item. The two log-entry readers build no request: their run() takes a holder
 * and copies its record into the outputs inherited from LogStatementProperties.
 */
#include "korvel/actions/backend/economy/event_actions.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <charconv>

#include "korvel/actions/foundation/holder_reading.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/actions/backend/economy/registration.hpp"

namespace korvel::actions {

using namespace economy;
using backend::JsonValue;

namespace {

// Drops spaces and tabs at both ends; a line break stays. The result is a view into the same
// characters, so it lives no longer than the caller's text.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits off the leading run of digits as a number; false when there is none.
bool number(std::string_view& s, int& out, std::size_t maxDigits) {
  // The run stops at maxDigits, and further digits stay in s for the next step to meet: with a
  // limit of 2, "123.4.2024" yields 12 and leaves "3.4.2024", on which the search for the
  // separator fails.
  std::size_t n = 0;
  while (n < s.size() && n < maxDigits && s[n] >= '0' && s[n] <= '9') ++n;
  // A failure changes neither s nor out, so a caller's preset value survives it.
  if (n == 0) return false;
  // The conversion result goes unchecked: there is at least one digit by now, and the callers
  // allow at most four, which fits an int. A larger maxDigits would need an overflow check here.
  std::from_chars(s.data(), s.data() + n, out);
  s.remove_prefix(n);
  return true;
}

// Consumes c only when it stands first, so a false result leaves s as it was and the call can also
// probe for an optional part.
bool take(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// "d.M.yyyy" (day first) or "M/d/yyyy" (month first), then optionally " H:mm[:ss] [AM|PM]".
std::optional<DateTime> parseGeneral(std::string_view s, bool dayFirst) {
  const char sep = dayFirst ? '.' : '/';
  int a = 0, b = 0, y = 0;
  // The steps run left to right and each one shortens s, so their order is the grammar. Only one
  // separator fits each form: "4/3/2024" fails when dayFirst is set, and "4.3.2024" fails when it
  // is not.
  if (!number(s, a, 2) || !take(s, sep) || !number(s, b, 2) || !take(s, sep) || !number(s, y, 4)) return std::nullopt;
  // The same first two numbers change roles here: 4 and 3 mean 4 March with the day first, but 3
  // April with the month first.
  const int d = dayFirst ? a : b, m = dayFirst ? b : a;
  int h = 0, mi = 0, sec = 0;
  s = trimBlanks(s);
  // A date alone is complete and keeps the preset midnight, 0:00:00.
  if (!s.empty()) {
    if (!number(s, h, 2) || !take(s, ':') || !number(s, mi, 2)) return std::nullopt;
    // Seconds may be left out, but a second colon demands digits after it: "9:30" passes and
    // "9:30:" is refused.
    if (take(s, ':') && !number(s, sec, 2)) return std::nullopt;
    s = trimBlanks(s);
    if (s == "AM" || s == "PM" || s == "am" || s == "pm") {
      // With a half-day mark the hour must be on the twelve-hour clock, so "0:15 AM" and "13:00
      // PM" are refused before the conversion could hide them.
      if (h < 1 || h > 12) return std::nullopt;
      // The remainder turns 12 into 0 before the afternoon's 12 is added: 12 AM gives 0, 12 PM
      // gives 12 and 1 PM gives 13.
      h = h % 12 + (s[0] == 'P' || s[0] == 'p' ? 12 : 0);
      s = {};
    }
    // Whatever is left is neither time nor half-day mark, mixed case such as "Pm" included, and
    // makes the whole stamp invalid.
    if (!s.empty()) return std::nullopt;
  }
  using namespace std::chrono;
  // The calendar check catches what digit counts cannot: month 0 or 13, 30 February, or 29
  // February outside a leap year. It must pass before fromCivil gets the parts.
  const year_month_day ymd{year{y}, month{unsigned(m)}, day{unsigned(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  return DateTime::fromCivil(y, unsigned(m), unsigned(d), unsigned(h), unsigned(mi), unsigned(sec));
}

// A parsed JSON object among a body's values: text that holds a JSON object (state-machine
// variables carry JSON as text). Anything else, a holder included, is no JSON object.
std::shared_ptr<JsonValue> jsonObjectIn(const engine::Value& v) {
  const auto* text = v.as<std::string>();
  if (!text) return nullptr;
  // The last argument turns exceptions off, so malformed text comes back as a discarded value and
  // is caught by the next test. Valid JSON that is no object, such as 5 or [1,2], fails there too.
  auto parsed = JsonValue::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return nullptr;
  return std::make_shared<JsonValue>(std::move(parsed));
}

// The JSON object a KorvelAssets.JsonObject holder carries; null for anything else.
std::shared_ptr<JsonValue> holderJsonIn(const engine::Value& v) {
  const auto* ref = v.as<engine::ObjectRef>();
  // Three cases end here: the value is no object reference, the reference is null, or its object
  // is no longer alive. The cast after it then sorts out live objects of another type.
  if (!ref || !*ref || !(*ref)->alive()) return nullptr;
  auto h = std::dynamic_pointer_cast<KorvelAssets::JsonObject>(*ref);
  return h ? h->jsonObject() : nullptr;
}

// name i -> value i for every name; a missing value travels as JSON null.
template <class ValueOf>
backend::OrderedMap<std::shared_ptr<JsonValue>> body(const FsmArray& keys, const FsmArray& values, ValueOf valueOf) {
  backend::OrderedMap<std::shared_ptr<JsonValue>> out;
  const auto names = textList(keys);
  const auto& items = values.value().items;
  // The names decide the length: surplus values are ignored, and with two names and one value the
  // second name gets null. A repeated name keeps the value of its last occurrence.
  for (std::size_t i = 0; i < names.size(); ++i) out.insert_or_assign(names[i], i < items.size() ? valueOf(items[i]) : nullptr);
  return out;
}
}  // namespace

namespace events {

std::optional<DateTime> parseTimeStamp(std::string_view text, const engine::Culture& culture) {
  text = trimBlanks(text);
  // ISO 8601 is tried first and reads the same in each culture; the culture matters only for text
  // that this parser rejects.
  if (auto iso = DateTime::parse(text)) return iso;
  // Only ru-RU reads the day first with dots; any other culture name means month first with
  // slashes.
  return parseGeneral(text, culture.name() == "ru-RU");
}

// The template's body is visible only in this source file, so a further event writer has to be
// defined here as well. Body_Values is reached through Derived because each writer declares it
// with its own type.
template <class Derived, const auto& Op>
void EventWriter<Derived, Op>::eventFields(ParamBuilder<Derived>& p, const char* valuesTooltip) {
  p.in("eventName", &EventWriter::eventName).tooltip("The event's name");
  p.in("timeStamp", &EventWriter::timeStamp)
      .tooltip("When the event happened: ISO 8601 or the device's date form (empty: when the service receives it)");
  p.in("Body_Keys", &EventWriter::Body_Keys).tooltip("The names of the body's members");
  p.in("Body_Values", &Derived::Body_Values).tooltip(valuesTooltip);
  p.out("eventID", &EventWriter::eventID).tooltip("The identifier the service gave the event");
}

// R is the writer's own request type; it needs the members EventName and Timestamp, which are
// filled here. The caller must pass a nullopt on, because the refusal has already been raised by
// then.
template <class Derived, const auto& Op>
template <class R>
std::optional<R> EventWriter<Derived, Op>::eventRequest() {
  R r;
  r.EventName = eventName.value();
  // An empty stamp leaves the time to the service; text that is no date is refused, never
  // replaced by a time the player did not mean.
  if (!trimBlanks(timeStamp.value()).empty()) {
    // The stamp is read in the action's culture, so "3/4/2024" is 4 March where the month comes
    // first. A stamp of blanks alone never gets here and counts as empty.
    r.Timestamp = parseTimeStamp(timeStamp.value(), this->culture());
    if (!r.Timestamp) {
      this->refuse(backend::ErrorCode::InvalidParams, "timeStamp '" + timeStamp.value() + "' is not a date");
      return std::nullopt;
    }
  }
  return r;
}

}  // namespace events

// ---- event writers ----

void TARQActionsClientWriteCharacterEvent::fields(ParamBuilder<Self>& p) {
  p.in("characterID", &Self::characterID).tooltip("The character the event is about");
  eventFields(p, "The body's values: JsonObject holders, value i belonging to name i");
}

// Uses the common part from eventRequest() and adds the character and the body. Here the body's
// values are JsonObject holders, so holderJsonIn unpacks them and the request shares the holder's
// JSON object instead of parsing text.
std::optional<TARQActionsClientWriteCharacterEvent::Request> TARQActionsClientWriteCharacterEvent::request() {
  auto r = eventRequest<Request>();
  if (!r) return r;
  r->CharacterId = characterID.value();
  r->Body = body(Body_Keys, Body_Values, holderJsonIn);
  return r;
}

void TARQActionsClientWritePlayerEvent::fields(ParamBuilder<Self>& p) {
  eventFields(p, "The body's values as JSON object text, value i belonging to name i; other values go as null");
}

// Each body value is parsed as JSON text by jsonObjectIn. Text that is malformed or holds no
// object does not stop the event; its name is sent with null.
std::optional<TARQActionsClientWritePlayerEvent::Request> TARQActionsClientWritePlayerEvent::request() {
  auto r = eventRequest<Request>();
  if (r) r->Body = body(Body_Keys, Body_Values, jsonObjectIn);
  return r;
}

void TARQActionsClientWriteTitleEvent::fields(ParamBuilder<Self>& p) {
  eventFields(p, "The body's values, value i belonging to name i; only JSON objects are sent, others go as null");
}

std::optional<TARQActionsClientWriteTitleEvent::Request> TARQActionsClientWriteTitleEvent::request() {
  auto r = eventRequest<Request>();
  if (r) r->Body = body(Body_Keys, Body_Values, jsonObjectIn);
  return r;
}

// ---- server functions ----

void TARQActionsClientExecuteCloudScript::fields(ParamBuilder<Self>& p) {
  p.in("functionName", &Self::functionName).tooltip("The server-side function to run");
  p.in("Data_Keys", &Self::Data_Keys).tooltip("The argument names");
  p.in("Data_Values", &Self::Data_Values).tooltip("The argument values, sent as text; value i belongs to name i");
  p.in("revisionSelection", &Self::revisionSelection)
      .tooltip("Which revision runs: 0 the live one, 1 the latest, 2 the one in specificRevision");
  p.in("specificRevision", &Self::specificRevision)
      .tooltip("The revision to run; set to 0 unless a specific revision is selected");
  p.in("generatePlayStream", &Self::generatePlayStream).tooltip("Record the run as a player event");
  p.out("functionNameResponse", &Self::functionNameResponse).tooltip("The function that ran");
  p.out("revision", &Self::revision).tooltip("The revision that ran");
  p.out("functionResult", &Self::functionResult).tooltip("What the function returned, as JSON text");
  p.out("logsLevels", &Self::logsLevels).tooltip("The level of each log entry the function wrote");
  p.out("logsMessages", &Self::logsMessages).tooltip("The message of each log entry");
  p.out("logsData", &Self::logsData).tooltip("The data of each log entry as JSON text (empty when it has none)");
  p.out("executionTimeSecs", &Self::executionTimeSecs).tooltip("How long the function ran, in seconds");
  p.out("memoryConsumedBytes", &Self::memoryConsumedBytes).tooltip("The memory the function used, in bytes");
  p.out("apiRequestsIssued", &Self::apiRequestsIssued).tooltip("The service requests the function made");
  p.out("httpRequestsIssued", &Self::httpRequestsIssued).tooltip("The outside HTTP requests the function made");
  p.out("errorStackTrace", &Self::errorStackTrace)
      .tooltip("The stack trace when the function failed inside the service (unchanged otherwise)");
}

std::optional<TARQActionsClientExecuteCloudScript::Request> TARQActionsClientExecuteCloudScript::request() {
  const int selection = revisionSelection.intValue();
  // Every argument value travels as a JSON string; one that is not text travels as null.
  auto argument = std::make_shared<JsonValue>(JsonValue::object());
  // The names set the number of arguments: without names an empty object is sent, surplus values
  // are dropped, and a repeated name keeps its last value. Text is not interpreted, so "5" arrives
  // as the string "5", not as a number.
  const auto names = textList(Data_Keys);
  const auto& values = Data_Values.value().items;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto* text = i < values.size() ? values[i].as<std::string>() : nullptr;
    (*argument)[names[i]] = text ? JsonValue(*text) : JsonValue(nullptr);
  }
  // This writes to the action's own variable, not just to the request, so a revision typed in
  // earlier is gone after a run with option 0 or 1. With option 2 it is sent as it stands.
  if (selection == 0 || selection == 1) specificRevision = 0;
  // The range test has to come before the cast below, which would turn any int into an enumeration
  // value without complaint.
  if (selection < 0 || selection > 2) {
    refuse(backend::ErrorCode::InvalidParams, "revisionSelection " + std::to_string(selection) + " is no revision option");
    return std::nullopt;
  }
  Request r;
  r.FunctionName = functionName.value();
  r.FunctionParameter = std::move(argument);
  r.RevisionSelection = static_cast<backend::CloudScriptRevisionOption>(selection);
  r.SpecificRevision = specificRevision.value();
  r.GeneratePlayStreamEvent = generatePlayStream;
  return r;
}

void TARQActionsClientExecuteCloudScript::write(const Result& r) {
  functionNameResponse = r.FunctionName;
  revision = r.Revision;
  // A run without a result gives the text "null", so functionResult holds JSON text either way. A
  // returned string keeps its JSON quotes.
  functionResult = r.FunctionResult ? r.FunctionResult->dump() : std::string("null");
  // The three lists run in parallel: item i of each belongs to log entry i. A null entry therefore
  // adds empty texts instead of being skipped, which would shift the entries after it.
  std::vector<engine::Value> levels, messages, data;
  levels.reserve(r.Logs.size());
  messages.reserve(r.Logs.size());
  data.reserve(r.Logs.size());
  for (const auto& entry : r.Logs) {
    levels.emplace_back(entry ? entry->Level : std::string());
    messages.emplace_back(entry ? entry->Message : std::string());
    // Missing data and JSON null both become empty text here, unlike functionResult, where they
    // read "null".
    data.emplace_back(entry && entry->Data && !entry->Data->is_null() ? entry->Data->dump() : std::string());
  }
  logsLevels.assign(std::move(levels));
  logsMessages.assign(std::move(messages));
  logsData.assign(std::move(data));
  executionTimeSecs = static_cast<float>(r.ExecutionTimeSeconds);
  memoryConsumedBytes = toInt(r.MemoryConsumedBytes);
  apiRequestsIssued = r.APIRequestsIssued;
  httpRequestsIssued = r.HttpRequestsIssued;
  // Without an error the variable is not touched, so it can still hold the trace of an earlier
  // run.
  if (r.Error) errorStackTrace = r.Error->StackTrace;
}

// ---- content ----

void TARQActionsClientGetContentDownloadURL::fields(ParamBuilder<Self>& p) {
  p.in("key", &Self::key).tooltip("The content file's key");
  p.in("httpMethod", &Self::httpMethod).tooltip("The HTTP method the address is for (GET or HEAD)");
  p.in("thruCDN", &Self::thruCDN).tooltip("Download through the content delivery network");
  p.out("url", &Self::url).tooltip("The address from which the file can be downloaded");
}

TARQActionsClientGetContentDownloadURL::Request TARQActionsClientGetContentDownloadURL::request() const {
  return {.Key = key.value(), .HttpMethod = httpMethod.value(), .ThruCDN = thruCDN};
}

// ---- log-entry readers ----

namespace events {

// A template because the builder is typed by the action, while the members belong to this shared
// base; both readers call it from their own fields().
template <class Owner>
void LogStatementProperties::outputs(ParamBuilder<Owner>& p) {
  p.out("level", &LogStatementProperties::level).tooltip("The entry's level");
  p.out("message", &LogStatementProperties::message).tooltip("The entry's message");
  p.out("data", &LogStatementProperties::data)
      .tooltip("The entry's data in a new JsonObject holder (no object when it has none)");
}

// Data is free JSON, which an object variable carries in a JsonObject holder.
void LogStatementProperties::read(const backend::LogStatement& s) {
  level = s.Level;
  message = s.Message;
  // The else branch matters when one action reads several entries in turn: without it, an entry
  // with no data would leave the previous entry's object in place.
  if (s.Data && !s.Data->is_null()) wrapInto(data, s.Data);
  else data = engine::ObjectRef();
}

}  // namespace events

void TARQActionsClientGetLogStatementProperties::fields(ParamBuilder<Self>& p) {
  p.in("logStatement", &Self::logStatement).tooltip("The log entry to read");
  outputs(p);
}

// When holderFrom yields nothing, the outputs keep the values they had.
void TARQActionsClientGetLogStatementProperties::run() {
  if (auto h = reading::holderFrom<cm::LogStatement>(*this, logStatement, "logStatement")) read(*h->record());
}

void TARQActionsClientGetLogStatementPropertiesFromIndex::fields(ParamBuilder<Self>& p) {
  p.in("logStatements", &Self::logStatements).tooltip("The log entries to read from");
  p.in(kIndex, &Self::index);
  outputs(p);
  p.out("storeLogStatement", &Self::storeLogStatement).tooltip(kFoundAtIndex);
}

void TARQActionsClientGetLogStatementPropertiesFromIndex::run() {
  auto h = reading::holderAt<cm::LogStatement>(*this, logStatements, index.value(), "logStatements");
  if (!h) return;
  read(*h->record());
  // Hands on the very holder found in the array, not a copy, so the variable and the array item
  // refer to one object.
  storeLogStatement = engine::ObjectRef(h);
}

// The enumeration registered first is the type behind the script action's revisionSelection.
void registerEventActions(fsm::Catalogue& c) {
  c.enumeration<backend::CloudScriptRevisionOption>();
  c.actions.add<TARQActionsClientWriteCharacterEvent>("backend");
  c.actions.add<TARQActionsClientWritePlayerEvent>("backend");
  c.actions.add<TARQActionsClientWriteTitleEvent>("backend");
  c.actions.add<TARQActionsClientExecuteCloudScript>("backend");
  c.actions.add<TARQActionsClientGetContentDownloadURL>("backend");
  c.actions.add<TARQActionsClientGetLogStatementProperties>("backend");
  c.actions.add<TARQActionsClientGetLogStatementPropertiesFromIndex>("backend");
}

}  // namespace korvel::actions
