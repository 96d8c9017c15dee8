#pragma once
// The wire envelope every answer travels in:
//   {"code":200,"status":"OK","data":{...}}
//   {"code":4xx,"status":"<reason phrase>","error":"<ErrorName>","errorCode":<n>,"errorMessage":"..."}
// Services build answers with okEnvelope / errorEnvelope; clients read them with parseEnvelope.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/backend/errors.hpp"

namespace korvel::backend {

// `dataJson` must be one JSON value (normally an object); it is embedded as it stands.
std::string okEnvelope(std::string_view dataJson);
std::string errorEnvelope(const Error& error, int httpCode);
// The envelope for a known code at its own HTTP status.
std::string errorEnvelope(ErrorCode code, std::string message = {});

// "OK", "Bad Request", "Not Found", ...; "Unknown" for codes outside the usual list.
std::string_view reasonPhrase(int httpCode);

// One answer as the client hands it to callers: either the data member's JSON text or an error.
// The whole envelope is kept; `data()` is a view into it, so a Reply copies safely.
class Reply {
 public:
  Reply() = default;
  static Reply success(int httpCode, std::string body, std::size_t dataPos, std::size_t dataLen);
  // An answer whose data is `dataJson`; the envelope is built around it.
  static Reply successData(std::string_view dataJson);
  static Reply failure(Error error, int httpCode = 0, std::string body = {});

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  // The data member's JSON text; empty for a failure.
  std::string_view data() const { return std::string_view(body_).substr(dataPos_, dataLen_); }
  // The failure; only valid when !ok().
  const Error& error() const { return *error_; }
  // The HTTP status the answer came with (0 when no answer arrived at all).
  int httpCode() const { return httpCode_; }
  // The whole answer as received (may be empty for transport faults).
  const std::string& body() const { return body_; }

 private:
  int httpCode_ = 0;
  std::string body_;
  std::size_t dataPos_ = 0;
  std::size_t dataLen_ = 0;
  std::optional<Error> error_;
};

// Reads one answer. An error envelope becomes its Error, with the name kept as sent even when
// we do not know it; anything that is not a valid envelope becomes InvalidResponse (or
// ServiceUnavailable when the HTTP status says so and the body is not ours).
Reply parseEnvelope(int httpCode, std::string body);

}  // namespace korvel::backend
