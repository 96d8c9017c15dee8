/*
 * Writes and reads the JSON envelope around an answer, which carries either data or an error. On
 * the reading side parseEnvelope indexes the body with simdjson, checks that nothing follows the
 * document, collects the members it knows in one pass and then chooses between Reply::failure and
 * Reply::success. The data is only located in that pass; validJson reads it in full afterwards,
 * because both use the same per-thread parser. A successful Reply holds the body with the position
 * and length of the data in it, not a second copy. A body that does not fit goes to notAnEnvelope,
 * which keeps the text and adds the reason.
 */
#include "korvel/backend/envelope.hpp"

#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace korvel::backend {
namespace {

// Free text from a service may carry invalid UTF-8; replace rather than fail the whole answer.
std::string jsonString(std::string_view text) {
  // The result carries its own quotes, so callers append it as a complete JSON string.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// simdjson's raw tokens include the white space up to the next token; length checks and the stored
// data range need the bare text.
std::string_view trimRight(std::string_view s) {
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

namespace od = simdjson::ondemand;

// JSON's number grammar, checked on the token itself: integers too large for 64 bits and
// exponents beyond a double are still valid JSON, and the record decoder judges the range.
bool validNumber(std::string_view t) {
  std::size_t i = 0;
  auto digit = [&](std::size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
  if (i < t.size() && t[i] == '-') ++i;
  if (!digit(i)) return false;
  // After a leading 0 no further digit is taken, so "01" stops at index 1 and fails the length
  // test at the end. "1.2.3" stops at its second dot in the same way, while "1e400" passes.
  if (t[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == t.size();
}

// Reads every value below `v`, so that bad atoms ("tru", "1.2.3", bad escapes) and missing
// values are caught here rather than handed on as data.
bool validValue(od::value v, int depth) {
  // Bounds the recursion: the outermost value has depth 0, and a value at depth 513 is refused.
  if (depth > 512) return false;
  od::json_type type;
  if (v.type().get(type)) return false;
  switch (type) {
    case od::json_type::object: {
      od::object o;
      if (v.get_object().get(o)) return false;
      for (auto f : o) {
        // simdjson reports errors only where it meets them, on the member, its key or its value,
        // so each step is checked. The key is decoded just to test its escapes.
        od::field field;
        std::string_view key;
        if (std::move(f).get(field) || field.unescaped_key().get(key)) return false;
        if (!validValue(field.value(), depth + 1)) return false;
      }
      return true;
    }
    case od::json_type::array: {
      od::array a;
      if (v.get_array().get(a)) return false;
      for (auto e : a) {
        od::value element;
        if (std::move(e).get(element) || !validValue(element, depth + 1)) return false;
      }
      return true;
    }
    case od::json_type::string: {
      // Decoding is the test here; the decoded text is dropped.
      std::string_view s;
      return !v.get_string().get(s);
    }
    case od::json_type::number:
      return validNumber(trimRight(v.raw_json_token()));
    case od::json_type::boolean: {
      bool b;
      return !v.get_bool().get(b);
    }
    case od::json_type::null: {
      bool isNull = false;
      return !v.is_null().get(isNull) && isNull;
    }
  }
  return false;
}

// `text` lies inside a buffer readable for `readable` bytes from its start (the parser reads
// past the end).
bool validJson(od::parser& parser, std::string_view text, std::size_t readable) {
  od::document doc;
  if (parser.iterate(text.data(), text.size(), readable).get(doc)) return false;
  od::json_type type;
  if (doc.type().get(type)) return false;
  // simdjson hands out a document's root as a value only when it is an object or an array. A
  // scalar root has to be read through the document itself, hence the second switch below.
  if (type == od::json_type::object || type == od::json_type::array) {
    od::value v;
    if (doc.get_value().get(v)) return false;
    return validValue(v, 0);
  }
  // A lone scalar: its own token must be the whole text.
  std::string_view token;
  if (doc.raw_json_token().get(token)) return false;
  // A token shorter than the text means that something follows the scalar.
  if (trimRight(token).size() != text.size()) return false;
  switch (type) {
    case od::json_type::string: { std::string_view s; return !doc.get_string().get(s); }
    case od::json_type::number: return validNumber(trimRight(token));
    case od::json_type::boolean: { bool b; return !doc.get_bool().get(b); }
    case od::json_type::null: { bool n = false; return !doc.is_null().get(n) && n; }
    default: return false;
  }
}

// Turns a body that cannot be used into a failed Reply and passes the body along, so that the
// caller can still see what arrived. With 502 and "not JSON" the code is InvalidResponse and the
// message ends in "(HTTP 502: not JSON)".
Reply notAnEnvelope(int httpCode, std::string body, std::string_view why) {
  // A gateway in front of the service answers "unavailable" in its own words, not in ours.
  ErrorCode code = httpCode == 503 ? ErrorCode::ServiceUnavailable : ErrorCode::InvalidResponse;
  std::string message(defaultMessage(code));
  message += " (HTTP " + std::to_string(httpCode) + ": " + std::string(why) + ")";
  return Reply::failure(makeError(code, std::move(message)), httpCode, std::move(body));
}

}  // namespace

// errorEnvelope writes this text as "status", so a code without a case goes out as "Unknown".
std::string_view reasonPhrase(int httpCode) {
  switch (httpCode) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unknown";
  }
}

std::string okEnvelope(std::string_view dataJson) {
  std::string out;
  // The fixed text takes 34 bytes, or 36 with the "{}" that stands in for empty data, so one
  // allocation is enough.
  out.reserve(dataJson.size() + 40);
  out += R"({"code":200,"status":"OK","data":)";
  // The data is inserted as it stands, without a check: the caller must pass one complete JSON
  // value or nothing.
  out += dataJson.empty() ? std::string_view("{}") : dataJson;
  out += '}';
  return out;
}

std::string errorEnvelope(const Error& error, int httpCode) {
  std::string out = R"({"code":)" + std::to_string(httpCode) + R"(,"status":)" +
                    jsonString(reasonPhrase(httpCode)) + R"(,"error":)" + jsonString(error.name) +
                    R"(,"errorCode":)" + std::to_string(error.code) +
                    R"(,"errorMessage":)" + jsonString(error.message) + "}";
  return out;
}

// Takes the HTTP status from the error code, so the two cannot disagree in the text.
std::string errorEnvelope(ErrorCode code, std::string message) {
  return errorEnvelope(makeError(code, std::move(message)), httpStatusFor(code));
}

Reply Reply::success(int httpCode, std::string body, std::size_t dataPos, std::size_t dataLen) {
  Reply r;
  r.httpCode_ = httpCode;
  r.body_ = std::move(body);
  // Measured on r.body_, because `body` has been moved from. A position past the end becomes the
  // end with length 0, and a length that is too long is cut to what remains.
  r.dataPos_ = dataPos <= r.body_.size() ? dataPos : r.body_.size();
  r.dataLen_ = std::min(dataLen, r.body_.size() - r.dataPos_);
  return r;
}

Reply Reply::successData(std::string_view dataJson) {
  std::string body = okEnvelope(dataJson);
  // The first match is the envelope's own member, even if the data contains the same text, because
  // only fixed text comes before it. For "[1]" the body has 37 bytes, pos is 33, and 37 - 33 - 1
  // for the closing brace leaves 3.
  std::size_t pos = body.find(R"("data":)") + 7;
  std::size_t len = body.size() - pos - 1;
  return success(200, std::move(body), pos, len);
}

Reply Reply::failure(Error error, int httpCode, std::string body) {
  Reply r;
  r.httpCode_ = httpCode;
  r.body_ = std::move(body);
  r.error_ = std::move(error);
  return r;
}

Reply parseEnvelope(int httpCode, std::string body) {
  const std::size_t size = body.size();
  // The parser reads up to SIMDJSON_PADDING bytes past the end; give it initialised ones.
  body.append(simdjson::SIMDJSON_PADDING, '\0');
  // Shrinking a string keeps its memory, so capacity() stays at least size + SIMDJSON_PADDING.
  // That is the figure iterate is given below, and it refuses a smaller margin.
  body.resize(size);

  // One parser per thread: its buffers are reused across answers instead of reallocated.
  thread_local od::parser parser;
  od::document doc;
  if (parser.iterate(body.data(), size, body.capacity()).get(doc))
    return notAnEnvelope(httpCode, std::move(body), "not JSON");

  // Whole-document extent first, so trailing bytes after the object are caught.
  std::string_view whole;
  if (doc.raw_json().get(whole)) return notAnEnvelope(httpCode, std::move(body), "not JSON");
  whole = trimRight(whole);
  if (whole.data() + whole.size() != trimRight(std::string_view(body)).end())
    return notAnEnvelope(httpCode, std::move(body), "trailing content");
  // raw_json has consumed the document; without going back, get_object would not start at the
  // opening brace.
  doc.rewind();

  od::object obj;
  if (doc.get_object().get(obj))
    return notAnEnvelope(httpCode, std::move(body), "not a JSON object");

  // Empty means that the member was absent, which the decisions below depend on. A repeated member
  // overwrites the earlier one.
  std::optional<int64_t> code, errorCode;
  std::optional<std::string> errorName, errorMessage;
  std::optional<std::string_view> data;
  for (auto fieldResult : obj) {
    od::field field;
    std::string_view key;
    if (std::move(fieldResult).get(field) || field.unescaped_key().get(key))
      return notAnEnvelope(httpCode, std::move(body), "malformed JSON");
    od::value value = field.value();
    if (key == "code" || key == "errorCode") {
      int64_t n = 0;
      if (value.get_int64().get(n))
        return notAnEnvelope(httpCode, std::move(body), std::string("'") + std::string(key) +
                                                            "' is not an integer");
      (key == "code" ? code : errorCode) = n;
    } else if (key == "error" || key == "errorMessage") {
      // The view points into the parser's string buffer, which the next parse reuses, so the text
      // is copied out.
      std::string_view s;
      if (value.get_string().get(s))
        return notAnEnvelope(httpCode, std::move(body),
                             std::string("'") + std::string(key) + "' is not a string");
      (key == "error" ? errorName : errorMessage) = std::string(s);
    } else if (key == "data") {
      od::json_type type;
      std::string_view raw;
      if (value.type().get(type))
        return notAnEnvelope(httpCode, std::move(body), "malformed data");
      // For an object or array, raw_json skips to the closing bracket and gives the whole extent
      // without checking what is inside. A scalar is a single token and is taken directly.
      simdjson::error_code err = simdjson::SUCCESS;
      if (type == od::json_type::object) {
        od::object o;
        err = value.get_object().get(o);
        if (!err) err = o.raw_json().get(raw);
      } else if (type == od::json_type::array) {
        od::array a;
        err = value.get_array().get(a);
        if (!err) err = a.raw_json().get(raw);
      } else {
        raw = value.raw_json_token();
      }
      if (err) return notAnEnvelope(httpCode, std::move(body), "malformed data");
      data = trimRight(raw);
    }
    // Other members ("status", anything a hosted service adds) are not needed.
  }

  // An error name decides before the HTTP status or the data is looked at: a 200 answer with
  // "error" in it is still a failure.
  if (errorName) {
    if (errorName->empty())
      return notAnEnvelope(httpCode, std::move(body), "empty error name");
    Error error;
    error.name = std::move(*errorName);
    // A code sent by the service wins over the one its name stands for. With neither, error.code
    // keeps its initial value.
    if (errorCode) {
      error.code = static_cast<int>(*errorCode);
    } else if (auto known = errorFromName(error.name)) {
      error.code = static_cast<int>(*known);
    }
    error.message = errorMessage.value_or(std::string());
    return Reply::failure(std::move(error), httpCode, std::move(body));
  }

  // Success needs data, a 2xx HTTP status and a "code" that is 2xx or absent. HTTP 200 with
  // "code":500 and data is therefore refused.
  const bool httpOk = httpCode >= 200 && httpCode < 300;
  const bool codeOk = !code || (*code >= 200 && *code < 300);
  if (!data || !httpOk || !codeOk)
    return notAnEnvelope(httpCode, std::move(body), !data ? "no data and no error" : "data with a failure status");

  // Kept as an offset because moving the body may move its characters: a short string lives inside
  // the string object, and a view into it would dangle. It also tells validJson how many bytes are
  // readable from the start of the data.
  std::size_t pos = static_cast<std::size_t>(data->data() - body.data());
  std::size_t len = data->size();
  // The pass above skipped over the data; read it fully once, now that the envelope is done
  // with the parser.
  if (!validJson(parser, *data, body.capacity() - pos))
    return notAnEnvelope(httpCode, std::move(body), "data is not valid JSON");
  return Reply::success(httpCode, std::move(body), pos, len);
}

}  // namespace korvel::backend
