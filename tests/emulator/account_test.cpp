// Account description, identity lookups, linking and unlinking, and the profile operations.

#include "fixture.hpp"

namespace korvel::emulator::testing {
namespace {

using AccountTest = ServiceTest;

struct Credential {
  const char* link;
  const char* unlink;
  const char* login;
  std::function<Json(const std::string&)> linkBody, loginBody;
  const char* infoBlock;
  const char* infoField;
};

Json field(const char* name, const std::string& v) { return {{name, v}}; }

const std::vector<Credential>& credentials() {
  static const std::vector<Credential> all = {
      {"LinkAndroidDeviceID", "UnlinkAndroidDeviceID", "LoginWithAndroidDeviceID",
       [](auto& v) { return field("AndroidDeviceId", v); }, [](auto& v) { return field("AndroidDeviceId", v); },
       "AndroidDeviceInfo", "AndroidDeviceId"},
      {"LinkIOSDeviceID", "UnlinkIOSDeviceID", "LoginWithIOSDeviceID", [](auto& v) { return field("DeviceId", v); },
       [](auto& v) { return field("DeviceId", v); }, "IosDeviceInfo", "IosDeviceId"},
      {"LinkCustomID", "UnlinkCustomID", "LoginWithCustomID", [](auto& v) { return field("CustomId", v); },
       [](auto& v) { return field("CustomId", v); }, "CustomIdInfo", "CustomId"},
      {"LinkFacebookAccount", "UnlinkFacebookAccount", "LoginWithFacebook",
       [](auto& v) { return field("AccessToken", v); }, [](auto& v) { return field("AccessToken", v); }, "FacebookInfo",
       "FacebookId"},
      {"LinkGameCenterAccount", "UnlinkGameCenterAccount", "LoginWithGameCenter",
       [](auto& v) { return field("GameCenterId", v); }, [](auto& v) { return field("PlayerId", v); }, "GameCenterInfo",
       "GameCenterId"},
      {"LinkGoogleAccount", "UnlinkGoogleAccount", "LoginWithGoogleAccount",
       [](auto& v) { return field("ServerAuthCode", v); }, [](auto& v) { return field("ServerAuthCode", v); },
       "GoogleInfo", "GoogleId"},
      {"LinkKongregate", "UnlinkKongregate", "LoginWithKongregate",
       [](auto& v) {
         return Json{{"KongregateId", v}, {"AuthTicket", "ticket"}};
       },
       [](auto& v) {
         return Json{{"KongregateId", v}, {"AuthTicket", "ticket"}};
       },
       "KongregateInfo", "KongregateId"},
      {"LinkSteamAccount", "UnlinkSteamAccount", "LoginWithSteam", [](auto& v) { return field("SteamTicket", v); },
       [](auto& v) { return field("SteamTicket", v); }, "SteamInfo", "SteamId"},
      {"LinkTwitch", "UnlinkTwitch", "LoginWithTwitch", [](auto& v) { return field("AccessToken", v); },
       [](auto& v) { return field("AccessToken", v); }, "TwitchInfo", "TwitchId"},
  };
  return all;
}

TEST_P(AccountTest, LinkingEveryCredentialKind) {
  // Accounts without any outside credential, so every kind starts unlinked.
  auto registered = [&](const std::string& name) {
    return player(ok(
        call("RegisterBackendUser",
             {{"TitleId", "KRV1"}, {"Username", name}, {"Email", name + "@example.com"}, {"Password", "password1"}})));
  };
  Player a = registered("alice"), b = registered("bob");
  for (const Credential& c : credentials()) {
    SCOPED_TRACE(c.link);
    const std::string x = std::string(c.link) + "-x", y = std::string(c.link) + "-y";
    auto login = [&](const std::string& v) {
      return call(c.login, with({{"TitleId", "KRV1"}, {"CreateAccount", false}}, c.loginBody(v)));
    };

    ok(as(a, c.link, c.linkBody(x)));
    ok(as(a, c.link, c.linkBody(x)));  // linking what is already linked here changes nothing
    EXPECT_EQ(ok(login(x))["BackendId"], a.id);
    // Only a digest of the credential is stored: the owner sees that the kind is linked.
    EXPECT_EQ(ok(as(a, "GetAccountInfo"))["AccountInfo"][c.infoBlock][c.infoField], "");

    EXPECT_EQ(as(a, c.link, c.linkBody(y)).error(), "AccountAlreadyLinked");
    EXPECT_EQ(as(b, c.link, c.linkBody(x)).error(), "LinkedAccountAlreadyClaimed");
    EXPECT_EQ(as(b, c.link, with(c.linkBody(x), {{"ForceLink", false}})).error(), "LinkedAccountAlreadyClaimed");
    EXPECT_EQ(as(b, c.link, Json::object()).error(), "InvalidParams");

    // A forced link moves the credential: it now logs in to b, and a may link another.
    ok(as(b, c.link, with(c.linkBody(x), {{"ForceLink", true}})));
    EXPECT_EQ(ok(login(x))["BackendId"], b.id);
    EXPECT_FALSE(ok(as(a, "GetAccountInfo"))["AccountInfo"].contains(c.infoBlock));
    ok(as(a, c.link, c.linkBody(y)));
    ok(as(b, c.unlink, std::string(c.unlink) == "UnlinkCustomID" ? c.linkBody(x) : Json::object()));
    EXPECT_EQ(login(x).error(), "AccountNotFound");
  }
}

TEST_P(AccountTest, UnlinkingNamesWhatTheAccountHas) {
  Player p = device("dev");
  EXPECT_EQ(as(p, "UnlinkAndroidDeviceID", {{"AndroidDeviceId", "other"}}).error(), "AccountNotLinked");
  EXPECT_EQ(as(p, "UnlinkFacebookAccount").error(), "AccountNotLinked");
  EXPECT_EQ(as(p, "UnlinkCustomID", {{"CustomId", "c"}}).error(), "AccountNotLinked");
  ok(as(p, "LinkCustomID", {{"CustomId", "c"}}));
  EXPECT_EQ(as(p, "UnlinkCustomID", {{"CustomId", "d"}}).error(), "AccountNotLinked");
  ok(as(p, "UnlinkCustomID", {{"CustomId", "c"}}));
  ok(as(p, "UnlinkAndroidDeviceID"));  // without a name: whatever device is linked
  EXPECT_EQ(call("LoginWithAndroidDeviceID", {{"TitleId", "KRV1"}, {"AndroidDeviceId", "dev"}}).error(),
            "AccountNotFound");
  // The session stays usable: unlinking is not logging out.
  EXPECT_TRUE(as(p, "GetUserData").ok());
}

TEST_P(AccountTest, AccountInfoOfSelfAndOfOthers) {
  Player a = device("dev-a"), b = device("dev-b");
  ok(as(a, "AddUsernamePassword", {{"Username", "alice"}, {"Email", "alice@example.com"}, {"Password", "password1"}}));
  ok(as(a, "UpdateUserTitleDisplayName", {{"DisplayName", "Alice A"}}));
  ok(as(a, "UpdateAvatarUrl", {{"ImageUrl", "https://example.com/a.png"}}));

  Json own = ok(as(a, "GetAccountInfo"))["AccountInfo"];
  EXPECT_EQ(own["BackendId"], a.id);
  EXPECT_EQ(own["Username"], "alice");
  EXPECT_EQ(own["PrivateInfo"]["Email"], "alice@example.com");
  EXPECT_TRUE(own.contains("AndroidDeviceInfo"));
  EXPECT_EQ(own["TitleInfo"]["DisplayName"], "Alice A");
  EXPECT_EQ(own["TitleInfo"]["Origination"], "Android");
  EXPECT_EQ(own["TitleInfo"]["AvatarUrl"], "https://example.com/a.png");
  EXPECT_EQ(own["TitleInfo"]["isBanned"], false);
  EXPECT_TRUE(own["TitleInfo"].contains("LastLogin"));

  // Any one identifier finds the account; the first given wins. Others see no e-mail address
  // and no credentials.
  for (const Json& by : {Json{{"BackendId", a.id}}, Json{{"Username", "ALICE"}}, Json{{"TitleDisplayName", "alice a"}},
                         Json{{"BackendId", a.id}, {"Email", "x@example.com"}}}) {
    SCOPED_TRACE(dumpJson(by));
    Json seen = ok(as(b, "GetAccountInfo", by))["AccountInfo"];
    EXPECT_EQ(seen["BackendId"], a.id);
    EXPECT_EQ(seen["TitleInfo"]["DisplayName"], "Alice A");
    EXPECT_FALSE(seen.contains("PrivateInfo"));
    EXPECT_FALSE(seen.contains("AndroidDeviceInfo"));
  }
  for (const Json& by : {Json{{"BackendId", "0000000000000000"}}, Json{{"Username", "bob"}},
                         Json{{"Email", "b@example.com"}}, Json{{"TitleDisplayName", "Nobody"}}})
    EXPECT_EQ(as(b, "GetAccountInfo", by).error(), "AccountNotFound");
  // An e-mail address finds only the caller's own account: another player's address answers
  // exactly as an unknown one, so no player can learn whether an address plays.
  EXPECT_EQ(ok(as(a, "GetAccountInfo", {{"Email", "ALICE@example.com"}}))["AccountInfo"]["BackendId"], a.id);
  const Answer theirs = as(b, "GetAccountInfo", {{"Email", "alice@example.com"}});
  const Answer nobodys = as(b, "GetAccountInfo", {{"Email", "nobody@example.com"}});
  EXPECT_EQ(theirs.error(), "AccountNotFound");
  EXPECT_EQ(theirs.http, nobodys.http);
  EXPECT_EQ(theirs.envelope, nobodys.envelope);
}

TEST_P(AccountTest, IdentityLookupsKeepOrderAndSkipUnknownIds) {
  Player a = device("dev-a"), b = device("dev-b");
  struct Case {
    const char* link;
    Json linkA, linkB;
    const char* op;
    const char* list;
    const char* pairField;
  } cases[] = {
      {"LinkFacebookAccount",
       {{"AccessToken", "fa"}},
       {{"AccessToken", "fb"}},
       "GetBackendIDsFromFacebookIDs",
       "FacebookIDs",
       "FacebookId"},
      {"LinkGameCenterAccount",
       {{"GameCenterId", "ga"}},
       {{"GameCenterId", "gb"}},
       "GetBackendIDsFromGameCenterIDs",
       "GameCenterIDs",
       "GameCenterId"},
      {"LinkGoogleAccount",
       {{"ServerAuthCode", "oa"}},
       {{"ServerAuthCode", "ob"}},
       "GetBackendIDsFromGoogleIDs",
       "GoogleIDs",
       "GoogleId"},
      {"LinkKongregate",
       {{"KongregateId", "ka"}, {"AuthTicket", "t"}},
       {{"KongregateId", "kb"}, {"AuthTicket", "t"}},
       "GetBackendIDsFromKongregateIDs",
       "KongregateIDs",
       "KongregateId"},
      {"LinkSteamAccount",
       {{"SteamTicket", "sa"}},
       {{"SteamTicket", "sb"}},
       "GetBackendIDsFromSteamIDs",
       "SteamStringIDs",
       "SteamStringId"},
      {"LinkTwitch",
       {{"AccessToken", "ta"}},
       {{"AccessToken", "tb"}},
       "GetBackendIDsFromTwitchIDs",
       "TwitchIds",
       "TwitchId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    ok(as(a, c.link, c.linkA));
    ok(as(b, c.link, c.linkB));
    const std::string idA = c.linkA.begin().value(), idB = c.linkB.begin().value();
    Json data = ok(as(a, c.op, {{c.list, {idB, "unknown", idA}}}))["Data"];
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0][c.pairField], idB);
    EXPECT_EQ(data[0]["BackendId"], b.id);
    EXPECT_EQ(data[1]["BackendId"], a.id);
    EXPECT_EQ(ok(as(a, c.op, {{c.list, Json::array()}}))["Data"], Json::array());
  }
}

TEST_P(AccountTest, UsernamePasswordAndDisplayName) {
  Player a = device("dev-a"), b = device("dev-b");
  EXPECT_EQ(ok(as(a, "AddUsernamePassword",
                  {{"Username", "Rider"}, {"Email", "r@example.com"}, {"Password", "password1"}}))["Username"],
            "Rider");
  EXPECT_EQ(ok(call("LoginWithBackend",
                    {{"TitleId", "KRV1"}, {"Username", "rider"}, {"Password", "password1"}}))["BackendId"],
            a.id);
  struct Case {
    const Player* who;
    const char* op;
    Json body;
    const char* error;
  } cases[] = {
      {&a,
       "AddUsernamePassword",
       {{"Username", "Again"}, {"Email", "again@example.com"}, {"Password", "password1"}},
       "AccountAlreadyLinked"},
      {&b,
       "AddUsernamePassword",
       {{"Username", "RIDER"}, {"Email", "b@example.com"}, {"Password", "password1"}},
       "UsernameNotAvailable"},
      {&b,
       "AddUsernamePassword",
       {{"Username", "bee"}, {"Email", "R@example.com"}, {"Password", "password1"}},
       "EmailAddressNotAvailable"},
      {&b,
       "AddUsernamePassword",
       {{"Username", "bee"}, {"Email", "b@example.com"}, {"Password", "12345"}},
       "InvalidPassword"},
      {&b,
       "AddUsernamePassword",
       {{"Username", "bee"}, {"Email", "b@"}, {"Password", "password1"}},
       "InvalidEmailAddress"},
      {&b, "AddUsernamePassword", {{"Username", "bee"}, {"Email", "b@example.com"}}, "InvalidParams"},
      {&a, "UpdateUserTitleDisplayName", {{"DisplayName", "Speedy"}}, ""},
      {&b, "UpdateUserTitleDisplayName", {{"DisplayName", "speedy"}}, "NameNotAvailable"},
      {&b, "UpdateUserTitleDisplayName", {{"DisplayName", "Yo"}}, "InvalidDisplayName"},
      {&b, "UpdateUserTitleDisplayName", {{"DisplayName", "Ünïcödé Ñame"}}, ""},
      {&a, "UpdateUserTitleDisplayName", {{"DisplayName", "Speedy"}}, ""},  // one's own name again
      {&b, "UpdateAvatarUrl", Json::object(), "InvalidParams"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dumpJson(c.body));
    EXPECT_EQ(as(*c.who, c.op, c.body).error(), c.error);
  }
  EXPECT_EQ(ok(as(b, "UpdateUserTitleDisplayName", {{"DisplayName", "Bee"}}))["DisplayName"], "Bee");
}

TEST_P(AccountTest, ProfileLanguageTravelsWithTheEntityToken) {
  Player a = device("dev-a"), b = device("dev-b");
  auto profile = [&](const Json& body, const std::string& token) {
    return raw("SetProfileLanguage", dumpJson(body), "", "Profile", token);
  };
  const Json body = {
      {"Entity", {{"Id", a.entityId}, {"Type", "title_player_account"}}}, {"Language", "de"}, {"ExpectedVersion", 0}};
  Json r = ok(profile(body, a.entityToken));
  EXPECT_EQ(r["OperationResult"], "Updated");
  EXPECT_EQ(r["VersionNumber"], 1);
  EXPECT_EQ(ok(profile(body, a.entityToken))["OperationResult"], "None");

  EXPECT_EQ(profile(body, "").error(), "InvalidEntityToken");
  EXPECT_EQ(profile(body, a.ticket).error(), "InvalidEntityToken");  // a ticket is not an entity token
  EXPECT_EQ(profile(body, b.entityToken).error(), "NotAuthorized");
  EXPECT_EQ(profile({{"Language", "fr"}, {"ExpectedVersion", 7}}, a.entityToken).error(), "InvalidParams");
  EXPECT_EQ(profile({{"Entity", {{"Id", a.entityId}, {"TypeString", "character"}}}, {"Language", "fr"}}, a.entityToken)
                .error(),
            "InvalidParams");
  EXPECT_EQ(ok(profile({{"Entity", {{"Id", a.entityId}, {"TypeString", "title_player_account"}}}, {"Language", "fr"}},
                       a.entityToken))["VersionNumber"],
            2);
  EXPECT_EQ(raw("SetProfileLanguage", dumpJson(body), a.ticket).error(), "OperationNotFound");  // not a Client operation
  // The entity token lives as long as the login's session, and then names itself.
  clock->advance(std::chrono::hours(24));
  const Answer expired = profile(body, a.entityToken);
  EXPECT_EQ(expired.error(), "InvalidEntityToken");
  EXPECT_EQ(expired.http, 401);
}

TEST_P(AccountTest, AttributionClearsNeedsAttribution) {
  Player p = device("d");
  EXPECT_EQ(as(p, "AttributeInstall", Json::object()).error(), "InvalidParams");
  ok(as(p, "AttributeInstall", {{"Idfa", ""}, {"Adid", "ad-id"}}));
  EXPECT_FALSE(ok(call("LoginWithAndroidDeviceID",
                       {{"TitleId", "KRV1"}, {"AndroidDeviceId", "d"}}))["SettingsForUser"]["NeedsAttribution"]
                   .get<bool>());
}

TEST_P(AccountTest, NetworkingTokenIsVerifiableForItsApplication) {
  Player p = device("d");
  const std::string token =
      ok(as(p, "GetNetAuthenticationToken", {{"NetApplicationId", "app-1"}}))["NetCustomAuthenticationToken"];
  EXPECT_EQ(service->verifyNetToken("app-1", token), p.id);
  EXPECT_EQ(service->verifyNetToken("app-2", token), std::nullopt);
  EXPECT_EQ(service->verifyNetToken("app-1", "forged"), std::nullopt);
  EXPECT_EQ(as(p, "GetNetAuthenticationToken").error(), "InvalidParams");
  clock->advance(std::chrono::hours(25));
  EXPECT_EQ(service->verifyNetToken("app-1", token), std::nullopt);
}

TEST_P(AccountTest, PushRegistrationsAndTheirConfirmations) {
  Player p = device("d");
  ok(as(p, "AndroidDevicePushNotificationRegistration",
        {{"DeviceToken", "tok-a"},
         {"SendPushNotificationConfirmation", true},
         {"ConfirmationMessage", "Push notifications registered successfully"}}));
  ok(as(p, "RegisterForIOSPushNotification", {{"DeviceToken", "tok-i"}, {"SendPushNotificationConfirmation", false}}));
  EXPECT_EQ(as(p, "AndroidDevicePushNotificationRegistration", {{"SendPushNotificationConfirmation", true}}).error(),
            "InvalidParams");
  auto sent = service->outbox();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, "push");
  EXPECT_EQ(sent[0].recipient, "tok-a");
  EXPECT_EQ(sent[0].backendId, p.id);
  EXPECT_EQ(sent[0].body, "Push notifications registered successfully");
}

