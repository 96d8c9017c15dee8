#pragma once
// Signing in: eleven logins, each with one kind of credential, the registration of a user name
// and password, and the account-recovery e-mail. The logins and the registration set the
// client's title identifier and keep the session of their result for every later request.

#include <string>

#include "korvel/actions/backend/account/account_parameters.hpp"

namespace korvel::actions {

namespace login {

std::string entityIdOf(const backend::LoginResult& r);
bool needsAttribution(const std::optional<backend::UserSettings>& settings);
// The custom tags some logins send: the single pair "app_version" = the game's version text.
backend::OrderedMap<std::string> appVersionTag(const FsmString& appVersion);

}  // namespace login

// Where a login with an `entityId` output writes it among the common outputs.
enum class EntityIdWritten { Never, AfterBackendId, AfterSessionTicket };

// The outputs most logins share: declared sessionTicket, backendId, [entityId], lastLoginTime,
// userSettingsAdTracking; written backendId, sessionTicket, userSettingsAdTracking,
// lastLoginTime, with entityId where `When` says.
template <class Derived, const auto& Op, EntityIdWritten When = EntityIdWritten::Never>
class CommonLogin : public LoginAction<Derived, Op> {
 public:
  FsmString sessionTicket;
  FsmString backendId;
  FsmString lastLoginTime;
  FsmBool userSettingsAdTracking;

  // The one declaration of the login outputs; a login with `entityId` has it after backendId.
  static void outputs(ParamBuilder<Derived>& p) {
    p.out(account::kSessionTicket, &CommonLogin::sessionTicket);
    p.out(account::kBackendId, &CommonLogin::backendId);
    if constexpr (When != EntityIdWritten::Never) p.out(account::kEntityId, &Derived::entityId);
    p.out(account::kLastLoginTime, &CommonLogin::lastLoginTime);
    p.out(account::kUserSettingsAdTracking, &CommonLogin::userSettingsAdTracking);
  }

