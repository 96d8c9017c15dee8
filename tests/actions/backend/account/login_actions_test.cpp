// The thirteen sign-in actions: parameters, requests, outputs and their order, lines, events,
// the session they leave behind, and the two request forms of the Twitch login.

#include "korvel/actions/backend/account/login_actions.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "account_support.hpp"

namespace korvel::actions {
namespace {

using account_test::concat;
using account_test::describe;
using account_test::typeNamed;
using korvel::testing::BackendFixture;
using korvel::testing::Lines;
using korvel::testing::Machine;
using nlohmann::json;
namespace cm = KorvelAssets::ClientModels;
using korvel::testing::parseJson;

// The answer for a returning player: NewlyCreated is false, a LastLoginTime is present and
// NeedsAttribution is true, so a flag output that reads true was really written. The tests below
// compare outputs and session fields against its S1, P1, E1 and ET1.
constexpr const char* kLogin = R"({"SessionTicket":"S1","BackendId":"P1","NewlyCreated":false,
  "SettingsForUser":{"NeedsAttribution":true},"LastLoginTime":"2026-12-01T10:00:00Z",
  "EntityToken":{"Entity":{"Id":"E1","Type":"title_player_account"},"EntityToken":"ET1"}})";
// Differs from kLogin in every value the tests read: other identifiers, both flags reversed and no
// LastLoginTime. Playing it after kLogin on one machine therefore shows whether each output is
// overwritten.
constexpr const char* kNewLogin = R"({"SessionTicket":"S2","BackendId":"P2","NewlyCreated":true,
  "SettingsForUser":{"NeedsAttribution":false},
  "EntityToken":{"Entity":{"Id":"E2","Type":"title_player_account"},"EntityToken":"ET2"}})";
// Registration's answer has a Username but neither NewlyCreated nor LastLoginTime. It repeats P1
// and S1 from kLogin so that one table of expected texts can serve both answers.
constexpr const char* kRegistered = R"({"BackendId":"P1","SessionTicket":"S1","Username":"pilot",
  "SettingsForUser":{"NeedsAttribution":true},
  "EntityToken":{"Entity":{"Id":"E1","Type":"title_player_account"},"EntityToken":"ET1"}})";

// Drives a real action inside a machine against scripted answers. A test queues a reply or failure
// on the script, starts the action, runs frames and then inspects the machine, the log, the sent
// requests and the client. Starter gives every instantiation of start the same pointer type, which
// is what lets a table hold actions of unrelated classes. Default arguments do not apply through
// such a pointer, so table-driven calls pass an explicit empty prepare.
class LoginActions : public BackendFixture {
 public:
  using Prepare = std::function<void(Machine&)>;
  using Starter = Machine (LoginActions::*)(const json&, const Prepare&);

  // A machine around a new A whose parameters are set by name in their document form.
  template <class A>
  Machine start(const json& params, const Prepare& prepare = {}) {
    // prepare has to run before the parameters load: a value such as {"var", "shared"} refers to a
    // machine variable by name, and prepare is where the test declares that variable. The first
    // lambda argument, the action itself, is unused because everything here is set by name.
    return machine<A>([&](A&, Machine& m) {
      if (prepare) prepare(m);
      for (const auto& [name, value] : params.items()) m.load(name, value);
    });
  }

  // Sign in first, as a state machine would before any other back-end action.
  void signIn() {
    script->reply("LoginWithAndroidDeviceID", kLogin);
    start<TARQActionsClientLoginWithAndroidID>({{"titleID", "T1"}});
    answer();
    // Drops the login from the recorded requests, so that what a test finds there afterwards was
    // sent by its own actions. The client keeps the session.
    script->clearRequests();
  }
};

// Ties an action's name to the function that starts it and the operation it is expected to call.
// The action name is unique in the table but the operation is not: the Google account and Google
// Play logins both call LoginWithGoogleAccount, so look rows up by action.
struct Row {
  const char* action;
  LoginActions::Starter start;
  const char* operation;
};

// One token supplies both the text and the template argument, so a row's name cannot drift from
// the class it starts.
#define ROW(A, OP) Row{#A, &LoginActions::start<A>, OP}
const Row kRows[] = {
    ROW(TARQActionsClientLoginWithAndroidID, "LoginWithAndroidDeviceID"),
    ROW(TARQActionsClientLoginWithEmailAddress, "LoginWithEmailAddress"),
    ROW(TARQActionsClientLoginWithFacebook, "LoginWithFacebook"),
    ROW(TARQActionsClientLoginWithGameCenter, "LoginWithGameCenter"),
    ROW(TARQActionsClientLoginWithGoogleAccount, "LoginWithGoogleAccount"),
    ROW(TARQActionsClientLoginWithGooglePlay, "LoginWithGoogleAccount"),
    ROW(TARQActionsClientLoginWithIOSID, "LoginWithIOSDeviceID"),
    ROW(TARQActionsClientLoginWithKongregate, "LoginWithKongregate"),
    ROW(TARQActionsClientLoginWithBackend, "LoginWithBackend"),
    ROW(TARQActionsClientLoginWithSteam, "LoginWithSteam"),
    ROW(TARQActionsClientLoginWithTwitch, "LoginWithTwitch"),
    ROW(TARQActionsClientRegisterBackendUser, "RegisterBackendUser"),
    ROW(TARQActionsClientSendAccountRecoveryEmail, "SendAccountRecoveryEmail"),
};
#undef ROW