TEST_P(AccountTest, CombinedInfoHonoursEveryFlag) {
  Player a = device("dev-a"), b = device("dev-b");
  ok(as(a, "UpdateUserData", {{"Data", {{"pub", "1"}}}, {"Permission", "Public"}}));
  ok(as(a, "UpdateUserData", {{"Data", {{"priv", "2"}}}, {"Permission", "Private"}}));
  service->writeReadOnlyData(a.id, {{"ro", "3"}}, backend::UserDataPermission::Public);
  const std::string ch = service->createCharacter(a.id, "Scout", "pilot");

  const Json everything = {{"GetUserAccountInfo", true},
                           {"GetUserInventory", true},
                           {"GetUserVirtualCurrency", true},
                           {"GetUserData", true},
                           {"UserDataKeys", Json::array()},
                           {"GetUserReadOnlyData", true},
                           {"GetCharacterInventories", true},
                           {"GetCharacterList", true},
                           {"GetTitleData", true},
                           {"TitleDataKeys", {"motd"}},
                           {"GetPlayerStatistics", true},
                           {"GetPlayerProfile", true}};
  Json own = ok(as(a, "GetPlayerCombinedInfo", {{"BackendId", a.id}, {"InfoRequestParameters", everything}}));
  EXPECT_EQ(own["BackendId"], a.id);
  const Json& p = own["InfoResultPayload"];
  EXPECT_TRUE(p["AccountInfo"].contains("AndroidDeviceInfo"));
  EXPECT_EQ(p["UserInventory"], Json::array());
  EXPECT_TRUE(p["UserVirtualCurrency"].is_object());  // the starting balances: the economy tests check them
  EXPECT_EQ(p["UserData"].size(), 2u);
  EXPECT_EQ(p["UserDataVersion"], 2);
  EXPECT_EQ(p["UserReadOnlyData"]["ro"]["Value"], "3");
  EXPECT_EQ(p["UserReadOnlyDataVersion"], 1);
  EXPECT_EQ(p["CharacterList"],
            Json::array({{{"CharacterId", ch}, {"CharacterName", "Scout"}, {"CharacterType", "pilot"}}}));
  EXPECT_EQ(p["CharacterInventories"][0]["CharacterId"], ch);
  EXPECT_EQ(p["TitleData"].size(), 1u);
  EXPECT_EQ(p["PlayerStatistics"], Json::array());
  EXPECT_EQ(p["PlayerProfile"]["PlayerId"], a.id);

  // Nothing asked, nothing sent; another player's view holds only public parts.
  EXPECT_EQ(
      ok(as(a, "GetPlayerCombinedInfo", {{"InfoRequestParameters", Json::object()}}))["InfoResultPayload"].contains(
          "UserData"),
      false);
  Json theirs = ok(as(b, "GetPlayerCombinedInfo",
                      {{"BackendId", a.id}, {"InfoRequestParameters", everything}}))["InfoResultPayload"];
  EXPECT_EQ(theirs["UserData"].size(), 1u);
  EXPECT_TRUE(theirs["UserData"].contains("pub"));
  EXPECT_FALSE(theirs["AccountInfo"].contains("AndroidDeviceInfo"));

  EXPECT_EQ(as(a, "GetPlayerCombinedInfo", {{"BackendId", a.id}}).error(), "InvalidParams");
  EXPECT_EQ(as(a, "GetPlayerCombinedInfo", {{"BackendId", "0000000000000000"}, {"InfoRequestParameters", everything}})
                .error(),
            "AccountNotFound");
}

KORVEL_ON_EVERY_STORE(AccountTest);

}  // namespace
}  // namespace korvel::emulator::testing
