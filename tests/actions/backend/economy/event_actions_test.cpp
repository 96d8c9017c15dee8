// Telemetry events, server functions, content addresses and the log-entry readers: the wire
// forms of bodies and arguments, the revision rule, time stamps, outputs and the lines.

#include "korvel/actions/backend/economy/event_actions.hpp"

#include <gtest/gtest.h>

#include "social_support.hpp"

namespace korvel::actions {
namespace {

using korvel::testing::Lines;
using korvel::testing::Machine;
using korvel::testing::SocialFixture;
using nlohmann::json;
namespace cm = KorvelAssets::ClientModels;
using korvel::testing::parseJson;
using korvel::testing::parseOrderedJson;

// Drives the telemetry, server function, content address and log-entry actions through a scripted
// backend and compares what goes out and what comes back. Parameters enter either by name in
// document form or by binding machine variables. Requests are then read from the script, while
// outputs come from the variables and messages from the world's log. Script and log outlive a
// single machine, so the table-driven tests clear them between rows where counts or lines matter.
// Input that an action refuses has to leave the request list empty and still take the error path.
class EventActions : public SocialFixture {
 public:
  // Wraps parsed JSON in the holder class that object parameters accept. The ordered parser keeps
  // the keys in the order of the text.
  static engine::Value jsonHolder(const char* text) {
    return engine::Value(engine::ObjectRef(
        KorvelAssets::JsonObject::create(std::make_shared<backend::JsonValue>(parseOrderedJson(text)))));
  }
  // Builds an array whose element type is Object, even when an item is an empty value, as one
  // event body below needs.
  static engine::ArrayValue objects(std::vector<engine::Value> items) {
    return engine::ArrayValue{engine::VarType::Object, std::move(items)};
  }
};

TEST_F(EventActions, EachActionDeclaresItsParametersInOrder) {
  using korvel::testing::withClosing;
  const Lines writer = {"eventName:string:in", "timeStamp:string:in", "Body_Keys:array:in"};
  // Takes the head by value and appends to that copy, so the shared writer list stays untouched.
  // For the character event the result is characterID, eventName, timeStamp, Body_Keys,
  // Body_Values, eventID. The values entry is passed in because only that event declares a holder
  // class for it.
  auto event = [&](Lines head, const char* values) {
    head.insert(head.end(), writer.begin(), writer.end());
    head.push_back(values);
    head.push_back("eventID:string:out");
    return head;
  };
  const Lines logOut = {"level:string:out", "message:string:out", "data:object:out<KorvelAssets.JsonObject>"};
  Lines fromObject = {"logStatement:object:in<LogStatement>"};
  fromObject.insert(fromObject.end(), logOut.begin(), logOut.end());
  // Two inputs, the three shared log outputs and the stored entry give six parameters, in that
  // order.
  Lines fromIndex = {"logStatements:array:in<LogStatement>", "index:int:in"};
  fromIndex.insert(fromIndex.end(), logOut.begin(), logOut.end());
  fromIndex.push_back("storeLogStatement:object:out<LogStatement>");
  const std::pair<const char*, Lines> cases[] = {
      {"TARQActionsClientWriteCharacterEvent",
       event({"characterID:string:in"}, "Body_Values:array:in<KorvelAssets.JsonObject>")},
      {"TARQActionsClientWritePlayerEvent", event({}, "Body_Values:array:in")},
      {"TARQActionsClientWriteTitleEvent", event({}, "Body_Values:array:in")},
      {"TARQActionsClientExecuteCloudScript",
       {"functionName:string:in", "Data_Keys:array:in", "Data_Values:array:in", "revisionSelection:enum:in",
        "specificRevision:int:in", "generatePlayStream:plain bool:in", "functionNameResponse:string:out",
        "revision:int:out", "functionResult:string:out", "logsLevels:array:out", "logsMessages:array:out",
        "logsData:array:out", "executionTimeSecs:float:out", "memoryConsumedBytes:int:out",
        "apiRequestsIssued:int:out", "httpRequestsIssued:int:out", "errorStackTrace:string:out"}},
      {"TARQActionsClientGetContentDownloadURL",
       {"key:string:in", "httpMethod:string:in", "thruCDN:plain bool:in", "url:string:out"}},
      {"TARQActionsClientGetLogStatementProperties", fromObject},
      {"TARQActionsClientGetLogStatementPropertiesFromIndex", fromIndex},
  };
  for (const auto& [name, expected] : cases) {
    const auto* type = korvel::testing::catalogue().actions.find(name);
    ASSERT_NE(type, nullptr) << name;
    // The rows leave out errorEvent and error, which tests below load by name; withClosing
    // completes a row with the parameters it does not list.
    EXPECT_EQ(korvel::testing::describeParameters(*type), withClosing(expected)) << name;
  }
}

// ---- server functions ----

TEST_F(EventActions, ScriptArgumentsAreJsonStringsAndTheRevisionFollowsTheSelection) {
  struct Case {
    const char* name;
    json params;
    const char* body;
    // The variable rev starts at 7 in each row, so 7 here means untouched and 0 means the action
    // wrote its reset back into the variable.
    int revisionAfter;
  };
  // Rows that give no revisionSelection expect Live. With Live or Latest the 7 in rev is not sent:
  // the body carries 0 and the variable ends at 0. With selection 2 the body carries 7 and the
  // variable keeps it. Argument values stay text, so "3" is sent as a string and not as a number,
  // and the name b, which has no value at its position, is sent as null.
  const Case cases[] = {
      {"two numbers as text, live",
       {{"functionName", "grant"}, {"Data_Keys", {"a", "b"}}, {"Data_Values", {"3", "7"}},
        {"specificRevision", {{"var", "rev"}}}},
       R"({"FunctionName":"grant","FunctionParameter":{"a":"3","b":"7"},"RevisionSelection":"Live",
           "SpecificRevision":0,"GeneratePlayStreamEvent":false})",
       0},
      {"no arguments, latest, play stream",
       {{"functionName", "f"}, {"revisionSelection", 1}, {"specificRevision", {{"var", "rev"}}},
        {"generatePlayStream", true}},
       R"({"FunctionName":"f","FunctionParameter":{},"RevisionSelection":"Latest","SpecificRevision":0,
           "GeneratePlayStreamEvent":true})",
       0},
      {"specific",
       {{"functionName", "f"}, {"revisionSelection", 2}, {"specificRevision", {{"var", "rev"}}}},
       R"({"FunctionName":"f","FunctionParameter":{},"RevisionSelection":"Specific","SpecificRevision":7,
           "GeneratePlayStreamEvent":false})",
       7},
      {"specific, from a variable of another enumeration",
       {{"functionName", "f"}, {"revisionSelection", {{"var", "level"}}}, {"specificRevision", {{"var", "rev"}}}},
       R"({"FunctionName":"f","FunctionParameter":{},"RevisionSelection":"Specific","SpecificRevision":7,
           "GeneratePlayStreamEvent":false})",
       7},
      {"a name without a value",
       {{"functionName", "f"}, {"Data_Keys", {"a", "b"}}, {"Data_Values", {"x"}}, {"specificRevision", {{"var", "rev"}}}},
       R"({"FunctionName":"f","FunctionParameter":{"a":"x","b":null},"RevisionSelection":"Live",
           "SpecificRevision":0,"GeneratePlayStreamEvent":false})",
       0},
  };
  for (const auto& c : cases) {
    // Requests pile up on the script across rows; without this the count of one below would fail
    // from the second row on.
    script->clearRequests();
    script->fail("ExecuteCloudScript", "InvalidParams");  // the reset of the revision stays after a failure
    auto m = start<TARQActionsClientExecuteCloudScript>(c.params, [](Machine& m) {
      // A value other than 0, so that the reset can be told from a variable nobody wrote.
      m.variable("rev", engine::VarType::Int).set(7);
      // Only the number counts: 2 of any enumeration selects the specific revision.
      m.fsm().addVariable("level", VarType::Enum, engine::EnumValue{2}, VarType::None,
                          &engine::enumInfo<engine::LogLevel>());
    });
    answer();
    // Asserted before last() is used, which needs a recorded request.
    ASSERT_EQ(script->requests().size(), 1u) << c.name;
    // Both sides are parsed, so the order of the keys and the spacing do not matter here.
    EXPECT_EQ(script->last().json(), parseJson(c.body)) << c.name;
    EXPECT_EQ(m.number("rev"), c.revisionAfter) << c.name;
  }
}

