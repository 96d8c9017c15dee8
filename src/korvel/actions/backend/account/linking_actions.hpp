#pragma once
// What is attached to the logged-in player's account: linking and unlinking outside
// credentials, user name and password, display name, avatar and language, install
// attribution, push registration, the realtime service's token, combined information, and the
// client's title identifier. Most write no output: success is finishing.

#include "korvel/actions/backend/account/account_parameters.hpp"

namespace korvel::actions {

// ---- linking ----

// The device identifier, the operating system and the model come from the device itself.
class TARQActionsClientLinkAndroidDeviceID final
    : public BackendAction<TARQActionsClientLinkAndroidDeviceID, backend::ops::LinkAndroidDeviceID> {
 public:
  bool forceLink = false;
  static constexpr BackendOptions options{.phrase = "Linking Android Device ID", .clientOnError = false};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientLinkCustomID final
    : public BackendAction<TARQActionsClientLinkCustomID, backend::ops::LinkCustomID> {
 public:
  FsmString CustomID;
  static constexpr BackendOptions options{.phrase = "Linking Custom ID"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientLinkFacebookAccount final
    : public BackendAction<TARQActionsClientLinkFacebookAccount, backend::ops::LinkFacebookAccount> {
 public:
  FsmString accessToken;
  static constexpr BackendOptions options{.phrase = "Linking Facebook Account"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientLinkGameCenter final
    : public BackendAction<TARQActionsClientLinkGameCenter, backend::ops::LinkGameCenterAccount> {
 public:
  FsmString gameCenterID;
  static constexpr BackendOptions options{.phrase = "Linking GameCenter ID"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientLinkGoogleAccount final
    : public BackendAction<TARQActionsClientLinkGoogleAccount, backend::ops::LinkGoogleAccount> {
 public:
  FsmString serverAuthCode;
  bool forceLink = false;
  static constexpr BackendOptions options{.phrase = "Linking Google Account"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientLinkIOSDeviceID final
    : public BackendAction<TARQActionsClientLinkIOSDeviceID, backend::ops::LinkIOSDeviceID> {
 public:
  static constexpr BackendOptions options{.phrase = "Linking iOS Device ID"};
  Request request() const;
};

class TARQActionsClientLinkKongregate final
    : public BackendAction<TARQActionsClientLinkKongregate, backend::ops::LinkKongregate> {
 public:
  FsmString kongregateID;
  FsmString authTicket;
  static constexpr BackendOptions options{.phrase = "Linking Kongregate"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientLinkSteam final : public BackendAction<TARQActionsClientLinkSteam, backend::ops::LinkSteamAccount> {
 public:
  FsmString steamTicket;
  static constexpr BackendOptions options{.phrase = "Linking Steam"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientLinkTwitch final : public BackendAction<TARQActionsClientLinkTwitch, backend::ops::LinkTwitch> {
 public:
  FsmString accessToken;
  bool forceLink = false;
  static constexpr BackendOptions options{.phrase = "Linking Twitch"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

// ---- unlinking ----

class TARQActionsClientUnlinkAndroidDeviceID final
    : public BackendAction<TARQActionsClientUnlinkAndroidDeviceID, backend::ops::UnlinkAndroidDeviceID> {
 public:
  static constexpr BackendOptions options{.phrase = "Unlinking Android Device ID"};
  Request request() const;
};

class TARQActionsClientUnlinkCustomID final
    : public BackendAction<TARQActionsClientUnlinkCustomID, backend::ops::UnlinkCustomID> {
 public:
  FsmString customID;
  static constexpr BackendOptions options{.phrase = "Unlinking Custom ID"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const { return {.CustomId = customID.value()}; }
};

class TARQActionsClientUnlinkIOSDevice final
    : public BackendAction<TARQActionsClientUnlinkIOSDevice, backend::ops::UnlinkIOSDeviceID> {
 public:
  static constexpr BackendOptions options{.phrase = "Unlinking iOS Device"};
  Request request() const;
};

// The unlinks that name no credential send an empty request.
#define KORVEL_PLAIN_UNLINK(Name, Operation, ...)                                                   \
  class Name final : public BackendAction<Name, backend::ops::Operation> {                          \
   public:                                                                                          \
    static constexpr BackendOptions options{__VA_ARGS__};                                           \
  };
KORVEL_PLAIN_UNLINK(TARQActionsClientUnlinkFacebookAccount, UnlinkFacebookAccount, .phrase = "Unlinking Facebook Account")
KORVEL_PLAIN_UNLINK(TARQActionsClientUnlinkGameCenter, UnlinkGameCenterAccount, .phrase = "Unlinking GameCenter")
KORVEL_PLAIN_UNLINK(TARQActionsClientUnlinkGoogleAccount, UnlinkGoogleAccount, .phrase = "Unlinking Google Account",
                    .clientOnSuccess = false, .clientOnError = false)
KORVEL_PLAIN_UNLINK(TARQActionsClientUnlinkKongregate, UnlinkKongregate, .phrase = "Unlinking Kongregate")
KORVEL_PLAIN_UNLINK(TARQActionsClientUnlinkSteam, UnlinkSteamAccount, .phrase = "Unlinking Steam")
KORVEL_PLAIN_UNLINK(TARQActionsClientUnlinkTwitch, UnlinkTwitch, .phrase = "Unlinking Twitch")
#undef KORVEL_PLAIN_UNLINK

// ---- profile and account ----

// Lines of its own: the success line names the user name the service registered.
class TARQActionsClientAddUsernamePassword final
    : public BackendAction<TARQActionsClientAddUsernamePassword, backend::ops::AddUsernamePassword> {
 public:
  FsmString UserName;
  FsmString Email;
  FsmString Password;
  FsmString theUserName;
  static constexpr BackendOptions options{.phrase = "registering player to Backend account", .clientOnError = false};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
  void write(const Result& r) { theUserName = r.Username; }
  std::string successLine(const Result& r) const {
    return "TARQLog - The Username " + r.Username + " registration is successful!";
  }
};

class TARQActionsClientUpdateUserTitleDisplayName final
    : public BackendAction<TARQActionsClientUpdateUserTitleDisplayName, backend::ops::UpdateUserTitleDisplayName> {
 public:
  FsmString DisplayName;
  FsmString theDisplayName;
  static constexpr BackendOptions options{.phrase = "Updating User Title Display Name"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const { return {.DisplayName = DisplayName.value()}; }
  void write(const Result& r) { theDisplayName = r.DisplayName; }
};

class TARQActionsClientUpdateUserAvatarUrl final
    : public BackendAction<TARQActionsClientUpdateUserAvatarUrl, backend::ops::UpdateAvatarUrl> {
 public:
  FsmString AvatarUrl;
  static constexpr BackendOptions options{.phrase = "Updating User Avatar Url"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const { return {.ImageUrl = AvatarUrl.value()}; }
};

// A profile operation: it travels with the login's entity token.
class TARQActionsClientSetProfileLanguage final
    : public BackendAction<TARQActionsClientSetProfileLanguage, backend::ops::SetProfileLanguage> {
 public:
  FsmString entityKey;
  FsmString language;
  static constexpr BackendOptions options{.phrase = "Setting Profile Language"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientAttributeInstall final
    : public BackendAction<TARQActionsClientAttributeInstall, backend::ops::AttributeInstall> {
 public:
  FsmString idfa;
  FsmString androidID;
  static constexpr BackendOptions options{.phrase = "Attributing Install"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const { return {.Idfa = idfa.value(), .Adid = androidID.value()}; }
};

class TARQActionsClientGetNetAuthToken final
    : public BackendAction<TARQActionsClientGetNetAuthToken, backend::ops::GetNetAuthenticationToken> {
 public:
  FsmString netAppID;
  FsmString netAuthToken;
  static constexpr BackendOptions options{.phrase = "Getting Net Authentication Token"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const { return {.NetApplicationId = netAppID.value()}; }
  void write(const Result& r) { netAuthToken = r.NetCustomAuthenticationToken; }
};

class TARQActionsClientAndroidDevicePushNotificationRegistration final
    : public BackendAction<TARQActionsClientAndroidDevicePushNotificationRegistration,
                           backend::ops::AndroidDevicePushNotificationRegistration> {
 public:
  FsmString deviceToken;
  bool sendConfirmation = false;
  FsmString confirmationMessage;
  static constexpr BackendOptions options{.phrase = "Android Device Push Notification Registration"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const {
    return {.DeviceToken = deviceToken.value(), .SendPushNotificationConfirmation = sendConfirmation,
            .ConfirmationMessage = confirmationMessage.value()};
  }
};

class TARQActionsClientRegisterForIOSPushNotifications final
    : public BackendAction<TARQActionsClientRegisterForIOSPushNotifications,
                           backend::ops::RegisterForIOSPushNotification> {
 public:
  FsmString deviceToken;
  FsmBool sendConfirmation;
  FsmString confirmationMessage;
  static constexpr BackendOptions options{.phrase = "Registering For IOS Push Notifications"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const {
    return {.DeviceToken = deviceToken.value(), .SendPushNotificationConfirmation = sendConfirmation.value(),
            .ConfirmationMessage = confirmationMessage.value()};
  }
};

class TARQActionsClientGetPlayerCombinedInfo final
    : public BackendAction<TARQActionsClientGetPlayerCombinedInfo, backend::ops::GetPlayerCombinedInfo> {
 public:
  FsmString backendID;
  FsmHolder<account::cm::GetPlayerCombinedInfoRequestParams> infoRequestParameters;
  FsmString backendIDResult;
  FsmHolder<account::cm::GetPlayerCombinedInfoResultPayload> infoResultPayload;
  static constexpr BackendOptions options{.phrase = "Getting User Combined Info"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
  void write(const Result& r);
};

// No request: sets the client's title identifier for every later back-end action.
class TARQActionsClientSetTitleID final : public BackendAction<TARQActionsClientSetTitleID> {
 public:
  FsmString titleID;
  static constexpr BackendOptions options{
      .phrase = "Setting the Title ID", .clientOnSuccess = false, .setsTitleId = true, .errorParameters = false};
  static void fields(ParamBuilder<Self>& p);
};

}  // namespace korvel::actions