// Compares text, not pointers, so names written out in other tables match. The returned reference
// points into kRows and stays valid for the whole run.
const Row& row(std::string_view action) {
  for (const auto& r : kRows)
    if (r.action == action) return r;
  // A misspelt name in a case table ends the test with that name in the message instead of running
  // some other action.
  throw std::out_of_range(std::string(action));
}

// Goes by the name prefix alone. It is false for registration and the recovery e-mail, the two
// actions that declare no newAccount or existingAccount and end a success with FINISHED.
bool isLogin(const Row& r) { return std::string_view(r.action).starts_with("TARQActionsClientLoginWith"); }

// ---- parameters ----

TEST_F(LoginActions, EachActionDeclaresItsParametersInOrder) {
  // The closing parameters of every login, appended after its outputs. Order counts, because the
  // test compares whole lists: moving one entry here changes what is expected of all eleven
  // logins.
  const Lines login = {"error:string:misc", "log:plain bool:misc", "newAccount:event:misc",
                       "existingAccount:event:misc", "errorEvent:event:misc"};
  const Lines plain = {"error:string:misc", "log:plain bool:misc", "errorEvent:event:misc"};
  const Lines common = {"sessionTicket:string:out", "backendId:string:out", "lastLoginTime:string:out",
                        "userSettingsAdTracking:bool:out"};
  // Not common plus one entry at the end: entityId sits between backendId and lastLoginTime, so
  // the list has to be written out. The Android, GameCenter and Google Play logins use it.
  const Lines withEntity = {"sessionTicket:string:out", "backendId:string:out", "entityId:string:out",
                            "lastLoginTime:string:out", "userSettingsAdTracking:bool:out"};
  // Most cases are inputs, then a shared output list, then the closing list; the login with user
  // name and password, for instance, comes to 3 + 4 + 5 = 12 entries. The Google account and
  // Twitch logins spell out their outputs because these fit neither shared list: the first has
  // settingsForUser and a payload, the second adds newlyCreated and puts the tracking flag ahead
  // of lastLoginTime.
  const std::pair<const char*, Lines> cases[] = {
      {"TARQActionsClientLoginWithAndroidID",
       concat(concat({"titleID:string:in*", "oSVersion:string:in", "androidDeviceModel:string:in",
                      "createAccount:bool:in", "appVersion:string:in"},
                     withEntity),
              login)},
      {"TARQActionsClientLoginWithEmailAddress",
       concat(concat({"titleID:string:in*", "email:string:in*", "password:string:in*"}, common), login)},
      {"TARQActionsClientLoginWithFacebook",
       concat(concat({"titleID:string:in*", "accessToken:string:in*", "createAccount:bool:in"}, common), login)},
      {"TARQActionsClientLoginWithGameCenter",
       concat(concat({"titleID:string:in*", "playerID:string:in*", "createAccount:bool:in", "appVersion:string:in"},
                     withEntity),
              login)},
      {"TARQActionsClientLoginWithGoogleAccount",
       concat({"titleID:string:in*", "serverAuthCode:string:in*", "createAccount:bool:in",
               "infoRequestParameters:object:in<GetPlayerCombinedInfoRequestParams>", "sessionTicket:string:out",
               "backendId:string:out", "lastLoginTime:string:out", "settingsForUser:bool:out",
               "infoResultPayload:object:out<GetPlayerCombinedInfoResultPayload>"},
              login)},
      {"TARQActionsClientLoginWithGooglePlay",
       concat(concat({"titleID:string:in*", "accessToken:string:in*", "createAccount:bool:in", "appVersion:string:in"},
                     withEntity),
              login)},
      {"TARQActionsClientLoginWithIOSID",
       concat(concat({"titleID:string:in*", "oSVersion:string:in", "iOSDeviceModel:string:in",
                      "createAccount:bool:in"},
                     common),
              login)},
      {"TARQActionsClientLoginWithKongregate",
       concat(concat({"titleID:string:in*", "kongregateID:string:in*", "authTicket:string:in*",
                      "createAccount:bool:in"},
                     common),
              login)},
      {"TARQActionsClientLoginWithBackend",
       concat(concat({"titleID:string:in*", "userName:string:in*", "password:string:in*"}, common), login)},
      {"TARQActionsClientLoginWithSteam",
       concat(concat({"titleID:string:in*", "steamTicket:string:in*", "createAccount:bool:in"}, common), login)},
      {"TARQActionsClientLoginWithTwitch",
       concat({"titleID:string:in*", "accessToken:string:in*", "createAccount:plain bool:in",
               "infoRequestParameters:object:in<GetPlayerCombinedInfoRequestParams>", "sessionTicket:string:out",
               "backendId:string:out", "newlyCreated:bool:out", "userSettingsAdTracking:bool:out",
               "lastLoginTime:string:out", "infoResultPayload:object:out<GetPlayerCombinedInfoResultPayload>"},
              login)},
      {"TARQActionsClientRegisterBackendUser",
       concat({"titleID:string:in*", "userName:string:in", "email:string:in", "password:string:in*",
               "displayName:string:in", "requireUserAndEmail:plain bool:in", "sessionTicket:string:out",
               "backendId:string:out", "userNameResponse:string:out", "userSettingsAdTracking:bool:out"},
              plain)},
      {"TARQActionsClientSendAccountRecoveryEmail", concat({"email:string:in*", "titleID:string:in*"}, plain)},
  };
  for (const auto& [name, expected] : cases) {
    const auto& type = typeNamed(name);
    EXPECT_EQ(type.category, "backend") << name;
    // A missing, extra, renamed or moved parameter fails here alike, as does a changed type or
    // direction. A deliberate change to an action's parameters must be repeated in the table
    // above.
    EXPECT_EQ(describe(type), expected) << name;
  }
}

