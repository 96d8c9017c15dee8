// Player, character, title, publisher and shared-group data, members and news: parameter lists,
// the two ways keys travel, Data / KeysToRemove building, versions, permissions, outputs in map
// order, and the lines.

#include "korvel/actions/backend/account/data_actions.hpp"

#include "account_support.hpp"

namespace korvel::actions::account_test {
namespace {

namespace cm = KorvelAssets::ClientModels;
using korvel::testing::parseJson;

class DataActions : public AccountFixture {};

TEST_F(DataActions, EachActionDeclaresItsParametersInOrder) {
  const Lines versioned = {"ifChangedFromDataVersion:int:in"};
  // The write parameters that the user, character and shared-group updates have in common; the
  // character and group identifiers come before them and the permission after.
  const Lines written = {"Data_Keys:array:in", "Data_Values:array:in", "KeysToRemove:array:in"};
  // The rows look alike but differ in ways that matter. User, character and shared-group data give
  // one holder per record, while user publisher data splits each record into three text arrays.
  // The permission is a plain enum for users and characters but an enum variable for shared
  // groups.
  const std::pair<const char*, Lines> cases[] = {
      {"TARQActionsClientGetUserData",
       {"keys:array:in", "backendID:string:in", "ifChangedFromDataVersion:int:in", "Data_Keys:array:out",
        "Data_Values:array:out<UserDataRecord>", "dataVersion:int:out"}},
      {"TARQActionsClientGetUserPublisherData",
       {"keys:array:in", "backendID:string:in", "ifChangedFromDataVersion:int:in", "Data_Keys:array:out",
        "Data_Values_Value:array:out", "Data_Values_LastUpdated:array:out", "Data_Values_Permission:array:out",
        "dataVersion:int:out"}},
      {"TARQActionsClientGetCharacterData",
       {"characterID:string:in*", "backendID:string:in", "keys:array:in", "ifChangedFromDataVersion:int:in",
        "characterIDResponse:string:out", "Data_Keys:array:out", "Data_Values:array:out<UserDataRecord>",
        "dataVersion:int:out"}},
      {"TARQActionsClientGetCharacterReadOnlyData",
       {"characterID:string:in*", "backendID:string:in", "keys:array:in", "ifChangedFromDataVersion:int:in",
        "characterIDResponse:string:out", "Data_Keys:array:out", "Data_Values:array:out<UserDataRecord>",
        "dataVersion:int:out"}},
      {"TARQActionsClientUpdateUserData",
       concat(written, {"permission:plain enum UserDataPermission:in", "dataVersion:int:out"})},
      {"TARQActionsClientUpdateCharacterData",
       concat(concat({"characterID:string:in*"}, written),
              {"permission:plain enum UserDataPermission:in", "dataVersion:int:out"})},
      {"TARQActionsClientGetTitleData", {"keys:array:in*", "Data_Keys:array:out", "Data_Values:array:out"}},
      {"TARQActionsClientGetPublisherData", {"keys:array:in*", "Data_Keys:array:out", "Data_Values:array:out"}},
      {"TARQActionsClientGetSharedGroupData",
       {"shareGroupID:string:in*", "keys:array:in", "getMembers:bool:in", "Data_Keys:array:out",
        "Data_Values:array:out<SharedGroupDataRecord>", "members:array:out"}},
      {"TARQActionsClientUpdateSharedGroupData",
       concat(concat({"shareGroupID:string:in*"}, written), {"permission:enum:in{UserDataPermission}"})},
      {"TARQActionsGetTitleNews", {"count:int:in", "titleNews:array:out<TitleNewsItem>"}},
      {"TARQActionsClientCreateSharedGroup", {"shareGroupID:string:in", "shareGroupIDResponse:string:out"}},
      {"TARQActionsClientAddSharedGroupMembers", {"shareGroupID:string:in*", "backendIDs:array:in*"}},
      {"TARQActionsClientRemoveSharedGroupMembers", {"shareGroupID:string:in*", "backendIDs:array:in*"}},
  };
  for (const auto& [name, expected] : cases) {
    const auto& type = typeNamed(name);
    EXPECT_EQ(type.category, "backend") << name;
    // The closing parameters are added here and not in the table, so every action listed is
    // required to have them, and in last place.
    EXPECT_EQ(describe(type), concat(expected, kClosing)) << name;
  }
}

// ---- requests ----

TEST_F(DataActions, RequestsCarryTheListedFields) {
  using Starter = Machine (DataActions::*)(const json&, const Prepare&);
  struct Case {
    // Shown with a failed check to tell apart rows that share an operation.
    const char* why;
    Starter start;
    const char* operation;
    json params;
    const char* body;
  };
  // Binds the parameter to a variable created by the prepare step in the loop. Its keys are "b"
  // then "a", so sorting them on the way would be noticed.
  const json twoKeys = {{"var", "two"}};
  // Bound to an array that exists but has no elements, which is where the two ways of sending keys
  // part.
  const json noKeys = {{"var", "none"}};
  // With an empty array, user data and shared-group data send "Keys":[], while user publisher,
  // character and title data leave Keys out altogether. Text that was not set is different again:
  // BackendId is sent as an empty string. A version of -3 is sent as 0, the same as one that was
  // never set.
  const Case cases[] = {
      {"user data: element-wise keys, an empty array is an empty list", &DataActions::start<TARQActionsClientGetUserData>,
       "GetUserData", {{"keys", noKeys}}, R"({"Keys":[],"BackendId":"","IfChangedFromDataVersion":0})"},
      {"user data with keys, a player and a version", &DataActions::start<TARQActionsClientGetUserData>, "GetUserData",
       {{"keys", twoKeys}, {"backendID", "P2"}, {"ifChangedFromDataVersion", 7}},
       R"({"Keys":["b","a"],"BackendId":"P2","IfChangedFromDataVersion":7})"},
      {"a negative version counts as 0", &DataActions::start<TARQActionsClientGetUserData>, "GetUserData",
       {{"ifChangedFromDataVersion", -3}}, R"({"Keys":[],"BackendId":"","IfChangedFromDataVersion":0})"},
      {"publisher data: whole-or-absent", &DataActions::start<TARQActionsClientGetUserPublisherData>,
       "GetUserPublisherData", {{"keys", noKeys}}, R"({"BackendId":"","IfChangedFromDataVersion":0})"},
      {"publisher data with keys", &DataActions::start<TARQActionsClientGetUserPublisherData>, "GetUserPublisherData",
       {{"keys", twoKeys}}, R"({"Keys":["b","a"],"BackendId":"","IfChangedFromDataVersion":0})"},
      {"character data", &DataActions::start<TARQActionsClientGetCharacterData>, "GetCharacterData",
       {{"characterID", "C1"}, {"keys", noKeys}, {"ifChangedFromDataVersion", 2}},
       R"({"CharacterId":"C1","BackendId":"","IfChangedFromDataVersion":2})"},
      {"character read-only data", &DataActions::start<TARQActionsClientGetCharacterReadOnlyData>,
       "GetCharacterReadOnlyData", {{"characterID", "C1"}, {"backendID", "P2"}, {"keys", twoKeys}},
       R"({"CharacterId":"C1","BackendId":"P2","Keys":["b","a"],"IfChangedFromDataVersion":0})"},
      {"title data: no keys sends no Keys", &DataActions::start<TARQActionsClientGetTitleData>, "GetTitleData",
       {{"keys", noKeys}}, R"({})"},
      {"title data: two keys in order", &DataActions::start<TARQActionsClientGetTitleData>, "GetTitleData",
       {{"keys", twoKeys}}, R"({"Keys":["b","a"]})"},
      {"publisher-wide data", &DataActions::start<TARQActionsClientGetPublisherData>, "GetPublisherData",
       {{"keys", twoKeys}}, R"({"Keys":["b","a"]})"},
      {"shared-group data: element-wise keys, members flag always sent",
       &DataActions::start<TARQActionsClientGetSharedGroupData>, "GetSharedGroupData",
       {{"shareGroupID", "G1"}, {"keys", noKeys}}, R"({"SharedGroupId":"G1","Keys":[],"GetMembers":false})"},
      {"news: count always sent", &DataActions::start<TARQActionsGetTitleNews>, "GetTitleNews", {{"count", 3}},
       R"({"Count":3})"},
      {"create a group", &DataActions::start<TARQActionsClientCreateSharedGroup>, "CreateSharedGroup",
       {{"shareGroupID", "G1"}}, R"({"SharedGroupId":"G1"})"},
      {"add members: an empty array still sends an empty list",
       &DataActions::start<TARQActionsClientAddSharedGroupMembers>, "AddSharedGroupMembers",
       {{"shareGroupID", "G1"}, {"backendIDs", noKeys}}, R"({"SharedGroupId":"G1","BackendIds":[]})"},
      {"remove members", &DataActions::start<TARQActionsClientRemoveSharedGroupMembers>, "RemoveSharedGroupMembers",
       {{"shareGroupID", "G1"}, {"backendIDs", twoKeys}}, R"({"SharedGroupId":"G1","BackendIds":["b","a"]})"},
  };
  for (const auto& c : cases) {
    // The count of one and last() must refer to this row alone.
    script->clearRequests();
    (this->*c.start)(c.params, [](Machine& m) {
      // Both variables are made for every row, whether or not it binds them, so one prepare step
      // serves the whole table.
      textArray(m, "two", {"b", "a"});
      textArray(m, "none", {});
    });
    // No answer is scripted, since only the outgoing request matters here.
    frames(1);
    ASSERT_EQ(script->requests().size(), 1u) << c.why;
    EXPECT_EQ(script->last().operation, c.operation) << c.why;
    // Compares parsed JSON, so the order of fields in the text is irrelevant while the order of
    // array elements still counts. The raw body is printed when the check fails.
    EXPECT_EQ(script->last().json(), parseJson(c.body)) << c.why << ": sent " << script->last().body;
  }
}

// The three update actions build their body from the same three arrays, so all rows expect the
// same Data and KeysToRemove and differ in the permission and the identifier.
TEST_F(DataActions, WritesBuildDataAndRemovalsAndAlwaysSendThePermission) {
  using Starter = Machine (DataActions::*)(const json&, const Prepare&);
  struct Case {
    const char* why;
    Starter start;
    const char* operation;
    json params;
    const char* body;
  };
  // Binds the arrays k, v and r that the loop creates for each machine.
  const json data = {{"Data_Keys", {{"var", "k"}}}, {"Data_Values", {{"var", "v"}}}, {"KeysToRemove", {{"var", "r"}}}};
  // Works on a copy, so additions made for one row do not reach the next.
  auto with = [&](json extra) {
    json p = data;
    p.update(extra);
    return p;
  };
  // Private is sent explicitly even when the permission was never set. The Public rows reach the
  // same text by two routes: user data takes the name directly as a parameter value, and
  // shared-group data reads it from an enum variable.
  const Case cases[] = {
      {"user data, permission left at Private", &DataActions::start<TARQActionsClientUpdateUserData>,
       "UpdateUserData", data, R"({"Data":{"level":"3","car":"red"},"KeysToRemove":["old"],"Permission":"Private"})"},
      {"user data, Public", &DataActions::start<TARQActionsClientUpdateUserData>, "UpdateUserData",
       with({{"permission", "Public"}}),
       R"({"Data":{"level":"3","car":"red"},"KeysToRemove":["old"],"Permission":"Public"})"},
      {"character data", &DataActions::start<TARQActionsClientUpdateCharacterData>, "UpdateCharacterData",
       with({{"characterID", "C1"}}),
       R"({"CharacterId":"C1","Data":{"level":"3","car":"red"},"KeysToRemove":["old"],"Permission":"Private"})"},
      {"shared-group data with a Public enum value", &DataActions::start<TARQActionsClientUpdateSharedGroupData>,
       "UpdateSharedGroupData", with({{"shareGroupID", "G1"}, {"permission", {{"var", "perm"}}}}),
       R"({"SharedGroupId":"G1","Data":{"level":"3","car":"red"},"KeysToRemove":["old"],"Permission":"Public"})"},
  };
  for (const auto& c : cases) {
    script->clearRequests();
    (this->*c.start)(c.params, [](Machine& m) {
      // Keys and values are paired by index, so "level" goes with "3" and "car" with "red".
      textArray(m, "k", {"level", "car"});
      textArray(m, "v", {"3", "red"});
      textArray(m, "r", {"old"});
      // The enum information supplied with the variable ties the value 1 to UserDataPermission,
      // where its name is Public. Only the shared-group row binds this variable.
      m.fsm().addVariable("perm", VarType::Enum, engine::EnumValue{1}, VarType::None,
                          &engine::enumInfo<backend::UserDataPermission>());
    });
    frames(1);
    ASSERT_EQ(script->requests().size(), 1u) << c.why;
    EXPECT_EQ(script->last().operation, c.operation) << c.why;
    EXPECT_EQ(script->last().json(), parseJson(c.body)) << c.why << ": sent " << script->last().body;
  }
}

// With no parameter set at all, the fields are still present as an empty object and an empty list;
// a write does not leave them out the way some of the reads leave out Keys.
TEST_F(DataActions, AnEmptyWriteStillSendsEmptyDataAndRemovals) {
  start<TARQActionsClientUpdateUserData>({});
  frames(1);
  EXPECT_EQ(lastBody(), parseJson(R"({"Data":{},"KeysToRemove":[],"Permission":"Private"})"));
}

// Covers two irregular inputs at once: fewer values than keys, and a key that occurs twice.
TEST_F(DataActions, ShorterValuesWriteEmptyTextAndARepeatedKeyKeepsTheLastValue) {
  start<TARQActionsClientUpdateUserData>({{"Data_Keys", {{"var", "k"}}}, {"Data_Values", {{"var", "v"}}}},
                                         [](Machine& m) {
                                           // Index 0 writes a = "1" and index 1 writes b = "2".
                                           // Index 2 is "a" again but has no value, so it writes
                                           // empty text over the "1".
                                           textArray(m, "k", {"a", "b", "a"});
                                           textArray(m, "v", {"1", "2"});
                                         });
  frames(1);
  // The result {"a":"","b":"2"} shows that the later entry wins even when its value is only the
  // filler for a missing one.
  EXPECT_EQ(lastBody()["Data"], parseJson(R"({"a":"","b":"2"})"));
}

// The permission is a number in a variable here, so it can hold something the enumeration has no
// name for, and the request has no text to send for it.
TEST_F(DataActions, ASharedGroupPermissionWithoutANameIsRefusedAndNothingIsSent) {
  auto m = start<TARQActionsClientUpdateSharedGroupData>(
      {{"shareGroupID", "G1"}, {"permission", {{"var", "perm"}}}, {"errorEvent", "ERR"}, {"error", {{"var", "e"}}}},
      [](Machine& m) {
        // Has no name in the enumeration, unlike the value 1 used for Public above.
        m.variable("perm", VarType::Enum).set(engine::EnumValue{5});
        m.variable("e", VarType::String);
      });
  answer();
  // The refusal happens before sending, so the error below comes from the action itself and not
  // from an answer.
  EXPECT_TRUE(script->requests().empty());
  // The refusal uses the same outlets as a failed request, the error event and the error text, and
  // ERR is the only state visited.
  EXPECT_EQ(m.visited(), Lines{"ERR"});
  EXPECT_EQ(m.text("e"), "InvalidParams");
}

// An action whose count was never touched sends its default of 10, not 0 and not a missing field.
TEST_F(DataActions, NewsAddedFreshAsksForTen) {
  start<TARQActionsGetTitleNews>({});
  frames(1);
  EXPECT_EQ(lastBody(), parseJson(R"({"Count":10})"));
}

// ---- outputs ----

TEST_F(DataActions, TitleDataKeepsKeysAndValuesAtMatchingIndices) {
  // The keys are deliberately not in alphabetical order, so going through a sorted map would give
  // alpha, motd, zeta and fail.
  script->reply("GetTitleData", R"({"Data":{"motd":"hi","zeta":"z","alpha":"a"}})");
  auto m = start<TARQActionsClientGetTitleData>(
      {{"Data_Keys", {{"var", "k"}}}, {"Data_Values", {{"var", "v"}}}},
      [](Machine& m) {
        // The two outputs start with different lengths, so an element left over from before would
        // put keys and values out of step.
        textArray(m, "k", {"stale"});
        textArray(m, "v", {"stale", "stale"});
      });
  answer();
  EXPECT_EQ(m.texts("k"), (Lines{"motd", "zeta", "alpha"}));  // the answer's order, not sorted
  EXPECT_EQ(m.texts("v"), (Lines{"hi", "z", "a"}));
  EXPECT_EQ(m.state(), "FINISHED");
}

// Shared by the next two tests. The second record has no Permission, which the test of the split
// arrays relies on.
constexpr const char* kUserData = R"({"BackendId":"P1","DataVersion":12,"Data":{
  "level":{"Value":"3","LastUpdated":"2026-12-01T10:00:00Z","Permission":"Public"},
  "car":{"Value":"red","LastUpdated":"2026-12-02T11:30:00Z"}}})";

