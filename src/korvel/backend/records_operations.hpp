#pragma once
// Every back-end operation the system calls, once: family, name, who may call it, and (by
// naming convention) its request and answer types, NameRequest and NameResult.
//
//   client.call(ops::GetTitleData, GetTitleDataRequest{...}, ...);   // typed use
//   findOperation("Client", "GetTitleData")                          // lookup by name
//   KORVEL_BACKEND_OPERATIONS(MY_MACRO)                               // one entry per op
//
// A service dispatching on names and a client sending typed requests read the same list. Each
// topic's operations are also listed alone (records_operations_account.hpp and its siblings),
// for code that needs only that topic's records.

#include <array>
#include <string_view>

#include "korvel/backend/records_operations_account.hpp"
#include "korvel/backend/records_operations_competition.hpp"
#include "korvel/backend/records_operations_economy.hpp"
#include "korvel/backend/records_operations_events.hpp"
#include "korvel/backend/records_operations_social.hpp"

// X(Family, Name, Auth)
#define KORVEL_BACKEND_OPERATIONS(X)       \
  KORVEL_BACKEND_ACCOUNT_OPERATIONS(X)     \
  KORVEL_BACKEND_COMPETITION_OPERATIONS(X) \
  KORVEL_BACKEND_ECONOMY_OPERATIONS(X)     \
  KORVEL_BACKEND_MATCHMAKING_OPERATIONS(X) \
  KORVEL_BACKEND_EVENTS_OPERATIONS(X)      \
  KORVEL_BACKEND_SOCIAL_OPERATIONS(X)

namespace korvel::backend {

#define KORVEL_BACKEND_OPERATION_INFO_(Family, Name, Auth) \
  OperationInfo{#Family, #Name, OperationAuth::Auth},
inline constexpr std::array kOperations{KORVEL_BACKEND_OPERATIONS(KORVEL_BACKEND_OPERATION_INFO_)};
#undef KORVEL_BACKEND_OPERATION_INFO_

// The operation of that family and name, or nullptr.
constexpr const OperationInfo* findOperation(std::string_view family, std::string_view name) {
  for (const auto& op : kOperations)
    if (op.family == family && op.name == name) return &op;
  return nullptr;
}

}  // namespace korvel::backend