TEST_F(LoginActions, ConstructionDefaultsAreTheRuntimesExceptRequireUserAndEmail) {
  // True without being set, which is why the first registration request below expects
  // RequireBothUsernameAndEmail to be true although its parameters leave it out, and why the
  // second has to pass false.
  EXPECT_TRUE(TARQActionsClientRegisterBackendUser{}.requireUserAndEmail);
  EXPECT_FALSE(TARQActionsClientRegisterBackendUser{}.log);
  EXPECT_FALSE(TARQActionsClientLoginWithTwitch{}.createAccount);
}

// ---- requests ----

TEST_F(LoginActions, RequestsCarryExactlyTheListedFields) {
  // body is the complete request, not an excerpt. Both sides are compared as parsed JSON, so
  // spacing and key order do not matter, but a field too many or too few fails.
  struct Case {
    const char* action;
    json params;
    const char* body;
  };
  // Several request fields are not named after their parameter. Google Play's accessToken travels
  // as ServerAuthCode, and the device identifier device-0001 comes from no parameter at all:
  // Android sends it as AndroidDeviceId, iOS as DeviceId. Where createAccount is left unset,
  // CreateAccount is still expected, as false. The Google account and Twitch cases give no
  // infoRequestParameters and expect no such field.
  const Case cases[] = {
      {"TARQActionsClientLoginWithAndroidID",
       {{"titleID", "T1"}, {"oSVersion", "Android 13"}, {"androidDeviceModel", "Pixel"}, {"createAccount", true},
        {"appVersion", "1.2"}},
       R"({"TitleId":"T1","AndroidDeviceId":"device-0001","OS":"Android 13","AndroidDevice":"Pixel",
           "CreateAccount":true,"CustomTags":{"app_version":"1.2"}})"},
      // Unset inputs go as they are; the flag and the custom tag are always sent.
      {"TARQActionsClientLoginWithAndroidID", json::object(),
       R"({"TitleId":"","AndroidDeviceId":"device-0001","OS":"","AndroidDevice":"","CreateAccount":false,
           "CustomTags":{"app_version":""}})"},
      {"TARQActionsClientLoginWithEmailAddress", {{"titleID", "T1"}, {"email", "a@b.c"}, {"password", "pw"}},
       R"({"TitleId":"T1","Email":"a@b.c","Password":"pw"})"},
      {"TARQActionsClientLoginWithFacebook", {{"titleID", "T1"}, {"accessToken", "fb"}},
       R"({"TitleId":"T1","AccessToken":"fb","CreateAccount":false})"},
      {"TARQActionsClientLoginWithGameCenter",
       {{"titleID", "T1"}, {"playerID", "G:1"}, {"createAccount", true}, {"appVersion", "1.2"}},
       R"({"TitleId":"T1","PlayerId":"G:1","CreateAccount":true,"CustomTags":{"app_version":"1.2"}})"},
      {"TARQActionsClientLoginWithGoogleAccount", {{"titleID", "T1"}, {"serverAuthCode", "code"}, {"createAccount", true}},
       R"({"TitleId":"T1","ServerAuthCode":"code","CreateAccount":true})"},
      {"TARQActionsClientLoginWithGooglePlay", {{"titleID", "T1"}, {"accessToken", "tok"}, {"appVersion", "1.2"}},
       R"({"TitleId":"T1","ServerAuthCode":"tok","CreateAccount":false,"CustomTags":{"app_version":"1.2"}})"},
      {"TARQActionsClientLoginWithIOSID",
       {{"titleID", "T1"}, {"oSVersion", "iOS 17"}, {"iOSDeviceModel", "iPhone"}, {"createAccount", true}},
       R"({"TitleId":"T1","DeviceId":"device-0001","OS":"iOS 17","DeviceModel":"iPhone","CreateAccount":true})"},
      {"TARQActionsClientLoginWithKongregate", {{"titleID", "T1"}, {"kongregateID", "k1"}, {"authTicket", "at"}},
       R"({"TitleId":"T1","KongregateId":"k1","AuthTicket":"at","CreateAccount":false})"},
      {"TARQActionsClientLoginWithBackend", {{"titleID", "T1"}, {"userName", "pilot"}, {"password", "pw"}},
       R"({"TitleId":"T1","Username":"pilot","Password":"pw"})"},
      {"TARQActionsClientLoginWithSteam", {{"titleID", "T1"}, {"steamTicket", "st"}, {"createAccount", true}},
       R"({"TitleId":"T1","SteamTicket":"st","CreateAccount":true})"},
      {"TARQActionsClientLoginWithTwitch", {{"titleID", "T1"}, {"accessToken", "tw"}, {"createAccount", true}},
       R"({"TitleId":"T1","AccessToken":"tw","CreateAccount":true})"},
      {"TARQActionsClientRegisterBackendUser",
       {{"titleID", "T1"}, {"userName", "pilot"}, {"email", "a@b.c"}, {"password", "pw"}, {"displayName", "Ace"}},
       R"({"TitleId":"T1","Username":"pilot","Email":"a@b.c","Password":"pw","RequireBothUsernameAndEmail":true,
           "DisplayName":"Ace"})"},
      {"TARQActionsClientRegisterBackendUser", {{"titleID", "T1"}, {"password", "pw"}, {"requireUserAndEmail", false}},
       R"({"TitleId":"T1","Username":"","Email":"","Password":"pw","RequireBothUsernameAndEmail":false,
           "DisplayName":""})"},
      {"TARQActionsClientSendAccountRecoveryEmail", {{"email", "a@b.c"}, {"titleID", "T1"}},
       R"({"Email":"a@b.c","TitleId":"T1"})"},
  };
  for (const auto& c : cases) {
    const Row& r = row(c.action);
    // A marker no case uses as its own title. Nearly every case passes T1, so without this reset a
    // title left by the previous case could pass for one set by the current action.
    client->setTitleId("OLD");
    // Makes the count of one below, and last(), refer to this case alone.
    script->clearRequests();
    (this->*r.start)(c.params, {});
    frames(1);
    // An assertion rather than an expectation, because last() is read next and needs a request to
    // exist. A failure here also skips the remaining cases.
    ASSERT_EQ(script->requests().size(), 1u) << c.action;
    const auto& sent = script->last();
    EXPECT_EQ(sent.family, "Client") << c.action;
    EXPECT_EQ(sent.operation, r.operation) << c.action;
    EXPECT_EQ(sent.json(), parseJson(c.body)) << c.action << " sent " << sent.body;
    // Every action but the recovery e-mail sets the client's title identifier before sending.
    const std::string expectedTitle = r.action == std::string_view("TARQActionsClientSendAccountRecoveryEmail")
                                          ? "OLD"
                                          : c.params.value("titleID", "");
    // The title is checked twice: as the request carried it and as the client holds it afterwards.
    // An action that set it too late would fail the first check, one that put the old title back
    // would fail the second. In the case without parameters both must be empty, so even an unset
    // titleID replaces OLD.
    EXPECT_EQ(sent.titleId, expectedTitle) << c.action;
    EXPECT_EQ(client->titleId(), expectedTitle) << c.action;
  }
}

