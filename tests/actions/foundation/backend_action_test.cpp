// The back-end action skeleton: the common path, late and repeated answers, lifetimes, and the
// shared conversions (what each declared option changes is in backend_options_test.cpp).

#include "korvel/actions/foundation/backend_action.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "option_variants.hpp"
#include "korvel/backend/records_operations.hpp"
#include "support/backend_fixture.hpp"

namespace korvel::actions {
namespace {

using korvel::testing::BackendFixture;
using korvel::testing::Lines;
using korvel::testing::Machine;
namespace ops = backend::ops;
namespace cm = KorvelAssets::ClientModels;
using korvel::testing::parseJson;
using variants::kFinishOnFailure;
using variants::Variant;

// The common case: one request, two outputs.
class TitleData final : public BackendAction<TitleData, ops::GetTitleData> {
 public:
  static constexpr bool kTestOnly = true;
  FsmArray keys{VarType::String};
  FsmArray Data_Keys{VarType::String}, Data_Values{VarType::String};
  // The phrase goes into both lines: "Getting Title Data was successful" and "There was an error
  // Getting Title Data".
  static constexpr BackendOptions options{.phrase = "Getting Title Data"};
  // The order of these calls is the order of the action's parameters; the closing ones are put
  // after them.
  static void fields(ParamBuilder<Self>& p) {
    p.in("keys", &Self::keys).required();
    p.out("Data_Keys", &Self::Data_Keys);
    p.out("Data_Values", &Self::Data_Values);
  }
  // An empty array leaves Keys out of the body altogether, giving {} and not {"Keys":[]}.
  Request request() const { return {.Keys = wholeOrAbsent(keys)}; }
  // Both arrays are filled from one map in one pass, so the key and the value at the same index
  // belong together.
  void write(const Result& r) { splitMap(r.Data, Data_Keys, Data_Values); }
};

// Holders out, one per record.
class UserData final : public BackendAction<UserData, ops::GetUserData> {
 public:
  static constexpr bool kTestOnly = true;
  FsmArray Data_Keys{VarType::String};
  models::FsmHolderArray<cm::UserDataRecord> Data_Values;
  static constexpr BackendOptions options{.phrase = "Getting User Data"};
  static void fields(ParamBuilder<Self>& p) {
    p.out("Data_Keys", &Self::Data_Keys);
    p.out("Data_Values", &Self::Data_Values);
  }
  // The same call as in TitleData, but the type of the second output makes each record arrive in a
  // holder of its own.
  void write(const Result& r) { splitMap(r.Data, Data_Keys, Data_Values); }
};

// Several request forms, or none at all.
class Forms final : public BackendAction<Forms, ops::GetAccountInfo> {
 public:
  static constexpr bool kTestOnly = true;
  FsmString backendID, userName;
  models::FsmHolder<cm::UserAccountInfo> userInfo;
  static constexpr BackendOptions options{.phrase = "Getting User Account Info"};
  // State that belongs to one run. It is made anew for each entry and handed to write() with the
  // answer, so two runs do not share a holder.
  struct Run {
    std::shared_ptr<cm::UserAccountInfo> holder = cm::UserAccountInfo::create();
  };
  static void fields(ParamBuilder<Self>& p) {
    p.in("backendID", &Self::backendID);
    p.in("userName", &Self::userName);
    p.out("userInfo", &Self::userInfo);
  }
  // The first filled input wins: with backendID "P1" and userName "pilot" only BackendId is sent.
  // With both empty there is no request, and the action then stays unfinished with no event and no
  // line.
  std::optional<Request> request() const {
    Request r;
    if (!backendID.value().empty()) r.BackendId = backendID.value();
    else if (!userName.value().empty()) r.Username = userName.value();
    else return std::nullopt;
    return r;
  }
  void write(const Result& r, Run& run) {
    // The record goes into the holder before the output is assigned, so the variable does not
    // point at an empty holder.
    run.holder->userAccountInfo(r.AccountInfo);
    userInfo = engine::ObjectRef(run.holder);
  }
};

// A line of its own wording, with a value from the result.
class OwnLine final : public BackendAction<OwnLine, ops::ReportPlayer> {
 public:
  static constexpr bool kTestOnly = true;
  FsmInt submissionsRemaining;
  static constexpr BackendOptions options{.phrase = "Reporting Player"};
  static void fields(ParamBuilder<Self>& p) { p.out("submissionsRemaining", &Self::submissionsRemaining); }
  // Runs before successLine(), which reads this output back. With the order reversed the line
  // would carry the number of the previous run.
  void write(const Result& r) { submissionsRemaining = toInt(r.SubmissionsRemaining); }
  std::string successLine(const Result&) const {
    return "TARQLog - Reported; " + std::to_string(submissionsRemaining.value()) + " left (Client)!";
  }
};

// No request: the enter step does the work.
class Local final : public BackendAction<Local> {
 public:
  static constexpr bool kTestOnly = true;
  FsmString titleID;
  // The value run() returns. The test clears it to see the action stop halfway.
  bool proceed = true;
  int runs = 0;
  // Each option has a visible effect: the success line loses its "(Client)", the client takes over
  // titleID, and the error and errorEvent parameters are left out, so only log follows titleID.
  static constexpr BackendOptions options{.phrase = "Setting the Title ID", .clientOnSuccess = false,
                                          .setsTitleId = true, .errorParameters = false};
  static void fields(ParamBuilder<Self>& p) { p.in("titleID", &Self::titleID); }
  bool run() {
    ++runs;
    return proceed;
  }
};

// A login: the outcome event and the session.
class Login final : public LoginAction<Login, ops::LoginWithBackend> {
 public:
  static constexpr bool kTestOnly = true;
  FsmString titleID;
  FsmString backendId;
  static constexpr auto options = loginOptions("Logging In");
  static void fields(ParamBuilder<Self>& p) {
    p.in("titleID", &Self::titleID);
    p.out("backendId", &Self::backendId);
  }
  Request request() const {
    Request r;
    r.TitleId = titleID.value();
    return r;
  }
  // Copies the id alone. The session is stored on the client by the base, so a login action does
  // not have to do it here.
  void write(const Result& r) { backendId = r.BackendId; }
};

std::vector<std::string> parameterNames(const fsm::ActionType& t) {
  std::vector<std::string> out;
  for (const auto& p : t.params) out.push_back(p.name);
  return out;
}

class BackendSkeleton : public BackendFixture {
 protected:
  // The usual machine for these tests: both outputs bound, the input left unbound, logging on and
  // failures sent to "ERR". Tests that need silence or no error event pass other values.
  korvel::testing::TypedMachine<TitleData> titleData(bool log = true, std::string errorEvent = "ERR") {
    return machine<TitleData>([&](TitleData& a, Machine& m) {
      m.bind(a.Data_Keys, "keys");
      m.bind(a.Data_Values, "values");
      a.log = log;
      a.errorEvent = m.event(errorEvent);
    });
  }
};

TEST_F(BackendSkeleton, SuccessWritesOutputsThenTheLineThenFinishes) {
  script->reply("GetTitleData", R"({"Data":{"motd":"hello","season":"3"}})");
  auto m = titleData();
  answer();
  EXPECT_EQ(m.state(), "FINISHED");
  EXPECT_EQ(m.texts("keys"), (Lines{"motd", "season"}));
  EXPECT_EQ(m.texts("values"), (Lines{"hello", "3"}));
  EXPECT_EQ(infoLines(), Lines{"TARQLog - Getting Title Data was successful (Client)!"});
  ASSERT_EQ(m.entries().size(), 1u);
  EXPECT_EQ(m.entries()[0].values.at("keys"), "[motd, season]");  // written before FINISHED
  // The snapshot is taken on entering the state and already counts one line, so the line was
  // written before FINISHED was sent.
  EXPECT_EQ(m.entries()[0].logSize, 1u);
}

TEST_F(BackendSkeleton, FailureWritesTheLineAndErrorAndFiresWithoutFinishing) {
  script->fail("GetTitleData", "InvalidTitleId");
  auto m = titleData();
  // Bound before answer(), because the output is written when the answer lands.
  m.bind(m->error, "error");
  answer();
  EXPECT_EQ(m.state(), "ERR");
  EXPECT_FALSE(m.finished());
  EXPECT_EQ(m.text("error"), "InvalidTitleId");
  EXPECT_EQ(m.entries()[0].values.at("error"), "InvalidTitleId");  // set before the event
  EXPECT_EQ(infoLines(),
            Lines{"TARQLog - There was an error Getting Title Data (Client)! The error is: 'InvalidTitleId'!"});
  EXPECT_TRUE(m.items("keys").empty());  // the outputs of the success path stay as they were
}

TEST_F(BackendSkeleton, AnEmptyErrorEventLeavesTheStateActiveAndUnfinished) {
  script->fail("GetTitleData", "ServiceUnavailable");
  auto m = titleData(true, "");
  // Several frames, so that a FINISHED arriving later than usual would be noticed as well.
  frames(4);
  EXPECT_EQ(m.state(), "Run");
  EXPECT_FALSE(m.finished());
  EXPECT_TRUE(m.entries().empty());  // no FINISHED
}

TEST_F(BackendSkeleton, WithLogClearSuccessIsSilentButFailureStillWritesItsLine) {
  // Two answers in a row: the first entry succeeds and the second fails, on the same machine with
  // logging off.
  script->reply("GetTitleData", R"({"Data":{}})").fail("GetTitleData", "NotAuthenticated");
  auto m = titleData(false);
  answer();
  EXPECT_EQ(m.state(), "FINISHED");
  EXPECT_TRUE(world->log.entries().empty());
  m.enter();
  answer();
  // The full list of info lines is compared, which also shows that the earlier success added none.
  EXPECT_EQ(infoLines(),
            Lines{"TARQLog - There was an error Getting Title Data (Client)! The error is: 'NotAuthenticated'!"});
}

TEST_F(BackendSkeleton, TheRequestIsBuiltFromTheParametersAtEntry) {
  script->always("GetTitleData", R"({"Data":{}})");
  auto m = machine<TitleData>([](TitleData& a, Machine& m) { m.bind(a.keys, "keys"); });
  // Set after the action was configured and bound but before the first frame. The request carrying
  // a and b shows that the value is read on entry and not at setup.
  m.fsm().findVariable("keys")->set(engine::ArrayValue{VarType::String, {"a", "b"}});
  answer();
  EXPECT_EQ(script->last().operation, "GetTitleData");
  EXPECT_EQ(lastBody(), parseJson(R"({"Keys":["a","b"]})"));
  m.fsm().findVariable("keys")->set(engine::ArrayValue{VarType::String, {}});
  m.enter();
  // No frame passes after enter(), so the request is built and sent within the enter step itself.
  EXPECT_EQ(lastBody(), parseJson("{}"));
}

TEST_F(BackendSkeleton, ALateAnswerStillWritesAndItsEventActsInTheCurrentState) {
  // Answers are kept back until released, which lets the test leave the state while a request is
  // under way.
  script->hold();
  script->fail("GetTitleData", "InvalidTitleId").reply("GetTitleData", R"({"Data":{"k":"v"}})");
  auto m = titleData();
  m.bind(m->error, "error");
  m.transition("Run", "LEAVE", "Elsewhere");
  // ERR leads to a different state from here than from Run, so the final state tells which state
  // handled the event.
  m.transition("Elsewhere", "ERR", "HandledElsewhere");
  frames(2);
  // Makes sure the request is really waiting before the state is left; otherwise the test would
  // not cover a late answer.
  ASSERT_EQ(script->held(), 1u);
  m.send("LEAVE");
  script->release();
  frames(1);
  EXPECT_EQ(m.text("error"), "InvalidTitleId");
  EXPECT_EQ(m.state(), "HandledElsewhere");

  // A late success writes its outputs too, in a state that does not handle FINISHED.
  m.enter();
  m.send("LEAVE");
  script->release();
  frames(1);
  EXPECT_EQ(m.texts("keys"), Lines{"k"});
  // FINISHED was sent here too, but Elsewhere has no transition for it, so only the outputs
  // change.
  EXPECT_EQ(m.state(), "Elsewhere");
}

TEST_F(BackendSkeleton, ASecondEntrySendsASecondRequestAndTheLaterAnswerRemains) {
  script->hold();
  script->reply("GetTitleData", R"({"Data":{"first":"1"}})").reply("GetTitleData", R"({"Data":{"second":"2"}})");
  auto m = titleData(false);
  // A transition from Run to itself starts the action again while its first request is still open.
  m.transition("Run", "AGAIN", "Run");
  frames(1);
  m.send("AGAIN");
  // The second entry neither cancels nor replaces the first request; both are open at once.
  EXPECT_EQ(script->count("GetTitleData"), 2u);
  script->release(1);  // the second answer first
  frames(1);
  EXPECT_EQ(m.texts("keys"), Lines{"second"});
  EXPECT_EQ(m.state(), "FINISHED");
  // Releases the remaining answer, the one to the first request, after the machine has already
  // reached FINISHED. Its outputs are still written.
  script->release();
  frames(1);
  EXPECT_EQ(m.texts("keys"), Lines{"first"});  // answers land in arrival order; the later one stays
  EXPECT_EQ(script->count("GetTitleData"), 2u);  // nothing retried
}

TEST_F(BackendSkeleton, ABrokenAnswerTakesTheFailurePath) {
  // The envelope reports success, but "k" holds the number 7 where this operation expects text.
  // Decoding fails, so a 200 status alone does not lead to the success path.
  script->raw("GetTitleData", 200, R"({"code":200,"status":"OK","data":{"Data":{"k":7}}})");
  auto m = titleData();
  m.bind(m->error, "error");
  answer();
  EXPECT_EQ(m.state(), "ERR");
  EXPECT_EQ(m.text("error"), "InvalidResponse");
  // Nothing from a partly readable answer reaches the outputs.
  EXPECT_TRUE(m.items("keys").empty());
}

TEST_F(BackendSkeleton, WithoutAClientTheActionFailsAsServiceUnavailable) {
  world->provide<backend::Client>(nullptr);
  auto m = titleData();
  m.bind(m->error, "error");
  answer();
  EXPECT_EQ(m.state(), "ERR");
  // The action reports the missing client with an ordinary error code, so a machine handles it
  // through the same event as a failed request.
  EXPECT_EQ(m.text("error"), "ServiceUnavailable");
  // Ordinary failures go to the info lines. The missing client also gets an entry among the
  // errors, as it is a matter of setup.
  ASSERT_EQ(errorLines().size(), 1u);
  EXPECT_THAT(errorLines()[0], ::testing::HasSubstr("no back-end client"));
}

TEST_F(BackendSkeleton, AnswersForAGoneMachineOrWorldAreDropped) {
  script->hold();
  script->always("GetTitleData", R"({"Data":{"k":"v"}})");
  // Two machines destroyed before their answers come: one freed, one still held by a reference
  // to it (as a variable that names it holds it). Neither is written into or logs a line.
  auto gone = titleData();
  auto held = titleData();
  // Keeps the machine's memory in place after it is destroyed. A check that the object still
  // exists would pass for it, so the answer path also has to ask whether it is alive.
  const auto reference = held.fsm().shared_from_this();
  frames(1);
  ASSERT_EQ(script->held(), 2u);
  world->destroy(gone.object());
  world->destroy(held.object());
  // Gives the destruction a frame to take effect before the answers are let go.
  frames(1);
  ASSERT_FALSE(reference->alive());
  script->releaseAll();
  frames(1);
  // The answers were taken in and dropped, not left waiting.
  EXPECT_EQ(client->inFlight(), 0u);
  EXPECT_TRUE(infoLines().empty());
  EXPECT_TRUE(errorLines().empty());

  auto other = titleData();
  frames(1);
  ASSERT_EQ(script->held(), 1u);
  world.reset();  // the client outlives the device
  script->releaseAll();
  // With the world gone there are no frames to run, so the client is polled directly to deliver
  // the last answer.
  client->poll();
  EXPECT_EQ(client->inFlight(), 0u);
}

TEST_F(BackendSkeleton, TheClosingParametersFollowTheInputsAndOutputs) {
  auto& common = korvel::testing::detail::actionTypeOf<TitleData>();
  EXPECT_EQ(parameterNames(common), (Lines{"keys", "Data_Keys", "Data_Values", "error", "log", "errorEvent"}));
  // Index 3 is "error", the first closing parameter. The inputs and outputs before it are filed
  // under Request and Response.
  EXPECT_EQ(common.params[3].section, fsm::Section::Misc);
  EXPECT_EQ(common.params[0].section, fsm::Section::Request);
  EXPECT_EQ(common.params[1].section, fsm::Section::Response);
  // A tooltip is demanded of the closing parameters only; an action's own may go without.
  for (const auto& p : common.params) EXPECT_FALSE(p.tooltip.empty() && p.section == fsm::Section::Misc) << p.name;

  // A login puts its two outcome events between log and errorEvent.
  EXPECT_EQ(parameterNames(korvel::testing::detail::actionTypeOf<Login>()),
            (Lines{"titleID", "backendId", "error", "log", "newAccount", "existingAccount", "errorEvent"}));
  EXPECT_EQ(parameterNames(korvel::testing::detail::actionTypeOf<Variant<kFinishOnFailure>>()),
            (Lines{"titleID", "Data_Keys", "error", "errorEvent"}));
  // Local turns the error parameters off, so log is all that is added to its input.
  EXPECT_EQ(parameterNames(korvel::testing::detail::actionTypeOf<Local>()), (Lines{"titleID", "log"}));
}

TEST_F(BackendSkeleton, RequestFormsPickOneOrSendNothing) {
  script->always("GetAccountInfo", R"({"AccountInfo":{"BackendId":"P1"}})");
  auto m = machine<Forms>([](Forms& a, Machine& m) {
    m.bind(a.backendID, "id");
    m.bind(a.userName, "name");
    m.bind(a.userInfo, "info");
    a.errorEvent = m.event("ERR");
  });
  // Both variables are still empty, so request() returns nothing. Three frames leave room for
  // anything sent by mistake to show.
  frames(3);
  EXPECT_EQ(script->requests().size(), 0u);  // no form applies: nothing sent, nothing fired
  EXPECT_EQ(m.state(), "Run");
  EXPECT_FALSE(m.finished());
  EXPECT_TRUE(world->log.entries().empty());

  m.fsm().findVariable("name")->set("pilot");
  m.enter();
  frames(1);
  EXPECT_EQ(lastBody(), parseJson(R"({"Username":"pilot"})"));
  auto first = m.object("info");
  // The name is still "pilot", so both inputs are filled now and the body checked below shows that
  // the id wins.
  m.fsm().findVariable("id")->set("P1");
  m.enter();
  frames(1);
  EXPECT_EQ(lastBody(), parseJson(R"({"BackendId":"P1"})"));
  auto second = m.object("info");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);  // one holder per run
  EXPECT_EQ(dynamic_cast<cm::UserAccountInfo&>(*second).userAccountInfo()->BackendId, "P1");
}

TEST_F(BackendSkeleton, ALineOfItsOwnWordingMayCarryAValue) {
  script->reply("ReportPlayer", R"({"Updated":true,"SubmissionsRemaining":4})");
  auto m = machine<OwnLine>([](OwnLine& a, Machine& m) {
    a.log = true;
    m.bind(a.submissionsRemaining, "left");
  });
  answer();
  EXPECT_EQ(m.number("left"), 4);
  EXPECT_EQ(infoLines(), Lines{"TARQLog - Reported; 4 left (Client)!"});
}

TEST_F(BackendSkeleton, ALocalActionWorksInItsEnterStep) {
  // A different id beforehand, so that "T2" can only come from this run.
  client->setTitleId("OLD");
  auto m = machine<Local>([](Local& a, Machine&) {
    a.titleID = std::string("T2");
    a.log = true;
  });
  frames(1);
  EXPECT_EQ(client->titleId(), "T2");
  EXPECT_EQ(m.state(), "FINISHED");
  EXPECT_EQ(infoLines(), Lines{"TARQLog - Setting the Title ID was successful!"});
  EXPECT_TRUE(script->requests().empty());

  m->proceed = false;
  m.enter();
  // The second run happened inside enter(), without a frame in between.
  EXPECT_EQ(m->runs, 2);
  EXPECT_EQ(m.state(), "Run");  // run() said stop: unfinished, no line
  // Still the single line of the first run.
  EXPECT_EQ(infoLines().size(), 1u);
}

TEST_F(BackendSkeleton, ALoginFiresItsOutcomeAfterTheLinesAndKeepsTheSession) {
  // NewlyCreated decides between the two events; true selects newAccount and adds the line about a
  // new account.
  script->reply("LoginWithBackend", R"({"SessionTicket":"S-1","BackendId":"P7","NewlyCreated":true,
      "SettingsForUser":{},"EntityToken":{"Entity":{"Id":"E7","Type":"title_player_account"},"EntityToken":"ET"}})");
  auto m = machine<Login>([](Login& a, Machine& m) {
    a.titleID = std::string("T1");
    a.log = true;
    // Both outcome events are bound, so picking the other one would show up as a visit to "OLD".
    a.newAccount = m.event("NEW");
    a.existingAccount = m.event("OLD");
    m.bind(a.backendId, "id");
  });
  answer();
  EXPECT_EQ(m.visited(), Lines{"NEW"});
  EXPECT_EQ(m.entries()[0].values.at("id"), "P7");
  // Both lines were in the log when the state was entered, so the outcome event comes last.
  EXPECT_EQ(m.entries()[0].logSize, 2u);
  EXPECT_EQ(infoLines(), (Lines{"TARQLog - Logging In was successful (Client)!", "TARQLog - This is a new account!"}));
  EXPECT_EQ(client->session().sessionTicket, "S-1");
  EXPECT_EQ(client->session().entityId, "E7");
  EXPECT_EQ(client->session().entityType, "title_player_account");
  EXPECT_EQ(client->session().entityToken, "ET");
}