// The records stay whole: each becomes a holder, placed at the index of its key.
TEST_F(DataActions, UserDataBecomesOneNewHolderPerRecord) {
  script->reply("GetUserData", kUserData);
  auto m = start<TARQActionsClientGetUserData>(
      {{"Data_Keys", {{"var", "k"}}}, {"Data_Values", {{"var", "v"}}}, {"dataVersion", {{"var", "ver"}}}},
      [](Machine& m) {
        textArray(m, "k", {});
        // Holders are objects, so the array's element type has to be Object and not text.
        m.variable("v", VarType::Array, VarType::Object);
        m.variable("ver", VarType::Int);
      });
  answer();
  EXPECT_EQ(m.texts("k"), (Lines{"level", "car"}));
  // Must stop the test on a wrong size, because the next lines index both elements.
  ASSERT_EQ(m.items("v").size(), 2u);
  auto* first = holderIn<cm::UserDataRecord>(m.items("v")[0]);
  auto* second = holderIn<cm::UserDataRecord>(m.items("v")[1]);
  // Guards the dereferences below in case an element does not yield a holder of the expected
  // record type.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->record()->Value, "3");
  EXPECT_EQ(second->record()->Value, "red");
  EXPECT_EQ(m.number("ver"), 12);
}

// Takes the same answer as the previous test but spreads it over parallel arrays: index 1 is
// "car", "red", its update time and its permission.
TEST_F(DataActions, PublisherDataSplitsEachRecordIntoTextArrays) {
  script->reply("GetUserPublisherData", kUserData);
  auto m = start<TARQActionsClientGetUserPublisherData>({{"Data_Keys", {{"var", "k"}}},
                                                         {"Data_Values_Value", {{"var", "val"}}},
                                                         {"Data_Values_LastUpdated", {{"var", "when"}}},
                                                         {"Data_Values_Permission", {{"var", "perm"}}},
                                                         {"dataVersion", {{"var", "ver"}}}},
                                                        [](Machine& m) {
                                                          for (auto n : {"k", "val", "when", "perm"}) textArray(m, n, {});
                                                          m.variable("ver", VarType::Int);
                                                        });
  answer();
  EXPECT_EQ(m.texts("k"), (Lines{"level", "car"}));
  EXPECT_EQ(m.texts("val"), (Lines{"3", "red"}));
  // The times become text in the same month/day/year form that the last-login time uses.
  EXPECT_EQ(m.texts("when"), (Lines{"12/1/2026 10:00:00 AM", "12/2/2026 11:30:00 AM"}));
  // The empty entry is needed for alignment: if it were skipped, the permissions of later records
  // would move to the wrong key.
  EXPECT_EQ(m.texts("perm"), (Lines{"Public", ""}));  // absent permission: empty text
  EXPECT_EQ(m.number("ver"), 12);
}