TEST_F(LoginActions, TheRecoveryEmailBeforeAnyLoginCarriesItsTitleAndLeavesTheClientsAlone) {
  script->reply("SendAccountRecoveryEmail", "{}");
  auto m = start<TARQActionsClientSendAccountRecoveryEmail>({{"email", "a@b.c"}, {"titleID", "T5"}, {"log", true}});
  answer();
  // T5 travels in the request body only. The client still has the empty title it started with, and
  // since nobody has signed in, the request carries an empty session ticket as well.
  EXPECT_EQ(client->titleId(), "");
  EXPECT_EQ(script->last().json()["TitleId"], "T5");
  EXPECT_EQ(script->last().sessionTicket, "");
  EXPECT_EQ(m.state(), "FINISHED");
  EXPECT_EQ(infoLines(), Lines{"TARQLog - Sending Account Recovery Email was successful (Client)!"});
}

// ---- lines and events ----

TEST_F(LoginActions, SuccessAndErrorLinesUseEachActionsPhrase) {
  // The phrase appears in both the success line and the error line, so one entry covers both
  // texts. They are matched exactly: the Google account login also says Google Play, and only
  // Twitch's phrase has its later words in lower case.
  const std::pair<const char*, const char*> phrases[] = {
      {"TARQActionsClientLoginWithAndroidID", "Logging In With Android ID"},
      {"TARQActionsClientLoginWithEmailAddress", "Logging In With Email Address"},
      {"TARQActionsClientLoginWithFacebook", "Logging In With Facebook"},
      {"TARQActionsClientLoginWithGameCenter", "Logging In With GameCenter"},
      {"TARQActionsClientLoginWithGoogleAccount", "Logging In With Google Play"},
      {"TARQActionsClientLoginWithGooglePlay", "Logging In With Google Play"},
      {"TARQActionsClientLoginWithIOSID", "Logging In With iOS ID"},
      {"TARQActionsClientLoginWithKongregate", "Logging In With Kongregate"},
      {"TARQActionsClientLoginWithBackend", "Logging In With Backend"},
      {"TARQActionsClientLoginWithSteam", "Logging In With Steam"},
      {"TARQActionsClientLoginWithTwitch", "Logging in with Twitch"},
      {"TARQActionsClientRegisterBackendUser", "Registering Backend User"},
      {"TARQActionsClientSendAccountRecoveryEmail", "Sending Account Recovery Email"},
  };
  // Each event gets a name of its own, so the visited states show which one fired.
  const json params = {{"log", true}, {"newAccount", "NEW"}, {"existingAccount", "OLD"}, {"errorEvent", "ERR"}};
  for (const auto& [action, phrase] : phrases) {
    const Row& r = row(action);
    const bool login = isLogin(r);
    json p = params;
    // Registration and the recovery e-mail declare neither of these parameters, so the names must
    // not be loaded into them.
    if (!login) {
      p.erase("newAccount");
      p.erase("existingAccount");
    }
    world->log.clear();
    // Registration needs the answer that has a Username. The recovery e-mail is given the login
    // answer too, which does no harm since it has no outputs to fill from it.
    script->reply(r.operation, r.operation == std::string_view("RegisterBackendUser") ? kRegistered : kLogin);
    auto ok = (this->*r.start)(p, {});
    answer();
    Lines expected = {std::string("TARQLog - ") + phrase + " was successful (Client)!"};
    // Follows from NewlyCreated being false in kLogin. The line comes second, after the success
    // line, and only logins write it.
    if (login) expected.push_back("TARQLog - This is an existing account!");
    EXPECT_EQ(infoLines(), expected) << action;
    EXPECT_EQ(ok.visited(), Lines{login ? "OLD" : "FINISHED"}) << action;

    world->log.clear();
    script->fail(r.operation, "InvalidUsernameOrPassword");
    // The variable is declared during the start, and the error output is tied to it on the next
    // line, before answer() runs and the failure arrives. The error text can then be checked both
    // in the variable and in the log line.
    auto failed = (this->*r.start)(p, [](Machine& m) { m.variable("error", VarType::String); });
    failed.load("error", {{"var", "error"}});
    answer();
    EXPECT_EQ(infoLines(), Lines{std::string("TARQLog - There was an error ") + phrase +
                                 " (Client)! The error is: 'InvalidUsernameOrPassword'!"})
        << action;
    EXPECT_EQ(failed.text("error"), "InvalidUsernameOrPassword") << action;
    EXPECT_EQ(failed.visited(), Lines{"ERR"}) << action;
    // Firing errorEvent takes the place of finishing: the machine moves to ERR and the state it
    // left never counts as finished.
    EXPECT_FALSE(failed.finished()) << action;
  }
}