// Selection 5 matches none of the numbers 0, 1 and 2 used above. The action refuses it on its own,
// yet reports it as a service failure would be reported: the ERR event, the code in the error
// variable and an error line.
TEST_F(EventActions, ASelectionWithoutAnOptionIsRefusedWithoutARequest) {
  auto m = start<TARQActionsClientExecuteCloudScript>(
      {{"functionName", "f"}, {"revisionSelection", 5}, {"errorEvent", "ERR"}, {"error", {{"var", "error"}}}},
      [](Machine& m) { m.variable("error", engine::VarType::String); });
  answer();
  EXPECT_TRUE(script->requests().empty());
  // ERR is the only state visited after the start, so the machine did not also pass through a
  // success transition.
  EXPECT_EQ(m.visited(), Lines{"ERR"});
  EXPECT_EQ(m.text("error"), "InvalidParams");
  // The line is expected although the parameters do not turn logging on, unlike the success line
  // in the next test, where log is set.
  EXPECT_EQ(infoLines(), Lines{"TARQLog - There was an error Executing Cloud Script! The error is: 'InvalidParams'!"});
}

TEST_F(EventActions, AScriptAnswerFillsEveryOutputAndItsLinesHaveNoClientMarker) {
  // The raw string needs its own delimiter J, because the stack trace ends in a closing
  // parenthesis followed by a quote, which would end a plain raw string early.
  script->reply("ExecuteCloudScript", R"J({"FunctionName":"grant","Revision":12,"FunctionResult":{"gold":5,"ok":true},
      "Logs":[{"Level":"Info","Message":"start"},{"Level":"Error","Message":"oops","Data":{"code":3}}],
      "ExecutionTimeSeconds":0.125,"MemoryConsumedBytes":4096,"APIRequestsIssued":2,"HttpRequestsIssued":1,
      "Error":{"Error":"JavascriptException","Message":"boom","StackTrace":"at grant (line 3)"}})J");
  auto m = machine<TARQActionsClientExecuteCloudScript>([](TARQActionsClientExecuteCloudScript& a, Machine& m) {
    // Turns logging on, so that the success line can be compared at the end of this run.
    a.log = true;
    m.bind(a.functionNameResponse, "name");
    m.bind(a.revision, "revision");
    m.bind(a.functionResult, "result");
    m.bind(a.logsLevels, "levels");
    m.bind(a.logsMessages, "messages");
    m.bind(a.logsData, "data");
    m.bind(a.executionTimeSecs, "time");
    m.bind(a.memoryConsumedBytes, "memory");
    m.bind(a.apiRequestsIssued, "api");
    m.bind(a.httpRequestsIssued, "http");
    m.bind(a.errorStackTrace, "stack");
  });
  answer();
  EXPECT_EQ(m.state(), "FINISHED");  // a function that threw is still a success answer
  EXPECT_EQ(m.text("name"), "grant");
  EXPECT_EQ(m.number("revision"), 12);
  // The result object arrives as JSON text. It is parsed before comparing, so the test does not
  // depend on how the text is laid out.
  EXPECT_EQ(parseJson(m.text("result")), parseJson(R"({"gold":5,"ok":true})"));
  EXPECT_EQ(m.texts("levels"), (Lines{"Info", "Error"}));
  EXPECT_EQ(m.texts("messages"), (Lines{"start", "oops"}));
  // The three log arrays run in parallel, one element per log entry. The first entry has no Data
  // and must still take a place as empty text; otherwise the code 3 would move to index 0 and be
  // read as belonging to "start".
  EXPECT_EQ(m.texts("data"), (Lines{"", R"({"code":3})"}));
  // 0.125 is a power of two and has an exact float form, so narrowing loses nothing.
  EXPECT_FLOAT_EQ(std::get<float>(m.value("time")), 0.125f);
  EXPECT_EQ(m.number("memory"), 4096);
  EXPECT_EQ(m.number("api"), 2);
  EXPECT_EQ(m.number("http"), 1);
  EXPECT_EQ(m.text("stack"), "at grant (line 3)");
  EXPECT_EQ(infoLines(), Lines{"TARQLog - Executing Cloud Script was successful!"});

  // No logs and no script error: empty log arrays, the stack trace kept.
  script->reply("ExecuteCloudScript", R"({"FunctionName":"grant","Revision":12,"FunctionResult":null,"Logs":[]})");
  // Runs the same machine again, so the variables still hold the first answer and show which
  // outputs the second one overwrites.
  m.fsm().setState(*m.fsm().findState("Run"));
  frames(1);
  EXPECT_TRUE(m.items("levels").empty());
  EXPECT_TRUE(m.items("messages").empty());
  EXPECT_TRUE(m.items("data").empty());
  // The second answer has no Error object, so this output is not written, while the log arrays are
  // emptied.
  EXPECT_EQ(m.text("stack"), "at grant (line 3)");
  // A null result is written as the JSON text null and not as empty text.
  EXPECT_EQ(m.text("result"), "null");
}