// ---- holders through actions ----

TEST_F(BackendSkeleton, EachRunMakesNewHoldersAndOldOnesKeepTheirRecords) {
  // Three answers for three entries: two records, then one, then none, which takes the array from
  // length 2 to 1 to 0.
  script->reply("GetUserData", R"({"Data":{"a":{"Value":"1"},"b":{"Value":"2"}}})")
      .reply("GetUserData", R"({"Data":{"a":{"Value":"3"}}})")
      .reply("GetUserData", R"({"Data":{}})");
  auto m = machine<UserData>([](UserData& a, Machine& m) {
    m.bind(a.Data_Keys, "keys");
    m.bind(a.Data_Values, "values");
  });
  answer();
  auto kept = m.items("values").at(0);  // another variable keeps a first-run holder
  m.enter();
  frames(1);
  ASSERT_EQ(m.items("values").size(), 1u);
  auto* second = holderIn<cm::UserDataRecord>(m.items("values")[0]);
  auto* first = holderIn<cm::UserDataRecord>(kept);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  // The record of the first run is intact after the second, which would not hold if a run refilled
  // the old holders.
  EXPECT_EQ(first->userDataRecord()->Value, "1");
  EXPECT_EQ(second->userDataRecord()->Value, "3");
  m.enter();
  frames(1);
  EXPECT_TRUE(m.items("values").empty());  // an empty result empties the array
  EXPECT_TRUE(m.items("keys").empty());
}