TEST_F(LoginActions, ANewAccountFiresNewAccountAfterOutputsAndLines) {
  script->reply("LoginWithAndroidDeviceID", kNewLogin);
  auto m = start<TARQActionsClientLoginWithAndroidID>(
      {{"titleID", "T1"}, {"log", true}, {"newAccount", "NEW"}, {"existingAccount", "OLD"},
       {"backendId", {{"var", "backendId"}}}},
      [](Machine& m) { m.variable("backendId", VarType::String); });
  answer();
  EXPECT_EQ(m.visited(), Lines{"NEW"});  // never existingAccount, and no FINISHED once it moved on
  // Guards the indexing below, which would read past the end if no state had been entered.
  ASSERT_EQ(m.entries().size(), 1u);
  EXPECT_EQ(m.entries()[0].values.at("backendId"), "P2");  // written before the event transitioned
  // Both lines, success first and new account second, were already in the log when NEW was
  // entered. A size of 0 or 1 would mean the event fired too early.
  EXPECT_EQ(m.entries()[0].logSize, 2u);
  EXPECT_EQ(infoLines(), (Lines{"TARQLog - Logging In With Android ID was successful (Client)!",
                                "TARQLog - This is a new account!"}));
}

TEST_F(LoginActions, WithLogClearASuccessIsSilentAndTheOutcomeEventStillFires) {
  // Two outcomes queued for one operation are used up in order: the first run gets the success,
  // and entering the state again below gets the failure.
  script->reply("LoginWithEmailAddress", kLogin).fail("LoginWithEmailAddress", "AccountNotFound");
  auto m = start<TARQActionsClientLoginWithEmailAddress>({{"titleID", "T1"}, {"existingAccount", "OLD"}});
  answer();
  // Looks at the whole log, not just the information lines, so a warning would fail here too. The
  // clear flag silences successes only: the failed second run still writes its error line.
  EXPECT_TRUE(world->log.entries().empty());
  EXPECT_EQ(m.visited(), Lines{"OLD"});
  m.enter();
  frames(1);
  EXPECT_EQ(infoLines(),
            Lines{"TARQLog - There was an error Logging In With Email Address (Client)! The error is: 'AccountNotFound'!"});
  EXPECT_EQ(m.state(), "Run");  // errorEvent left empty: the state stays, unfinished
  EXPECT_FALSE(m.finished());
}

