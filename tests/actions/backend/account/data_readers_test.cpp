// The request-parameter builders and the readers of user-data, shared-group-data and news
// records: parameter lists, what each writes, which holder it reads, permission by name, and
// what a missing holder does.

#include "korvel/actions/backend/account/data_readers.hpp"

#include "account_support.hpp"
#include "support/scene.hpp"

namespace korvel::actions::account_test {
namespace {

namespace cm = KorvelAssets::ClientModels;

// Drives the readers and builders through small state machines: record fields go in through typed
// holder objects, and the results come back as machine variables. The static helpers build a
// backend record, wrap it in its ClientModels holder and hand it over as an engine value, which
// the tests place in an object variable or, through objects, in an array. A test then runs a frame
// and compares variables, state and log. The last test leaves the fixture and goes the whole way
// from a JSON scene through a scripted transport, so records there come from a server answer and
// not from the helpers.
class DataReaders : public AccountFixture {
 public:
  // Pass std::nullopt to get a record that carries no permission at all, which differs from
  // Private: the reader leaves a bound permission variable alone in that case.
  static engine::Value userData(const std::string& value, std::optional<backend::UserDataPermission> permission) {
    auto r = std::make_shared<backend::UserDataRecord>();
    r->Value = value;
    // The parsed result is dereferenced directly, so this text must stay a valid time. The tests
    // expect it back as "12/1/2026 10:00:00 AM".
    r->LastUpdated = *backend::DateTime::parse("2026-12-01T10:00:00Z");
    r->Permission = permission;
    return engine::ObjectRef(cm::UserDataRecord::create(r));
  }
  // Fields are derived from the value so that a mix-up shows: group("x") has Value "x" and
  // LastUpdatedBy "by-x".
  static engine::Value group(const std::string& value) {
    auto r = std::make_shared<backend::SharedGroupDataRecord>();
    r->Value = value;
    r->LastUpdatedBy = "by-" + value;
    r->LastUpdated = *backend::DateTime::parse("2026-12-01T10:00:00Z");
    r->Permission = backend::UserDataPermission::Public;
    return engine::ObjectRef(cm::SharedGroupDataRecord::create(r));
  }
  // The id is spread over the text fields with a prefix, so news("n1") has Title "Tn1" and Body
  // "Bn1", and a reader that swapped two outputs would fail.
  static engine::Value news(const std::string& id) {
    auto r = std::make_shared<backend::TitleNewsItem>();
    r->NewsId = id;
    r->Title = "T" + id;
    r->Body = "B" + id;
    r->Timestamp = *backend::DateTime::parse("2026-12-01T10:00:00Z");
    return engine::ObjectRef(cm::TitleNewsItem::create(r));
  }
  // Declares the array variable and fills it in one step. The element type Object is given both to
  // the variable and to the ArrayValue, and the two have to agree.
  static void objects(Machine& m, const std::string& name, std::vector<engine::Value> items) {
    auto& v = m.variable(name, VarType::Array, VarType::Object);
    // A fatal assertion returns only from this helper, not from the test that called it, so the
    // name is added to tell which variable could not be filled.
    ASSERT_TRUE(v.set(engine::ArrayValue{VarType::Object, std::move(items)})) << name;
  }
};

// Compares complete descriptions, so the name's spelling, the kind, the direction and the position
// of a parameter all count. A renamed or moved parameter fails here even if it still works.
TEST_F(DataReaders, ParametersInOrder) {
  const Lines builder = {"getUserInfo:plain bool:in", "getUserInentory:plain bool:in",
                         "getUserVirtualCurrency:plain bool:in", "getUserData:plain bool:in",
                         "userDataKeys:plain string array:in", "getUserReadOnlyData:plain bool:in",
                         "userReadOnlyDataKeys:plain string array:in", "getCharacterInventory:plain bool:in",
                         "getCharacterList:plain bool:in", "getTitleData:plain bool:in",
                         "titleDataKeys:plain string array:in", "getPlayerStatistics:plain bool:in",
                         "playerStatisticNames:plain string array:in",
                         "infoRequestParameters:object:out<GetPlayerCombinedInfoRequestParams>"};
  // The output lists are kept apart because the single and the indexed reader of a record share
  // them; concat puts the inputs before them and the store output, where there is one, after them.
  const Lines user = {"value:string:out", "lastUpdated:string:out", "permission:enum:out{UserDataPermission}"};
  const Lines shared = {"value:string:out", "lastUpdatedBy:string:out", "lastUpdated:string:out",
                        "permission:enum:out{UserDataPermission}"};
  const Lines newsOut = {"timeStamp:string:out", "newsID:string:out", "title:string:out", "body:string:out"};
  // Three readers end with the log flag alone instead of the kClosing list: the indexed
  // shared-group reader and both news readers. The others take kClosing.
  const Lines logOnly = {"log:plain bool:misc"};
  // The first two types are expected to expose the same parameter list, so a change to one must be
  // made to the other.
  const std::pair<const char*, Lines> cases[] = {
      {"TARQActionsClientSetPlayerCombinedInfoRequestParamsProperties", concat(builder, kClosing)},
      {"TARQActionsClientSetGetPlayerCombinedInfoRequestParamsProperties", concat(builder, kClosing)},
      {"TARQActionsClientGetUserDataRecordProperties",
       concat(concat({"userData:object:in*<UserDataRecord>"}, user), kClosing)},
      {"TARQActionsClientGetUserDataRecordPropertiesFromIndex",
       concat(concat(concat({"userDatas:array:in*<UserDataRecord>", "index:int:in"}, user),
                     {"storeUserData:object:out<UserDataRecord>"}),
              kClosing)},
      {"TARQActionsClientGetSharedGroupDataRecordProperties",
       concat(concat({"sharedGroup:array:in*<SharedGroupDataRecord>"}, shared), kClosing)},
      {"TARQActionsClientGetSharedGroupDataRecordPropertiesFromIndex",
       concat(concat(concat({"sharedGroups:array:in<SharedGroupDataRecord>", "index:int:in"}, shared),
                     {"storeTheSharedGroup:object:out<SharedGroupDataRecord>"}),
              logOnly)},
      {"TARQActionsClientGetTitleNewsItemProperties",
       concat(concat({"titleNews:object:in<TitleNewsItem>", "index:int:in"}, newsOut), logOnly)},
      {"TARQActionsClientGetTitleNewsItemPropertiesFromIndex",
       concat(concat(concat({"titleNews:array:in<TitleNewsItem>", "index:int:in"}, newsOut),
                     {"storeTitleNews:object:out<TitleNewsItem>"}),
              logOnly)},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(describe(typeNamed(name)), expected) << name;
}

// Runs the same state twice to show that the action does not reuse or overwrite the holder it
// handed out before.
TEST_F(DataReaders, BuildersMakeANewHolderEachRun) {
  auto m = machine<TARQActionsClientSetGetPlayerCombinedInfoRequestParamsProperties>([](auto& a, Machine& m) {
    a.getUserData = true;
    // The keys are deliberately out of alphabetical order, so an action that sorted them would not
    // match the expected request.
    a.userDataKeys = {"b", "a"};
    a.getPlayerStatistics = true;
    m.bind(a.infoRequestParameters, "params");
  });
  frames(1);
  EXPECT_EQ(m.state(), "FINISHED");
  // Kept across the second run, both to compare the two holders and to read the first one again
  // afterwards.
  auto first = m.object("params");
  auto* h = holderIn<cm::GetPlayerCombinedInfoRequestParams>(first);
  ASSERT_TRUE(h && h->record());
  // Comparing the encoded form checks the whole request at once. Key lists that were never set are
  // expected as empty lists, and ProfileConstraints as null; only the two flags set above are
  // true.
  EXPECT_EQ(backend::encode(*h->record()),
            backend::encode(backend::GetPlayerCombinedInfoRequestParams{
                .GetUserData = true, .UserDataKeys = std::vector<std::string>{"b", "a"},
                .UserReadOnlyDataKeys = std::vector<std::string>{}, .TitleDataKeys = std::vector<std::string>{},
                .GetPlayerStatistics = true, .PlayerStatisticNames = std::vector<std::string>{},
                .ProfileConstraints = nullptr}));
  // The machine has already moved to FINISHED, so Run is set again by hand to make the builder act
  // a second time.
  m.fsm().setState(*m.fsm().findState("Run"));
  frames(1);
  // A different address proves a new holder, and the next check proves that the first one still
  // has its contents.
  EXPECT_NE(m.object("params").get(), first.get());
  EXPECT_TRUE(holderIn<cm::GetPlayerCombinedInfoRequestParams>(first)->record()->GetUserData);
  EXPECT_TRUE(world->log.entries().empty());
}

// Index 2 selects the third record, which alone has a permission. Reading a neighbour would give
// "a" or "b" and no permission.
TEST_F(DataReaders, UserDataRecordsReadIncludingThePermission) {
  auto m = start<TARQActionsClientGetUserDataRecordPropertiesFromIndex>(
      {{"userDatas", {{"var", "all"}}}, {"index", 2}, {"value", {{"var", "v"}}}, {"lastUpdated", {{"var", "t"}}},
       {"permission", {{"var", "p"}}}, {"storeUserData", {{"var", "s"}}}},
      [](Machine& m) {
        objects(m, "all", {userData("a", std::nullopt), userData("b", std::nullopt),
                           userData("c", backend::UserDataPermission::Public)});
        m.variable("v", VarType::String);
        m.variable("t", VarType::String);
        // An enum variable needs its enumeration's info, so it is added through the state machine
        // directly instead of through the shorter helper used for the others.
        m.fsm().addVariable("p", VarType::Enum, {}, VarType::None, &engine::enumInfo<backend::UserDataPermission>());
        m.variable("s", VarType::Object);
      });
  frames(1);
  EXPECT_EQ(m.text("v"), "c");
  // The time is written as text with the month first, no leading zeros and a twelve-hour clock,
  // and the hour stays at 10 as in the UTC input.
  EXPECT_EQ(m.text("t"), "12/1/2026 10:00:00 AM");
  // Public is stored as the number 1; Private is 0.
  EXPECT_EQ(std::get<engine::EnumValue>(m.value("p")).value, 1);
  // The stored object is the very holder from the array, not a copy of it.
  EXPECT_EQ(m.object("s").get(), m.items("all")[2].as<engine::ObjectRef>()->get());
  EXPECT_EQ(m.state(), "FINISHED");
}

// The permission goes in as its number: a variable of another enumeration binds and keeps its
// enumeration; a record without a permission leaves the variable as it was.
TEST_F(DataReaders, APermissionVariableKeepsItsOwnEnumeration) {
  // Held by reference because its address is compared later to show that the variable still points
  // to the same enumeration.
  const auto& logLevel = engine::enumInfo<engine::LogLevel>();
  auto m = start<TARQActionsClientGetUserDataRecordPropertiesFromIndex>(
      {{"userDatas", {{"var", "all"}}}, {"index", {{"var", "i"}}}, {"permission", {{"var", "p"}}}},
      [&](Machine& m) {
        // Record 0 has a permission and record 1 has none, so moving the index from 0 to 1 covers
        // both cases with one machine.
        objects(m, "all", {userData("a", backend::UserDataPermission::Public), userData("b", std::nullopt)});
        m.variable("i", VarType::Int);
        // Starts at 2, which differs from the 1 that Public writes, so the first check can only
        // pass if the reader wrote the variable.
        m.fsm().addVariable("p", VarType::Enum, engine::EnumValue{2}, VarType::None, &logLevel);
      });
  frames(1);
  // The pointer is used again after the second run, so no variable may be added to this machine in
  // between without looking it up again.
  const auto* p = m.fsm().findVariable("p");
  EXPECT_EQ(std::get<engine::EnumValue>(p->value()).value, 1);
  EXPECT_EQ(p->enumInfo, &logLevel);

  // The index must change before the state is entered again. Otherwise the second run would read
  // record 0 once more and write 1, and the unchanged value would prove nothing.
  ASSERT_TRUE(m.fsm().findVariable("i")->set(1));
  m.enter();
  frames(1);
  EXPECT_EQ(std::get<engine::EnumValue>(p->value()).value, 1);  // no permission: unchanged
  EXPECT_EQ(p->enumInfo, &logLevel);
}

// The reader without an index still takes an array and reads its first element, "x"; the indexed
// one is given 1 and reads "y".
TEST_F(DataReaders, SharedGroupReadersTakeTheFirstOrTheIndexedRecord) {
  auto first = start<TARQActionsClientGetSharedGroupDataRecordProperties>(
      {{"sharedGroup", {{"var", "all"}}}, {"value", {{"var", "v"}}}, {"lastUpdatedBy", {{"var", "by"}}}},
      [](Machine& m) {
        objects(m, "all", {group("x"), group("y")});
        m.variable("v", VarType::String);
        m.variable("by", VarType::String);
      });
  auto indexed = start<TARQActionsClientGetSharedGroupDataRecordPropertiesFromIndex>(
      {{"sharedGroups", {{"var", "all"}}}, {"index", 1}, {"value", {{"var", "v"}}},
       {"storeTheSharedGroup", {{"var", "s"}}}},
      [](Machine& m) {
        objects(m, "all", {group("x"), group("y")});
        m.variable("v", VarType::String);
        m.variable("s", VarType::Object);
      });
  // One frame serves both machines. Each has its own variables, so the equal names "all" and "v"
  // do not collide.
  frames(1);
  EXPECT_EQ(first.text("v"), "x");
  EXPECT_EQ(first.text("by"), "by-x");
  EXPECT_EQ(indexed.text("v"), "y");
  // Only the presence of the stored object is checked here; that it is the same holder is checked
  // for user data.
  EXPECT_NE(indexed.object("s").get(), nullptr);
}

TEST_F(DataReaders, NewsReadersAndTheIgnoredIndex) {
  // This reader has an index parameter but reads a single object. With one news item and index 5
  // it must still succeed, which shows that the index plays no part.
  auto single = start<TARQActionsClientGetTitleNewsItemProperties>(
      {{"titleNews", {{"var", "one"}}}, {"index", 5}, {"newsID", {{"var", "id"}}}, {"timeStamp", {{"var", "t"}}},
       {"title", {{"var", "title"}}}, {"body", {{"var", "body"}}}},
      [](Machine& m) {
        ASSERT_TRUE(m.variable("one", VarType::Object).set(news("n1")));
        for (auto n : {"id", "t", "title", "body"}) m.variable(n, VarType::String);
      });
  // Here the index does count: 1 picks "n2" from the two items.
  auto indexed = start<TARQActionsClientGetTitleNewsItemPropertiesFromIndex>(
      {{"titleNews", {{"var", "all"}}}, {"index", 1}, {"newsID", {{"var", "id"}}}, {"storeTitleNews", {{"var", "s"}}}},
      [](Machine& m) {
        objects(m, "all", {news("n1"), news("n2")});
        m.variable("id", VarType::String);
        m.variable("s", VarType::Object);
      });
  frames(1);
  EXPECT_EQ(single.text("id"), "n1");
  EXPECT_EQ(single.text("t"), "12/1/2026 10:00:00 AM");
  EXPECT_EQ(single.text("title"), "Tn1");
  EXPECT_EQ(single.text("body"), "Bn1");
  EXPECT_EQ(indexed.text("id"), "n2");
  EXPECT_NE(indexed.object("s").get(), nullptr);
}

// Covers two ways of finding no record: an object of another class, and an index of 3 in an array
// with one element.
TEST_F(DataReaders, AMissingHolderOrIndexIsAnActionErrorAndWritesNothing) {
  auto wrongClass = start<TARQActionsClientGetUserDataRecordProperties>(
      {{"userData", {{"var", "x"}}}, {"value", {{"var", "v"}}}}, [](Machine& m) {
        // The variable is declared merely as an object, so it accepts a news holder; the mismatch
        // comes to light only when the action looks for a user-data record in it.
        ASSERT_TRUE(m.variable("x", VarType::Object).set(news("n1")));
        // The preset text makes an unwanted write visible, even a write of an empty string.
        ASSERT_TRUE(m.variable("v", VarType::String).set(std::string("kept")));
      });
  auto outside = start<TARQActionsClientGetTitleNewsItemPropertiesFromIndex>(
      {{"titleNews", {{"var", "all"}}}, {"index", 3}, {"newsID", {{"var", "v"}}}}, [](Machine& m) {
        objects(m, "all", {news("n1")});
        ASSERT_TRUE(m.variable("v", VarType::String).set(std::string("kept")));
      });
  frames(1);
  EXPECT_EQ(wrongClass.text("v"), "kept");
  EXPECT_EQ(outside.text("v"), "kept");
  // One error line from each of the two machines.
  EXPECT_EQ(errorLines().size(), 2u);
}

// A scene document declares a data-permission variable: it feeds the shared-group write by name
// and receives a record's permission from the reader.
TEST(DataPermissionDocument, APermissionVariableDeclaredInADocumentBindsBothWays) {
  // The states run in a chain, each left on FINISHED: Share sends the permission, Read fetches the
  // records, Pick copies record 0 into the variables. The variable perm is thus read in the first
  // state and written in the third.
  const std::string states = R"([
    {"name": "Share", "actions": [{"type": "TARQActionsClientUpdateSharedGroupData", "shareGroupID": "G1",
                                   "permission": {"var": "perm"}}], "transitions": {"FINISHED": "Read"}},
    {"name": "Read", "actions": [{"type": "TARQActionsClientGetUserData", "Data_Values": {"var": "records"}}],
     "transitions": {"FINISHED": "Pick"}},
    {"name": "Pick", "actions": [{"type": "TARQActionsClientGetUserDataRecordPropertiesFromIndex",
                                  "userDatas": {"var": "records"}, "index": 0, "value": {"var": "level"},
                                  "permission": {"var": "perm"}}], "transitions": {"FINISHED": "Done"}},
    {"name": "Done", "actions": []}])";
  // The enumeration and the record class are given by name, so both names must be known when the
  // document is loaded. Perm starts as Public.
  const std::string variables = R"([
    {"name": "perm", "type": "enum", "enumType": "UserDataPermission", "value": "Public"},
    {"name": "records", "type": "array", "elementType": "object",
     "objectType": "KorvelAssets.ClientModels.UserDataRecord"},
    {"name": "level", "type": "string"}])";
  test::Scene scene(test::machine(states, variables));
  ASSERT_TRUE(scene.notes.empty());

  auto script = std::make_shared<backend::ScriptedTransport>();
  auto client = std::make_shared<backend::Client>(script);
  // The client has to be provided and polled before the first step, because the first state
  // already sends a request. The poller captures its own shared pointer to the client.
  scene.world.provide(client);
  scene.world.addPoller([client] { client->poll(); });
  script->reply("UpdateSharedGroupData", "{}");
  // The answer says Private, the opposite of the starting value, so the final 0 in perm can only
  // come from the reader.
  script->reply("GetUserData", R"({"Data":{"level":{"Value":"3","LastUpdated":"2026-12-01T10:00:00Z",
                                   "Permission":"Private"}}})");
  scene.step(6);

  ASSERT_EQ(scene.state("A"), "Done");
  // Guards the indexing below and confirms that both the write and the read were sent.
  ASSERT_GE(script->requests().size(), 2u);
  EXPECT_EQ(script->requests()[0].operation, "UpdateSharedGroupData");
  // The request carries the enumeration member's name and not its number. It was sent while perm
  // still held Public, before Pick replaced it.
  EXPECT_EQ(script->requests()[0].json()["Permission"], "Public");
  EXPECT_EQ(engine::toText(scene.var("A", "level")), "3");
  EXPECT_EQ(std::get<engine::EnumValue>(scene.var("A", "perm")).value, 0);  // Private
  EXPECT_EQ(scene.fsm("A").findVariable("perm")->enumType(), "UserDataPermission");
}

}  // namespace
}  // namespace korvel::actions::account_test