// ---- telemetry events ----

TEST_F(EventActions, EventBodiesCarryOnlyJsonObjectsInTheOrderOfTheNames) {
  struct Case {
    const char* name;
    // Each row starts its own action type, so the row holds a function that runs it and returns
    // the parsed body.
    std::function<json()> run;
    const char* body;
  };
  // In the character row three names meet two values: speed gets its object, where gets an empty
  // value and extra has no value at all, and the last two both become null. In the player row
  // "[1,2]" is valid JSON but an array, so it becomes null just like the plain word "great". A
  // name is kept in the body even when its value is null.
  const Case cases[] = {
      {"character: holders carry their objects; anything else is null",
       [&] {
         script->reply("WriteCharacterEvent", R"({"EventId":"e1"})");
         // The returned machine is not kept by the row. The action must still run in the next
         // frame, since last() reads the request it sent.
         machine<TARQActionsClientWriteCharacterEvent>([](TARQActionsClientWriteCharacterEvent& a, Machine& m) {
           a.characterID = std::string("C1");
           a.eventName = std::string("crash");
           m.load("Body_Keys", {"speed", "where", "extra"});
           // Holders go in as engine values through a bound variable, while the names are loaded
           // in their document form.
           m.bind(a.Body_Values, "values").set(objects({jsonHolder(R"({"kmh":120})"), engine::Value()}));
         });
         // One frame is enough for the request to go out; the body is read from the script and not
         // from the answer.
         frames(1);
         return script->last().json();
       },
       R"({"CharacterId":"C1","EventName":"crash","Body":{"speed":{"kmh":120},"where":null,"extra":null}})"},
      {"title: a holder goes as null",
       [&] {
         script->reply("WriteTitleEvent", R"({"EventId":"e2"})");
         machine<TARQActionsClientWriteTitleEvent>([](TARQActionsClientWriteTitleEvent& a, Machine& m) {
           a.eventName = std::string("season");
           m.load("Body_Keys", {"z", "a"});
           // These are the same kind of holders the character event turns into objects. Here they
           // must become null, so the two events cannot share one conversion of values.
           m.bind(a.Body_Values, "values").set(objects({jsonHolder(R"({"n":1})"), jsonHolder(R"({"n":2})")}));
         });
         frames(1);
         return script->last().json();
       },
       R"({"EventName":"season","Body":{"z":null,"a":null}})"},
      {"player: JSON object text is an object, other text is null",
       [&] {
         return requestOf<TARQActionsClientWritePlayerEvent>(
             "WritePlayerEvent",
             {{"eventName", "won"}, {"Body_Keys", {"score", "note", "list"}},
              {"Body_Values", {R"({"points":3})", "great", "[1,2]"}}});
       },
       R"({"EventName":"won","Body":{"score":{"points":3},"note":null,"list":null}})"},
      {"player: no names, an empty body",
       [&] { return requestOf<TARQActionsClientWritePlayerEvent>("WritePlayerEvent", {{"eventName", "x"}}); },
       R"({"EventName":"x","Body":{}})"},
  };
  for (const auto& c : cases) {
    // Leaves only the request of the current row for last() to find.
    script->clearRequests();
    auto body = c.run();
    EXPECT_EQ(body, parseJson(c.body)) << c.name;
    if (std::string_view(c.name).starts_with("title")) {
      // Names keep the order of Body_Keys on the wire, not an alphabetical one.
      const auto& raw = script->last().body;
      // Checked on the raw text because the parsed comparison above ignores key order. The names z
      // and a are given in reverse alphabetical order, so sorting them would fail here.
      EXPECT_LT(raw.find("\"z\""), raw.find("\"a\"")) << raw;
    }
  }
}