// ---- outputs ----

TEST_F(LoginActions, OutputsAreWrittenFromTheResult) {
  script->reply("LoginWithAndroidDeviceID", kLogin);
  auto m = machine<TARQActionsClientLoginWithAndroidID>([](TARQActionsClientLoginWithAndroidID& a, Machine& m) {
    m.bind(a.sessionTicket, "ticket");
    m.bind(a.backendId, "id");
    m.bind(a.entityId, "entity");
    m.bind(a.lastLoginTime, "last");
    m.bind(a.userSettingsAdTracking, "ads");
  });
  answer();
  EXPECT_EQ(m.text("ticket"), "S1");
  EXPECT_EQ(m.text("id"), "P1");
  EXPECT_EQ(m.text("entity"), "E1");
  EXPECT_EQ(m.text("last"), "12/1/2026 10:00:00 AM");  // the device's culture, en-US
  EXPECT_TRUE(m.flag("ads"));

  // A first login carries no time: empty text, not a stale one.
  script->reply("LoginWithAndroidDeviceID", kNewLogin);
  // Entering the same machine again keeps its variables, so they still hold the first login's
  // values. The time must be overwritten with empty text and the flag must go from true to false;
  // an output skipped because the answer lacks its field would show the old time.
  m.enter();
  frames(1);
  EXPECT_EQ(m.text("last"), "");
  EXPECT_FALSE(m.flag("ads"));
}

