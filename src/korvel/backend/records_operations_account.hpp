#pragma once
// The account operations, each listed once as X(Family, Name, Auth), with their typed handles
// ops::Name; records_operations.hpp has every operation together.

#include "korvel/backend/operation.hpp"
#include "korvel/backend/records_account.hpp"

// Logins and registration, account lookups, player, title and shared-group data, news, linking and unlinking, profile settings, push notifications and the combined player information.
#define KORVEL_BACKEND_ACCOUNT_OPERATIONS(X)                    \
  X(Client, LoginWithAndroidDeviceID, None)                     \
  X(Client, LoginWithEmailAddress, None)                        \
  X(Client, LoginWithFacebook, None)                            \
  X(Client, LoginWithGameCenter, None)                          \
  X(Client, LoginWithGoogleAccount, None)                       \
  X(Client, LoginWithIOSDeviceID, None)                         \
  X(Client, LoginWithKongregate, None)                          \
  X(Client, LoginWithBackend, None)                             \
  X(Client, LoginWithCustomID, None)                            \
  X(Client, LoginWithSteam, None)                               \
  X(Client, LoginWithTwitch, None)                              \
  X(Client, RegisterBackendUser, None)                          \
  X(Client, SendAccountRecoveryEmail, None)                     \
  X(Client, GetAccountInfo, Session)                            \
  X(Client, GetBackendIDsFromFacebookIDs, Session)              \
  X(Client, GetBackendIDsFromGameCenterIDs, Session)            \
  X(Client, GetBackendIDsFromGoogleIDs, Session)                \
  X(Client, GetBackendIDsFromKongregateIDs, Session)            \
  X(Client, GetBackendIDsFromSteamIDs, Session)                 \
  X(Client, GetBackendIDsFromTwitchIDs, Session)                \
  X(Client, GetUserData, Session)                               \
  X(Client, GetUserReadOnlyData, Session)                       \
  X(Client, GetUserPublisherData, Session)                      \
  X(Client, GetUserPublisherReadOnlyData, Session)              \
  X(Client, GetCharacterData, Session)                          \
  X(Client, GetCharacterReadOnlyData, Session)                  \
  X(Client, UpdateUserData, Session)                            \
  X(Client, UpdateUserPublisherData, Session)                   \
  X(Client, UpdateCharacterData, Session)                       \
  X(Client, GetTitleData, Session)                              \
  X(Client, GetPublisherData, Session)                          \
  X(Client, GetSharedGroupData, Session)                        \
  X(Client, UpdateSharedGroupData, Session)                     \
  X(Client, GetTitleNews, Session)                              \
  X(Client, CreateSharedGroup, Session)                         \
  X(Client, AddSharedGroupMembers, Session)                     \
  X(Client, RemoveSharedGroupMembers, Session)                  \
  X(Client, LinkAndroidDeviceID, Session)                       \
  X(Client, LinkCustomID, Session)                              \
  X(Client, LinkFacebookAccount, Session)                       \
  X(Client, LinkGameCenterAccount, Session)                     \
  X(Client, LinkGoogleAccount, Session)                         \
  X(Client, LinkIOSDeviceID, Session)                           \
  X(Client, LinkKongregate, Session)                            \
  X(Client, LinkSteamAccount, Session)                          \
  X(Client, LinkTwitch, Session)                                \
  X(Client, UnlinkAndroidDeviceID, Session)                     \
  X(Client, UnlinkCustomID, Session)                            \
  X(Client, UnlinkFacebookAccount, Session)                     \
  X(Client, UnlinkGameCenterAccount, Session)                   \
  X(Client, UnlinkGoogleAccount, Session)                       \
  X(Client, UnlinkIOSDeviceID, Session)                         \
  X(Client, UnlinkKongregate, Session)                          \
  X(Client, UnlinkSteamAccount, Session)                        \
  X(Client, UnlinkTwitch, Session)                              \
  X(Client, AddUsernamePassword, Session)                       \
  X(Client, UpdateUserTitleDisplayName, Session)                \
  X(Client, UpdateAvatarUrl, Session)                           \
  X(Profile, SetProfileLanguage, Entity)                        \
  X(Client, AttributeInstall, Session)                          \
  X(Client, GetNetAuthenticationToken, Session)                 \
  X(Client, AndroidDevicePushNotificationRegistration, Session) \
  X(Client, RegisterForIOSPushNotification, Session)            \
  X(Client, GetPlayerCombinedInfo, Session)

namespace korvel::backend::ops {
KORVEL_BACKEND_ACCOUNT_OPERATIONS(KORVEL_BACKEND_DECLARE_OPERATION)
}  // namespace korvel::backend::ops
