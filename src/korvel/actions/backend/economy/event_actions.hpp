#pragma once
// Telemetry events (about a character, the player or the title), server-side script functions,
// content download addresses, and two readers of the log entries a script run wrote.

#include <optional>
#include <string>
#include <string_view>

#include "korvel/actions/backend/economy/economy_shared.hpp"
#include "korvel/backend/records_operations_events.hpp"

namespace korvel::actions {

namespace events {

// A time stamp typed into a state machine: ISO 8601, or the culture's general date-and-time
// form (the form dates are shown in, so a shown date reads back), with or without the time.
std::optional<DateTime> parseTimeStamp(std::string_view text, const engine::Culture& culture);

// The event writers: they differ only in their operation, phrase, character and body values.
template <class Derived, const auto& Op>
class EventWriter : public BackendAction<Derived, Op> {
 public:
  FsmString eventName;
  FsmString timeStamp;
  FsmArray Body_Keys{VarType::String};
  FsmString eventID;

  // eventName, timeStamp, Body_Keys, Body_Values (a member of the writer, of its own type), eventID.
  static void eventFields(ParamBuilder<Derived>& p, const char* valuesTooltip);
  void write(const backend::WriteEventResponse& r) { eventID = r.EventId; }

 protected:
  // The request's common part; nullopt after a refusal of the time stamp.
  template <class R>
  std::optional<R> eventRequest();
};

}  // namespace events

class TARQActionsClientWriteCharacterEvent final
    : public events::EventWriter<TARQActionsClientWriteCharacterEvent, backend::ops::WriteCharacterEvent> {
 public:
  FsmString characterID;
  FsmHolderArray<KorvelAssets::JsonObject> Body_Values;
  static constexpr BackendOptions options{.phrase = "Writing Character Event"};
  static void fields(ParamBuilder<Self>& p);
  std::optional<Request> request();
};

class TARQActionsClientWritePlayerEvent final
    : public events::EventWriter<TARQActionsClientWritePlayerEvent, backend::ops::WritePlayerEvent> {
 public:
  FsmArray Body_Values{VarType::String};
  static constexpr BackendOptions options{.phrase = "Writing Player Event"};
  static void fields(ParamBuilder<Self>& p);
  std::optional<Request> request();
};

class TARQActionsClientWriteTitleEvent final
    : public events::EventWriter<TARQActionsClientWriteTitleEvent, backend::ops::WriteTitleEvent> {
 public:
  FsmArray Body_Values{VarType::Object};
  static constexpr BackendOptions options{.phrase = "Writing Title Event"};
  static void fields(ParamBuilder<Self>& p);
  std::optional<Request> request();
};

// Runs a server-side function. Its two lines carry no " (Client)".
class TARQActionsClientExecuteCloudScript final
    : public BackendAction<TARQActionsClientExecuteCloudScript, backend::ops::ExecuteCloudScript> {
 public:
  FsmString functionName;
  FsmArray Data_Keys{VarType::String};
  FsmArray Data_Values{VarType::String};
  FsmEnumOf<backend::CloudScriptRevisionOption> revisionSelection;
  FsmInt specificRevision;
  bool generatePlayStream = false;
  FsmString functionNameResponse;
  FsmInt revision;
  FsmString functionResult;
  FsmArray logsLevels{VarType::String};
  FsmArray logsMessages{VarType::String};
  FsmArray logsData{VarType::String};
  FsmFloat executionTimeSecs;
  FsmInt memoryConsumedBytes;
  FsmInt apiRequestsIssued;
  FsmInt httpRequestsIssued;
  FsmString errorStackTrace;
  static constexpr BackendOptions options{
      .phrase = "Executing Cloud Script", .clientOnSuccess = false, .clientOnError = false};
  static void fields(ParamBuilder<Self>& p);
  std::optional<Request> request();
  void write(const Result& r);
};

class TARQActionsClientGetContentDownloadURL final
    : public BackendAction<TARQActionsClientGetContentDownloadURL, backend::ops::GetContentDownloadUrl> {
 public:
  FsmString key;
  FsmString httpMethod;
  bool thruCDN = true;
  FsmString url;
  static constexpr BackendOptions options{.phrase = "Getting Content Download URL"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
  void write(const Result& r) { url = r.URL; }
};

namespace events {
// The outputs both log-entry readers write.
struct LogStatementProperties {
  FsmString level;
  FsmString message;
  FsmHolder<KorvelAssets::JsonObject> data;
  template <class Owner>
  static void outputs(ParamBuilder<Owner>& p);
  void read(const backend::LogStatement& s);
};
}  // namespace events

class TARQActionsClientGetLogStatementProperties final
    : public BackendAction<TARQActionsClientGetLogStatementProperties>, public events::LogStatementProperties {
 public:
  FsmHolder<economy::cm::LogStatement> logStatement;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetLogStatementPropertiesFromIndex final
    : public BackendAction<TARQActionsClientGetLogStatementPropertiesFromIndex>,
      public events::LogStatementProperties {
 public:
  FsmHolderArray<economy::cm::LogStatement> logStatements;
  FsmInt index;
  FsmHolder<economy::cm::LogStatement> storeLogStatement;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

}  // namespace korvel::actions