// Binding outputs to one variable shows which the success callback writes last: for every
// prefix of the expected order, the prefix's last output must win.
TEST_F(LoginActions, OutputsAreWrittenInTheOrderOfEachAction) {
  // Only text outputs are listed, since they all share one String variable. The place of entityId
  // differs between actions: Android writes it before the session ticket, GameCenter and Google
  // Play after. The recovery e-mail is absent because it has no outputs.
  const std::pair<const char*, Lines> cases[] = {
      {"TARQActionsClientLoginWithAndroidID", {"backendId", "entityId", "sessionTicket", "lastLoginTime"}},
      {"TARQActionsClientLoginWithEmailAddress", {"backendId", "sessionTicket", "lastLoginTime"}},
      {"TARQActionsClientLoginWithFacebook", {"backendId", "sessionTicket", "lastLoginTime"}},
      {"TARQActionsClientLoginWithGameCenter", {"backendId", "sessionTicket", "entityId", "lastLoginTime"}},
      {"TARQActionsClientLoginWithGoogleAccount", {"backendId", "sessionTicket", "lastLoginTime"}},
      {"TARQActionsClientLoginWithGooglePlay", {"backendId", "sessionTicket", "entityId", "lastLoginTime"}},
      {"TARQActionsClientLoginWithIOSID", {"backendId", "sessionTicket", "lastLoginTime"}},
      {"TARQActionsClientLoginWithKongregate", {"backendId", "sessionTicket", "lastLoginTime"}},
      {"TARQActionsClientLoginWithBackend", {"backendId", "sessionTicket", "lastLoginTime"}},
      {"TARQActionsClientLoginWithSteam", {"backendId", "sessionTicket", "lastLoginTime"}},
      {"TARQActionsClientLoginWithTwitch", {"backendId", "sessionTicket", "lastLoginTime"}},
      {"TARQActionsClientRegisterBackendUser", {"backendId", "sessionTicket", "userNameResponse"}},
  };
  // The texts are all different, so the final content of the shared variable tells which output
  // was written last.
  const std::map<std::string, std::string> written = {{"backendId", "P1"},
                                                      {"sessionTicket", "S1"},
                                                      {"entityId", "E1"},
                                                      {"lastLoginTime", "12/1/2026 10:00:00 AM"},
                                                      {"userNameResponse", "pilot"}};
  for (const auto& [action, order] : cases) {
    const Row& r = row(action);
    // Starts at 2 because a single output proves no order. For Android, k = 2 binds backendId and
    // entityId and expects E1, k = 3 adds sessionTicket and expects S1, and k = 4 adds
    // lastLoginTime and expects the date. Each step shows that the newest output is written after
    // all the earlier ones. Every start sends a request of its own, so the reply is queued inside
    // this loop.
    for (std::size_t k = 2; k <= order.size(); ++k) {
      script->reply(r.operation, r.operation == std::string_view("RegisterBackendUser") ? kRegistered : kLogin);
      json params;
      // The order in which the parameters are bound does not decide the result. Every bound output
      // writes to the same variable, so the action's last write is what remains.
      for (std::size_t i = 0; i < k; ++i) params[order[i]] = {{"var", "shared"}};
      auto m = (this->*r.start)(params, [](Machine& m) { m.variable("shared", VarType::String); });
      answer();
      EXPECT_EQ(m.text("shared"), written.at(order[k - 1])) << action << " after " << order[k - 2];
    }
  }
  // The flags: the Twitch login copies NewlyCreated before the attribution flag.
  script->reply("LoginWithTwitch", kNewLogin);  // NewlyCreated true, NeedsAttribution false
  // Both flags share one variable. NewlyCreated writes true first and NeedsAttribution then writes
  // false, so false must remain; the opposite order would leave true.
  auto m = start<TARQActionsClientLoginWithTwitch>(
      {{"newlyCreated", {{"var", "flag"}}}, {"userSettingsAdTracking", {{"var", "flag"}}}},
      [](Machine& m) { m.variable("flag", VarType::Bool); });
  answer();
  EXPECT_FALSE(m.flag("flag"));
}

TEST_F(LoginActions, RegistrationWritesItsOutputsAndHasNoAccountEvent) {
  script->reply("RegisterBackendUser", kRegistered);
  // Sets the members directly instead of going through start, so each output can be bound to its
  // own variable and none can hide another.
  auto m = machine<TARQActionsClientRegisterBackendUser>([](TARQActionsClientRegisterBackendUser& a, Machine& m) {
    a.titleID = std::string("T1");
    m.bind(a.sessionTicket, "ticket");
    m.bind(a.backendId, "id");
    m.bind(a.userNameResponse, "name");
    m.bind(a.userSettingsAdTracking, "ads");
  });
  answer();
  EXPECT_EQ(m.text("ticket"), "S1");
  EXPECT_EQ(m.text("id"), "P1");
  EXPECT_EQ(m.text("name"), "pilot");
  EXPECT_TRUE(m.flag("ads"));
  // Registration declares no newAccount or existingAccount event, so a success has nowhere else to
  // go than FINISHED.
  EXPECT_EQ(m.visited(), Lines{"FINISHED"});
  EXPECT_EQ(client->session().sessionTicket, "S1");  // the new account is signed in
}

// ---- the session ----

TEST_F(LoginActions, LaterRequestsCarryTheSessionOfTheLastLogin) {
  signIn();
  EXPECT_EQ(client->session().sessionTicket, "S1");
  EXPECT_EQ(client->session().entityId, "E1");
  EXPECT_EQ(client->session().entityToken, "ET1");
  // The login answer holds no title. T1 is the titleID that signIn gave the action, which set it
  // on the client.
  EXPECT_EQ(client->titleId(), "T1");

  script->reply("SendAccountRecoveryEmail", "{}");
  start<TARQActionsClientSendAccountRecoveryEmail>({{"email", "a@b.c"}, {"titleID", "T1"}});
  // One frame is enough, because only the sent request is examined and not its outcome. Compare
  // the recovery e-mail sent before any login, whose ticket is empty.
  frames(1);
  EXPECT_EQ(script->last().sessionTicket, "S1");

  // A failed login leaves the previous session in place.
  script->fail("LoginWithBackend", "InvalidUsernameOrPassword");
  start<TARQActionsClientLoginWithBackend>({{"titleID", "T1"}, {"userName", "x"}, {"password", "y"}});
  answer();
  EXPECT_EQ(client->session().sessionTicket, "S1");
}