// Character data adds the character identifier to the outputs of user data, and one answer has to
// fill all four variables.
TEST_F(DataActions, CharacterDataWritesTheCharacterThenTheRecords) {
  script->reply("GetCharacterReadOnlyData",
                R"({"CharacterId":"C9","DataVersion":4,"Data":{"hp":{"Value":"90","LastUpdated":"2026-12-01T10:00:00Z"}}})");
  auto m = start<TARQActionsClientGetCharacterReadOnlyData>(
      {{"characterID", "C9"}, {"characterIDResponse", {{"var", "c"}}}, {"Data_Keys", {{"var", "k"}}},
       {"Data_Values", {{"var", "v"}}}, {"dataVersion", {{"var", "ver"}}}},
      [](Machine& m) {
        m.variable("c", VarType::String);
        textArray(m, "k", {});
        m.variable("v", VarType::Array, VarType::Object);
        m.variable("ver", VarType::Int);
      });
  answer();
  EXPECT_EQ(m.text("c"), "C9");
  EXPECT_EQ(m.texts("k"), Lines{"hp"});
  ASSERT_EQ(m.items("v").size(), 1u);
  EXPECT_EQ(holderIn<cm::UserDataRecord>(m.items("v")[0])->record()->Value, "90");
  EXPECT_EQ(m.number("ver"), 4);
}

