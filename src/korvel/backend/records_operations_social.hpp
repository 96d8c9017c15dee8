#pragma once
// The social operations, each listed once as X(Family, Name, Auth), with their typed handles
// ops::Name; records_operations.hpp has every operation together.

#include "korvel/backend/operation.hpp"
#include "korvel/backend/records_social.hpp"

// Friends, player tags, reports and characters.
#define KORVEL_BACKEND_SOCIAL_OPERATIONS(X)                 \
  X(Client, GetFriendsList, Session)                        \
  X(Client, AddFriend, Session)                             \
  X(Client, RemoveFriend, Session)                          \
  X(Client, SetFriendTags, Session)                         \
  X(Client, GetPlayerTags, Session)                         \
  X(Client, ReportPlayer, Session)                          \
  X(Client, GetAllUsersCharacters, Session)                 \
  X(Client, GrantCharacterToUser, Session)

namespace korvel::backend::ops {
KORVEL_BACKEND_SOCIAL_OPERATIONS(KORVEL_BACKEND_DECLARE_OPERATION)
}  // namespace korvel::backend::ops