// ---- combined information ----

TEST_F(LoginActions, TwitchSendsRequestParametersOnlyWhenAHolderIsGiven) {
  script->reply("LoginWithTwitch", kLogin);
  auto bare = machine<TARQActionsClientLoginWithTwitch>([](TARQActionsClientLoginWithTwitch& a, Machine& m) {
    m.bind(a.infoRequestParameters, "params");
    m.bind(a.infoResultPayload, "payload");
  });
  answer();
  EXPECT_FALSE(lastBody().contains("InfoRequestParameters"));
  // The payload output still gets a holder, one that wraps an absent payload.
  auto* empty = holderIn<cm::GetPlayerCombinedInfoResultPayload>(bare.value("payload"));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->getPlayerCombinedInfoResultPayload(), nullptr);

  auto params = std::make_shared<backend::GetPlayerCombinedInfoRequestParams>();
  params->GetUserAccountInfo = true;
  params->TitleDataKeys = std::vector<std::string>{"motd"};
  ASSERT_TRUE(bare.fsm().findVariable("params")->set(
      engine::ObjectRef(cm::GetPlayerCombinedInfoRequestParams::create(params))));
  script->reply("LoginWithTwitch", R"({"SessionTicket":"S3","BackendId":"P3","SettingsForUser":{},
      "InfoResultPayload":{"AccountInfo":{"BackendId":"P3"},"TitleData":{"motd":"hi"}}})");
  bare.enter();
  frames(1);
  // The holder's record travels as the operation's own field, every flag written, absent lists left out.
  const std::string sent = script->last().body;
  EXPECT_NE(sent.find(R"("InfoRequestParameters":{"GetUserAccountInfo":true,"GetUserInventory":false,)"
                      R"("GetUserVirtualCurrency":false,"GetUserData":false,"GetUserReadOnlyData":false,)"
                      R"("GetCharacterInventories":false,"GetCharacterList":false,"GetTitleData":false,)"
                      R"("TitleDataKeys":["motd"],"GetPlayerStatistics":false,"GetPlayerProfile":false})"),
            std::string::npos)
      << sent;
  auto* full = holderIn<cm::GetPlayerCombinedInfoResultPayload>(bare.value("payload"));
  ASSERT_NE(full, nullptr);
  EXPECT_NE(full, empty);
  ASSERT_NE(full->getPlayerCombinedInfoResultPayload(), nullptr);
  EXPECT_EQ(full->getPlayerCombinedInfoResultPayload()->AccountInfo->BackendId, "P3");
}

TEST_F(LoginActions, GoogleAccountSendsTheHoldersRecordAndWrapsThePayload) {
  auto params = std::make_shared<backend::GetPlayerCombinedInfoRequestParams>();
  params->GetPlayerStatistics = true;
  script->reply("LoginWithGoogleAccount", R"({"SessionTicket":"S1","BackendId":"P1","NewlyCreated":true,
      "SettingsForUser":{"NeedsAttribution":true},"InfoResultPayload":{"UserDataVersion":4}})");
  auto m = machine<TARQActionsClientLoginWithGoogleAccount>([&](TARQActionsClientLoginWithGoogleAccount& a, Machine& m) {
    // Here the holder is given as a fixed value instead of through a variable, the other way an
    // action can receive its request parameters.
    a.infoRequestParameters = engine::ObjectRef(cm::GetPlayerCombinedInfoRequestParams::create(params));
    m.bind(a.infoResultPayload, "payload");
    m.bind(a.settingsForUser, "ads");
    // The reply says NewlyCreated is true, so this is the event that must fire. NeedsAttribution
    // in the same reply goes to settingsForUser, this action's name for the flag the other logins
    // put in userSettingsAdTracking.
    a.newAccount = m.event("NEW");
  });
  answer();
  EXPECT_EQ(lastBody()["InfoRequestParameters"]["GetPlayerStatistics"], true);
  EXPECT_TRUE(m.flag("ads"));
  auto* payload = holderIn<cm::GetPlayerCombinedInfoResultPayload>(m.value("payload"));
  // Tests the holder first and its content second, so a missing holder fails the assertion instead
  // of being dereferenced.
  ASSERT_TRUE(payload && payload->getPlayerCombinedInfoResultPayload());
  EXPECT_EQ(payload->getPlayerCombinedInfoResultPayload()->UserDataVersion, 4u);
  EXPECT_EQ(m.visited(), Lines{"NEW"});
}

}  // namespace
}  // namespace korvel::actions
