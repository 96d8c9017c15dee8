// The one-key shortcuts: their own parameter order, requests, the success / failure event pair,
// the error message (not the error's name), and that they never finish.

#include "korvel/actions/backend/account/data_shortcuts.hpp"

#include "account_support.hpp"

namespace korvel::actions::account_test {
namespace {

using korvel::testing::parseJson;

// Checks shortcuts that fetch or store one key and report the outcome through a pair of events,
// not by finishing. The run helper binds both events, the message and, for readers, the data
// output, so a test gives only the parameters it cares about. A scripted answer then leads to
// either "OK" or "BAD", and the tests compare that event with the variables and the log. The last
// test uses start directly to leave the events unset.
class DataShortcuts : public AccountFixture {
 public:
  // Every shortcut with its events and outputs bound; `data` starts as "before".
  template <class A>
  Machine run(json params) {
    // Update overwrites keys that are already there, so events or a message binding passed in by a
    // test would be replaced by these.
    params.update({{"successEvent", "OK"}, {"failureEvent", "BAD"}, {"errorMessage", {{"var", "msg"}}}});
    // For the writer, data is an input. Binding it to the variable would replace a text such as
    // "red" given by the test and send "before" instead.
    if constexpr (!std::is_same_v<A, UpdateUserDataAction>) params["data"] = {{"var", "data"}};
    return start<A>(params, [](Machine& m) {
      m.variable("data", VarType::String).set(std::string("before"));
      m.variable("msg", VarType::String);
    });
  }
};

TEST_F(DataShortcuts, ParametersKeepTheirOwnOrder) {
  const Lines events = {"successEvent:event:misc", "failureEvent:event:misc"};
  // Readers have data as an output after the events, while the writer takes it as an input right
  // after the key, so the writer cannot share this tail.
  const Lines readerTail = concat(events, {"data:string:out", "errorMessage:string:out"});
  const std::pair<const char*, Lines> cases[] = {
      {"GetFriendDataAction", concat({"backendID:string:in", "key:string:in"}, readerTail)},
      {"GetTitleDataAction", concat({"key:string:in"}, readerTail)},
      {"GetUserDataAction", concat({"key:string:in"}, readerTail)},
      {"UpdateUserDataAction",
       concat(concat({"key:string:in", "data:string:in", "permission:plain enum UserDataPermission:in"}, events),
              {"errorMessage:string:out"})},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(describe(typeNamed(name)), expected) << name;
}

TEST_F(DataShortcuts, RequestsCarryOneKey) {
  // The friend reader has no operation of its own: it sends GetUserData too and differs only by
  // the BackendId in the request.
  script->always("GetUserData").always("GetTitleData").always("UpdateUserData");
  run<GetFriendDataAction>({{"backendID", "P2"}, {"key", "car"}});
  frames(1);
  EXPECT_EQ(lastBody(), parseJson(R"({"Keys":["car"],"BackendId":"P2"})"));
  run<GetUserDataAction>({{"key", "car"}});
  frames(1);
  EXPECT_EQ(lastBody(), parseJson(R"({"Keys":["car"]})"));  // the player's own data
  run<GetTitleDataAction>({{"key", "motd"}});
  frames(1);
  EXPECT_EQ(script->last().operation, "GetTitleData");
  EXPECT_EQ(lastBody(), parseJson(R"({"Keys":["motd"]})"));
  run<UpdateUserDataAction>({{"key", "car"}, {"data", "red"}});
  frames(1);
  // The permission was not given, and Private is sent explicitly, not left out.
  EXPECT_EQ(lastBody(), parseJson(R"({"Data":{"car":"red"},"Permission":"Private"})"));
  run<UpdateUserDataAction>({{"key", "car"}, {"data", "red"}, {"permission", "Public"}});
  frames(1);
  EXPECT_EQ(lastBody()["Permission"], "Public");
  EXPECT_EQ(client->titleId(), "");  // none of them touches the title identifier
}

// A missing key is still a success: the "OK" event is sent and data keeps "before".
TEST_F(DataShortcuts, AReaderWritesTheFoundValueOrKeepsItsOwn) {
  struct Case {
    const char* why;
    const char* operation;
    const char* answer;
    const char* data;
  };
  const Case cases[] = {
      {"user data: the record's value", "GetUserData", R"({"Data":{"car":{"Value":"red","LastUpdated":"2026-12-01T10:00:00Z"}}})", "red"},
      {"a key the server does not have", "GetUserData", R"({"Data":{}})", "before"},
      {"title data: the text itself", "GetTitleData", R"({"Data":{"car":"blue"}})", "blue"},
      {"title data without the key", "GetTitleData", R"({"Data":{"other":"x"}})", "before"},
  };
  for (const auto& c : cases) {
    script->reply(c.operation, c.answer);
    // The string_view makes this a comparison of text; two plain character pointers would be
    // compared by address.
    auto m = c.operation == std::string_view("GetTitleData") ? run<GetTitleDataAction>({{"key", "car"}})
                                                             : run<GetUserDataAction>({{"key", "car"}});
    answer();
    EXPECT_EQ(m.text("data"), c.data) << c.why;
    EXPECT_EQ(m.visited(), Lines{"OK"}) << c.why;
    EXPECT_FALSE(m.finished()) << c.why;
  }
  EXPECT_TRUE(world->log.entries().empty());  // no success line
}

TEST_F(DataShortcuts, FailuresHandBackTheMessageAndOnlyTheReadersLogIt) {
  script->fail("GetUserData", "NotAuthorized", "You may not read this");
  script->fail("UpdateUserData", "NotAuthorized", "You may not write this");
  auto reader = run<GetFriendDataAction>({{"key", "car"}});
  answer();
  EXPECT_EQ(reader.text("msg"), "You may not read this");
  EXPECT_EQ(reader.text("data"), "before");
  EXPECT_EQ(reader.visited(), Lines{"BAD"});
  // The log line is the server's message alone, without the "TARQLog" prefix that other actions of
  // this folder use.
  EXPECT_EQ(errorLines(), Lines{"You may not read this"});
  EXPECT_TRUE(infoLines().empty());

  // Cleared so that the empty log below speaks for the writer only and not for the reader's error.
  world->log.clear();
  auto writer = run<UpdateUserDataAction>({{"key", "car"}});
  answer();
  EXPECT_EQ(writer.text("msg"), "You may not write this");
  EXPECT_EQ(writer.visited(), Lines{"BAD"});
  EXPECT_TRUE(world->log.entries().empty());
}

// One machine gets a success and the other a failure. Started without event names, neither has a
// way out of Run.
TEST_F(DataShortcuts, WithEmptyEventsTheStateStaysActiveWhateverTheAnswer) {
  script->reply("UpdateUserData", R"({"DataVersion":1})").fail("GetTitleData", "NotAuthorized", "no");
  auto ok = start<UpdateUserDataAction>({{"key", "car"}});
  auto bad = start<GetTitleDataAction>({{"key", "car"}});
  answer();
  // Further frames after the answer give a late transition the chance to show itself.
  frames(2);
  EXPECT_EQ(ok.state(), "Run");
  EXPECT_EQ(bad.state(), "Run");
  EXPECT_FALSE(ok.finished());
  EXPECT_FALSE(bad.finished());
}

}  // namespace
}  // namespace korvel::actions::account_test
