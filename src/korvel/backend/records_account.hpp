#pragma once
// Requests and answers of the account and data operations: logins and registration, account
// information and identity lookups, player, character, title, publisher and shared-group data,
// title news, account linking, profile settings, push registration and combined information.
//
// Naming: the request of operation Op is OpRequest and its answer OpResult; operations that
// share a record name it with an alias (every login answers with LoginResult).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/backend/records_models.hpp"

// This header's records compile their codec once, in records_account.cpp.
#undef KORVEL_RECORD_INSTANCES
#ifdef KORVEL_INSTANTIATE_ACCOUNT_RECORDS
#define KORVEL_RECORD_INSTANCES(Type) KORVEL_RECORD_CODEC_(template, Type)
#else
#define KORVEL_RECORD_INSTANCES(Type) KORVEL_RECORD_CODEC_(extern template, Type)
#endif

namespace korvel::backend {

// An operation whose request or answer carries no fields.
struct EmptyRecord {};
KORVEL_RECORD(EmptyRecord)

// ---- combined information --------------------------------------------------------------------

// Which parts of the player's record a login or GetPlayerCombinedInfo returns.
struct GetPlayerCombinedInfoRequestParams {
  bool GetUserAccountInfo = false;
  bool GetUserInventory = false;
  bool GetUserVirtualCurrency = false;
  bool GetUserData = false;
  std::optional<std::vector<std::string>> UserDataKeys;
  bool GetUserReadOnlyData = false;
  std::optional<std::vector<std::string>> UserReadOnlyDataKeys;
  bool GetCharacterInventories = false;
  bool GetCharacterList = false;
  bool GetTitleData = false;
  std::optional<std::vector<std::string>> TitleDataKeys;
  bool GetPlayerStatistics = false;
  std::optional<std::vector<std::string>> PlayerStatisticNames;
  bool GetPlayerProfile = false;
  std::shared_ptr<PlayerProfileViewConstraints> ProfileConstraints;
};
KORVEL_RECORD(GetPlayerCombinedInfoRequestParams, GetUserAccountInfo, GetUserInventory,
              GetUserVirtualCurrency, GetUserData, UserDataKeys, GetUserReadOnlyData,
              UserReadOnlyDataKeys, GetCharacterInventories, GetCharacterList, GetTitleData,
              TitleDataKeys, GetPlayerStatistics, PlayerStatisticNames, GetPlayerProfile,
              ProfileConstraints)

// Each part is present only when the request parameters asked for it.
struct GetPlayerCombinedInfoResultPayload {
  std::shared_ptr<UserAccountInfo> AccountInfo;
  std::optional<std::vector<std::shared_ptr<ItemInstance>>> UserInventory;
  std::optional<OrderedMap<std::int32_t>> UserVirtualCurrency;
  std::optional<OrderedMap<std::shared_ptr<VirtualCurrencyRechargeTime>>>
      UserVirtualCurrencyRechargeTimes;
  std::optional<OrderedMap<std::shared_ptr<UserDataRecord>>> UserData;
  std::uint32_t UserDataVersion = 0;
  std::optional<OrderedMap<std::shared_ptr<UserDataRecord>>> UserReadOnlyData;
  std::uint32_t UserReadOnlyDataVersion = 0;
  std::optional<std::vector<std::shared_ptr<CharacterResult>>> CharacterList;
  std::optional<std::vector<std::shared_ptr<CharacterInventory>>> CharacterInventories;
  std::optional<OrderedMap<std::string>> TitleData;
  std::optional<std::vector<std::shared_ptr<StatisticValue>>> PlayerStatistics;
  std::optional<PlayerProfileModel> PlayerProfile;
};
KORVEL_RECORD(GetPlayerCombinedInfoResultPayload, AccountInfo, UserInventory, UserVirtualCurrency,
              UserVirtualCurrencyRechargeTimes, UserData, UserDataVersion, UserReadOnlyData,
              UserReadOnlyDataVersion, CharacterList, CharacterInventories, TitleData,
              PlayerStatistics, PlayerProfile)

struct GetPlayerCombinedInfoRequest {
  std::optional<std::string> BackendId;
  std::shared_ptr<GetPlayerCombinedInfoRequestParams> InfoRequestParameters;
};
KORVEL_RECORD(GetPlayerCombinedInfoRequest, BackendId, InfoRequestParameters)

struct GetPlayerCombinedInfoResult {
  std::string BackendId;
  std::shared_ptr<GetPlayerCombinedInfoResultPayload> InfoResultPayload;
};
KORVEL_RECORD(GetPlayerCombinedInfoResult, BackendId, InfoResultPayload)

// A player segment (no operation of this system asks for segments; the holder set has it).
struct GetSegmentResult {
  std::string Id;
  std::string Name;
  std::optional<std::string> ABTestParent;
};
KORVEL_RECORD(GetSegmentResult, Id, Name, ABTestParent)

// ---- logins and registration -----------------------------------------------------------------

struct LoginResult {
  std::string SessionTicket;
  std::string BackendId;
  bool NewlyCreated = false;
  std::optional<UserSettings> SettingsForUser;
  std::optional<DateTime> LastLoginTime;  // the previous login; absent on the first
  std::optional<EntityTokenResponse> EntityToken;
  std::shared_ptr<GetPlayerCombinedInfoResultPayload> InfoResultPayload;
};
KORVEL_RECORD(LoginResult, SessionTicket, BackendId, NewlyCreated, SettingsForUser, LastLoginTime,
              EntityToken, InfoResultPayload)

struct LoginWithAndroidDeviceIDRequest {
  std::string TitleId;
  std::string AndroidDeviceId;
  std::optional<std::string> OS;
  std::optional<std::string> AndroidDevice;
  std::optional<bool> CreateAccount;
  std::optional<OrderedMap<std::string>> CustomTags;
  std::shared_ptr<GetPlayerCombinedInfoRequestParams> InfoRequestParameters;
};
KORVEL_RECORD(LoginWithAndroidDeviceIDRequest, TitleId, AndroidDeviceId, OS, AndroidDevice,
              CreateAccount, CustomTags, InfoRequestParameters)

struct LoginWithEmailAddressRequest {
  std::string TitleId;
  std::string Email;
  std::string Password;
  std::optional<OrderedMap<std::string>> CustomTags;
  std::shared_ptr<GetPlayerCombinedInfoRequestParams> InfoRequestParameters;
};
KORVEL_RECORD(LoginWithEmailAddressRequest, TitleId, Email, Password, CustomTags,
              InfoRequestParameters)

struct LoginWithFacebookRequest {
  std::string TitleId;
  std::string AccessToken;
  std::optional<bool> CreateAccount;
  std::optional<OrderedMap<std::string>> CustomTags;
  std::shared_ptr<GetPlayerCombinedInfoRequestParams> InfoRequestParameters;
};
KORVEL_RECORD(LoginWithFacebookRequest, TitleId, AccessToken, CreateAccount, CustomTags,
              InfoRequestParameters)

struct LoginWithGameCenterRequest {
  std::string TitleId;
  std::string PlayerId;
  std::optional<bool> CreateAccount;
  std::optional<OrderedMap<std::string>> CustomTags;
  std::shared_ptr<GetPlayerCombinedInfoRequestParams> InfoRequestParameters;
};
KORVEL_RECORD(LoginWithGameCenterRequest, TitleId, PlayerId, CreateAccount, CustomTags,
              InfoRequestParameters)

struct LoginWithGoogleAccountRequest {
  std::string TitleId;
  std::string ServerAuthCode;
  std::optional<bool> CreateAccount;
  std::optional<OrderedMap<std::string>> CustomTags;
  std::shared_ptr<GetPlayerCombinedInfoRequestParams> InfoRequestParameters;
};
KORVEL_RECORD(LoginWithGoogleAccountRequest, TitleId, ServerAuthCode, CreateAccount, CustomTags,
              InfoRequestParameters)

struct LoginWithIOSDeviceIDRequest {
  std::string TitleId;
  std::string DeviceId;
  std::optional<std::string> OS;
  std::optional<std::string> DeviceModel;
  std::optional<bool> CreateAccount;
  std::optional<OrderedMap<std::string>> CustomTags;
  std::shared_ptr<GetPlayerCombinedInfoRequestParams> InfoRequestParameters;
};
KORVEL_RECORD(LoginWithIOSDeviceIDRequest, TitleId, DeviceId, OS, DeviceModel, CreateAccount,
              CustomTags, InfoRequestParameters)

struct LoginWithKongregateRequest {
  std::string TitleId;
  std::string KongregateId;
  std::string AuthTicket;
  std::optional<bool> CreateAccount;
  std::optional<OrderedMap<std::string>> CustomTags;
  std::shared_ptr<GetPlayerCombinedInfoRequestParams> InfoRequestParameters;
};
KORVEL_RECORD(LoginWithKongregateRequest, TitleId, KongregateId, AuthTicket, CreateAccount,
              CustomTags, InfoRequestParameters)

// User name and password of an account registered with RegisterBackendUser.
struct LoginWithBackendRequest {
  std::string TitleId;
  std::string Username;
  std::string Password;
  std::optional<OrderedMap<std::string>> CustomTags;
  std::shared_ptr<GetPlayerCombinedInfoRequestParams> InfoRequestParameters;
};
KORVEL_RECORD(LoginWithBackendRequest, TitleId, Username, Password, CustomTags,
              InfoRequestParameters)

struct LoginWithSteamRequest {
  std::string TitleId;
  std::string SteamTicket;
  std::optional<bool> CreateAccount;
  std::optional<OrderedMap<std::string>> CustomTags;
  std::shared_ptr<GetPlayerCombinedInfoRequestParams> InfoRequestParameters;
};
KORVEL_RECORD(LoginWithSteamRequest, TitleId, SteamTicket, CreateAccount, CustomTags,
              InfoRequestParameters)

struct LoginWithTwitchRequest {
  std::string TitleId;
  std::string AccessToken;
  std::optional<bool> CreateAccount;
  std::optional<OrderedMap<std::string>> CustomTags;
  std::shared_ptr<GetPlayerCombinedInfoRequestParams> InfoRequestParameters;
};
KORVEL_RECORD(LoginWithTwitchRequest, TitleId, AccessToken, CreateAccount, CustomTags,
              InfoRequestParameters)

using LoginWithAndroidDeviceIDResult = LoginResult;
using LoginWithEmailAddressResult = LoginResult;
using LoginWithFacebookResult = LoginResult;
using LoginWithGameCenterResult = LoginResult;
using LoginWithGoogleAccountResult = LoginResult;
using LoginWithIOSDeviceIDResult = LoginResult;
using LoginWithKongregateResult = LoginResult;
using LoginWithBackendResult = LoginResult;
using LoginWithSteamResult = LoginResult;
using LoginWithTwitchResult = LoginResult;

// A login by custom identifier: not among the operations the game's actions call, but custom
// identifiers can be linked, so they can log in as well.
struct LoginWithCustomIDRequest {
  std::string TitleId;
  std::string CustomId;
  std::optional<bool> CreateAccount;
  std::optional<OrderedMap<std::string>> CustomTags;
  std::shared_ptr<GetPlayerCombinedInfoRequestParams> InfoRequestParameters;
};
KORVEL_RECORD(LoginWithCustomIDRequest, TitleId, CustomId, CreateAccount, CustomTags, InfoRequestParameters)
using LoginWithCustomIDResult = LoginResult;

struct RegisterBackendUserRequest {
  std::string TitleId;
  std::optional<std::string> Username;
  std::optional<std::string> Email;
  std::string Password;
  std::optional<bool> RequireBothUsernameAndEmail;
  std::optional<std::string> DisplayName;
  std::optional<OrderedMap<std::string>> CustomTags;
  std::shared_ptr<GetPlayerCombinedInfoRequestParams> InfoRequestParameters;
};
KORVEL_RECORD(RegisterBackendUserRequest, TitleId, Username, Email, Password,
              RequireBothUsernameAndEmail, DisplayName, CustomTags, InfoRequestParameters)

struct RegisterBackendUserResult {
  std::string BackendId;
  std::string SessionTicket;
  std::string Username;
  std::optional<UserSettings> SettingsForUser;
  std::optional<EntityTokenResponse> EntityToken;
};
KORVEL_RECORD(RegisterBackendUserResult, BackendId, SessionTicket, Username, SettingsForUser,
              EntityToken)

struct SendAccountRecoveryEmailRequest {
  std::string Email;
  std::string TitleId;
  std::optional<std::string> EmailTemplateId;
};
KORVEL_RECORD(SendAccountRecoveryEmailRequest, Email, TitleId, EmailTemplateId)
using SendAccountRecoveryEmailResult = EmptyRecord;

// ---- account information and identity lookups -----------------------------------------------

// Exactly one of the four identifiers is set.
struct GetAccountInfoRequest {
  std::optional<std::string> BackendId;
  std::optional<std::string> Username;
  std::optional<std::string> Email;
  std::optional<std::string> TitleDisplayName;
};
KORVEL_RECORD(GetAccountInfoRequest, BackendId, Username, Email, TitleDisplayName)

struct GetAccountInfoResult {
  std::shared_ptr<UserAccountInfo> AccountInfo;
};
KORVEL_RECORD(GetAccountInfoResult, AccountInfo)

struct FacebookBackendIdPair {
  std::string FacebookId;
  std::string BackendId;
};
KORVEL_RECORD(FacebookBackendIdPair, FacebookId, BackendId)

struct GameCenterBackendIdPair {
  std::string GameCenterId;
  std::string BackendId;
};
KORVEL_RECORD(GameCenterBackendIdPair, GameCenterId, BackendId)

struct GoogleBackendIdPair {
  std::string GoogleId;
  std::string BackendId;
};
KORVEL_RECORD(GoogleBackendIdPair, GoogleId, BackendId)

struct KongregateBackendIdPair {
  std::string KongregateId;
  std::string BackendId;
};
KORVEL_RECORD(KongregateBackendIdPair, KongregateId, BackendId)

struct SteamBackendIdPair {
  std::string SteamStringId;
  std::string BackendId;
};
KORVEL_RECORD(SteamBackendIdPair, SteamStringId, BackendId)

struct TwitchBackendIdPair {
  std::string TwitchId;
  std::string BackendId;
};
KORVEL_RECORD(TwitchBackendIdPair, TwitchId, BackendId)

struct GetBackendIDsFromFacebookIDsRequest {
  std::vector<std::string> FacebookIDs;
};
KORVEL_RECORD(GetBackendIDsFromFacebookIDsRequest, FacebookIDs)
struct GetBackendIDsFromFacebookIDsResult {
  std::vector<std::shared_ptr<FacebookBackendIdPair>> Data;
};
KORVEL_RECORD(GetBackendIDsFromFacebookIDsResult, Data)

struct GetBackendIDsFromGameCenterIDsRequest {
  std::vector<std::string> GameCenterIDs;
};
KORVEL_RECORD(GetBackendIDsFromGameCenterIDsRequest, GameCenterIDs)
struct GetBackendIDsFromGameCenterIDsResult {
  std::vector<GameCenterBackendIdPair> Data;
};
KORVEL_RECORD(GetBackendIDsFromGameCenterIDsResult, Data)

struct GetBackendIDsFromGoogleIDsRequest {
  std::vector<std::string> GoogleIDs;
};
KORVEL_RECORD(GetBackendIDsFromGoogleIDsRequest, GoogleIDs)
struct GetBackendIDsFromGoogleIDsResult {
  std::vector<GoogleBackendIdPair> Data;
};
KORVEL_RECORD(GetBackendIDsFromGoogleIDsResult, Data)

struct GetBackendIDsFromKongregateIDsRequest {
  std::vector<std::string> KongregateIDs;
};
KORVEL_RECORD(GetBackendIDsFromKongregateIDsRequest, KongregateIDs)
struct GetBackendIDsFromKongregateIDsResult {
  std::vector<KongregateBackendIdPair> Data;
};
KORVEL_RECORD(GetBackendIDsFromKongregateIDsResult, Data)

struct GetBackendIDsFromSteamIDsRequest {
  std::vector<std::string> SteamStringIDs;
};
KORVEL_RECORD(GetBackendIDsFromSteamIDsRequest, SteamStringIDs)
struct GetBackendIDsFromSteamIDsResult {
  std::vector<SteamBackendIdPair> Data;
};
KORVEL_RECORD(GetBackendIDsFromSteamIDsResult, Data)

struct GetBackendIDsFromTwitchIDsRequest {
  std::vector<std::string> TwitchIds;
};
KORVEL_RECORD(GetBackendIDsFromTwitchIDsRequest, TwitchIds)
struct GetBackendIDsFromTwitchIDsResult {
  std::vector<TwitchBackendIdPair> Data;
};
KORVEL_RECORD(GetBackendIDsFromTwitchIDsResult, Data)

// ---- player, character, title, publisher and shared-group data -------------------------------

// GetUserData and GetUserPublisherData. Without Keys every key is returned; without BackendId
// the logged-in player's own data. IfChangedFromDataVersion: answer with data only when the
// player's data version is newer.
struct GetUserDataRequest {
  std::optional<std::vector<std::string>> Keys;
  std::optional<std::string> BackendId;
  std::optional<std::uint32_t> IfChangedFromDataVersion;
};
KORVEL_RECORD(GetUserDataRequest, Keys, BackendId, IfChangedFromDataVersion)

struct GetUserDataResult {
  std::string BackendId;
  OrderedMap<std::shared_ptr<UserDataRecord>> Data;
  std::uint32_t DataVersion = 0;
};
KORVEL_RECORD(GetUserDataResult, BackendId, Data, DataVersion)

using GetUserPublisherDataRequest = GetUserDataRequest;
using GetUserPublisherDataResult = GetUserDataResult;
// The stores a player may read but not change, and the publisher-wide store a player writes.
using GetUserReadOnlyDataRequest = GetUserDataRequest;
using GetUserReadOnlyDataResult = GetUserDataResult;
using GetUserPublisherReadOnlyDataRequest = GetUserDataRequest;
using GetUserPublisherReadOnlyDataResult = GetUserDataResult;

// GetCharacterData and GetCharacterReadOnlyData.
struct GetCharacterDataRequest {
  std::string CharacterId;
  std::optional<std::string> BackendId;
  std::optional<std::vector<std::string>> Keys;
  std::optional<std::uint32_t> IfChangedFromDataVersion;
};
KORVEL_RECORD(GetCharacterDataRequest, CharacterId, BackendId, Keys, IfChangedFromDataVersion)

struct GetCharacterDataResult {
  std::string CharacterId;
  OrderedMap<std::shared_ptr<UserDataRecord>> Data;
  std::uint32_t DataVersion = 0;
};
KORVEL_RECORD(GetCharacterDataResult, CharacterId, Data, DataVersion)

using GetCharacterReadOnlyDataRequest = GetCharacterDataRequest;
using GetCharacterReadOnlyDataResult = GetCharacterDataResult;

struct UpdateUserDataRequest {
  std::optional<OrderedMap<std::string>> Data;
  std::optional<std::vector<std::string>> KeysToRemove;
  std::optional<UserDataPermission> Permission;
};
KORVEL_RECORD(UpdateUserDataRequest, Data, KeysToRemove, Permission)

struct UpdateUserDataResult {
  std::uint32_t DataVersion = 0;
};
KORVEL_RECORD(UpdateUserDataResult, DataVersion)
using UpdateUserPublisherDataRequest = UpdateUserDataRequest;
using UpdateUserPublisherDataResult = UpdateUserDataResult;

struct UpdateCharacterDataRequest {
  std::string CharacterId;
  std::optional<OrderedMap<std::string>> Data;
  std::optional<std::vector<std::string>> KeysToRemove;
  std::optional<UserDataPermission> Permission;
};
KORVEL_RECORD(UpdateCharacterDataRequest, CharacterId, Data, KeysToRemove, Permission)

struct UpdateCharacterDataResult {
  std::uint32_t DataVersion = 0;
};
KORVEL_RECORD(UpdateCharacterDataResult, DataVersion)

struct GetTitleDataRequest {
  std::optional<std::vector<std::string>> Keys;
};
KORVEL_RECORD(GetTitleDataRequest, Keys)

struct GetTitleDataResult {
  OrderedMap<std::string> Data;
};
KORVEL_RECORD(GetTitleDataResult, Data)

using GetPublisherDataRequest = GetTitleDataRequest;
using GetPublisherDataResult = GetTitleDataResult;

struct SharedGroupDataRecord {
  DateTime LastUpdated;
  std::string LastUpdatedBy;
  std::optional<UserDataPermission> Permission;
  std::string Value;
};
KORVEL_RECORD(SharedGroupDataRecord, LastUpdated, LastUpdatedBy, Permission, Value)

struct GetSharedGroupDataRequest {
  std::string SharedGroupId;
  std::optional<std::vector<std::string>> Keys;
  std::optional<bool> GetMembers;
};
KORVEL_RECORD(GetSharedGroupDataRequest, SharedGroupId, Keys, GetMembers)

struct GetSharedGroupDataResult {
  OrderedMap<std::shared_ptr<SharedGroupDataRecord>> Data;
  std::optional<std::vector<std::string>> Members;  // only when the request asked for members
};
KORVEL_RECORD(GetSharedGroupDataResult, Data, Members)

struct UpdateSharedGroupDataRequest {
  std::string SharedGroupId;
  std::optional<OrderedMap<std::string>> Data;
  std::optional<std::vector<std::string>> KeysToRemove;
  std::optional<UserDataPermission> Permission;
};
KORVEL_RECORD(UpdateSharedGroupDataRequest, SharedGroupId, Data, KeysToRemove, Permission)
using UpdateSharedGroupDataResult = EmptyRecord;

struct CreateSharedGroupRequest {
  std::optional<std::string> SharedGroupId;  // absent: the service makes one up
};
KORVEL_RECORD(CreateSharedGroupRequest, SharedGroupId)

struct CreateSharedGroupResult {
  std::string SharedGroupId;
};
KORVEL_RECORD(CreateSharedGroupResult, SharedGroupId)

struct AddSharedGroupMembersRequest {
  std::string SharedGroupId;
  std::vector<std::string> BackendIds;
};
KORVEL_RECORD(AddSharedGroupMembersRequest, SharedGroupId, BackendIds)
using AddSharedGroupMembersResult = EmptyRecord;

using RemoveSharedGroupMembersRequest = AddSharedGroupMembersRequest;
using RemoveSharedGroupMembersResult = EmptyRecord;

struct TitleNewsItem {
  std::string Body;
  std::string NewsId;
  DateTime Timestamp;
  std::string Title;
};
KORVEL_RECORD(TitleNewsItem, Body, NewsId, Timestamp, Title)

struct GetTitleNewsRequest {
  std::optional<std::int32_t> Count;
};
KORVEL_RECORD(GetTitleNewsRequest, Count)

struct GetTitleNewsResult {
  std::vector<std::shared_ptr<TitleNewsItem>> News;
};
KORVEL_RECORD(GetTitleNewsResult, News)

// ---- linking and unlinking credentials -------------------------------------------------------

struct LinkAndroidDeviceIDRequest {
  std::string AndroidDeviceId;
  std::optional<bool> ForceLink;
  std::optional<std::string> OS;
  std::optional<std::string> AndroidDevice;
};
KORVEL_RECORD(LinkAndroidDeviceIDRequest, AndroidDeviceId, ForceLink, OS, AndroidDevice)

struct LinkCustomIDRequest {
  std::string CustomId;
  std::optional<bool> ForceLink;
};
KORVEL_RECORD(LinkCustomIDRequest, CustomId, ForceLink)

struct LinkFacebookAccountRequest {
  std::string AccessToken;
  std::optional<bool> ForceLink;
};
KORVEL_RECORD(LinkFacebookAccountRequest, AccessToken, ForceLink)

struct LinkGameCenterAccountRequest {
  std::string GameCenterId;
  std::optional<bool> ForceLink;
};
KORVEL_RECORD(LinkGameCenterAccountRequest, GameCenterId, ForceLink)

struct LinkGoogleAccountRequest {
  std::string ServerAuthCode;
  std::optional<bool> ForceLink;
};
KORVEL_RECORD(LinkGoogleAccountRequest, ServerAuthCode, ForceLink)

struct LinkIOSDeviceIDRequest {
  std::string DeviceId;
  std::optional<bool> ForceLink;
  std::optional<std::string> OS;
  std::optional<std::string> DeviceModel;
};
KORVEL_RECORD(LinkIOSDeviceIDRequest, DeviceId, ForceLink, OS, DeviceModel)

struct LinkKongregateRequest {
  std::string KongregateId;
  std::string AuthTicket;
  std::optional<bool> ForceLink;
};
KORVEL_RECORD(LinkKongregateRequest, KongregateId, AuthTicket, ForceLink)

struct LinkSteamAccountRequest {
  std::string SteamTicket;
  std::optional<bool> ForceLink;
};
KORVEL_RECORD(LinkSteamAccountRequest, SteamTicket, ForceLink)

struct LinkTwitchRequest {
  std::string AccessToken;
  std::optional<bool> ForceLink;
};
KORVEL_RECORD(LinkTwitchRequest, AccessToken, ForceLink)

using LinkAndroidDeviceIDResult = EmptyRecord;
using LinkCustomIDResult = EmptyRecord;
using LinkFacebookAccountResult = EmptyRecord;
using LinkGameCenterAccountResult = EmptyRecord;
using LinkGoogleAccountResult = EmptyRecord;
using LinkIOSDeviceIDResult = EmptyRecord;
using LinkKongregateResult = EmptyRecord;
using LinkSteamAccountResult = EmptyRecord;
using LinkTwitchResult = EmptyRecord;

struct UnlinkAndroidDeviceIDRequest {
  std::optional<std::string> AndroidDeviceId;
};
KORVEL_RECORD(UnlinkAndroidDeviceIDRequest, AndroidDeviceId)

struct UnlinkCustomIDRequest {
  std::string CustomId;
};
KORVEL_RECORD(UnlinkCustomIDRequest, CustomId)

struct UnlinkIOSDeviceIDRequest {
  std::optional<std::string> DeviceId;
};
KORVEL_RECORD(UnlinkIOSDeviceIDRequest, DeviceId)

using UnlinkFacebookAccountRequest = EmptyRecord;
using UnlinkGameCenterAccountRequest = EmptyRecord;
using UnlinkGoogleAccountRequest = EmptyRecord;
using UnlinkKongregateRequest = EmptyRecord;
using UnlinkSteamAccountRequest = EmptyRecord;
using UnlinkTwitchRequest = EmptyRecord;

using UnlinkAndroidDeviceIDResult = EmptyRecord;
using UnlinkCustomIDResult = EmptyRecord;
using UnlinkFacebookAccountResult = EmptyRecord;
using UnlinkGameCenterAccountResult = EmptyRecord;
using UnlinkGoogleAccountResult = EmptyRecord;
using UnlinkIOSDeviceIDResult = EmptyRecord;
using UnlinkKongregateResult = EmptyRecord;
using UnlinkSteamAccountResult = EmptyRecord;
using UnlinkTwitchResult = EmptyRecord;

// ---- profile and account settings ------------------------------------------------------------

struct AddUsernamePasswordRequest {
  std::string Username;
  std::string Email;
  std::string Password;
};
KORVEL_RECORD(AddUsernamePasswordRequest, Username, Email, Password)

struct AddUsernamePasswordResult {
  std::string Username;
};
KORVEL_RECORD(AddUsernamePasswordResult, Username)

struct UpdateUserTitleDisplayNameRequest {
  std::string DisplayName;
};
KORVEL_RECORD(UpdateUserTitleDisplayNameRequest, DisplayName)

struct UpdateUserTitleDisplayNameResult {
  std::string DisplayName;
};
KORVEL_RECORD(UpdateUserTitleDisplayNameResult, DisplayName)

struct UpdateAvatarUrlRequest {
  std::string ImageUrl;
};
KORVEL_RECORD(UpdateAvatarUrlRequest, ImageUrl)
using UpdateAvatarUrlResult = EmptyRecord;

KORVEL_ENUM(OperationTypes, Created, Updated, Deleted, None)

// An operation of the profile family: it travels with the login's entity token.
struct SetProfileLanguageRequest {
  std::optional<EntityKey> Entity;
  std::string Language;
  std::int32_t ExpectedVersion = 0;
};
KORVEL_RECORD(SetProfileLanguageRequest, Entity, Language, ExpectedVersion)

struct SetProfileLanguageResult {
  std::optional<OperationTypes> OperationResult;
  std::optional<std::int32_t> VersionNumber;
};
KORVEL_RECORD(SetProfileLanguageResult, OperationResult, VersionNumber)

struct AttributeInstallRequest {
  std::optional<std::string> Idfa;
  std::optional<std::string> Adid;
};
KORVEL_RECORD(AttributeInstallRequest, Idfa, Adid)
using AttributeInstallResult = EmptyRecord;

struct GetNetAuthenticationTokenRequest {
  std::string NetApplicationId;
};
KORVEL_RECORD(GetNetAuthenticationTokenRequest, NetApplicationId)

struct GetNetAuthenticationTokenResult {
  std::string NetCustomAuthenticationToken;
};
KORVEL_RECORD(GetNetAuthenticationTokenResult, NetCustomAuthenticationToken)

// ---- push registration -----------------------------------------------------------------------

struct AndroidDevicePushNotificationRegistrationRequest {
  std::string DeviceToken;
  std::optional<bool> SendPushNotificationConfirmation;
  std::optional<std::string> ConfirmationMessage;
};
KORVEL_RECORD(AndroidDevicePushNotificationRegistrationRequest, DeviceToken,
              SendPushNotificationConfirmation, ConfirmationMessage)
using AndroidDevicePushNotificationRegistrationResult = EmptyRecord;

struct RegisterForIOSPushNotificationRequest {
  std::string DeviceToken;
  std::optional<bool> SendPushNotificationConfirmation;
  std::optional<std::string> ConfirmationMessage;
};
KORVEL_RECORD(RegisterForIOSPushNotificationRequest, DeviceToken,
              SendPushNotificationConfirmation, ConfirmationMessage)
using RegisterForIOSPushNotificationResult = EmptyRecord;

}  // namespace korvel::backend

#undef KORVEL_RECORD_INSTANCES
#define KORVEL_RECORD_INSTANCES(Type)