TEST_F(EventActions, TimeStampsAreReadAsIsoOrInTheDevicesFormAndNonDatesAreRefused) {
  struct Case {
    const char* text;
    std::optional<const char*> sent;  // nullopt: no Timestamp field
  };
  // The device form puts the month first: 12/1/2026 is the first of December. 12:05:09 PM stays
  // hour 12, a date without a time becomes midnight, and 2/29/2028 is valid because 2028 is a leap
  // year. Text without a zone is sent as UTC with the clock time unchanged.
  const Case cases[] = {
      {"2026-12-01T10:00:00Z", "2026-12-01T10:00:00Z"},
      {"12/1/2026 10:00:00 AM", "2026-12-01T10:00:00Z"},  // en-US, as dates are shown
      {"12/1/2026 12:05:09 PM", "2026-12-01T12:05:09Z"},
      {"2/29/2028", "2028-02-29T00:00:00Z"},
      {"", std::nullopt},  // left to the service
  };
  for (const auto& c : cases) {
    auto body = requestOf<TARQActionsClientWriteTitleEvent>("WriteTitleEvent", {{"eventName", "e"}, {"timeStamp", c.text}});
    // The empty default turns a missing field into a failed comparison instead of an exception.
    if (c.sent) EXPECT_EQ(body.value("Timestamp", ""), *c.sent) << c.text;
    else EXPECT_FALSE(body.contains("Timestamp")) << c.text;
  }
  // Each text fails for a different reason: no date at all, a day February does not have, a month
  // above 12, and hour 13 combined with PM.
  for (const char* bad : {"yesterday", "2/30/2026", "13/1/2026 10:00:00", "12/1/2026 13:00:00 PM"}) {
    script->clearRequests();
    // The log is compared as a whole below, so lines of the previous text must be gone.
    world->log.clear();
    auto m = start<TARQActionsClientWritePlayerEvent>({{"eventName", "e"}, {"timeStamp", bad}, {"errorEvent", "ERR"}});
    answer();
    // The text is refused before anything is sent, so the backend does not see a bad date.
    EXPECT_TRUE(script->requests().empty()) << bad;
    EXPECT_EQ(m.visited(), Lines{"ERR"}) << bad;
    EXPECT_EQ(infoLines(), Lines{korvel::testing::errorLine("Writing Player Event", "InvalidParams")}) << bad;
  }
  const auto* ru = engine::Culture::find("ru-RU");
  ASSERT_NE(ru, nullptr);
  // The parser is called directly with a culture, which leaves the device's own setting alone.
  // Here the day comes first, so 01.12.2026 is the first of December and not the twelfth of
  // January.
  EXPECT_EQ(events::parseTimeStamp("01.12.2026 10:00:00", *ru)->toIso(), "2026-12-01T10:00:00Z");
  // The slash form accepted above must be refused under this culture; falling back to the other
  // form could swap day and month unnoticed.
  EXPECT_FALSE(events::parseTimeStamp("12/1/2026", *ru));
}