// Runs the action twice so that the second answer, which has neither records nor Members, meets
// variables that the first run filled.
TEST_F(DataActions, SharedGroupDataWritesRecordsAndMembersAndEmptiesMembersWhenAbsent) {
  // The two replies are used in the order they are queued, so this one belongs to the first run.
  script->reply("GetSharedGroupData", R"({"Data":{"flag":{"Value":"up","LastUpdated":"2026-12-01T10:00:00Z",
      "LastUpdatedBy":"P1","Permission":"Private"}},"Members":["P1","P2"]})");
  script->reply("GetSharedGroupData", R"({"Data":{}})");
  auto m = start<TARQActionsClientGetSharedGroupData>(
      {{"shareGroupID", "G1"}, {"getMembers", true}, {"Data_Keys", {{"var", "k"}}}, {"Data_Values", {{"var", "v"}}},
       {"members", {{"var", "who"}}}},
      [](Machine& m) {
        textArray(m, "k", {});
        m.variable("v", VarType::Array, VarType::Object);
        textArray(m, "who", {});
      });
  answer();
  // The parameter was set to true; left alone, the field is sent as false, as in the request table
  // above.
  EXPECT_EQ(lastBody()["GetMembers"], true);
  EXPECT_EQ(m.texts("k"), Lines{"flag"});
  // Shared-group records have a holder type of their own, with a LastUpdatedBy field that this
  // check reads.
  EXPECT_EQ(holderIn<cm::SharedGroupDataRecord>(m.items("v")[0])->record()->LastUpdatedBy, "P1");
  EXPECT_EQ(m.texts("who"), (Lines{"P1", "P2"}));

  // Runs the action again on the same machine, this time against the second reply.
  m.fsm().setState(*m.fsm().findState("Run"));
  frames(1);
  // Although Members is missing from this answer, the output is emptied; keeping P1 and P2 would
  // present old members as current.
  EXPECT_TRUE(m.texts("who").empty());
  EXPECT_TRUE(m.texts("k").empty());
}

