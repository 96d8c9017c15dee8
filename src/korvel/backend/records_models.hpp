#pragma once
// Back-end records shared by several topics: the enumerations, entity keys, the account
// description with its linked-account parts, the player profile, and the item, currency,
// data, statistic and character records that answers of many operations carry.
//
// Member name == wire name. Records that have a model holder of the same name travel as
// std::shared_ptr inside other records (see docs/wire.md).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/backend/codec.hpp"
#include "korvel/backend/datetime.hpp"

// This header's records compile their codec once, in records_models.cpp.
#undef KORVEL_RECORD_INSTANCES
#ifdef KORVEL_INSTANTIATE_MODELS_RECORDS
#define KORVEL_RECORD_INSTANCES(Type) KORVEL_RECORD_CODEC_(template, Type)
#else
#define KORVEL_RECORD_INSTANCES(Type) KORVEL_RECORD_CODEC_(extern template, Type)
#endif

namespace korvel::backend {

// ---- enumerations (value numbers from 0, in this order) --------------------------------------

KORVEL_ENUM(UserDataPermission, Private, Public)

KORVEL_ENUM(UserOrigination, Organic, Steam, Google, Amazon, Facebook, Kongregate, GamersFirst,
            Unknown, IOS, LoadTest, Android, PSN, GameCenter, CustomId, XboxLive, Parse, Twitch,
            WindowsHello, ServerCustomId, NintendoSwitchDeviceId, FacebookInstantGamesId)

KORVEL_ENUM(TitleActivationStatus, None, ActivatedTitleKey, PendingSteam, ActivatedSteam,
            RevokedSteam)

// The service's currency codes (ISO 4217 and a few in-game and local codes it also lists).
KORVEL_ENUM(Currency, AED, AFN, ALL, AMD, ANG, AOA, ARS, AUD, AWG, AZN, BAM, BBD, BDT, BGN, BHD,
            BIF, BMD, BND, BOB, BRL, BSD, BTN, BWP, BYR, BZD, CAD, CDF, CHF, CLP, CNY, COP, CRC,
            CUC, CUP, CVE, CZK, DJF, DKK, DOP, DZD, EGP, ERN, ETB, EUR, FJD, FKP, GBP, GEL, GGP,
            GHS, GIP, GMD, GNF, GTQ, GYD, HKD, HNL, HRK, HTG, HUF, IDR, ILS, IMP, INR, IQD, IRR,
            ISK, JEP, JMD, JOD, JPY, KES, KGS, KHR, KMF, KPW, KRW, KWD, KYD, KZT, LAK, LBP, LKR,
            LRD, LSL, LYD, MAD, MDL, MGA, MKD, MMK, MNT, MOP, MRO, MUR, MVR, MWK, MXN, MYR, MZN,
            NAD, NGN, NIO, NOK, NPR, NZD, OMR, PAB, PEN, PGK, PHP, PKR, PLN, PYG, QAR, RON, RSD,
            RUB, RWF, SAR, SBD, SCR, SDG, SEK, SGD, SHP, SLL, SOS, SPL, SRD, STD, SVC, SYP, SZL,
            THB, TJS, TMT, TND, TOP, TRY, TTD, TVD, TWD, TZS, UAH, UGX, USD, UYU, UZS, VEF, VND,
            VUV, WST, XAF, XCD, XDR, XOF, XPF, YER, ZAR, ZMW, ZWD)

// ---- entities --------------------------------------------------------------------------------

struct EntityKey {
  std::string Id;
  std::optional<std::string> Type;        // e.g. "title_player_account"
  std::optional<std::string> TypeString;  // the same type, as older requests name it
};
KORVEL_RECORD(EntityKey, Id, Type, TypeString)

struct EntityTokenResponse {
  std::optional<EntityKey> Entity;
  std::string EntityToken;
  std::optional<DateTime> TokenExpiration;
};
KORVEL_RECORD(EntityTokenResponse, Entity, EntityToken, TokenExpiration)

struct UserSettings {
  bool NeedsAttribution = false;
  bool GatherDeviceInfo = false;
  bool GatherFocusInfo = false;
};
KORVEL_RECORD(UserSettings, NeedsAttribution, GatherDeviceInfo, GatherFocusInfo)

// ---- the account description and its linked accounts ----------------------------------------

struct UserTitleInfo {
  std::string DisplayName;
  std::optional<UserOrigination> Origination;
  DateTime Created;
  std::optional<DateTime> FirstLogin;
  std::optional<DateTime> LastLogin;
  std::optional<bool> isBanned;  // lower-case on the wire
  std::optional<std::string> AvatarUrl;
};
KORVEL_RECORD(UserTitleInfo, DisplayName, Origination, Created, FirstLogin, LastLogin, isBanned,
              AvatarUrl)

struct UserPrivateAccountInfo {
  std::string Email;
};
KORVEL_RECORD(UserPrivateAccountInfo, Email)

struct UserFacebookInfo {
  std::string FacebookId;
  std::string FullName;
};
KORVEL_RECORD(UserFacebookInfo, FacebookId, FullName)

struct UserSteamInfo {
  std::string SteamId;
  std::string SteamCountry;
  std::optional<Currency> SteamCurrency;
  std::optional<TitleActivationStatus> SteamActivationStatus;
};
KORVEL_RECORD(UserSteamInfo, SteamId, SteamCountry, SteamCurrency, SteamActivationStatus)

struct UserGameCenterInfo {
  std::string GameCenterId;
};
KORVEL_RECORD(UserGameCenterInfo, GameCenterId)

struct UserIosDeviceInfo {
  std::string IosDeviceId;
};
KORVEL_RECORD(UserIosDeviceInfo, IosDeviceId)

struct UserAndroidDeviceInfo {
  std::string AndroidDeviceId;
};
KORVEL_RECORD(UserAndroidDeviceInfo, AndroidDeviceId)

struct UserKongregateInfo {
  std::string KongregateId;
  std::string KongregateName;
};
KORVEL_RECORD(UserKongregateInfo, KongregateId, KongregateName)

struct UserTwitchInfo {
  std::string TwitchId;
  std::string TwitchUserName;
};
KORVEL_RECORD(UserTwitchInfo, TwitchId, TwitchUserName)

struct UserPsnInfo {
  std::string PsnAccountId;
  std::string PsnOnlineId;
};
KORVEL_RECORD(UserPsnInfo, PsnAccountId, PsnOnlineId)

struct UserGoogleInfo {
  std::string GoogleId;
  std::string GoogleEmail;
  std::string GoogleGender;
  std::string GoogleLocale;
};
KORVEL_RECORD(UserGoogleInfo, GoogleId, GoogleEmail, GoogleGender, GoogleLocale)

struct UserXboxInfo {
  std::string XboxUserId;
};
KORVEL_RECORD(UserXboxInfo, XboxUserId)

struct UserCustomIdInfo {
  std::string CustomId;
};
KORVEL_RECORD(UserCustomIdInfo, CustomId)

// A linked-account part is absent when that kind of account is not linked.
struct UserAccountInfo {
  std::string BackendId;
  DateTime Created;
  std::string Username;
  std::optional<UserTitleInfo> TitleInfo;
  std::optional<UserPrivateAccountInfo> PrivateInfo;
  std::optional<UserFacebookInfo> FacebookInfo;
  std::optional<UserSteamInfo> SteamInfo;
  std::optional<UserGameCenterInfo> GameCenterInfo;
  std::optional<UserIosDeviceInfo> IosDeviceInfo;
  std::optional<UserAndroidDeviceInfo> AndroidDeviceInfo;
  std::optional<UserKongregateInfo> KongregateInfo;
  std::optional<UserTwitchInfo> TwitchInfo;
  std::optional<UserPsnInfo> PsnInfo;
  std::optional<UserGoogleInfo> GoogleInfo;
  std::optional<UserXboxInfo> XboxInfo;
  std::optional<UserCustomIdInfo> CustomIdInfo;
};
KORVEL_RECORD(UserAccountInfo, BackendId, Created, Username, TitleInfo, PrivateInfo, FacebookInfo,
              SteamInfo, GameCenterInfo, IosDeviceInfo, AndroidDeviceInfo, KongregateInfo,
              TwitchInfo, PsnInfo, GoogleInfo, XboxInfo, CustomIdInfo)

// ---- player profile --------------------------------------------------------------------------

struct TagModel {
  std::string TagValue;
};
KORVEL_RECORD(TagModel, TagValue)

struct StatisticModel {
  std::string Name;
  std::int32_t Value = 0;
  std::int32_t Version = 0;
};
KORVEL_RECORD(StatisticModel, Name, Value, Version)

// The parts of a player's profile that a request's view constraints asked for.
struct PlayerProfileModel {
  std::string PlayerId;
  std::optional<std::string> TitleId;
  std::optional<std::string> PublisherId;
  std::optional<std::string> DisplayName;
  std::optional<std::string> AvatarUrl;
  std::optional<DateTime> Created;
  std::optional<DateTime> LastLogin;
  std::optional<DateTime> BannedUntil;
  std::optional<UserOrigination> Origination;
  std::optional<std::vector<TagModel>> Tags;
  std::optional<std::vector<StatisticModel>> Statistics;
};
KORVEL_RECORD(PlayerProfileModel, PlayerId, TitleId, PublisherId, DisplayName, AvatarUrl, Created,
              LastLogin, BannedUntil, Origination, Tags, Statistics)

// Which parts of a player profile an answer includes.
struct PlayerProfileViewConstraints {
  bool ShowAvatarUrl = false;
  bool ShowBannedUntil = false;
  bool ShowCampaignAttributions = false;
  bool ShowContactEmailAddresses = false;
  bool ShowCreated = false;
  bool ShowDisplayName = false;
  bool ShowLastLogin = false;
  bool ShowLinkedAccounts = false;
  bool ShowLocations = false;
  bool ShowMemberships = false;
  bool ShowOrigination = false;
  bool ShowPushNotificationRegistrations = false;
  bool ShowStatistics = false;
  bool ShowTags = false;
  bool ShowTotalValueToDateInUsd = false;
  bool ShowValuesToDate = false;
};
KORVEL_RECORD(PlayerProfileViewConstraints, ShowAvatarUrl, ShowBannedUntil,
              ShowCampaignAttributions, ShowContactEmailAddresses, ShowCreated, ShowDisplayName,
              ShowLastLogin, ShowLinkedAccounts, ShowLocations, ShowMemberships, ShowOrigination,
              ShowPushNotificationRegistrations, ShowStatistics, ShowTags,
              ShowTotalValueToDateInUsd, ShowValuesToDate)

// ---- records many answers carry --------------------------------------------------------------

struct UserDataRecord {
  std::string Value;
  DateTime LastUpdated;
  std::optional<UserDataPermission> Permission;
};
KORVEL_RECORD(UserDataRecord, Value, LastUpdated, Permission)

// One item instance in an inventory. Optional lists and maps are absent when the item has none.
struct ItemInstance {
  std::string ItemId;
  std::string ItemInstanceId;
  std::string ItemClass;
  std::optional<DateTime> PurchaseDate;
  std::optional<DateTime> Expiration;
  std::optional<std::int32_t> RemainingUses;
  std::optional<std::int32_t> UsesIncrementedBy;
  std::string Annotation;
  std::string CatalogVersion;
  std::string BundleParent;
  std::string DisplayName;
  std::string UnitCurrency;
  std::uint32_t UnitPrice = 0;
  std::optional<std::vector<std::string>> BundleContents;
  std::optional<OrderedMap<std::string>> CustomData;
};
KORVEL_RECORD(ItemInstance, ItemId, ItemInstanceId, ItemClass, PurchaseDate, Expiration,
              RemainingUses, UsesIncrementedBy, Annotation, CatalogVersion, BundleParent,
              DisplayName, UnitCurrency, UnitPrice, BundleContents, CustomData)

struct VirtualCurrencyRechargeTime {
  std::int32_t RechargeMax = 0;        // the balance up to which the currency refills by itself
  DateTime RechargeTime;               // when the next recharge happens
  std::int32_t SecondsToRecharge = 0;  // seconds until then
};
KORVEL_RECORD(VirtualCurrencyRechargeTime, RechargeMax, RechargeTime, SecondsToRecharge)

struct StatisticValue {
  std::string StatisticName;
  std::int32_t Value = 0;
  std::uint32_t Version = 0;
};
KORVEL_RECORD(StatisticValue, StatisticName, Value, Version)

struct CharacterResult {
  std::string CharacterId;
  std::string CharacterName;
  std::string CharacterType;
};
KORVEL_RECORD(CharacterResult, CharacterId, CharacterName, CharacterType)

struct CharacterInventory {
  std::string CharacterId;
  std::vector<std::shared_ptr<ItemInstance>> Inventory;
};
KORVEL_RECORD(CharacterInventory, CharacterId, Inventory)

}  // namespace korvel::backend

#undef KORVEL_RECORD_INSTANCES
#define KORVEL_RECORD_INSTANCES(Type)
