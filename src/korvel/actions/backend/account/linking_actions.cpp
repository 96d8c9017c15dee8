#include "korvel/actions/backend/account/linking_actions.hpp"

#include "korvel/engine/world.hpp"
#include "korvel/actions/backend/account/registration.hpp"

namespace korvel::actions {

using namespace account;  // the shared parameter texts

namespace {

// Both push registrations: the token, whether to confirm, and the confirmation's text.
template <class A>
void pushRegistrationParameters(ParamBuilder<A>& p) {
  p.in(kDeviceToken, &A::deviceToken).required();
  p.in(kSendConfirmation, &A::sendConfirmation);
  p.in(kConfirmationMessage, &A::confirmationMessage);
}

}  // namespace

// ---- linking ----

void TARQActionsClientLinkAndroidDeviceID::fields(ParamBuilder<Self>& p) { p.misc(kForceLink, &Self::forceLink); }

TARQActionsClientLinkAndroidDeviceID::Request TARQActionsClientLinkAndroidDeviceID::request() const {
  const auto& device = world().device;
  return {.AndroidDeviceId = device.uniqueIdentifier, .ForceLink = forceLink, .OS = device.operatingSystem,
          .AndroidDevice = device.deviceModel};
}

void TARQActionsClientLinkCustomID::fields(ParamBuilder<Self>& p) {
  p.in("CustomID", &Self::CustomID).required().tooltip("The custom identifier to link");
}
TARQActionsClientLinkCustomID::Request TARQActionsClientLinkCustomID::request() const {
  Request r;
  r.CustomId = CustomID.value();
  return r;
}

void TARQActionsClientLinkFacebookAccount::fields(ParamBuilder<Self>& p) {
  p.in(kFacebookAccessToken, &Self::accessToken).required();
}
TARQActionsClientLinkFacebookAccount::Request TARQActionsClientLinkFacebookAccount::request() const {
  Request r;
  r.AccessToken = accessToken.value();
  return r;
}

void TARQActionsClientLinkGameCenter::fields(ParamBuilder<Self>& p) {
  p.in("gameCenterID", &Self::gameCenterID).required().tooltip("The Game Center player identifier");
}
TARQActionsClientLinkGameCenter::Request TARQActionsClientLinkGameCenter::request() const {
  Request r;
  r.GameCenterId = gameCenterID.value();
  return r;
}

void TARQActionsClientLinkGoogleAccount::fields(ParamBuilder<Self>& p) {
  p.in(kServerAuthCode, &Self::serverAuthCode).required();
  p.misc(kForceLink, &Self::forceLink);
}
TARQActionsClientLinkGoogleAccount::Request TARQActionsClientLinkGoogleAccount::request() const {
  return {.ServerAuthCode = serverAuthCode.value(), .ForceLink = forceLink};
}

TARQActionsClientLinkIOSDeviceID::Request TARQActionsClientLinkIOSDeviceID::request() const {
  const auto& device = world().device;
  Request r;
  r.DeviceId = device.uniqueIdentifier;
  r.OS = device.operatingSystem;
  r.DeviceModel = device.deviceModel;
  return r;
}

void TARQActionsClientLinkKongregate::fields(ParamBuilder<Self>& p) {
  p.in(kKongregateId, &Self::kongregateID).required();
  p.in(kAuthTicket, &Self::authTicket).required();
}
TARQActionsClientLinkKongregate::Request TARQActionsClientLinkKongregate::request() const {
  Request r;
  r.KongregateId = kongregateID.value();
  r.AuthTicket = authTicket.value();
  return r;
}

void TARQActionsClientLinkSteam::fields(ParamBuilder<Self>& p) {
  p.in(kSteamTicket, &Self::steamTicket).required();
}
TARQActionsClientLinkSteam::Request TARQActionsClientLinkSteam::request() const {
  Request r;
  r.SteamTicket = steamTicket.value();
  return r;
}

void TARQActionsClientLinkTwitch::fields(ParamBuilder<Self>& p) {
  p.in(kTwitchAccessToken, &Self::accessToken).required();
  p.misc(kForceLink, &Self::forceLink);
}
TARQActionsClientLinkTwitch::Request TARQActionsClientLinkTwitch::request() const {
  return {.AccessToken = accessToken.value(), .ForceLink = forceLink};
}

// ---- unlinking ----

TARQActionsClientUnlinkAndroidDeviceID::Request TARQActionsClientUnlinkAndroidDeviceID::request() const {
  return {.AndroidDeviceId = world().device.uniqueIdentifier};
}

void TARQActionsClientUnlinkCustomID::fields(ParamBuilder<Self>& p) {
  p.in("customID", &Self::customID).tooltip("The custom identifier to unlink");
}

TARQActionsClientUnlinkIOSDevice::Request TARQActionsClientUnlinkIOSDevice::request() const {
  return {.DeviceId = world().device.uniqueIdentifier};
}

// ---- profile and account ----

void TARQActionsClientAddUsernamePassword::fields(ParamBuilder<Self>& p) {
  p.in("UserName", &Self::UserName).tooltip("The user name to add to the account");
  p.in("Email", &Self::Email).tooltip("The e-mail address to add to the account");
  p.in("Password", &Self::Password).required().tooltip("The password to add to the account");
  p.out("theUserName", &Self::theUserName).tooltip("The user name the service registered");
}
TARQActionsClientAddUsernamePassword::Request TARQActionsClientAddUsernamePassword::request() const {
  return {.Username = UserName.value(), .Email = Email.value(), .Password = Password.value()};
}

void TARQActionsClientUpdateUserTitleDisplayName::fields(ParamBuilder<Self>& p) {
  p.in("DisplayName", &Self::DisplayName).required().tooltip("The new display name in this title");
  p.out("theDisplayName", &Self::theDisplayName).tooltip("The display name the service stored");
}

void TARQActionsClientUpdateUserAvatarUrl::fields(ParamBuilder<Self>& p) {
  p.in("AvatarUrl", &Self::AvatarUrl).required().tooltip("The address of the player's avatar image");
}

void TARQActionsClientSetProfileLanguage::fields(ParamBuilder<Self>& p) {
  p.in("entityKey", &Self::entityKey)
      .required()
      .variableOnly()
      .tooltip("The player's entity identifier (for example the entityId of a login)");
  p.in("language", &Self::language).tooltip("The language to store in the profile, e.g. en");
}
TARQActionsClientSetProfileLanguage::Request TARQActionsClientSetProfileLanguage::request() const {
  Request r;
  r.Entity = backend::EntityKey{.Id = entityKey.value(), .Type = std::nullopt, .TypeString = "title_player_account"};
  r.Language = language.value();
  return r;  // ExpectedVersion stays 0
}

void TARQActionsClientAttributeInstall::fields(ParamBuilder<Self>& p) {
  p.in("idfa", &Self::idfa).tooltip("The iOS advertising identifier");
  p.in("androidID", &Self::androidID).tooltip("The Android advertising identifier");
}

void TARQActionsClientGetNetAuthToken::fields(ParamBuilder<Self>& p) {
  p.in("netAppID", &Self::netAppID).required().tooltip("The realtime networking application identifier");
  p.out("netAuthToken", &Self::netAuthToken).tooltip("The token the realtime service accepts for this player");
}

void TARQActionsClientAndroidDevicePushNotificationRegistration::fields(ParamBuilder<Self>& p) {
  pushRegistrationParameters(p);
}

void TARQActionsClientRegisterForIOSPushNotifications::fields(ParamBuilder<Self>& p) {
  pushRegistrationParameters(p);
}

void TARQActionsClientGetPlayerCombinedInfo::fields(ParamBuilder<Self>& p) {
  p.in("backendID", &Self::backendID).tooltip("The player to describe (empty: the logged-in player)");
  p.in(kInfoRequestParameters, &Self::infoRequestParameters);
  p.out("backendIDResult", &Self::backendIDResult).tooltip("The player the answer describes");
  p.out(kInfoResultPayload, &Self::infoResultPayload);
}

TARQActionsClientGetPlayerCombinedInfo::Request TARQActionsClientGetPlayerCombinedInfo::request() const {
  // Without a request-parameters holder the request goes without parameters and the service's
  // answer (or refusal) says what that means.
  return {.BackendId = backendID.value(),
          .InfoRequestParameters = recordIn<cm::GetPlayerCombinedInfoRequestParams>(infoRequestParameters)};
}

void TARQActionsClientGetPlayerCombinedInfo::write(const Result& r) {
  backendIDResult = r.BackendId;
  wrapInto(infoResultPayload, r.InfoResultPayload);
}

void TARQActionsClientSetTitleID::fields(ParamBuilder<Self>& p) {
  p.in(kTitleId, &Self::titleID);
}

void registerLinkingActions(fsm::Catalogue& c) {
  c.actions.add<TARQActionsClientLinkAndroidDeviceID>("backend");
  c.actions.add<TARQActionsClientLinkCustomID>("backend");
  c.actions.add<TARQActionsClientLinkFacebookAccount>("backend");
  c.actions.add<TARQActionsClientLinkGameCenter>("backend");
  c.actions.add<TARQActionsClientLinkGoogleAccount>("backend");
  c.actions.add<TARQActionsClientLinkIOSDeviceID>("backend");
  c.actions.add<TARQActionsClientLinkKongregate>("backend");
  c.actions.add<TARQActionsClientLinkSteam>("backend");
  c.actions.add<TARQActionsClientLinkTwitch>("backend");
  c.actions.add<TARQActionsClientUnlinkAndroidDeviceID>("backend");
  c.actions.add<TARQActionsClientUnlinkCustomID>("backend");
  c.actions.add<TARQActionsClientUnlinkIOSDevice>("backend");
  c.actions.add<TARQActionsClientUnlinkFacebookAccount>("backend");
  c.actions.add<TARQActionsClientUnlinkGameCenter>("backend");
  c.actions.add<TARQActionsClientUnlinkGoogleAccount>("backend");
  c.actions.add<TARQActionsClientUnlinkKongregate>("backend");
  c.actions.add<TARQActionsClientUnlinkSteam>("backend");
  c.actions.add<TARQActionsClientUnlinkTwitch>("backend");
  c.actions.add<TARQActionsClientAddUsernamePassword>("backend");
  c.actions.add<TARQActionsClientUpdateUserTitleDisplayName>("backend");
  c.actions.add<TARQActionsClientUpdateUserAvatarUrl>("backend");
  c.actions.add<TARQActionsClientSetProfileLanguage>("backend");
  c.actions.add<TARQActionsClientAttributeInstall>("backend");
  c.actions.add<TARQActionsClientGetNetAuthToken>("backend");
  c.actions.add<TARQActionsClientAndroidDevicePushNotificationRegistration>("backend");
  c.actions.add<TARQActionsClientRegisterForIOSPushNotifications>("backend");
  c.actions.add<TARQActionsClientGetPlayerCombinedInfo>("backend");
  c.actions.add<TARQActionsClientSetTitleID>("backend");
}

}  // namespace korvel::actions
