#include "korvel/actions/backend/account/login_actions.hpp"

#include "korvel/engine/world.hpp"
#include "korvel/actions/backend/account/registration.hpp"

namespace korvel::actions {

namespace login {

std::string entityIdOf(const backend::LoginResult& r) {
  return r.EntityToken && r.EntityToken->Entity ? r.EntityToken->Entity->Id : std::string();
}

bool needsAttribution(const std::optional<backend::UserSettings>& settings) {
  return settings && settings->NeedsAttribution;
}

backend::OrderedMap<std::string> appVersionTag(const FsmString& appVersion) {
  return {{"app_version", appVersion.value()}};
}

}  // namespace login

using namespace account;  // the shared parameter texts

// ---- Android device ----

void TARQActionsClientLoginWithAndroidID::fields(ParamBuilder<Self>& p) {
  p.in(kTitleId, &Self::titleID).required();
  p.in(kOsVersion, &Self::oSVersion);
  p.in("androidDeviceModel", &Self::androidDeviceModel).tooltip("The device model sent with the login");
  p.in(kCreateAccount, &Self::createAccount);
  p.in(kAppVersion, &Self::appVersion);
  outputs(p);
}

TARQActionsClientLoginWithAndroidID::Request TARQActionsClientLoginWithAndroidID::request() const {
  Request r;
  r.TitleId = titleID.value();
  r.AndroidDeviceId = world().device.uniqueIdentifier;
  r.OS = oSVersion.value();
  r.AndroidDevice = androidDeviceModel.value();
  r.CreateAccount = createAccount.value();
  r.CustomTags = login::appVersionTag(appVersion);
  return r;
}

// ---- e-mail address ----

void TARQActionsClientLoginWithEmailAddress::fields(ParamBuilder<Self>& p) {
  p.in(kTitleId, &Self::titleID).required();
  p.in("email", &Self::email).required().tooltip("The e-mail address of the account");
  p.in(kPassword, &Self::password).required();
  outputs(p);
}

TARQActionsClientLoginWithEmailAddress::Request TARQActionsClientLoginWithEmailAddress::request() const {
  Request r;
  r.TitleId = titleID.value();
  r.Email = email.value();
  r.Password = password.value();
  return r;
}

// ---- Facebook ----

void TARQActionsClientLoginWithFacebook::fields(ParamBuilder<Self>& p) {
  p.in(kTitleId, &Self::titleID).required();
  p.in(kFacebookAccessToken, &Self::accessToken).required();
  p.in(kCreateAccount, &Self::createAccount);
  outputs(p);
}

TARQActionsClientLoginWithFacebook::Request TARQActionsClientLoginWithFacebook::request() const {
  Request r;
  r.TitleId = titleID.value();
  r.AccessToken = accessToken.value();
  r.CreateAccount = createAccount.value();
  return r;
}

// ---- Game Center ----

void TARQActionsClientLoginWithGameCenter::fields(ParamBuilder<Self>& p) {
  p.in(kTitleId, &Self::titleID).required();
  p.in("playerID", &Self::playerID).required().tooltip("The Game Center player identifier");
  p.in(kCreateAccount, &Self::createAccount);
  p.in(kAppVersion, &Self::appVersion);
  outputs(p);
}

TARQActionsClientLoginWithGameCenter::Request TARQActionsClientLoginWithGameCenter::request() const {
  Request r;
  r.TitleId = titleID.value();
  r.PlayerId = playerID.value();
  r.CreateAccount = createAccount.value();
  r.CustomTags = login::appVersionTag(appVersion);
  return r;
}

// ---- Google account ----

void TARQActionsClientLoginWithGoogleAccount::fields(ParamBuilder<Self>& p) {
  p.in(kTitleId, &Self::titleID).required();
  p.in(kServerAuthCode, &Self::serverAuthCode).required();
  p.in(kCreateAccount, &Self::createAccount);
  p.in(kInfoRequestParameters, &Self::infoRequestParameters);
  p.out(kSessionTicket, &Self::sessionTicket);
  p.out(kBackendId, &Self::backendId);
  p.out(kLastLoginTime, &Self::lastLoginTime);
  p.out(kSettingsForUser, &Self::settingsForUser);
  p.out(kInfoResultPayload, &Self::infoResultPayload);
}

TARQActionsClientLoginWithGoogleAccount::Request TARQActionsClientLoginWithGoogleAccount::request() const {
  Request r;
  r.TitleId = titleID.value();
  r.ServerAuthCode = serverAuthCode.value();
  r.CreateAccount = createAccount.value();
  // The holder's own record travels: it is shared, never copied. Without a holder the login
  // asks for no combined information.
  r.InfoRequestParameters = recordIn<cm::GetPlayerCombinedInfoRequestParams>(infoRequestParameters);
  return r;
}

void TARQActionsClientLoginWithGoogleAccount::write(const Result& r) {
  backendId = r.BackendId;
  sessionTicket = r.SessionTicket;
  settingsForUser = login::needsAttribution(r.SettingsForUser);
  lastLoginTime = dateText(culture(), r.LastLoginTime);
  wrapInto(infoResultPayload, r.InfoResultPayload);
}

// ---- Google Play ----

void TARQActionsClientLoginWithGooglePlay::fields(ParamBuilder<Self>& p) {
  p.in(kTitleId, &Self::titleID).required();
  p.in("accessToken", &Self::accessToken).required().tooltip("The server authorisation code of the sign-in");
  p.in(kCreateAccount, &Self::createAccount);
  p.in(kAppVersion, &Self::appVersion);
  outputs(p);
}

TARQActionsClientLoginWithGooglePlay::Request TARQActionsClientLoginWithGooglePlay::request() const {
  Request r;
  r.TitleId = titleID.value();
  r.ServerAuthCode = accessToken.value();
  r.CreateAccount = createAccount.value();
  r.CustomTags = login::appVersionTag(appVersion);
  return r;
}

// ---- iOS device ----

void TARQActionsClientLoginWithIOSID::fields(ParamBuilder<Self>& p) {
  p.in(kTitleId, &Self::titleID).required();
  p.in(kOsVersion, &Self::oSVersion);
  p.in("iOSDeviceModel", &Self::iOSDeviceModel).tooltip("The device model sent with the login");
  p.in(kCreateAccount, &Self::createAccount);
  outputs(p);
}

TARQActionsClientLoginWithIOSID::Request TARQActionsClientLoginWithIOSID::request() const {
  Request r;
  r.TitleId = titleID.value();
  r.DeviceId = world().device.uniqueIdentifier;
  r.OS = oSVersion.value();
  r.DeviceModel = iOSDeviceModel.value();
  r.CreateAccount = createAccount.value();
  return r;
}

// ---- Kongregate ----

void TARQActionsClientLoginWithKongregate::fields(ParamBuilder<Self>& p) {
  p.in(kTitleId, &Self::titleID).required();
  p.in(kKongregateId, &Self::kongregateID).required();
  p.in(kAuthTicket, &Self::authTicket).required();
  p.in(kCreateAccount, &Self::createAccount);
  outputs(p);
}

TARQActionsClientLoginWithKongregate::Request TARQActionsClientLoginWithKongregate::request() const {
  Request r;
  r.TitleId = titleID.value();
  r.KongregateId = kongregateID.value();
  r.AuthTicket = authTicket.value();
  r.CreateAccount = createAccount.value();
  return r;
}

// ---- user name and password ----

void TARQActionsClientLoginWithBackend::fields(ParamBuilder<Self>& p) {
  p.in(kTitleId, &Self::titleID).required();
  p.in("userName", &Self::userName).required().tooltip("The account's user name");
  p.in(kPassword, &Self::password).required();
  outputs(p);
}

TARQActionsClientLoginWithBackend::Request TARQActionsClientLoginWithBackend::request() const {
  Request r;
  r.TitleId = titleID.value();
  r.Username = userName.value();
  r.Password = password.value();
  return r;
}

// ---- Steam ----

void TARQActionsClientLoginWithSteam::fields(ParamBuilder<Self>& p) {
  p.in(kTitleId, &Self::titleID).required();
  p.in(kSteamTicket, &Self::steamTicket).required();
  p.in(kCreateAccount, &Self::createAccount);
  outputs(p);
}

TARQActionsClientLoginWithSteam::Request TARQActionsClientLoginWithSteam::request() const {
  Request r;
  r.TitleId = titleID.value();
  r.SteamTicket = steamTicket.value();
  r.CreateAccount = createAccount.value();
  return r;
}

// ---- Twitch ----

void TARQActionsClientLoginWithTwitch::fields(ParamBuilder<Self>& p) {
  p.in(kTitleId, &Self::titleID).required();
  p.in(kTwitchAccessToken, &Self::accessToken).required();
  p.in(kCreateAccount, &Self::createAccount);
  p.in(kInfoRequestParameters, &Self::infoRequestParameters);
  p.out(kSessionTicket, &Self::sessionTicket);
  p.out(kBackendId, &Self::backendId);
  p.out("newlyCreated", &Self::newlyCreated).tooltip("Whether this login created the account");
  p.out(kUserSettingsAdTracking, &Self::userSettingsAdTracking);
  p.out(kLastLoginTime, &Self::lastLoginTime);
  p.out(kInfoResultPayload, &Self::infoResultPayload);
}

TARQActionsClientLoginWithTwitch::Request TARQActionsClientLoginWithTwitch::request() const {
  Request r;
  r.TitleId = titleID.value();
  r.AccessToken = accessToken.value();
  r.CreateAccount = createAccount;
  // The second form: request parameters only when the variable holds a holder.
  r.InfoRequestParameters = recordIn<cm::GetPlayerCombinedInfoRequestParams>(infoRequestParameters);
  return r;
}

void TARQActionsClientLoginWithTwitch::write(const Result& r) {
  backendId = r.BackendId;
  sessionTicket = r.SessionTicket;
  newlyCreated = r.NewlyCreated;
  userSettingsAdTracking = login::needsAttribution(r.SettingsForUser);
  lastLoginTime = dateText(culture(), r.LastLoginTime);
  wrapInto(infoResultPayload, r.InfoResultPayload);
}

// ---- registration ----

void TARQActionsClientRegisterBackendUser::fields(ParamBuilder<Self>& p) {
  p.in(kTitleId, &Self::titleID).required();
  p.in("userName", &Self::userName).tooltip("The user name to register");
  p.in("email", &Self::email).tooltip("The e-mail address to register");
  p.in("password", &Self::password).required().tooltip("The password of the new account");
  p.in("displayName", &Self::displayName).tooltip("The display name of the new account");
  p.in("requireUserAndEmail", &Self::requireUserAndEmail).tooltip("Require both a user name and an e-mail address");
  p.out(kSessionTicket, &Self::sessionTicket);
  p.out(kBackendId, &Self::backendId);
  p.out("userNameResponse", &Self::userNameResponse).tooltip("The user name the service registered");
  p.out(kUserSettingsAdTracking, &Self::userSettingsAdTracking);
}

TARQActionsClientRegisterBackendUser::Request TARQActionsClientRegisterBackendUser::request() const {
  Request r;
  r.TitleId = titleID.value();
  r.Username = userName.value();
  r.Email = email.value();
  r.Password = password.value();
  r.RequireBothUsernameAndEmail = requireUserAndEmail;
  r.DisplayName = displayName.value();
  return r;
}

void TARQActionsClientRegisterBackendUser::write(const Result& r) {
  backendId = r.BackendId;
  sessionTicket = r.SessionTicket;
  userSettingsAdTracking = login::needsAttribution(r.SettingsForUser);
  userNameResponse = r.Username;
}

// ---- account recovery ----

void TARQActionsClientSendAccountRecoveryEmail::fields(ParamBuilder<Self>& p) {
  p.in("email", &Self::email).required().tooltip("The e-mail address of the account to recover");
  p.in(kTitleId, &Self::titleID).required();
}

TARQActionsClientSendAccountRecoveryEmail::Request TARQActionsClientSendAccountRecoveryEmail::request() const {
  Request r;
  r.Email = email.value();
  r.TitleId = titleID.value();
  return r;
}

void registerLoginActions(fsm::Catalogue& c) {
  c.actions.add<TARQActionsClientLoginWithAndroidID>("backend");
  c.actions.add<TARQActionsClientLoginWithEmailAddress>("backend");
  c.actions.add<TARQActionsClientLoginWithFacebook>("backend");
  c.actions.add<TARQActionsClientLoginWithGameCenter>("backend");
  c.actions.add<TARQActionsClientLoginWithGoogleAccount>("backend");
  c.actions.add<TARQActionsClientLoginWithGooglePlay>("backend");
  c.actions.add<TARQActionsClientLoginWithIOSID>("backend");
  c.actions.add<TARQActionsClientLoginWithKongregate>("backend");
  c.actions.add<TARQActionsClientLoginWithBackend>("backend");
  c.actions.add<TARQActionsClientLoginWithSteam>("backend");
  c.actions.add<TARQActionsClientLoginWithTwitch>("backend");
  c.actions.add<TARQActionsClientRegisterBackendUser>("backend");
  c.actions.add<TARQActionsClientSendAccountRecoveryEmail>("backend");
}

}  // namespace korvel::actions
