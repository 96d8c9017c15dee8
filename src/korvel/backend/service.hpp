#pragma once
// The seam between the back-end client and whatever answers it: the local service in-process,
// the HTTP server wrapping that same service, or a test script. One call is one operation of one
// family, with the JSON request body exactly as it would travel over HTTP.

#include <string>

namespace korvel::backend {

struct ServiceCall {
  std::string family = "Client";  // "Client" for nearly everything; e.g. "Profile" for entity calls
  std::string operation;           // e.g. "LoginWithAndroidDeviceID"
  std::string body;                // JSON request object
  std::string sessionTicket;       // X-Authorization; empty before login
  std::string entityToken;         // X-EntityToken; only for entity-family operations
  std::string peer;                // the client's network address over HTTP; empty in process
};

// The full wire envelope:
//   {"code":200,"status":"OK","data":{...}}
//   {"code":4xx,"status":"...","error":"<ErrorName>","errorCode":<n>,"errorMessage":"..."}
struct ServiceReply {
  int httpCode = 200;
  std::string body;
  // For the access log, filled by services that know them: the error name of a refusal and
  // the player whose session made the call.
  std::string error = {};
  std::string playerId = {};
};

// Implementations must be safe to call from several threads at once (the HTTP server does).
class Service {
 public:
  virtual ~Service() = default;
  virtual ServiceReply handle(const ServiceCall& call) = 0;
};

}  // namespace korvel::backend
