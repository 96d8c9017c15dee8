#pragma once
// Requests and answers of telemetry events, server-side script functions and content addresses.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/backend/records_account.hpp"

// This header's records compile their codec once, in records_events.cpp.
#undef KORVEL_RECORD_INSTANCES
#ifdef KORVEL_INSTANTIATE_EVENTS_RECORDS
#define KORVEL_RECORD_INSTANCES(Type) KORVEL_RECORD_CODEC_(template, Type)
#else
#define KORVEL_RECORD_INSTANCES(Type) KORVEL_RECORD_CODEC_(extern template, Type)
#endif

namespace korvel::backend {

// ---- telemetry events ------------------------------------------------------------------------

// Body: member name -> JSON object, in the order given; a null pointer travels as JSON null.
struct WriteCharacterEventRequest {
  std::string CharacterId;
  std::string EventName;
  std::optional<DateTime> Timestamp;
  std::optional<OrderedMap<std::shared_ptr<JsonValue>>> Body;
};
KORVEL_RECORD(WriteCharacterEventRequest, CharacterId, EventName, Timestamp, Body)

struct WritePlayerEventRequest {
  std::string EventName;
  std::optional<DateTime> Timestamp;
  std::optional<OrderedMap<std::shared_ptr<JsonValue>>> Body;
};
KORVEL_RECORD(WritePlayerEventRequest, EventName, Timestamp, Body)

struct WriteTitleEventRequest {
  std::string EventName;
  std::optional<DateTime> Timestamp;
  std::optional<OrderedMap<std::shared_ptr<JsonValue>>> Body;
};
KORVEL_RECORD(WriteTitleEventRequest, EventName, Timestamp, Body)

struct WriteEventResponse {
  std::string EventId;  // the identifier the service gave the event
};
KORVEL_RECORD(WriteEventResponse, EventId)

using WriteCharacterEventResult = WriteEventResponse;
using WritePlayerEventResult = WriteEventResponse;
using WriteTitleEventResult = WriteEventResponse;

// ---- server-side script functions ------------------------------------------------------------

KORVEL_ENUM(CloudScriptRevisionOption, Live, Latest, Specific)

struct ExecuteCloudScriptRequest {
  std::string FunctionName;
  std::shared_ptr<JsonValue> FunctionParameter;  // any JSON value; usually an object
  std::optional<CloudScriptRevisionOption> RevisionSelection;
  std::optional<std::int32_t> SpecificRevision;
  std::optional<bool> GeneratePlayStreamEvent;
};
KORVEL_RECORD(ExecuteCloudScriptRequest, FunctionName, FunctionParameter, RevisionSelection,
              SpecificRevision, GeneratePlayStreamEvent)

struct LogStatement {
  std::shared_ptr<JsonValue> Data;  // any JSON value, absent when the entry has none
  std::string Level;                // "Debug", "Info" or "Error"
  std::string Message;
};
KORVEL_RECORD(LogStatement, Data, Level, Message)

// A function that threw inside the service.
struct ScriptExecutionError {
  std::string Error;
  std::string Message;
  std::string StackTrace;
};
KORVEL_RECORD(ScriptExecutionError, Error, Message, StackTrace)

struct ExecuteCloudScriptResult {
  std::int32_t APIRequestsIssued = 0;
  std::optional<ScriptExecutionError> Error;
  double ExecutionTimeSeconds = 0;
  std::string FunctionName;
  std::shared_ptr<JsonValue> FunctionResult;  // what the function returned, any JSON value
  std::optional<bool> FunctionResultTooLarge;
  std::int32_t HttpRequestsIssued = 0;
  std::vector<std::shared_ptr<LogStatement>> Logs;
  std::optional<bool> LogsTooLarge;
  std::uint32_t MemoryConsumedBytes = 0;
  double ProcessorTimeSeconds = 0;
  std::int32_t Revision = 0;
};
KORVEL_RECORD(ExecuteCloudScriptResult, APIRequestsIssued, Error, ExecutionTimeSeconds,
              FunctionName, FunctionResult, FunctionResultTooLarge, HttpRequestsIssued, Logs,
              LogsTooLarge, MemoryConsumedBytes, ProcessorTimeSeconds, Revision)

// ---- content ---------------------------------------------------------------------------------

struct GetContentDownloadUrlRequest {
  std::string Key;
  std::optional<std::string> HttpMethod;  // "GET" or "HEAD"
  std::optional<bool> ThruCDN;
};
KORVEL_RECORD(GetContentDownloadUrlRequest, Key, HttpMethod, ThruCDN)

struct GetContentDownloadUrlResult {
  std::string URL;
};
KORVEL_RECORD(GetContentDownloadUrlResult, URL)

}  // namespace korvel::backend

#undef KORVEL_RECORD_INSTANCES
#define KORVEL_RECORD_INSTANCES(Type)
