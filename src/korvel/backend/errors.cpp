#include "korvel/backend/errors.hpp"

#include <algorithm>
#include <array>

namespace korvel::backend {
namespace {

struct Entry {
  ErrorCode code;
  std::string_view name;
  int status;
  std::string_view message;
};

constexpr std::array kEntries = {
#define KORVEL_X(name, number, status, message) Entry{ErrorCode::name, #name, status, message},
    KORVEL_BACKEND_ERRORS(KORVEL_X)
#undef KORVEL_X
};

const Entry* find(ErrorCode code) {
  auto it = std::find_if(kEntries.begin(), kEntries.end(),
                         [code](const Entry& e) { return e.code == code; });
  return it == kEntries.end() ? nullptr : &*it;
}

}  // namespace

std::string_view errorName(ErrorCode code) {
  const Entry* e = find(code);
  return e ? e->name : std::string_view{};
}

std::optional<ErrorCode> errorFromName(std::string_view name) {
  for (const Entry& e : kEntries)
    if (e.name == name) return e.code;
  return std::nullopt;
}

std::optional<ErrorCode> errorFromNumber(int number) {
  const Entry* e = find(static_cast<ErrorCode>(number));
  return e ? std::optional<ErrorCode>(e->code) : std::nullopt;
}

int httpStatusFor(ErrorCode code) {
  const Entry* e = find(code);
  return e ? e->status : 500;
}

std::string_view defaultMessage(ErrorCode code) {
  const Entry* e = find(code);
  return e ? e->message : std::string_view{};
}

Error makeError(ErrorCode code, std::string message) {
  Error error;
  // A value outside the table (only a cast can make one) must still show a name.
  error.name = std::string(find(code) ? errorName(code) : errorName(ErrorCode::InternalServerError));
  error.code = static_cast<int>(code);
  error.message = message.empty() ? std::string(defaultMessage(code)) : std::move(message);
  return error;
}

}  // namespace korvel::backend
