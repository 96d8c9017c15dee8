#pragma once
// What the system knows of one back-end operation: family, name, who may call it, and (by
// naming convention) its request and answer types, NameRequest and NameResult. The operations
// are listed by topic in records_operations_*.hpp, all together in records_operations.hpp.

#include <string_view>

namespace korvel::backend {

// What a call must carry: nothing (logins, registration, recovery), the session ticket of a
// login (X-Authorization), or the login's entity token (X-EntityToken).
enum class OperationAuth { None, Session, Entity };

struct OperationInfo {
  std::string_view family;  // "Client", "Profile"
  std::string_view name;    // "GetTitleData"
  OperationAuth auth;
};

// A typed handle: the request and answer types travel with the name.
template <class Req, class Res>
struct Operation {
  using Request = Req;
  using Result = Res;
  OperationInfo info;
  constexpr std::string_view family() const { return info.family; }
  constexpr std::string_view name() const { return info.name; }
  constexpr OperationAuth auth() const { return info.auth; }
};

}  // namespace korvel::backend

// The typed handle ops::Name of one entry X(Family, Name, Auth) of an operation list.
#define KORVEL_BACKEND_DECLARE_OPERATION(Family, Name, Auth)                        \
  inline constexpr ::korvel::backend::Operation<Name##Request, Name##Result> Name{ \
      ::korvel::backend::OperationInfo{#Family, #Name, ::korvel::backend::OperationAuth::Auth}};