// ---- conversions ----

TEST(Conversions, DatesBecomeCultureTextAndAbsentOnesEmptyText) {
  // The day has one digit and the hour is past noon, so padding, field order and 12-hour or
  // 24-hour style all show: 15:04:05 becomes 3:04:05 PM in en-US.
  const auto when = backend::DateTime::fromCivil(2026, 12, 1, 15, 4, 5);
  struct Case {
    const char* culture;
    const char* text;
  };
  for (const auto& c : {Case{"", "12/01/2026 15:04:05"}, Case{"en-US", "12/1/2026 3:04:05 PM"},
                        Case{"ru-RU", "01.12.2026 15:04:05"}}) {
    EXPECT_EQ(dateText(*engine::Culture::find(c.culture), when), c.text) << c.culture;
  }
  EXPECT_EQ(dateText(engine::Culture::invariant(), std::optional<backend::DateTime>{}), "");
}

TEST(Conversions, EnumerationsBecomeNamesAndUnsignedBecomeInts) {
  EXPECT_EQ(enumText(backend::UserDataPermission::Public), "Public");
  EXPECT_EQ(enumText(std::optional<backend::UserDataPermission>{}), "");
  EXPECT_EQ(toInt(std::uint32_t{7}), 7);
  // 4000000000 is above the int maximum of 2147483647, and a plain cast would usually give
  // -294967296. The result stops at the maximum instead.
  EXPECT_EQ(toInt(std::uint32_t{4000000000u}), std::numeric_limits<int>::max());  // never negative
  EXPECT_EQ(toInt(std::optional<std::uint32_t>{}), 0);
}

