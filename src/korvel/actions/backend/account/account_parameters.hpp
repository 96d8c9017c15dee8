#pragma once
// What the account and data actions share when they declare parameters: the names and tooltips
// that several actions use, written once, and the parameter types they carry.

#include <string>
#include <string_view>

#include "korvel/actions/foundation/parameters.hpp"
#include "korvel/backend/records_operations_account.hpp"

namespace korvel::actions::account {

namespace cm = KorvelAssets::ClientModels;
using backend::UserDataPermission;

// A data permission, Private (0) or Public (1). A variable of any enumeration binds; only its
// number counts.
using FsmPermission = FsmEnumOf<UserDataPermission>;

// ---- sign-in ----

inline constexpr ParamText kTitleId{"titleID", "The back-end title identifier"};
inline constexpr ParamText kCreateAccount{"createAccount", "Create an account when none is linked to this credential"};
inline constexpr ParamText kAppVersion{"appVersion", "The game's version text, sent as the custom tag app_version"};
inline constexpr ParamText kOsVersion{"oSVersion", "The operating-system version sent with the login"};
inline constexpr ParamText kPassword{"password", "The account's password"};

// Outside credentials, for logging in and for linking.
inline constexpr ParamText kFacebookAccessToken{"accessToken", "The Facebook access token"};
inline constexpr ParamText kTwitchAccessToken{"accessToken", "The Twitch access token"};
inline constexpr ParamText kServerAuthCode{"serverAuthCode", "The server authorisation code of the sign-in"};
inline constexpr ParamText kKongregateId{"kongregateID", "The Kongregate user identifier"};
inline constexpr ParamText kAuthTicket{"authTicket", "The Kongregate authentication ticket"};
inline constexpr ParamText kSteamTicket{"steamTicket", "The Steam authentication ticket"};

// What a login (or the registration) hands back.
inline constexpr std::string_view kAttributionTooltip = "Whether the player needs install attribution";
inline constexpr ParamText kSessionTicket{"sessionTicket", "The ticket the service issued for the session"};
inline constexpr ParamText kBackendId{"backendId", "The player's back-end account identifier"};
inline constexpr ParamText kEntityId{"entityId", "The identifier of the player's entity"};
inline constexpr ParamText kLastLoginTime{"lastLoginTime",
                                          "The time of the previous login, as text (empty when there was none)"};
inline constexpr ParamText kUserSettingsAdTracking{"userSettingsAdTracking", kAttributionTooltip};
inline constexpr ParamText kSettingsForUser{"settingsForUser", kAttributionTooltip};

// Combined information: which parts of the player's record to return, and what came back.
inline constexpr ParamText kInfoRequestParameters{"infoRequestParameters",
                                                  "Which parts of the player's record to return"};
inline constexpr ParamText kInfoResultPayload{"infoResultPayload",
                                              "The parts of the player's record that were asked for"};

// ---- key/value data ----

inline constexpr ParamText kKeys{"keys", "The keys to read (none: every key)"};
inline constexpr ParamText kDataBackendId{"backendID", "The player whose data to read (empty: the logged-in player)"};
inline constexpr ParamText kIfChangedFromDataVersion{
    "ifChangedFromDataVersion", "Answer with data only when it changed after this data version (0: always)"};
inline constexpr ParamText kDataVersion{"dataVersion", "The data version of the answer"};
inline constexpr ParamText kDataKeysRead{"Data_Keys", "The keys read, in the answer's order"};
inline constexpr ParamText kUserDataRecords{"Data_Values", "One user-data record per key, in the order of the keys"};
inline constexpr ParamText kShareGroupId{"shareGroupID", "The shared group's identifier"};
inline constexpr ParamText kPermission{"permission", "Who may read the value: Private or Public"};

// ---- records taken apart ----

inline constexpr ParamText kValue{"value", "The record's value"};
inline constexpr ParamText kLastUpdated{"lastUpdated", "When the value was last written, as text"};
inline constexpr ParamText kRecordIndex{"index", "The position of the record to read, from 0"};
inline constexpr std::string_view kStoredHolderTooltip = "The holder found at the index";

// ---- one-key shortcuts ----

inline constexpr ParamText kKey{"key", "The key to read"};
inline constexpr ParamText kSuccessEvent{"successEvent", "Sent when the service answered"};
inline constexpr ParamText kFailureEvent{"failureEvent", "Sent when the request failed"};
inline constexpr ParamText kErrorMessage{"errorMessage", "The service's error message when the request fails"};

// ---- linking and push registration ----

inline constexpr ParamText kForceLink{"forceLink", "Move the credential from another account that already has it"};
inline constexpr ParamText kDeviceToken{"deviceToken", "The push-messaging registration token of the device"};
inline constexpr ParamText kSendConfirmation{"sendConfirmation", "Send a confirmation message to the device"};
inline constexpr ParamText kConfirmationMessage{"confirmationMessage", "The text of the confirmation message"};

}  // namespace korvel::actions::account
