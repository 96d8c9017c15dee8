/*
 * Declares plain data records, mostly in request and answer pairs, each followed by a
 * KORVEL_RECORD line that hands its members to the codec. A caller fills a request, and the answer
 * carries the outcome, often as a vector of shared pointers to entries. A std::optional member can
 * be absent, while a plain member has no such state and shows its default when nothing set it.
 * Several answers are aliases of one struct. Files that include the header only get extern
 * template declarations; the source file that defines KORVEL_INSTANTIATE_COMPETITION_RECORDS
 * before including it emits the definitions.
 */
#pragma once
// Requests and answers of statistics, leaderboards, game servers and matchmaking.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/backend/records_account.hpp"

// This header's records compile their codec once, in records_competition.cpp.
#undef KORVEL_RECORD_INSTANCES
#ifdef KORVEL_INSTANTIATE_COMPETITION_RECORDS
// An explicit instantiation definition, which puts the codec's code into this object file. C++
// permits one per program, so the switch belongs in a single source file, and it has to be defined
// before the #include because it is tested while the header is read.
#define KORVEL_RECORD_INSTANCES(Type) KORVEL_RECORD_CODEC_(template, Type)
#else
// An explicit instantiation declaration: the including file may use the codec but leaves its code
// to another object file. If records_competition.cpp drops out of the build, such uses end as
// unresolved symbols at link time.
#define KORVEL_RECORD_INSTANCES(Type) KORVEL_RECORD_CODEC_(extern template, Type)
#endif

