// Characters: parameters, requests, the holders of the list, the grant's outputs, the readers.

#include "korvel/actions/backend/economy/character_actions.hpp"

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

// Runs the character listing, the character grant and the two record readers against a scripted
// backend, and checks their requests, outputs and log lines. A test queues its replies on the
// script first, then builds a machine around one action whose parameters are bound to machine
// variables, lets frames pass, and reads those variables back. The readers work on records handed
// to them and need no reply. Records travel as shared holders inside engine values, so several
// tests check which holder a variable refers to as well as the text inside it.
class CharacterActions : public SocialFixture {
 public:
  // The record is filled by position as id, name, type. The three are text, so a swapped pair
  // would still compile and only show up as wrong values in the reader test.
  static engine::Value character(const char* id, const char* name, const char* type) {
    return engine::Value(engine::ObjectRef(
        cm::CharacterResult::create(std::make_shared<backend::CharacterResult>(backend::CharacterResult{id, name, type}))));
  }
};

TEST_F(CharacterActions, EachActionDeclaresItsParametersInOrder) {
  using korvel::testing::withClosing;
  // Each row pairs a registered action name with its parameters in declaration order, written as
  // name:kind:section with the holder class in angle brackets. The order counts, because whole
  // lists are compared.
  const std::pair<const char*, Lines> cases[] = {
      {"TARQActionsClientGetAllUserCharacters", {"backendID:string:in", "characters:array:out<CharacterResult>"}},
      {"TARQActionsClientGrantCharacterToUser",
       {"itemID:string:in", "characterName:string:in", "catalogVersion:string:in", "characterID:string:out",
        "characterType:string:out", "theResult:bool:out"}},
      {"TARQActionsClientGetCharacterResultProperties",
       {"character:object:in<CharacterResult>", "index:int:in", "characterID:string:out", "characterName:string:out",
        "characterType:string:out"}},
      {"TARQActionsClientGetCharacterResultPropertiesFromIndex",
       {"characters:array:in<CharacterResult>", "index:int:in", "characterID:string:out", "characterName:string:out",
        "characterType:string:out", "storeCharacter:array:out<CharacterResult>"}},
  };
  for (const auto& [name, expected] : cases) {
    const auto* type = korvel::testing::catalogue().actions.find(name);
    // Stops the test before the null pointer would be dereferenced; rows after a missing action
    // are then not checked.
    ASSERT_NE(type, nullptr) << name;
    EXPECT_EQ(korvel::testing::describeParameters(*type), withClosing(expected)) << name;
  }
}

TEST_F(CharacterActions, RequestsAndLines) {
  using korvel::testing::errorLine;
  using korvel::testing::successLine;
  // The action name says AllUser while the backend call is GetAllUsersCharacters. The script is
  // keyed by the call name, so the two spellings must not be unified here.
  EXPECT_EQ(requestOf<TARQActionsClientGetAllUserCharacters>("GetAllUsersCharacters", {{"backendID", "P1"}}),
            parseJson(R"({"BackendId":"P1"})"));
  EXPECT_EQ(requestOf<TARQActionsClientGrantCharacterToUser>(
                "GrantCharacterToUser", {{"itemID", "pilot_card"}, {"characterName", "Vex"}, {"catalogVersion", "main"}}),
            parseJson(R"({"ItemId":"pilot_card","CharacterName":"Vex","CatalogVersion":"main"})"));
  expectLines<TARQActionsClientGetAllUserCharacters>("GetAllUsersCharacters", "{}",
                                                     successLine("Getting All User Characters"),
                                                     errorLine("Getting All User Characters", "AccountNotFound"),
                                                     "AccountNotFound");
  // The error code appears twice: inside the expected line and as the last argument. Both must
  // name the same code.
  expectLines<TARQActionsClientGrantCharacterToUser>("GrantCharacterToUser", "{}",
                                                     successLine("Granting Character To User"),
                                                     errorLine("Granting Character To User", "ItemCannotBecomeCharacter"),
                                                     "ItemCannotBecomeCharacter");
}

