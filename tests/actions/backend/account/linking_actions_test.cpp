// Linking, unlinking, profile and account actions: requests (device values, always-sent flags,
// empty requests), the lines that depart from the common pattern, outputs, and the title
// identifier.

#include "korvel/actions/backend/account/linking_actions.hpp"

#include "account_support.hpp"

namespace korvel::actions::account_test {
namespace {

namespace cm = KorvelAssets::ClientModels;
using korvel::testing::parseJson;

// Runs a whole family of link, unlink, profile and account actions from one table. A row joins an
// action with its parameters, the request it must send and the phrase of its log lines; the
// request test and the log test both walk the table, starting the action through a member pointer.
// Log lines that depart from the pattern are worked out by two functions from the row's name and
// phrase. Outputs, the profile family and the title identifier have tests of their own because
// they need bound variables or send no request.
class LinkingActions : public AccountFixture {
 public:
  using Starter = Machine (LinkingActions::*)(const json&, const Prepare&);
};

// One row for each action. The rows are shared by several tests and are constant, so a test that
// needs more parameters copies them first.
struct Row {
  // The class name as text, which the log-line functions also compare to find the exceptions, so
  // renaming a class means changing those comparisons too.
  const char* name;
  // Points to the fixture's start function instantiated for the row's action. All instantiations
  // have the same signature, so different action classes fit in one array.
  LinkingActions::Starter start;
  // Often differs from the class name: the Steam link action sends LinkSteamAccount, and the
  // avatar action sends UpdateAvatarUrl.
  const char* operation;
  json params;
  const char* body;   // the request for `params`
  // Null marks the action whose log lines do not follow the common pattern at all.
  const char* phrase;
};

// Takes the class once and uses it both as text and as a template argument, so the two cannot
// drift apart. Parameters with braces need parentheses around them, because the preprocessor would
// split them at their commas.
#define ROW(A, OP, PARAMS, BODY, PHRASE) Row{#A, &LinkingActions::start<A>, OP, PARAMS, BODY, PHRASE}
// Rows given few or no parameters show what is sent regardless: Android and Twitch linking send
// ForceLink as false, while iOS linking sends no such field. Device values come from the test
// environment. The order matters at the end, since the family of the last row's request is checked
// after the loop; the profile language row must therefore not be last.
const Row kRows[] = {
    ROW(TARQActionsClientLinkAndroidDeviceID, "LinkAndroidDeviceID", json::object(),
        R"({"AndroidDeviceId":"device-0001","ForceLink":false,"OS":"Android OS 13 / API-33",
            "AndroidDevice":"Korvel Virtual Device"})",
        "Linking Android Device ID"),
    ROW(TARQActionsClientLinkCustomID, "LinkCustomID", (json{{"CustomID", "c1"}}), R"({"CustomId":"c1"})",
        "Linking Custom ID"),
    ROW(TARQActionsClientLinkFacebookAccount, "LinkFacebookAccount", (json{{"accessToken", "fb"}}),
        R"({"AccessToken":"fb"})", "Linking Facebook Account"),
    ROW(TARQActionsClientLinkGameCenter, "LinkGameCenterAccount", (json{{"gameCenterID", "g"}}),
        R"({"GameCenterId":"g"})", "Linking GameCenter ID"),
    ROW(TARQActionsClientLinkGoogleAccount, "LinkGoogleAccount", (json{{"serverAuthCode", "sc"}, {"forceLink", true}}),
        R"({"ServerAuthCode":"sc","ForceLink":true})", "Linking Google Account"),
    ROW(TARQActionsClientLinkIOSDeviceID, "LinkIOSDeviceID", json::object(),
        R"({"DeviceId":"device-0001","OS":"Android OS 13 / API-33","DeviceModel":"Korvel Virtual Device"})",
        "Linking iOS Device ID"),
    ROW(TARQActionsClientLinkKongregate, "LinkKongregate", (json{{"kongregateID", "k"}, {"authTicket", "t"}}),
        R"({"KongregateId":"k","AuthTicket":"t"})", "Linking Kongregate"),
    ROW(TARQActionsClientLinkSteam, "LinkSteamAccount", (json{{"steamTicket", "st"}}), R"({"SteamTicket":"st"})",
        "Linking Steam"),
    ROW(TARQActionsClientLinkTwitch, "LinkTwitch", (json{{"accessToken", "tw"}}),
        R"({"AccessToken":"tw","ForceLink":false})", "Linking Twitch"),
    ROW(TARQActionsClientUnlinkAndroidDeviceID, "UnlinkAndroidDeviceID", json::object(),
        R"({"AndroidDeviceId":"device-0001"})", "Unlinking Android Device ID"),
    ROW(TARQActionsClientUnlinkCustomID, "UnlinkCustomID", (json{{"customID", "c1"}}), R"({"CustomId":"c1"})",
        "Unlinking Custom ID"),
    ROW(TARQActionsClientUnlinkFacebookAccount, "UnlinkFacebookAccount", json::object(), "{}",
        "Unlinking Facebook Account"),
    ROW(TARQActionsClientUnlinkGameCenter, "UnlinkGameCenterAccount", json::object(), "{}", "Unlinking GameCenter"),
    ROW(TARQActionsClientUnlinkGoogleAccount, "UnlinkGoogleAccount", json::object(), "{}", "Unlinking Google Account"),
    ROW(TARQActionsClientUnlinkIOSDevice, "UnlinkIOSDeviceID", json::object(), R"({"DeviceId":"device-0001"})",
        "Unlinking iOS Device"),
    ROW(TARQActionsClientUnlinkKongregate, "UnlinkKongregate", json::object(), "{}", "Unlinking Kongregate"),
    ROW(TARQActionsClientUnlinkSteam, "UnlinkSteamAccount", json::object(), "{}", "Unlinking Steam"),
    ROW(TARQActionsClientUnlinkTwitch, "UnlinkTwitch", json::object(), "{}", "Unlinking Twitch"),
    ROW(TARQActionsClientUpdateUserTitleDisplayName, "UpdateUserTitleDisplayName", (json{{"DisplayName", "Ace"}}),
        R"({"DisplayName":"Ace"})", "Updating User Title Display Name"),
    ROW(TARQActionsClientUpdateUserAvatarUrl, "UpdateAvatarUrl", (json{{"AvatarUrl", "https://a/b.png"}}),
        R"({"ImageUrl":"https://a/b.png"})", "Updating User Avatar Url"),
    ROW(TARQActionsClientSetProfileLanguage, "SetProfileLanguage", (json{{"language", "de"}}),
        R"({"Entity":{"Id":"","TypeString":"title_player_account"},"Language":"de","ExpectedVersion":0})",
        "Setting Profile Language"),
    ROW(TARQActionsClientAttributeInstall, "AttributeInstall", (json{{"idfa", "i"}, {"androidID", "a"}}),
        R"({"Idfa":"i","Adid":"a"})", "Attributing Install"),
    ROW(TARQActionsClientGetNetAuthToken, "GetNetAuthenticationToken", (json{{"netAppID", "app"}}),
        R"({"NetApplicationId":"app"})", "Getting Net Authentication Token"),
    ROW(TARQActionsClientAndroidDevicePushNotificationRegistration, "AndroidDevicePushNotificationRegistration",
        (json{{"deviceToken", "tok"}}),
        R"({"DeviceToken":"tok","SendPushNotificationConfirmation":false,"ConfirmationMessage":""})",
        "Android Device Push Notification Registration"),
    ROW(TARQActionsClientRegisterForIOSPushNotifications, "RegisterForIOSPushNotification",
        (json{{"deviceToken", "tok"}, {"sendConfirmation", true}, {"confirmationMessage", "hi"}}),
        R"({"DeviceToken":"tok","SendPushNotificationConfirmation":true,"ConfirmationMessage":"hi"})",
        "Registering For IOS Push Notifications"),
    ROW(TARQActionsClientGetPlayerCombinedInfo, "GetPlayerCombinedInfo", (json{{"backendID", "P1"}}),
        R"({"BackendId":"P1"})", "Getting User Combined Info"),
    ROW(TARQActionsClientAddUsernamePassword, "AddUsernamePassword",
        (json{{"UserName", "pilot"}, {"Email", "a@b.c"}, {"Password", "pw"}}),
        R"({"Username":"pilot","Email":"a@b.c","Password":"pw"})", nullptr),
};
#undef ROW

TEST_F(LinkingActions, ParametersInOrder) {
  // Only the parameters before the common closing ones are listed, so an empty list stands for an
  // action that has just those.
  const std::pair<const char*, Lines> cases[] = {
      {"TARQActionsClientLinkAndroidDeviceID", {"forceLink:plain bool:misc"}},
      {"TARQActionsClientLinkCustomID", {"CustomID:string:in*"}},
      {"TARQActionsClientLinkFacebookAccount", {"accessToken:string:in*"}},
      {"TARQActionsClientLinkGameCenter", {"gameCenterID:string:in*"}},
      {"TARQActionsClientLinkGoogleAccount", {"serverAuthCode:string:in*", "forceLink:plain bool:misc"}},
      {"TARQActionsClientLinkIOSDeviceID", {}},
      {"TARQActionsClientLinkKongregate", {"kongregateID:string:in*", "authTicket:string:in*"}},
      {"TARQActionsClientLinkSteam", {"steamTicket:string:in*"}},
      {"TARQActionsClientLinkTwitch", {"accessToken:string:in*", "forceLink:plain bool:misc"}},
      {"TARQActionsClientUnlinkAndroidDeviceID", {}},
      {"TARQActionsClientUnlinkCustomID", {"customID:string:in"}},
      {"TARQActionsClientUnlinkFacebookAccount", {}},
      {"TARQActionsClientUnlinkGameCenter", {}},
      {"TARQActionsClientUnlinkGoogleAccount", {}},
      {"TARQActionsClientUnlinkIOSDevice", {}},
      {"TARQActionsClientUnlinkKongregate", {}},
      {"TARQActionsClientUnlinkSteam", {}},
      {"TARQActionsClientUnlinkTwitch", {}},
      {"TARQActionsClientAddUsernamePassword",
       {"UserName:string:in", "Email:string:in", "Password:string:in*", "theUserName:string:out"}},
      {"TARQActionsClientUpdateUserTitleDisplayName", {"DisplayName:string:in*", "theDisplayName:string:out"}},
      {"TARQActionsClientUpdateUserAvatarUrl", {"AvatarUrl:string:in*"}},
      {"TARQActionsClientSetProfileLanguage", {"entityKey:string:in*", "language:string:in"}},
      {"TARQActionsClientAttributeInstall", {"idfa:string:in", "androidID:string:in"}},
      {"TARQActionsClientGetNetAuthToken", {"netAppID:string:in*", "netAuthToken:string:out"}},
      {"TARQActionsClientAndroidDevicePushNotificationRegistration",
       {"deviceToken:string:in*", "sendConfirmation:plain bool:in", "confirmationMessage:string:in"}},
      {"TARQActionsClientRegisterForIOSPushNotifications",
       {"deviceToken:string:in*", "sendConfirmation:bool:in", "confirmationMessage:string:in"}},
      {"TARQActionsClientGetPlayerCombinedInfo",
       {"backendID:string:in", "infoRequestParameters:object:in<GetPlayerCombinedInfoRequestParams>",
        "backendIDResult:string:out", "infoResultPayload:object:out<GetPlayerCombinedInfoResultPayload>"}},
  };
  // The closing list is added here for every row of the table; the title action is checked
  // separately because it ends with the log flag alone.
  for (const auto& [name, expected] : cases) EXPECT_EQ(describe(typeNamed(name)), concat(expected, kClosing)) << name;
  EXPECT_EQ(describe(typeNamed("TARQActionsClientSetTitleID")), (Lines{"titleID:string:in", "log:plain bool:misc"}));
  // The entity key accepts no literal, which is why the profile test binds it to a variable.
  EXPECT_TRUE(typeNamed("TARQActionsClientSetProfileLanguage").param("entityKey")->variableOnly);
}

TEST_F(LinkingActions, RequestsCarryTheListedFields) {
  for (const auto& r : kRows) {
    // Cleared for each row so that exactly one request is expected below, and a second one sent by
    // the same action would be noticed.
    script->clearRequests();
    (this->*r.start)(r.params, {});
    frames(1);
    // Fatal, because reading the last request makes no sense if none was sent.
    ASSERT_EQ(script->requests().size(), 1u) << r.name;
    EXPECT_EQ(script->last().operation, r.operation) << r.name;
    // Both sides are compared as parsed JSON, so field order and the line breaks in the table do
    // not matter, while a missing or additional field does.
    EXPECT_EQ(lastBody(), parseJson(r.body)) << r.name << ": sent " << script->last().body;
  }
  // This looks at the last row only, the username and password action.
  EXPECT_EQ(script->last().family, "Client");
}

// Also shows where the entity's Id comes from: the bound variable gives "E1", whereas the table
// row without a key sends an empty Id.
TEST_F(LinkingActions, TheProfileLanguageTravelsInTheProfileFamily) {
  start<TARQActionsClientSetProfileLanguage>({{"entityKey", {{"var", "e"}}}, {"language", "fr"}},
                                             [](Machine& m) { m.variable("e", VarType::String).set(std::string("E1")); });
  frames(1);
  EXPECT_EQ(script->last().family, "Profile");
  EXPECT_EQ(lastBody()["Entity"], parseJson(R"({"Id":"E1","TypeString":"title_player_account"})"));
}

// The usual line for "Linking Steam" is "TARQLog - Linking Steam was successful (Client)!".
// Unlinking a Google account lacks the " (Client)" part.
std::string successLine(const Row& r) {
  if (r.name == std::string_view("TARQActionsClientUnlinkGoogleAccount"))
    return "TARQLog - Unlinking Google Account was successful!";
  // This must come before the last return, since appending a null phrase to a string is undefined.
  if (!r.phrase) return "TARQLog - The Username pilot registration is successful!";
  return std::string("TARQLog - ") + r.phrase + " was successful (Client)!";
}
// The exceptions are not the same as for success: linking an Android device drops " (Client)" here
// but keeps it in its success line. The error name is written out and must match the one that the
// log test scripts.
std::string errorLine(const Row& r) {
  const std::string name = r.name;
  // Linking Android thus gives "TARQLog - There was an error Linking Android Device ID! The error
  // is: 'LinkedAccountAlreadyClaimed'!".
  if (name == "TARQActionsClientLinkAndroidDeviceID" || name == "TARQActionsClientUnlinkGoogleAccount")
    return std::string("TARQLog - There was an error ") + r.phrase + "! The error is: 'LinkedAccountAlreadyClaimed'!";
  if (!r.phrase)
    return "TARQLog - There was an error registering player to Backend account! The error is: "
           "'LinkedAccountAlreadyClaimed'!";
  return std::string("TARQLog - There was an error ") + r.phrase +
         " (Client)! The error is: 'LinkedAccountAlreadyClaimed'!";
}

TEST_F(LinkingActions, SuccessAndErrorLines) {
  for (const auto& r : kRows) {
    world->log.clear();
    // The success line of this action names the user, so its answer has to carry a username; an
    // empty object is enough for the others.
    const bool named = r.operation == std::string_view("AddUsernamePassword");
    // The two outcomes are queued in this order, so the first run of the action succeeds and the
    // second fails.
    script->reply(r.operation, named ? R"({"Username":"pilot"})" : "{}").fail(r.operation, "LinkedAccountAlreadyClaimed");
    // Copied because the row must stay as it is for the other test.
    json params = r.params;
    params["log"] = true;
    params["errorEvent"] = "ERR";
    auto ok = (this->*r.start)(params, {});
    // Answered before the second machine starts, so that the success belongs to the first and the
    // failure to the second.
    answer();
    EXPECT_EQ(ok.state(), "FINISHED") << r.name;
    auto failed = (this->*r.start)(params, {});
    answer();
    // Both lines are expected at info level, the error line too, and nothing else may be logged
    // there.
    EXPECT_EQ(infoLines(), (Lines{successLine(r), errorLine(r)})) << r.name;
    EXPECT_EQ(failed.visited(), Lines{"ERR"}) << r.name;
  }
}

TEST_F(LinkingActions, OutputsAreWrittenFromTheAnswer) {
  // The answers hold values that were not sent, such as "pilot2" and "Ace!", so an output filled
  // from the request would fail.
  script->reply("AddUsernamePassword", R"({"Username":"pilot2"})")
      .reply("UpdateUserTitleDisplayName", R"({"DisplayName":"Ace!"})")
      .reply("GetNetAuthenticationToken", R"({"NetCustomAuthenticationToken":"nt"})")
      .reply("GetPlayerCombinedInfo", R"({"BackendId":"P1","InfoResultPayload":{"UserDataVersion":3}})");
  auto user = start<TARQActionsClientAddUsernamePassword>({{"theUserName", {{"var", "o"}}}},
                                                         [](Machine& m) { m.variable("o", VarType::String); });
  auto name = start<TARQActionsClientUpdateUserTitleDisplayName>({{"theDisplayName", {{"var", "o"}}}},
                                                                 [](Machine& m) { m.variable("o", VarType::String); });
  auto token = start<TARQActionsClientGetNetAuthToken>({{"netAuthToken", {{"var", "o"}}}},
                                                       [](Machine& m) { m.variable("o", VarType::String); });
  auto record = std::make_shared<backend::GetPlayerCombinedInfoRequestParams>();
  record->GetUserData = true;
  auto params = cm::GetPlayerCombinedInfoRequestParams::create(record);
  // Started last on purpose: the check of the sent request parameters below reads the most recent
  // request.
  auto combined = start<TARQActionsClientGetPlayerCombinedInfo>(
      {{"infoRequestParameters", {{"var", "in"}}}, {"backendIDResult", {{"var", "id"}}},
       {"infoResultPayload", {{"var", "out"}}}},
      [&](Machine& m) {
        // The request settings travel as a holder object in a variable, the same kind that the
        // parameter builders produce.
        m.variable("in", VarType::Object).set(engine::ObjectRef(params));
        m.variable("id", VarType::String);
        m.variable("out", VarType::Object);
      });
  answer();
  EXPECT_EQ(user.text("o"), "pilot2");
  EXPECT_EQ(name.text("o"), "Ace!");
  EXPECT_EQ(token.text("o"), "nt");
  // Shows that the record inside the holder was put into the request, not just accepted as a
  // parameter.
  EXPECT_EQ(script->last().json()["InfoRequestParameters"]["GetUserData"], true);
  EXPECT_EQ(combined.text("id"), "P1");
  // The payload is wrapped in a holder of its own class; a null here means that the output was not
  // written or has another class.
  auto* payload = holderIn<cm::GetPlayerCombinedInfoResultPayload>(combined.object("out"));
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->record()->UserDataVersion, 3u);
}

// Changes the client locally, so no request is sent and no answer is awaited: one frame is enough
// to finish. The second machine shows that a later identifier replaces the first, T7 becoming T8,
// and that the log line appears only when asked for.
TEST_F(LinkingActions, SetTitleIdSetsTheClientsTitleAndFinishesAtOnce) {
  auto quiet = start<TARQActionsClientSetTitleID>({{"titleID", "T7"}});
  frames(1);
  EXPECT_EQ(client->titleId(), "T7");
  EXPECT_EQ(quiet.visited(), Lines{"FINISHED"});
  EXPECT_TRUE(world->log.entries().empty());
  EXPECT_TRUE(script->requests().empty());
  start<TARQActionsClientSetTitleID>({{"titleID", "T8"}, {"log", true}});
  frames(1);
  EXPECT_EQ(client->titleId(), "T8");
  EXPECT_EQ(infoLines(), Lines{"TARQLog - Setting the Title ID was successful!"});
}

}  // namespace
}  // namespace korvel::actions::account_test