// Starts three different actions before any answer is delivered, so the scripted replies have to
// be found by operation and one call to answer() serves all three.
TEST_F(DataActions, WritesAndGroupsHandBackWhatTheAnswerCarries) {
  script->reply("UpdateUserData", R"({"DataVersion":13})");
  auto write = start<TARQActionsClientUpdateUserData>({{"dataVersion", {{"var", "ver"}}}},
                                                      [](Machine& m) { m.variable("ver", VarType::Int); });
  script->reply("CreateSharedGroup", R"({"SharedGroupId":"G7"})");
  auto group = start<TARQActionsClientCreateSharedGroup>({{"shareGroupIDResponse", {{"var", "g"}}}},
                                                         [](Machine& m) { m.variable("g", VarType::String); });
  // The newer item comes first in this answer, and the checks below expect that order to be kept.
  script->reply("GetTitleNews", R"({"News":[{"NewsId":"n2","Title":"B","Body":"b","Timestamp":"2026-12-02T10:00:00Z"},
      {"NewsId":"n1","Title":"A","Body":"a","Timestamp":"2026-12-01T10:00:00Z"}]})");
  auto news = start<TARQActionsGetTitleNews>({{"titleNews", {{"var", "n"}}}},
                                             [](Machine& m) { m.variable("n", VarType::Array, VarType::Object); });
  answer();
  EXPECT_EQ(write.number("ver"), 13);
  EXPECT_EQ(group.text("g"), "G7");
  // Stops the test before the indexing below if an item is missing.
  ASSERT_EQ(news.items("n").size(), 2u);
  EXPECT_EQ(holderIn<cm::TitleNewsItem>(news.items("n")[0])->record()->NewsId, "n2");
  EXPECT_EQ(holderIn<cm::TitleNewsItem>(news.items("n")[1])->record()->NewsId, "n1");
}