TEST(Conversions, MapsSplitIntoParallelArraysInMapOrder) {
  FsmArray keys{VarType::String}, texts{VarType::String}, ints{VarType::Int};
  // "z" comes before "a" on purpose: a sorted map would swap them, while the arrays must keep the
  // order in which the entries were given.
  splitMap(backend::OrderedMap<std::string>{{"z", "1"}, {"a", "2"}}, keys, texts);
  EXPECT_EQ(keys.value().items.size(), 2u);
  EXPECT_EQ(*keys.value().items[0].as<std::string>(), "z");
  EXPECT_EQ(*texts.value().items[1].as<std::string>(), "2");
  splitMap(backend::OrderedMap<std::uint32_t>{{"GC", 5}, {"RC", 9}}, keys, ints);
  EXPECT_EQ(*ints.value().items[1].as<int>(), 9);
  // Both arrays still hold GC and RC from the call before. An absent map empties them just as an
  // empty one would.
  splitMap(std::optional<backend::OrderedMap<std::int32_t>>{}, keys, ints);
  EXPECT_EQ(keys.size(), 0u);
  EXPECT_EQ(ints.size(), 0u);
}

TEST(Conversions, ArraysBecomeRequestLists) {
  FsmArray mixed{VarType::String};
  mixed.assign({engine::Value("a"), engine::Value(3), engine::Value("c")});
  EXPECT_EQ(textList(mixed), (std::vector<std::string>{"a", "", "c"}));  // a non-text element keeps its place
  // An empty array becomes no list at all, which is how an optional request field is left out.
  EXPECT_EQ(wholeOrAbsent(FsmArray{VarType::String}), std::nullopt);
  EXPECT_EQ(wholeOrAbsent(mixed)->size(), 3u);
  FsmArray values{VarType::String};
  values.assign({engine::Value("1")});
  // Three keys but only one value: "a" gets "1", and the keys without a partner get empty text.
  // The number 3 turns into an empty key, as it does in textList().
  auto map = textMap(mixed, values);
  EXPECT_EQ(map.keys(), (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(map.at("a"), "1");
  EXPECT_EQ(map.at("c"), "");
}

}  // namespace
}  // namespace korvel::actions
