#pragma once
// The competition operations, each listed once as X(Family, Name, Auth), with their typed handles
// ops::Name; records_operations.hpp has every operation together.

#include "korvel/backend/operation.hpp"
#include "korvel/backend/records_competition.hpp"

// Statistics and leaderboards.
#define KORVEL_BACKEND_COMPETITION_OPERATIONS(X)            \
  X(Client, GetPlayerStatistics, Session)                   \
  X(Client, UpdatePlayerStatistics, Session)                \
  X(Client, GetPlayerStatisticVersions, Session)            \
  X(Client, GetCharacterStatistics, Session)                \
  X(Client, UpdateCharacterStatistics, Session)             \
  X(Client, GetLeaderboard, Session)                        \
  X(Client, GetLeaderboardAroundPlayer, Session)            \
  X(Client, GetFriendLeaderboard, Session)                  \
  X(Client, GetFriendLeaderboardAroundPlayer, Session)      \
  X(Client, GetCharacterLeaderboard, Session)               \
  X(Client, GetLeaderboardAroundCharacter, Session)         \
  X(Client, GetLeaderboardForUserCharacters, Session)

// Game server regions, current games, matchmaking and starting games.
#define KORVEL_BACKEND_MATCHMAKING_OPERATIONS(X)            \
  X(Client, GetGameServerRegions, Session)                  \
  X(Client, GetCurrentGames, Session)                       \
  X(Client, Matchmake, Session)                             \
  X(Client, StartGame, Session)

namespace korvel::backend::ops {
KORVEL_BACKEND_COMPETITION_OPERATIONS(KORVEL_BACKEND_DECLARE_OPERATION)
KORVEL_BACKEND_MATCHMAKING_OPERATIONS(KORVEL_BACKEND_DECLARE_OPERATION)
}  // namespace korvel::backend::ops