TEST_F(EventActions, EventsAndContentWriteTheirOutputAndLines) {
  using korvel::testing::errorLine;
  using korvel::testing::successLine;
  // Each call checks one action's success line and error line. A code other than InvalidParams is
  // passed as the last argument as well, so that the script fails with the code the line names.
  expectLines<TARQActionsClientWriteCharacterEvent>("WriteCharacterEvent", R"({"EventId":"e1"})",
                                                    successLine("Writing Character Event"),
                                                    errorLine("Writing Character Event", "CharacterNotFound"),
                                                    "CharacterNotFound");
  expectLines<TARQActionsClientWritePlayerEvent>("WritePlayerEvent", R"({"EventId":"e1"})",
                                                 successLine("Writing Player Event"),
                                                 errorLine("Writing Player Event", "InvalidParams"));
  expectLines<TARQActionsClientWriteTitleEvent>("WriteTitleEvent", R"({"EventId":"e1"})",
                                                successLine("Writing Title Event"),
                                                errorLine("Writing Title Event", "InvalidParams"));
  // The action spells URL in capitals while the backend call ends in Url; the script only matches
  // the call's spelling.
  expectLines<TARQActionsClientGetContentDownloadURL>("GetContentDownloadUrl", R"({"URL":"http://x/y"})",
                                                      successLine("Getting Content Download URL"),
                                                      errorLine("Getting Content Download URL", "InvalidParams"));

  script->reply("WritePlayerEvent", R"({"EventId":"ev-42"})");
  // The output is tied to the variable id by name, in the same document form as the inputs.
  auto e = start<TARQActionsClientWritePlayerEvent>({{"eventName", "e"}, {"eventID", {{"var", "id"}}}},
                                                    [](Machine& m) { m.variable("id", engine::VarType::String); });
  answer();
  EXPECT_EQ(e.text("id"), "ev-42");

  script->reply("GetContentDownloadUrl", R"({"URL":"http://cdn/maps/1.bin"})");
  auto c = start<TARQActionsClientGetContentDownloadURL>(
      {{"key", "maps/1.bin"}, {"httpMethod", "GET"}, {"url", {{"var", "url"}}}},
      [](Machine& m) { m.variable("url", engine::VarType::String); });
  // The first frame sends the request and the second delivers the answer, so the body can be
  // checked between the two.
  frames(1);
  // thruCDN is not set above, so the true in the body comes from the action's default.
  EXPECT_EQ(script->last().json(), parseJson(R"({"Key":"maps/1.bin","HttpMethod":"GET","ThruCDN":true})"));
  frames(1);
  EXPECT_EQ(c.text("url"), "http://cdn/maps/1.bin");
}

// ---- log-entry readers ----

TEST_F(EventActions, LogEntryReadersWriteLevelMessageAndDataHolder) {
  // The record is filled by position with the data first, then level and message.
  auto withData = cm::LogStatement::create(std::make_shared<backend::LogStatement>(backend::LogStatement{
      std::make_shared<backend::JsonValue>(parseOrderedJson(R"({"code":3})")), "Error", "oops"}));
  // An entry without data holds a null pointer, which the indexed reader has to pass on as no
  // object.
  auto without = cm::LogStatement::create(std::make_shared<backend::LogStatement>(backend::LogStatement{nullptr, "Info", "hi"}));

  auto one = machine<TARQActionsClientGetLogStatementProperties>(
      [&](TARQActionsClientGetLogStatementProperties& a, Machine& m) {
        m.bind(a.logStatement, "entry").set(engine::ObjectRef(withData));
        m.bind(a.level, "level");
        m.bind(a.message, "message");
        m.bind(a.data, "data");
      });
  auto indexed = machine<TARQActionsClientGetLogStatementPropertiesFromIndex>(
      [&](TARQActionsClientGetLogStatementPropertiesFromIndex& a, Machine& m) {
        m.bind(a.logStatements, "entries")
            .set(objects({engine::Value(engine::ObjectRef(withData)), engine::Value(engine::ObjectRef(without))}));
        // Picks the entry without data, so Info must come out and not Error from element 0.
        a.index = 1;
        m.bind(a.level, "level");
        m.bind(a.data, "data").set(engine::ObjectRef(withData));  // replaced by no object
        m.bind(a.storeLogStatement, "store");
      });
  // Both machines run in this one frame; the readers send nothing and wait for no answer.
  frames(1);
  EXPECT_EQ(one.state(), "FINISHED");
  EXPECT_EQ(one.text("level"), "Error");
  EXPECT_EQ(one.text("message"), "oops");
  auto* data = dynamic_cast<KorvelAssets::JsonObject*>(one.object("data").get());
  // The data output must be a JSON holder; the cast gives null for no object or another class, and
  // the test stops before using it.
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->jsonObject(), withData->logStatement()->Data);  // shared, not copied

  EXPECT_EQ(indexed.state(), "FINISHED");
  EXPECT_EQ(indexed.text("level"), "Info");
  EXPECT_EQ(indexed.object("data"), nullptr);
  // The stored entry is the holder from the input array itself.
  EXPECT_EQ(indexed.object("store"), engine::ObjectRef(without));
  // Neither reader has logging turned on, and the entry without data must not count as an error
  // worth a line.
  EXPECT_TRUE(world->log.entries().empty());
}

}  // namespace
}  // namespace korvel::actions