// ---- lines ----

TEST_F(DataActions, EachActionUsesItsPhraseInBothLines) {
  using Starter = Machine (DataActions::*)(const json&, const Prepare&);
  const std::tuple<Starter, const char*, const char*> cases[] = {
      {&DataActions::start<TARQActionsClientGetUserData>, "GetUserData", "Getting User Data"},
      {&DataActions::start<TARQActionsClientGetUserPublisherData>, "GetUserPublisherData", "Getting User Publisher Data"},
      {&DataActions::start<TARQActionsClientGetCharacterData>, "GetCharacterData", "Getting Character Data"},
      {&DataActions::start<TARQActionsClientGetCharacterReadOnlyData>, "GetCharacterReadOnlyData",
       "Getting Character Read Only Data"},
      {&DataActions::start<TARQActionsClientUpdateUserData>, "UpdateUserData", "Updating User Data"},
      {&DataActions::start<TARQActionsClientUpdateCharacterData>, "UpdateCharacterData", "Updating Character Data"},
      {&DataActions::start<TARQActionsClientGetTitleData>, "GetTitleData", "Getting Title Data"},
      {&DataActions::start<TARQActionsClientGetPublisherData>, "GetPublisherData", "Getting Publisher Data"},
      {&DataActions::start<TARQActionsClientGetSharedGroupData>, "GetSharedGroupData", "Getting Shared Group Data"},
      {&DataActions::start<TARQActionsClientUpdateSharedGroupData>, "UpdateSharedGroupData",
       "Updating Shared Group Data"},
      {&DataActions::start<TARQActionsGetTitleNews>, "GetTitleNews", "Getting Title News Items"},
      {&DataActions::start<TARQActionsClientCreateSharedGroup>, "CreateSharedGroup", "Creating Shared Group"},
      {&DataActions::start<TARQActionsClientAddSharedGroupMembers>, "AddSharedGroupMembers",
       "Adding Shared Group Members"},
      {&DataActions::start<TARQActionsClientRemoveSharedGroupMembers>, "RemoveSharedGroupMembers",
       "Removing Shared Group Members"},
  };
  // In this loop `start` is the member pointer from the row and hides the fixture's function of
  // that name, so it must be called through `this`.
  for (const auto& [start, operation, phrase] : cases) {
    world->log.clear();
    // The bare object also checks that an answer without any of the expected fields counts as a
    // success. The failure queued after it goes to the second run.
    script->reply(operation, "{}").fail(operation, "NotAuthorized");
    // The success line is expected only because log is set; the failing run below leaves it out
    // and still writes its line.
    auto ok = (this->*start)({{"log", true}}, {});
    answer();
    EXPECT_EQ(ok.state(), "FINISHED") << operation;
    auto failed = (this->*start)({{"errorEvent", "ERR"}}, {});
    answer();
    EXPECT_EQ(infoLines(), (Lines{std::string("TARQLog - ") + phrase + " was successful (Client)!",
                                  std::string("TARQLog - There was an error ") + phrase +
                                      " (Client)! The error is: 'NotAuthorized'!"}))
        << operation;
    // A failure fires the error event in place of finishing, so the machine ends in ERR without
    // passing through FINISHED.
    EXPECT_EQ(failed.visited(), Lines{"ERR"}) << operation;
    EXPECT_FALSE(failed.finished()) << operation;
  }
}

// One variable serves as both the input keys and the output keys. An action that cleared its
// outputs on failure, or before sending, would lose the "motd" that a retry needs.
TEST_F(DataActions, AFailureLeavesTheOutputsAsTheyWere) {
  script->fail("GetTitleData", "NotAuthorized");
  auto m = start<TARQActionsClientGetTitleData>({{"keys", {{"var", "k"}}}, {"Data_Keys", {{"var", "k"}}}},
                                                [](Machine& m) { textArray(m, "k", {"motd"}); });
  answer();
  EXPECT_EQ(m.texts("k"), Lines{"motd"});
  // With no errorEvent set, nothing moves the machine on after the failure, so it stays in Run.
  EXPECT_EQ(m.state(), "Run");
}

}  // namespace
}  // namespace korvel::actions::account_test
