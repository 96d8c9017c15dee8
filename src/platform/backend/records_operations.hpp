#pragma once
// Every back-end operation the system calls, once: family, name, who may call it, and (by
// naming convention) its request and answer types, NameRequest and NameResult.
//
//   client.call(ops::GetTitleData, GetTitleDataRequest{...}, ...);   // typed use
//   findOperation("Client", "GetTitleData")                          // lookup by name
//   KORVEL_BACKEND_OPERATIONS(MY_MACRO)                               // one entry per op
//
// A service dispatching on names and a client sending typed requests read the same list.

#include <array>
#include <string_view>

#include "platform/backend/records_account.hpp"
#include "platform/backend/records_competition.hpp"
#include "platform/backend/records_economy.hpp"
#include "platform/backend/records_events.hpp"
#include "platform/backend/records_social.hpp"

namespace korvel::backend {

// What a call must carry: nothing (logins, registration, recovery), the session ticket of a
// login (X-Authorization), or the login's entity token (X-EntityToken).
enum class OperationAuth { None, Session, Entity };

// X(Family, Name, Auth)
#define KORVEL_BACKEND_OPERATIONS(X)                         \
  X(Client, LoginWithAndroidDeviceID, None)                  \
  X(Client, LoginWithEmailAddress, None)                     \
  X(Client, LoginWithFacebook, None)                         \
  X(Client, LoginWithGameCenter, None)                       \
  X(Client, LoginWithGoogleAccount, None)                    \
  X(Client, LoginWithIOSDeviceID, None)                      \
  X(Client, LoginWithKongregate, None)                       \
  X(Client, LoginWithBackend, None)                          \
  X(Client, LoginWithSteam, None)                            \
  X(Client, LoginWithTwitch, None)                           \
  X(Client, RegisterBackendUser, None)                       \
  X(Client, SendAccountRecoveryEmail, None)                  \
  X(Client, GetAccountInfo, Session)                         \
  X(Client, GetBackendIDsFromFacebookIDs, Session)           \
  X(Client, GetBackendIDsFromGameCenterIDs, Session)         \
  X(Client, GetBackendIDsFromGoogleIDs, Session)             \
  X(Client, GetBackendIDsFromKongregateIDs, Session)         \
  X(Client, GetBackendIDsFromSteamIDs, Session)              \
  X(Client, GetBackendIDsFromTwitchIDs, Session)             \
  X(Client, GetUserData, Session)                            \
  X(Client, GetUserPublisherData, Session)                   \
  X(Client, GetCharacterData, Session)                       \
  X(Client, GetCharacterReadOnlyData, Session)               \
  X(Client, UpdateUserData, Session)                         \
  X(Client, UpdateCharacterData, Session)                    \
  X(Client, GetTitleData, Session)                           \
  X(Client, GetPublisherData, Session)                       \
  X(Client, GetSharedGroupData, Session)                     \
  X(Client, UpdateSharedGroupData, Session)                  \
  X(Client, GetTitleNews, Session)                           \
  X(Client, CreateSharedGroup, Session)                      \
  X(Client, AddSharedGroupMembers, Session)                  \
  X(Client, RemoveSharedGroupMembers, Session)               \
  X(Client, LinkAndroidDeviceID, Session)                    \
  X(Client, LinkCustomID, Session)                           \
  X(Client, LinkFacebookAccount, Session)                    \
  X(Client, LinkGameCenterAccount, Session)                  \
  X(Client, LinkGoogleAccount, Session)                      \
  X(Client, LinkIOSDeviceID, Session)                        \
  X(Client, LinkKongregate, Session)                         \
  X(Client, LinkSteamAccount, Session)                       \
  X(Client, LinkTwitch, Session)                             \
  X(Client, UnlinkAndroidDeviceID, Session)                  \
  X(Client, UnlinkCustomID, Session)                         \
  X(Client, UnlinkFacebookAccount, Session)                  \
  X(Client, UnlinkGameCenterAccount, Session)                \
  X(Client, UnlinkGoogleAccount, Session)                    \
  X(Client, UnlinkIOSDeviceID, Session)                      \
  X(Client, UnlinkKongregate, Session)                       \
  X(Client, UnlinkSteamAccount, Session)                     \
  X(Client, UnlinkTwitch, Session)                           \
  X(Client, AddUsernamePassword, Session)                    \
  X(Client, UpdateUserTitleDisplayName, Session)             \
  X(Client, UpdateAvatarUrl, Session)                        \
  X(Profile, SetProfileLanguage, Entity)                     \
  X(Client, AttributeInstall, Session)                       \
  X(Client, GetNetAuthenticationToken, Session)              \
  X(Client, AndroidDevicePushNotificationRegistration, Session) \
  X(Client, RegisterForIOSPushNotification, Session)         \
  X(Client, GetPlayerCombinedInfo, Session)                  \
  X(Client, GetPlayerStatistics, Session)                    \
  X(Client, UpdatePlayerStatistics, Session)                 \
  X(Client, GetPlayerStatisticVersions, Session)             \
  X(Client, GetCharacterStatistics, Session)                 \
  X(Client, UpdateCharacterStatistics, Session)              \
  X(Client, GetLeaderboard, Session)                         \
  X(Client, GetLeaderboardAroundPlayer, Session)             \
  X(Client, GetFriendLeaderboard, Session)                   \
  X(Client, GetFriendLeaderboardAroundPlayer, Session)       \
  X(Client, GetCharacterLeaderboard, Session)                \
  X(Client, GetLeaderboardAroundCharacter, Session)          \
  X(Client, GetLeaderboardForUserCharacters, Session)        \
  X(Client, GetStoreItems, Session)                          \
  X(Client, StartPurchase, Session)                          \
  X(Client, PayForPurchase, Session)                         \
  X(Client, ConfirmPurchase, Session)                        \
  X(Client, PurchaseItem, Session)                           \
  X(Client, RedeemCoupon, Session)                           \
  X(Client, GetCatalogItems, Session)                        \
  X(Client, GetPurchase, Session)                            \
  X(Client, GetUserInventory, Session)                       \
  X(Client, GetCharacterInventory, Session)                  \
  X(Client, UnlockContainerInstance, Session)                \
  X(Client, UnlockContainerItem, Session)                    \
  X(Client, AddUserVirtualCurrency, Session)                 \
  X(Client, SubtractUserVirtualCurrency, Session)            \
  X(Client, ConsumeItem, Session)                            \
  X(Client, OpenTrade, Session)                              \
  X(Client, AcceptTrade, Session)                            \
  X(Client, CancelTrade, Session)                            \
  X(Client, GetTradeStatus, Session)                         \
  X(Client, GetPlayerTrades, Session)                        \
  X(Client, GetGameServerRegions, Session)                   \
  X(Client, GetCurrentGames, Session)                        \
  X(Client, Matchmake, Session)                              \
  X(Client, StartGame, Session)                              \
  X(Client, WriteCharacterEvent, Session)                    \
  X(Client, WritePlayerEvent, Session)                       \
  X(Client, WriteTitleEvent, Session)                        \
  X(Client, ExecuteCloudScript, Session)                     \
  X(Client, GetContentDownloadUrl, Session)                  \
  X(Client, GetFriendsList, Session)                         \
  X(Client, AddFriend, Session)                              \
  X(Client, RemoveFriend, Session)                           \
  X(Client, SetFriendTags, Session)                          \
  X(Client, GetPlayerTags, Session)                          \
  X(Client, ReportPlayer, Session)                           \
  X(Client, GetAllUsersCharacters, Session)                  \
  X(Client, GrantCharacterToUser, Session)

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

namespace ops {
#define KORVEL_BACKEND_DECLARE_OP_(Family, Name, Auth)                               \
  inline constexpr Operation<Name##Request, Name##Result> Name{                      \
      OperationInfo{#Family, #Name, OperationAuth::Auth}};
KORVEL_BACKEND_OPERATIONS(KORVEL_BACKEND_DECLARE_OP_)
#undef KORVEL_BACKEND_DECLARE_OP_
}  // namespace ops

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
