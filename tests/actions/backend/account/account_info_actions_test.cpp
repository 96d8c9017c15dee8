// Account information, the last-login time and the identity lookups: the four request forms,
// the silent wait, GetLostLoginTime finishing after a failure, lookups' columns, and the lines
// that depart from the common pattern.

#include "korvel/actions/backend/account/account_info_actions.hpp"

#include "account_support.hpp"

namespace korvel::actions::account_test {
namespace {

namespace cm = KorvelAssets::ClientModels;
using korvel::testing::parseJson;

// Adds nothing to the fixture. It names the suite and is the class that the member pointers in the
// tables below belong to.
class AccountInfoActions : public AccountFixture {};

// LastLogin differs from both Created times, so a test that reads the wrong field gets a different
// date.
constexpr const char* kAccount = R"({"AccountInfo":{"BackendId":"P1","Created":"2026-11-01T09:00:00Z",
  "Username":"pilot","TitleInfo":{"DisplayName":"Ace","Created":"2026-11-01T09:00:00Z",
  "LastLogin":"2026-12-01T10:00:00Z"}}})";

// Compares the whole described list, so a parameter that is renamed, moved, added or changed in
// kind or section fails here. GetLostLoginTime is written out in full because it ends with error
// and errorEvent alone instead of the shared closing parameters.
TEST_F(AccountInfoActions, ParametersInOrder) {
  const std::pair<const char*, Lines> cases[] = {
      {"TARQActionsClientGetAccountInfo",
       concat({"backendID:string:in", "userName:string:in", "email:string:in", "titleDisplayName:string:in",
               "userInfo:object:out<UserAccountInfo>"},
              kClosing)},
      {"GetLostLoginTime", {"backendID:string:in", "time:string:out", "error:string:misc", "errorEvent:event:misc"}},
      {"TARQActionsClientGetBackendIDsFromFacebook", concat({"FacebookIDs:array:in*", "BackendIDs:array:out"}, kClosing)},
      {"TARQActionsClientGetBackendIDsFromGameCenter",
       concat({"gameCenterIDs:array:in*", "backendIDs:array:out"}, kClosing)},
      {"TARQActionsClientGetBackendIDsFromGoogle", concat({"googleIDs:array:in*", "backendIDs:array:out"}, kClosing)},
      {"TARQActionsClientGetBackendIDsFromKongregate",
       concat({"kongregateIDs:array:in*", "backendIDs:array:out"}, kClosing)},
      {"TARQActionsClientGetBackendIDsFromSteam", concat({"steamIDs:array:in*", "backendIDs:array:out"}, kClosing)},
      {"TARQActionsClientGetBackendIDsFromTwitch",
       concat({"twitchIDs:array:in*", "twitchIDsResult:array:out", "backendIDs:array:out"}, kClosing)},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(describe(typeNamed(name)), expected) << name;
}

// The order of preference is backendID, userName, email, titleDisplayName. Each row but the last
// also sets identifiers of lower rank, and comparing the whole body proves that they were left
// out: with userName, email and titleDisplayName all set, only Username is sent.
TEST_F(AccountInfoActions, TheFirstNonEmptyIdentifierIsTheOnlyOneSent) {
  const std::pair<json, const char*> cases[] = {
      {{{"backendID", "P1"}, {"email", "a@b.c"}}, R"({"BackendId":"P1"})"},
      {{{"userName", "pilot"}, {"email", "a@b.c"}, {"titleDisplayName", "Ace"}}, R"({"Username":"pilot"})"},
      {{{"email", "a@b.c"}, {"titleDisplayName", "Ace"}}, R"({"Email":"a@b.c"})"},
      {{{"titleDisplayName", "Ace"}}, R"({"TitleDisplayName":"Ace"})"},
  };
  for (const auto& [params, body] : cases) {
    // Without this the count of one below would include the requests of earlier rows.
    script->clearRequests();
    start<TARQActionsClientGetAccountInfo>(params);
    frames(1);
    ASSERT_EQ(script->requests().size(), 1u) << body;
    EXPECT_EQ(lastBody(), parseJson(body));
  }
}

// Nothing is sent, no event fires and the action waits; one warning says what was not done.
TEST_F(AccountInfoActions, WithNothingToAskAboutNothingIsSentAndTheActionWaitsAfterAWarning) {
  // Reads the log anew on each call, so it can be used again after the log is cleared.
  const auto warnings = [&] {
    Lines out;
    for (const auto& e : world->log.entries())
      if (e.level == engine::LogLevel::Warning) out.push_back(e.text);
    return out;
  };
  auto info = start<TARQActionsClientGetAccountInfo>({{"log", true}, {"errorEvent", "ERR"}});
  auto lost = start<GetLostLoginTime>({{"errorEvent", "ERR"}});
  // Several frames, so that a request, event or repeated warning that came late would still be
  // seen.
  frames(3);
  EXPECT_TRUE(script->requests().empty());
  EXPECT_EQ(info.state(), "Run");
  EXPECT_EQ(lost.state(), "Run");
  EXPECT_FALSE(info.finished());
  EXPECT_FALSE(lost.finished());
  // Both machines name an errorEvent, so an empty list shows that waiting is not treated as a
  // failure either.
  EXPECT_TRUE(info.visited().empty());
  EXPECT_TRUE(lost.visited().empty());
  EXPECT_TRUE(infoLines().empty());
  EXPECT_TRUE(errorLines().empty());
  // Exactly one warning per action after three frames, in the order they were started: the warning
  // belongs to the entry and is not repeated while the action waits.
  EXPECT_EQ(warnings(),
            (Lines{"Device : FSM : Run : TARQActionsClientGetAccountInfo : backendID, userName, email and "
                   "titleDisplayName are all empty: no account was asked about, and the action waits",
                   "Device : FSM : Run : GetLostLoginTime : backendID is empty: no last-login time was asked for, "
                   "and the action waits"}));

  // Each entry that finds nothing to ask says so again; one that has an identifier sends, silently.
  world->log.clear();
  // The backendID is still empty here, so the second entry warns again; with the log just cleared
  // the count is 1.
  lost.enter();
  frames(1);
  EXPECT_EQ(warnings().size(), 1u);
  world->log.clear();
  script->reply("GetAccountInfo", kAccount);
  // The same action recovers once it has an identifier; its earlier silent wait leaves nothing
  // behind that blocks a later entry.
  lost.load("backendID", "P1");
  lost.enter();
  frames(2);
  // The requests were not cleared during this test, so a total of one also proves that the earlier
  // empty entries sent nothing.
  EXPECT_EQ(script->requests().size(), 1u);
  // Checks the log at every level, not just warnings: a run that succeeds must leave no line at
  // all.
  EXPECT_TRUE(world->log.entries().empty());
  EXPECT_EQ(lost.state(), "FINISHED");
}

TEST_F(AccountInfoActions, EachRunFillsItsOwnHolder) {
  // Replies queued for one operation are used in order, so the first run gets P1 and the second
  // gets P2, although both runs ask for P1. The different answers make the two holders
  // distinguishable.
  script->reply("GetAccountInfo", kAccount);
  script->reply("GetAccountInfo", R"({"AccountInfo":{"BackendId":"P2","Created":"2026-11-01T09:00:00Z","Username":"b"}})");
  auto m = start<TARQActionsClientGetAccountInfo>({{"backendID", "P1"}, {"userInfo", {{"var", "info"}}}, {"log", true}},
                                                  [](Machine& m) { m.variable("info", VarType::Object); });
  answer();
  // Kept across the second run, because the variable will then refer to the new holder and the old
  // one could no longer be examined through it.
  auto first = m.object("info");
  // Setting the state to Run again starts the action a second time on the same machine and the
  // same variable.
  m.fsm().setState(*m.fsm().findState("Run"));
  frames(1);
  auto second = m.object("info");
  ASSERT_NE(first.get(), second.get());
  // Checked after the second answer has arrived: the first record must still read P1, which would
  // fail if the action reused one holder and refilled it.
  EXPECT_EQ(holderIn<cm::UserAccountInfo>(first)->record()->BackendId, "P1");
  EXPECT_EQ(holderIn<cm::UserAccountInfo>(second)->record()->BackendId, "P2");
  EXPECT_EQ(infoLines(), (Lines{"TARQLog - Getting User Account Info was successful (Client)!",
                                "TARQLog - Getting User Account Info was successful (Client)!"}));
}

// The variable starts as "stale", so the check on its text fails if the action finishes without
// writing it.
TEST_F(AccountInfoActions, LostLoginTimeWritesTheLastLoginAndNoLine) {
  script->reply("GetAccountInfo", kAccount);
  auto m = start<GetLostLoginTime>({{"backendID", "P1"}, {"time", {{"var", "t"}}}},
                                   [](Machine& m) { m.variable("t", VarType::String).set(std::string("stale")); });
  answer();
  EXPECT_EQ(lastBody(), parseJson(R"({"BackendId":"P1"})"));
  // The time 2026-12-01T10:00:00Z is written as month/day/year with a 12-hour clock and no leading
  // zeros. Taking a Created time by mistake would give a November date.
  EXPECT_EQ(m.text("t"), "12/1/2026 10:00:00 AM");
  EXPECT_EQ(m.visited(), Lines{"FINISHED"});
  // Success is silent for this action, whereas its failure does write a line, as the next test
  // shows.
  EXPECT_TRUE(world->log.entries().empty());
}

// Unlike the lookups and the data actions, which do not finish after a failure, this one goes on
// to FINISHED, so a state machine cannot get stuck on a missing account.
TEST_F(AccountInfoActions, LostLoginTimeFinishesRightAfterItsErrorEvent) {
  script->fail("GetAccountInfo", "AccountNotFound");
  auto m = start<GetLostLoginTime>({{"backendID", "P9"}, {"error", {{"var", "e"}}}},
                                   [](Machine& m) { m.variable("e", VarType::String); });
  m.addState("ERR").addTransition(m.event("FINISHED").id, m.fsm().findState("FINISHED"));
  // With errorEvent empty, the finish alone moves the state on.
  answer();
  EXPECT_EQ(m.visited(), Lines{"FINISHED"});
  // The error variable receives the bare error name, without the sentence that the log line puts
  // around it.
  EXPECT_EQ(m.text("e"), "AccountNotFound");
  // The failure line appears although no parameter switches logging on, and it uses the phrase for
  // account information, not one about login times.
  EXPECT_EQ(infoLines(), Lines{"TARQLog - There was an error Getting User Account Info (Client)! The error is: "
                               "'AccountNotFound'!"});
}

// Runs each lookup twice on one machine: first with three identifiers of which two are found, then
// with an empty list. The answers name f2 before f1 and leave out f3, so the outputs must follow
// the answer and not the input, and an identifier without a match leaves no gap.
TEST_F(AccountInfoActions, LookupsSendTheirListAndWriteColumnsInAnswerOrder) {
  using Starter = Machine (AccountInfoActions::*)(const json&, const Prepare&);
  struct Case {
    // A pointer to one instantiation of the fixture's start template, which lets a single loop
    // drive six different action types.
    Starter start;
    const char* operation;
    // The action's parameter name, which is not always the name the request uses: steamIDs travels
    // as SteamStringIDs, and twitchIDs as TwitchIds.
    const char* input;
    const char* field;
    const char* output;
    const char* answer;
  };
  const Case cases[] = {
      {&AccountInfoActions::start<TARQActionsClientGetBackendIDsFromFacebook>, "GetBackendIDsFromFacebookIDs",
       "FacebookIDs", "FacebookIDs", "BackendIDs",
       R"({"Data":[{"FacebookId":"f2","BackendId":"P2"},{"FacebookId":"f1","BackendId":"P1"}]})"},
      {&AccountInfoActions::start<TARQActionsClientGetBackendIDsFromGameCenter>, "GetBackendIDsFromGameCenterIDs",
       "gameCenterIDs", "GameCenterIDs", "backendIDs",
       R"({"Data":[{"GameCenterId":"f2","BackendId":"P2"},{"GameCenterId":"f1","BackendId":"P1"}]})"},
      {&AccountInfoActions::start<TARQActionsClientGetBackendIDsFromGoogle>, "GetBackendIDsFromGoogleIDs", "googleIDs",
       "GoogleIDs", "backendIDs",
       R"({"Data":[{"GoogleId":"f2","BackendId":"P2"},{"GoogleId":"f1","BackendId":"P1"}]})"},
      {&AccountInfoActions::start<TARQActionsClientGetBackendIDsFromKongregate>, "GetBackendIDsFromKongregateIDs",
       "kongregateIDs", "KongregateIDs", "backendIDs",
       R"({"Data":[{"KongregateId":"f2","BackendId":"P2"},{"KongregateId":"f1","BackendId":"P1"}]})"},
      {&AccountInfoActions::start<TARQActionsClientGetBackendIDsFromSteam>, "GetBackendIDsFromSteamIDs", "steamIDs",
       "SteamStringIDs", "backendIDs",
       R"({"Data":[{"SteamStringId":"f2","BackendId":"P2"},{"SteamStringId":"f1","BackendId":"P1"}]})"},
      {&AccountInfoActions::start<TARQActionsClientGetBackendIDsFromTwitch>, "GetBackendIDsFromTwitchIDs", "twitchIDs",
       "TwitchIds", "backendIDs",
       R"({"Data":[{"TwitchId":"f2","BackendId":"P2"},{"TwitchId":"f1","BackendId":"P1"}]})"},
  };
  for (const auto& c : cases) {
    // Two answers are queued at once: the first serves the initial run, the empty one serves the
    // second run further down.
    script->reply(c.operation, c.answer).reply(c.operation, R"({"Data":[]})");
    json params = {{c.input, {{"var", "in"}}}, {c.output, {{"var", "out"}}}};
    // The string_view makes this compare text; two plain character pointers would compare
    // addresses.
    const bool twitch = c.operation == std::string_view("GetBackendIDsFromTwitchIDs");
    // Only the Twitch action has an output for the identifiers that were found, so the parameter
    // is bound for that row alone.
    if (twitch) params["twitchIDsResult"] = {{"var", "found"}};
    auto m = (this->*c.start)(params, [](Machine& m) {
      textArray(m, "in", {"f1", "f2", "f3"});
      // Old content shows that the outputs are replaced and not appended to.
      textArray(m, "out", {"stale"});
      textArray(m, "found", {"stale"});
    });
    answer();
    // All three identifiers are sent, including f3, for which the answer has no pair.
    EXPECT_EQ(lastBody(), (json{{c.field, {"f1", "f2", "f3"}}})) << c.operation;
    EXPECT_EQ(m.texts("out"), (Lines{"P2", "P1"})) << c.operation;
    if (twitch) {
      // Same order as the other output, so index 0 pairs f2 with P2 and index 1 pairs f1 with P1.
      EXPECT_EQ(m.texts("found"), (Lines{"f2", "f1"}));
    }

    // An empty input still sends, with an empty list; no pairs empty the outputs.
    ASSERT_TRUE(m.fsm().findVariable("in")->set(engine::ArrayValue{VarType::String, {}}));
    m.fsm().setState(*m.fsm().findState("Run"));
    frames(1);
    EXPECT_EQ(lastBody(), (json{{c.field, json::array()}})) << c.operation;
    EXPECT_TRUE(m.texts("out").empty()) << c.operation;
    if (twitch) {
      EXPECT_TRUE(m.texts("found").empty());
    }
  }
}

// The success line of the five comes before the outputs; Twitch writes its outputs first.
TEST_F(AccountInfoActions, LookupLinesAndTheirPlaceAroundTheOutputs) {
  struct Case {
    const char* name;
    Machine (AccountInfoActions::*start)(const json&, const Prepare&);
    const char* operation;
    const char* output;
    // Success and error phrases are kept apart because they differ for Facebook, and the spelling
    // varies between "from" and "From". The lines are compared exactly, so these texts must not be
    // evened out.
    const char* success;
    const char* error;
  };
  const Case cases[] = {
      {"facebook", &AccountInfoActions::start<TARQActionsClientGetBackendIDsFromFacebook>,
       "GetBackendIDsFromFacebookIDs", "BackendIDs", "Getting Backend IDs from Facebook",
       "getting the Backend IDs from Facebook"},
      {"game center", &AccountInfoActions::start<TARQActionsClientGetBackendIDsFromGameCenter>,
       "GetBackendIDsFromGameCenterIDs", "backendIDs", "Getting Backend IDs from Game Center",
       "Getting Backend IDs from Game Center"},
      {"google", &AccountInfoActions::start<TARQActionsClientGetBackendIDsFromGoogle>, "GetBackendIDsFromGoogleIDs",
       "backendIDs", "Getting Backend IDs From Google", "Getting Backend IDs From Google"},
      {"kongregate", &AccountInfoActions::start<TARQActionsClientGetBackendIDsFromKongregate>,
       "GetBackendIDsFromKongregateIDs", "backendIDs", "Getting Backend IDs From Kongregate",
       "Getting Backend IDs From Kongregate"},
      {"steam", &AccountInfoActions::start<TARQActionsClientGetBackendIDsFromSteam>, "GetBackendIDsFromSteamIDs",
       "backendIDs", "Getting Backend IDs From Steam", "Getting Backend IDs From Steam"},
      {"twitch", &AccountInfoActions::start<TARQActionsClientGetBackendIDsFromTwitch>, "GetBackendIDsFromTwitchIDs",
       "backendIDs", "Getting Backend IDs From Twitch", "Getting Backend IDs From Twitch"},
  };
  for (const auto& c : cases) {
    // Each row expects exactly two lines, so those of the previous row have to go first.
    world->log.clear();
    // The first run in this row gets the empty answer and the second gets the failure.
    script->reply(c.operation, R"({"Data":[]})").fail(c.operation, "NotAuthorized");
    // Whether the output was already replaced when the success line was written.
    auto ok = (this->*c.start)({{"log", true}, {c.output, {{"var", "out"}}}}, [](Machine& m) {
      textArray(m, "out", {"stale"});
    });
    // Stays without a value if no success line is ever written, and then matches neither true nor
    // false, so a missing line fails the check.
    std::optional<bool> writtenBeforeLine;
    // The sink runs while the line is being logged, in the middle of the action. If the output
    // still holds "stale" at that moment the result is false; if the empty answer has already
    // replaced it, the result is true.
    world->log.setSink([&](const engine::LogEntry& e) {
      if (e.text.find("was successful") != std::string::npos) writtenBeforeLine = ok.texts("out").empty();
    });
    answer();
    // The sink refers to `ok` and `writtenBeforeLine`, which end with this row, so it has to be
    // removed before they do; this also keeps it out of the failing run below.
    world->log.setSink({});
    const bool twitch = std::string_view(c.name) == "twitch";
    EXPECT_EQ(writtenBeforeLine, std::optional<bool>(twitch)) << c.name;
    (this->*c.start)({{"errorEvent", "ERR"}}, {});
    answer();
    // The failing run did not set log, yet its line is expected too: log governs only the success
    // line.
    EXPECT_EQ(infoLines(), (Lines{std::string("TARQLog - ") + c.success + " was successful (Client)!",
                                  std::string("TARQLog - There was an error ") + c.error +
                                      " (Client)! The error is: 'NotAuthorized'!"}))
        << c.name;
  }
}

}  // namespace
}  // namespace korvel::actions::account_test