  void write(const backend::LoginResult& r) {
    backendId = r.BackendId;
    if constexpr (When == EntityIdWritten::AfterBackendId) self().entityId = login::entityIdOf(r);
    sessionTicket = r.SessionTicket;
    if constexpr (When == EntityIdWritten::AfterSessionTicket) self().entityId = login::entityIdOf(r);
    userSettingsAdTracking = login::needsAttribution(r.SettingsForUser);
    lastLoginTime = dateText(this->culture(), r.LastLoginTime);
  }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

// The common outputs plus `entityId`.
template <class Derived, const auto& Op, EntityIdWritten When>
class EntityLogin : public CommonLogin<Derived, Op, When> {
 public:
  FsmString entityId;
};

class TARQActionsClientLoginWithAndroidID final
    : public EntityLogin<TARQActionsClientLoginWithAndroidID, backend::ops::LoginWithAndroidDeviceID,
                         EntityIdWritten::AfterBackendId> {
 public:
  FsmString titleID;
  FsmString oSVersion;
  FsmString androidDeviceModel;
  FsmBool createAccount;
  FsmString appVersion;
  static constexpr auto options = loginOptions("Logging In With Android ID");
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientLoginWithEmailAddress final
    : public CommonLogin<TARQActionsClientLoginWithEmailAddress, backend::ops::LoginWithEmailAddress> {
 public:
  FsmString titleID;
  FsmString email;
  FsmString password;
  static constexpr auto options = loginOptions("Logging In With Email Address");
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientLoginWithFacebook final
    : public CommonLogin<TARQActionsClientLoginWithFacebook, backend::ops::LoginWithFacebook> {
 public:
  FsmString titleID;
  FsmString accessToken;
  FsmBool createAccount;
  static constexpr auto options = loginOptions("Logging In With Facebook");
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientLoginWithGameCenter final
    : public EntityLogin<TARQActionsClientLoginWithGameCenter, backend::ops::LoginWithGameCenter,
                         EntityIdWritten::AfterSessionTicket> {
 public:
  FsmString titleID;
  FsmString playerID;
  FsmBool createAccount;
  FsmString appVersion;
  static constexpr auto options = loginOptions("Logging In With GameCenter");
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

// Sends the combined-information request parameters of a holder and hands back the payload.
class TARQActionsClientLoginWithGoogleAccount final
    : public LoginAction<TARQActionsClientLoginWithGoogleAccount, backend::ops::LoginWithGoogleAccount> {
 public:
  FsmString titleID;
  FsmString serverAuthCode;
  FsmBool createAccount;
  FsmHolder<account::cm::GetPlayerCombinedInfoRequestParams> infoRequestParameters;
  FsmString sessionTicket;
  FsmString backendId;
  FsmString lastLoginTime;
  FsmBool settingsForUser;
  FsmHolder<account::cm::GetPlayerCombinedInfoResultPayload> infoResultPayload;
  static constexpr auto options = loginOptions("Logging In With Google Play");
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
  void write(const Result& r);
};

class TARQActionsClientLoginWithGooglePlay final
    : public EntityLogin<TARQActionsClientLoginWithGooglePlay, backend::ops::LoginWithGoogleAccount,
                         EntityIdWritten::AfterSessionTicket> {
 public:
  FsmString titleID;
  FsmString accessToken;
  FsmBool createAccount;
  FsmString appVersion;
  static constexpr auto options = loginOptions("Logging In With Google Play");
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientLoginWithIOSID final
    : public CommonLogin<TARQActionsClientLoginWithIOSID, backend::ops::LoginWithIOSDeviceID> {
 public:
  FsmString titleID;
  FsmString oSVersion;
  FsmString iOSDeviceModel;
  FsmBool createAccount;
  static constexpr auto options = loginOptions("Logging In With iOS ID");
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientLoginWithKongregate final
    : public CommonLogin<TARQActionsClientLoginWithKongregate, backend::ops::LoginWithKongregate> {
 public:
  FsmString titleID;
  FsmString kongregateID;
  FsmString authTicket;
  FsmBool createAccount;
  static constexpr auto options = loginOptions("Logging In With Kongregate");
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientLoginWithBackend final
    : public CommonLogin<TARQActionsClientLoginWithBackend, backend::ops::LoginWithBackend> {
 public:
  FsmString titleID;
  FsmString userName;
  FsmString password;
  static constexpr auto options = loginOptions("Logging In With Backend");
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientLoginWithSteam final
    : public CommonLogin<TARQActionsClientLoginWithSteam, backend::ops::LoginWithSteam> {
 public:
  FsmString titleID;
  FsmString steamTicket;
  FsmBool createAccount;
  static constexpr auto options = loginOptions("Logging In With Steam");
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

// Two request forms: with the holder's request parameters, or without any when
// `infoRequestParameters` holds no object.
class TARQActionsClientLoginWithTwitch final
    : public LoginAction<TARQActionsClientLoginWithTwitch, backend::ops::LoginWithTwitch> {
 public:
  FsmString titleID;
  FsmString accessToken;
  bool createAccount = false;
  FsmHolder<account::cm::GetPlayerCombinedInfoRequestParams> infoRequestParameters;
  FsmString sessionTicket;
  FsmString backendId;
  FsmBool newlyCreated;
  FsmBool userSettingsAdTracking;
  FsmString lastLoginTime;
  FsmHolder<account::cm::GetPlayerCombinedInfoResultPayload> infoResultPayload;
  static constexpr auto options = loginOptions("Logging in with Twitch");
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
  void write(const Result& r);
};

class TARQActionsClientRegisterBackendUser final
    : public BackendAction<TARQActionsClientRegisterBackendUser, backend::ops::RegisterBackendUser> {
 public:
  FsmString titleID;
  FsmString userName;
  FsmString email;
  FsmString password;
  FsmString displayName;
  bool requireUserAndEmail = true;
  FsmString sessionTicket;
  FsmString backendId;
  FsmString userNameResponse;
  FsmBool userSettingsAdTracking;
  static constexpr auto options = loginOptions("Registering Backend User");
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
  void write(const Result& r);
};

// Carries `titleID` in its request only: it leaves the client's title identifier alone.
class TARQActionsClientSendAccountRecoveryEmail final
    : public BackendAction<TARQActionsClientSendAccountRecoveryEmail, backend::ops::SendAccountRecoveryEmail> {
 public:
  FsmString email;
  FsmString titleID;
  static constexpr BackendOptions options{.phrase = "Sending Account Recovery Email"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

}  // namespace korvel::actions