namespace korvel::backend {

// ---- statistics ------------------------------------------------------------------------------

struct StatisticNameVersion {
  std::string StatisticName;
  std::uint32_t Version = 0;
};
// The macro knows only the members named to it, so a new field has to be added both to the struct
// and to this list. The same goes for the records below.
KORVEL_RECORD(StatisticNameVersion, StatisticName, Version)

struct StatisticUpdate {
  std::string StatisticName;
  std::int32_t Value = 0;
  // Optional here but plain in StatisticNameVersion: an update may leave the version out, and that
  // is distinct from naming version 0.
  std::optional<std::uint32_t> Version;
};
KORVEL_RECORD(StatisticUpdate, StatisticName, Value, Version)

struct PlayerStatisticVersion {
  DateTime ActivationTime;
  // This time and the two scheduled ones can each be absent on their own, so test before reading.
  std::optional<DateTime> DeactivationTime;
  std::optional<DateTime> ScheduledActivationTime;
  std::optional<DateTime> ScheduledDeactivationTime;
  std::string StatisticName;
  std::uint32_t Version = 0;
};
KORVEL_RECORD(PlayerStatisticVersion, ActivationTime, DeactivationTime, ScheduledActivationTime,
              ScheduledDeactivationTime, StatisticName, Version)

// Either names (current versions) or names with versions; neither: every statistic.
struct GetPlayerStatisticsRequest {
  // Absent and present-but-empty are different states of these lists. To ask for every statistic,
  // leave both unset instead of storing an empty vector. The struct does not enforce the choice
  // between them; the caller has to.
  std::optional<std::vector<std::string>> StatisticNames;
  std::optional<std::vector<std::shared_ptr<StatisticNameVersion>>> StatisticNameVersions;
};
KORVEL_RECORD(GetPlayerStatisticsRequest, StatisticNames, StatisticNameVersions)

struct GetPlayerStatisticsResult {
  // Copying the result copies the pointers, not the entries, so a change made through one copy
  // shows in the other.
  std::vector<std::shared_ptr<StatisticValue>> Statistics;
};
KORVEL_RECORD(GetPlayerStatisticsResult, Statistics)

struct UpdatePlayerStatisticsRequest {
  std::vector<std::shared_ptr<StatisticUpdate>> Statistics;
};
KORVEL_RECORD(UpdatePlayerStatisticsRequest, Statistics)
using UpdatePlayerStatisticsResult = EmptyRecord;

struct GetPlayerStatisticVersionsRequest {
  std::optional<std::string> StatisticName;
};
KORVEL_RECORD(GetPlayerStatisticVersionsRequest, StatisticName)

struct GetPlayerStatisticVersionsResult {
  std::vector<std::shared_ptr<PlayerStatisticVersion>> StatisticVersions;
};
KORVEL_RECORD(GetPlayerStatisticVersionsResult, StatisticVersions)

struct GetCharacterStatisticsRequest {
  std::string CharacterId;
};
KORVEL_RECORD(GetCharacterStatisticsRequest, CharacterId)

struct GetCharacterStatisticsResult {
  OrderedMap<std::int32_t> CharacterStatistics;
};
KORVEL_RECORD(GetCharacterStatisticsResult, CharacterStatistics)

struct UpdateCharacterStatisticsRequest {
  std::string CharacterId;
  // Maps straight to numbers, so there is no place for a version as there is in StatisticUpdate.
  OrderedMap<std::int32_t> CharacterStatistics;
};
KORVEL_RECORD(UpdateCharacterStatisticsRequest, CharacterId, CharacterStatistics)
using UpdateCharacterStatisticsResult = EmptyRecord;

// ---- leaderboards ----------------------------------------------------------------------------

struct PlayerLeaderboardEntry {
  std::string DisplayName;
  std::string BackendId;
  // 0 is also the default, so an entry whose position was never filled in looks like the leader.
  std::int32_t Position = 0;  // rank from 0
  // Held by value, so copying an entry copies the profile as well, whereas the ProfileConstraints
  // of the requests are shared through a pointer.
  std::optional<PlayerProfileModel> Profile;
  std::int32_t StatValue = 0;
};
KORVEL_RECORD(PlayerLeaderboardEntry, DisplayName, BackendId, Position, Profile, StatValue)

struct CharacterLeaderboardEntry {
  std::string CharacterId;
  std::string CharacterName;
  std::string CharacterType;
  std::string DisplayName;
  std::string BackendId;
  std::int32_t Position = 0;
  std::int32_t StatValue = 0;
};
KORVEL_RECORD(CharacterLeaderboardEntry, CharacterId, CharacterName, CharacterType, DisplayName,
              BackendId, Position, StatValue)

struct GetLeaderboardRequest {
  std::string StatisticName;
  // The default starts at the top, since ranks count from 0. With MaxResultsCount 10, the third
  // page starts at 20 and covers ranks 20 to 29.
  std::int32_t StartPosition = 0;
  std::optional<std::int32_t> MaxResultsCount;
  // Null means that no constraints are given. Requests may point to the same object, and changing
  // it then changes what each of them asks for.
  std::shared_ptr<PlayerProfileViewConstraints> ProfileConstraints;
  // Signed here and in PlayerLeaderboardResult, while the statistic records use std::uint32_t.
  // Passing a version between the two needs a conversion, and one above 2147483647 does not fit.
  std::optional<std::int32_t> Version;  // absent: the current version
};
KORVEL_RECORD(GetLeaderboardRequest, StatisticName, StartPosition, MaxResultsCount,
              ProfileConstraints, Version)

struct GetLeaderboardAroundPlayerRequest {
  std::optional<std::string> BackendId;  // absent: the logged-in player
  std::string StatisticName;
  // There is no StartPosition: the player, not a rank, places the window.
  std::optional<std::int32_t> MaxResultsCount;
  std::shared_ptr<PlayerProfileViewConstraints> ProfileConstraints;
  std::optional<std::int32_t> Version;
};
KORVEL_RECORD(GetLeaderboardAroundPlayerRequest, BackendId, StatisticName, MaxResultsCount,
              ProfileConstraints, Version)

struct GetFriendLeaderboardRequest {
  std::string StatisticName;
  std::int32_t StartPosition = 0;
  std::optional<std::int32_t> MaxResultsCount;
  // Has three states: unset, true and false. A bare if on the optional tests only presence, so an
  // explicit false would pass it; read the contained value instead.
  std::optional<bool> IncludeSteamFriends;
  std::optional<bool> IncludeFacebookFriends;
  std::shared_ptr<PlayerProfileViewConstraints> ProfileConstraints;
  std::optional<std::int32_t> Version;
};
KORVEL_RECORD(GetFriendLeaderboardRequest, StatisticName, StartPosition, MaxResultsCount,
              IncludeSteamFriends, IncludeFacebookFriends, ProfileConstraints, Version)

struct GetFriendLeaderboardAroundPlayerRequest {
  std::string StatisticName;
  std::optional<std::int32_t> MaxResultsCount;
  // Third here but first in GetLeaderboardAroundPlayerRequest, which matters when a request is
  // brace-initialized by position.
  std::optional<std::string> BackendId;
  std::optional<bool> IncludeSteamFriends;
  std::optional<bool> IncludeFacebookFriends;
  std::shared_ptr<PlayerProfileViewConstraints> ProfileConstraints;
  std::optional<std::int32_t> Version;
};
KORVEL_RECORD(GetFriendLeaderboardAroundPlayerRequest, StatisticName, MaxResultsCount, BackendId,
              IncludeSteamFriends, IncludeFacebookFriends, ProfileConstraints, Version)

// The four player leaderboards answer alike: entries in rank order.
struct PlayerLeaderboardResult {
  // The four aliases below name this one type. A field added here appears in all four answers, and
  // overloads cannot tell them apart.
  std::vector<std::shared_ptr<PlayerLeaderboardEntry>> Leaderboard;
  std::int32_t Version = 0;
  std::optional<DateTime> NextReset;
};
KORVEL_RECORD(PlayerLeaderboardResult, Leaderboard, Version, NextReset)

using GetLeaderboardResult = PlayerLeaderboardResult;
using GetLeaderboardAroundPlayerResult = PlayerLeaderboardResult;
using GetFriendLeaderboardResult = PlayerLeaderboardResult;
using GetFriendLeaderboardAroundPlayerResult = PlayerLeaderboardResult;

// Has neither Version nor ProfileConstraints, so an earlier version of a character leaderboard
// cannot be asked for through this record.
struct GetCharacterLeaderboardRequest {
  std::string StatisticName;
  std::int32_t StartPosition = 0;
  std::optional<std::int32_t> MaxResultsCount;
  std::optional<std::string> CharacterType;
};
KORVEL_RECORD(GetCharacterLeaderboardRequest, StatisticName, StartPosition, MaxResultsCount,
              CharacterType)

struct GetLeaderboardAroundCharacterRequest {
  std::string StatisticName;
  std::string CharacterId;
  std::optional<std::string> CharacterType;
  std::optional<std::int32_t> MaxResultsCount;
};
KORVEL_RECORD(GetLeaderboardAroundCharacterRequest, StatisticName, CharacterId, CharacterType,
              MaxResultsCount)

struct GetLeaderboardForUserCharactersRequest {
  std::string StatisticName;
  // Plain, unlike in the other leaderboard requests: left alone it carries 0, not the absence of a
  // limit.
  std::int32_t MaxResultsCount = 0;
};
KORVEL_RECORD(GetLeaderboardForUserCharactersRequest, StatisticName, MaxResultsCount)

// The three character leaderboards answer alike.
struct CharacterLeaderboardResult {
  std::vector<std::shared_ptr<CharacterLeaderboardEntry>> Leaderboard;
};
KORVEL_RECORD(CharacterLeaderboardResult, Leaderboard)

using GetCharacterLeaderboardResult = CharacterLeaderboardResult;
using GetLeaderboardAroundCharacterResult = CharacterLeaderboardResult;
using GetLeaderboardForUserCharactersResult = CharacterLeaderboardResult;

// ---- game servers and matchmaking ------------------------------------------------------------

KORVEL_ENUM(Region, USCentral, USEast, EUWest, Singapore, Japan, Brazil, Australia)

KORVEL_ENUM(GameInstanceState, Open, Closed)

KORVEL_ENUM(MatchmakeStatus, Complete, Waiting, GameNotFound, NoAvailableSlots, SessionClosed)

struct RegionInfo {
  bool Available = false;
  std::string Name;
  std::string PingUrl;
  // The enum is written backend::Region because the member takes its name. Inside the struct an
  // unqualified Region would stand for the member, and using it as the type as well is an error.
  // The records below do the same.
  std::optional<backend::Region> Region;
};
KORVEL_RECORD(RegionInfo, Available, Name, PingUrl, Region)

struct GetGameServerRegionsRequest {
  std::string BuildVersion;
  std::optional<std::string> TitleId;
};
KORVEL_RECORD(GetGameServerRegionsRequest, BuildVersion, TitleId)

struct GetGameServerRegionsResult {
  std::vector<std::shared_ptr<RegionInfo>> Regions;
};
KORVEL_RECORD(GetGameServerRegionsResult, Regions)

struct GameInfo {
  std::string BuildVersion;
  std::string GameMode;
  std::string GameServerData;
  // An unset state is not the same as Closed, so handle it separately.
  std::optional<GameInstanceState> GameServerStateEnum;
  std::optional<DateTime> LastHeartbeat;
  std::string LobbyID;
  std::optional<std::int32_t> MaxPlayers;
  std::vector<std::string> PlayerUserIds;
  std::optional<backend::Region> Region;
  std::uint32_t RunTime = 0;  // seconds
  std::string ServerHostname;
  std::string ServerIPV4Address;
  std::string ServerIPV6Address;
  std::optional<std::int32_t> ServerPort;
  std::string ServerPublicDNSName;
  std::string StatisticName;
  OrderedMap<std::string> Tags;
};
KORVEL_RECORD(GameInfo, BuildVersion, GameMode, GameServerData, GameServerStateEnum,
              LastHeartbeat, LobbyID, MaxPlayers, PlayerUserIds, Region, RunTime, ServerHostname,
              ServerIPV4Address, ServerIPV6Address, ServerPort, ServerPublicDNSName,
              StatisticName, Tags)

struct GetCurrentGamesRequest {
  // Only the region can be left unset; the other three are plain strings that start out empty.
  std::optional<backend::Region> Region;
  std::string BuildVersion;
  std::string GameMode;
  std::string StatisticName;
};
KORVEL_RECORD(GetCurrentGamesRequest, Region, BuildVersion, GameMode, StatisticName)

struct GetCurrentGamesResult {
  std::int32_t GameCount = 0;
  // The two counts are fields of their own, not derived from this list, so filtering Games locally
  // leaves them unchanged.
  std::vector<std::shared_ptr<GameInfo>> Games;
  std::int32_t PlayerCount = 0;
};
KORVEL_RECORD(GetCurrentGamesResult, GameCount, Games, PlayerCount)

struct MatchmakeRequest {
  std::string BuildVersion;
  std::optional<backend::Region> Region;
  std::string GameMode;
  // Spelled LobbyId here but LobbyID in GameInfo and in the answers; the KORVEL_RECORD list has to
  // follow the spelling of its own struct.
  std::optional<std::string> LobbyId;
  std::optional<std::string> StatisticName;
  std::optional<std::string> CharacterId;
  std::optional<bool> StartNewIfNoneFound;
};
KORVEL_RECORD(MatchmakeRequest, BuildVersion, Region, GameMode, LobbyId, StatisticName,
              CharacterId, StartNewIfNoneFound)

// Server fields and the ticket are set only when Status is Complete.
struct MatchmakeResult {
  std::string Expires;  // as the service writes it
  std::string LobbyID;
  // Milliseconds, as the suffix says, whereas RunTime in GameInfo counts seconds. Unset means that
  // no wait was given, which is not a wait of 0.
  std::optional<std::int32_t> PollWaitTimeMS;
  std::string ServerHostname;
  std::string ServerIPV4Address;
  std::string ServerIPV6Address;
  std::optional<std::int32_t> ServerPort;
  std::string ServerPublicDNSName;
  // Check this before using the server fields. Comparing the optional with
  // MatchmakeStatus::Complete is false when it is unset, so that one test covers a missing status
  // too.
  std::optional<MatchmakeStatus> Status;
  std::string Ticket;
};
KORVEL_RECORD(MatchmakeResult, Expires, LobbyID, PollWaitTimeMS, ServerHostname,
              ServerIPV4Address, ServerIPV6Address, ServerPort, ServerPublicDNSName, Status,
              Ticket)

struct StartGameRequest {
  std::string BuildVersion;
  // Not optional, unlike in MatchmakeRequest: a caller who forgets to set it asks for a server in
  // USCentral.
  backend::Region Region = backend::Region::USCentral;
  std::string GameMode;
  std::optional<std::string> StatisticName;
  std::optional<std::string> CharacterId;
  std::optional<std::string> CustomCommandLineData;
};
KORVEL_RECORD(StartGameRequest, BuildVersion, Region, GameMode, StatisticName, CharacterId,
              CustomCommandLineData)

struct StartGameResult {
  std::string Expires;
  std::string LobbyID;
  std::string Password;  // needed to join the new server
  std::string ServerHostname;
  std::string ServerIPV4Address;
  std::string ServerIPV6Address;
  // This answer has no Status to consult, so test the port itself before connecting.
  std::optional<std::int32_t> ServerPort;
  std::string ServerPublicDNSName;
  std::string Ticket;
};
KORVEL_RECORD(StartGameResult, Expires, LobbyID, Password, ServerHostname, ServerIPV4Address,
              ServerIPV6Address, ServerPort, ServerPublicDNSName, Ticket)

}  // namespace korvel::backend

#undef KORVEL_RECORD_INSTANCES
// Leaves the macro empty for whatever follows the #include. If the extern template form stayed in
// force, a record declared in another file could promise an instantiation that no source file
// provides.
#define KORVEL_RECORD_INSTANCES(Type)