TEST_F(CharacterActions, EachListingReplacesTheArrayWithItsOwnNewHolders) {
  // Three replies for the same call are used up in order, one per run: two characters, then one,
  // then none.
  script->reply("GetAllUsersCharacters", R"({"Characters":[{"CharacterId":"C1","CharacterName":"Vex","CharacterType":"pilot"},
                                                           {"CharacterId":"C2","CharacterName":"Rho","CharacterType":"pilot"}]})")
      .reply("GetAllUsersCharacters", R"({"Characters":[{"CharacterId":"C3","CharacterName":"Kai","CharacterType":"pilot"}]})")
      .reply("GetAllUsersCharacters", R"({"Characters":[]})");
  auto m = machine<TARQActionsClientGetAllUserCharacters>(
      [](TARQActionsClientGetAllUserCharacters& a, Machine& m) { m.bind(a.characters, "chars"); });
  // Captures the machine by reference, so each call reads the array as it is at that moment.
  auto ids = [&] {
    Lines out;
    for (const auto& v : m.items("chars"))
      out.push_back(dynamic_cast<cm::CharacterResult*>(v.as<engine::ObjectRef>()->get())->characterResult()->CharacterId);
    return out;
  };
  answer();
  EXPECT_EQ(ids(), (Lines{"C1", "C2"}));
  auto kept = m.items("chars")[0];  // another variable's reference keeps its record
  // Entering Run again makes the same action send its next request, which takes the second reply.
  // The machine and its variables carry over, so leftovers of the first listing would be visible.
  m.fsm().setState(*m.fsm().findState("Run"));
  frames(1);
  EXPECT_EQ(ids(), Lines{"C3"});
  // If the action refilled its earlier holders instead of making new ones, this reference would
  // now read C3.
  EXPECT_EQ(dynamic_cast<cm::CharacterResult*>(kept.as<engine::ObjectRef>()->get())->characterResult()->CharacterId, "C1");
  m.fsm().setState(*m.fsm().findState("Run"));
  frames(1);
  // An empty listing has to clear the array; skipping the write would leave C3 in it.
  EXPECT_TRUE(m.items("chars").empty());
}

TEST_F(CharacterActions, AGrantWritesTheNewCharacterAndKeepsTheNameThatWasSent) {
  // The reply holds no character name, so the name variable can only keep its value if the action
  // leaves its input alone.
  script->reply("GrantCharacterToUser", R"({"CharacterId":"C9","CharacterType":"pilot","Result":true})");
  auto m = machine<TARQActionsClientGrantCharacterToUser>([](TARQActionsClientGrantCharacterToUser& a, Machine& m) {
    m.bind(a.characterName, "name").set(std::string("Vex"));
    m.bind(a.characterID, "id");
    m.bind(a.characterType, "type");
    m.bind(a.theResult, "ok");
  });
  answer();
  EXPECT_EQ(m.text("id"), "C9");
  EXPECT_EQ(m.text("type"), "pilot");
  EXPECT_TRUE(m.flag("ok"));
  EXPECT_EQ(m.text("name"), "Vex");
}

TEST_F(CharacterActions, ReadersWriteTheThreeTextsAndTheIndexReaderStoresTheSameHolder) {
  auto only = character("C1", "Vex", "pilot");
  // The index is not set, so its default has to select element 0 for C1 to come out. No reply is
  // queued, as the reader finishes within one frame on local data.
  auto byIndex = machine<TARQActionsClientGetCharacterResultPropertiesFromIndex>(
      [&](TARQActionsClientGetCharacterResultPropertiesFromIndex& a, Machine& m) {
        m.bind(a.characters, "chars").set(engine::ArrayValue{engine::VarType::Object, {only}});
        m.bind(a.characterID, "id");
        m.bind(a.characterName, "name");
        m.bind(a.characterType, "type");
        m.bind(a.storeCharacter, "store");
      });
  frames(1);
  EXPECT_EQ(byIndex.state(), "FINISHED");
  EXPECT_EQ(byIndex.text("id"), "C1");
  EXPECT_EQ(byIndex.text("name"), "Vex");
  EXPECT_EQ(byIndex.text("type"), "pilot");
  ASSERT_EQ(byIndex.items("store").size(), 1u);
  // The stored element is compared with the very value put into the input array.
  EXPECT_EQ(byIndex.items("store")[0], only);

  for (int index : {0, 5, -1}) {  // the object reader does not read its index
    auto m = machine<TARQActionsClientGetCharacterResultProperties>(
        [&](TARQActionsClientGetCharacterResultProperties& a, Machine& m) {
          m.bind(a.character, "c").set(*only.as<engine::ObjectRef>());
          // With one record in play, 5 and -1 would be out of range for an index that was used;
          // the same C1 must come out for each of the three.
          a.index = index;
          m.bind(a.characterID, "id");
          m.bind(a.characterType, "type");
        });
    frames(1);
    EXPECT_EQ(m.text("id"), "C1") << index;
    EXPECT_EQ(m.text("type"), "pilot") << index;
  }
  // Neither reader was told to log, and none of the indexes may have produced an error line.
  EXPECT_TRUE(world->log.entries().empty());
}

}  // namespace
}  // namespace korvel::actions
