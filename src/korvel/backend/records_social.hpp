/*
 * Declares plain structs for the bodies of the social calls and gives each a codec through
 * KORVEL_RECORD, which is handed the struct's field names. KORVEL_RECORD_INSTANCES is set up
 * before the first record and emptied after the last, so it applies to this header's records
 * alone. One source file gets the template definitions and every other includer gets extern
 * declarations that link to them.
 */
#pragma once
// Requests and answers of friends, player tags, reports and characters.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/backend/records_account.hpp"

// This header's records compile their codec once, in records_social.cpp.
#undef KORVEL_RECORD_INSTANCES
#ifdef KORVEL_INSTANTIATE_SOCIAL_RECORDS
// An explicit instantiation definition, which may exist only once in the program. Defining the
// switch in a second source file would instantiate the same codecs twice.
#define KORVEL_RECORD_INSTANCES(Type) KORVEL_RECORD_CODEC_(template, Type)
#else
// Suppresses implicit instantiation in ordinary includers, which then need the object file of
// records_social.cpp at link time.
#define KORVEL_RECORD_INSTANCES(Type) KORVEL_RECORD_CODEC_(extern template, Type)
#endif

namespace korvel::backend {

// ---- friends ---------------------------------------------------------------------------------

struct FriendInfo {
  std::string CurrentMatchmakerLobbyId;
  std::optional<UserFacebookInfo> FacebookInfo;
  std::string FriendBackendId;
  std::optional<UserGameCenterInfo> GameCenterInfo;
  std::optional<PlayerProfileModel> Profile;
  std::optional<UserPsnInfo> PSNInfo;
  std::optional<UserSteamInfo> SteamInfo;
  // An absent list and an empty one are different values, so test the optional before iterating.
  std::optional<std::vector<std::string>> Tags;  // the tags this player set on the friend
  std::string TitleDisplayName;
  std::string Username;
  std::optional<UserXboxInfo> XboxInfo;
};
// The macro knows only the names it is given, so a member added to the struct has to be added here
// too.
KORVEL_RECORD(FriendInfo, CurrentMatchmakerLobbyId, FacebookInfo, FriendBackendId, GameCenterInfo,
              Profile, PSNInfo, SteamInfo, Tags, TitleDisplayName, Username, XboxInfo)

struct GetFriendsListRequest {
  std::optional<bool> IncludeSteamFriends;
  std::optional<bool> IncludeFacebookFriends;
  // Starts null, which is how a request carries no constraints.
  std::shared_ptr<PlayerProfileViewConstraints> ProfileConstraints;
};
KORVEL_RECORD(GetFriendsListRequest, IncludeSteamFriends, IncludeFacebookFriends,
              ProfileConstraints)

struct GetFriendsListResult {
  // The elements are pointers, so the type allows a null entry; check before dereferencing.
  std::vector<std::shared_ptr<FriendInfo>> Friends;
};
KORVEL_RECORD(GetFriendsListResult, Friends)

// Exactly one of the four identifiers names the friend.
struct AddFriendRequest {
  // The struct does not enforce this: all four start absent, and the caller fills in one.
  std::optional<std::string> FriendBackendId;
  std::optional<std::string> FriendUsername;
  std::optional<std::string> FriendEmail;
  std::optional<std::string> FriendTitleDisplayName;
};
KORVEL_RECORD(AddFriendRequest, FriendBackendId, FriendUsername, FriendEmail,
              FriendTitleDisplayName)

struct AddFriendResult {
  bool Created = false;  // false: the two were friends already
};
KORVEL_RECORD(AddFriendResult, Created)

struct RemoveFriendRequest {
  std::string FriendBackendId;
};
KORVEL_RECORD(RemoveFriendRequest, FriendBackendId)
using RemoveFriendResult = EmptyRecord;

struct SetFriendTagsRequest {
  std::string FriendBackendId;
  // To add "c" to a friend tagged "a" and "b", send all three; sending "c" alone drops the other
  // two.
  std::vector<std::string> Tags;  // the complete new list
};
KORVEL_RECORD(SetFriendTagsRequest, FriendBackendId, Tags)
using SetFriendTagsResult = EmptyRecord;

// ---- player tags and reports -----------------------------------------------------------------

struct GetPlayerTagsRequest {
  std::string BackendId;
  std::optional<std::string> Namespace;  // empty or absent: every namespace
};
KORVEL_RECORD(GetPlayerTagsRequest, BackendId, Namespace)

struct GetPlayerTagsResult {
  std::string BackendId;
  std::vector<std::string> Tags;
};
KORVEL_RECORD(GetPlayerTagsResult, BackendId, Tags)

struct ReportPlayerRequest {
  std::string ReporteeId;
  std::optional<std::string> Comment;
};
KORVEL_RECORD(ReportPlayerRequest, ReporteeId, Comment)

struct ReportPlayerResult {
  // A default-constructed result also reads 0, so the value means something only after a
  // successful answer.
  std::int32_t SubmissionsRemaining = 0;
};
KORVEL_RECORD(ReportPlayerResult, SubmissionsRemaining)

// ---- characters ------------------------------------------------------------------------------

struct GetAllUsersCharactersRequest {
  std::optional<std::string> BackendId;  // absent: the logged-in player
};
KORVEL_RECORD(GetAllUsersCharactersRequest, BackendId)

struct GetAllUsersCharactersResult {
  std::vector<std::shared_ptr<CharacterResult>> Characters;
};
KORVEL_RECORD(GetAllUsersCharactersResult, Characters)

// Turns an inventory item that can become a character into a new character.
struct GrantCharacterToUserRequest {
  std::optional<std::string> CatalogVersion;
  std::string CharacterName;
  std::string ItemId;
};
KORVEL_RECORD(GrantCharacterToUserRequest, CatalogVersion, CharacterName, ItemId)

struct GrantCharacterToUserResult {
  std::string CharacterId;
  std::string CharacterType;
  bool Result = false;
};
KORVEL_RECORD(GrantCharacterToUserResult, CharacterId, CharacterType, Result)

}  // namespace korvel::backend

#undef KORVEL_RECORD_INSTANCES
// Left defined but empty, so the name still expands, to nothing, for code that follows this
// header.
#define KORVEL_RECORD_INSTANCES(Type)
