// Friends lists and their tags, player tags, reports, and characters.

#include "fixture.hpp"

namespace korvel::emulator::testing {
namespace {

using FriendsTest = ServiceTest;
using Ids = std::vector<std::string>;

TEST_P(FriendsTest, FriendsListsAreOneWayAndCarryTheirOwnTags) {
  Player a = device("a"), b = device("b"), c = device("c");
  ok(as(b, "UpdateUserTitleDisplayName", {{"DisplayName", "Bee"}}));

  EXPECT_EQ(ok(as(a, "AddFriend", {{"FriendTitleDisplayName", "bee"}}))["Created"], true);
  EXPECT_EQ(ok(as(a, "AddFriend", {{"FriendBackendId", b.id}, {"FriendUsername", ""}}))["Created"], false);
  ok(as(a, "AddFriend", {{"FriendBackendId", c.id}}));
  EXPECT_TRUE(ok(as(b, "GetFriendsList"))["Friends"].empty());  // b did not add a

  ok(as(a, "SetFriendTags", {{"FriendBackendId", b.id}, {"Tags", {"team", "rival"}}}));
  Json shown = {{"ShowAvatarUrl", true}, {"ShowCreated", true}, {"ShowLastLogin", true}, {"ShowTags", true}};
  Json list = ok(as(a, "GetFriendsList", {{"ProfileConstraints", shown}}))["Friends"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["FriendBackendId"], b.id);
  EXPECT_EQ(list[0]["TitleDisplayName"], "Bee");
  EXPECT_EQ(list[0]["Tags"], (Ids{"team", "rival"}));
  EXPECT_TRUE(list[0]["Profile"].contains("LastLogin"));
  EXPECT_FALSE(list[0]["Profile"].contains("DisplayName") && !list[0]["Profile"]["DisplayName"].is_null());

  ok(as(a, "SetFriendTags", {{"FriendBackendId", b.id}, {"Tags", Json::array()}}));  // clears them
  EXPECT_EQ(ok(as(a, "GetFriendsList"))["Friends"][0]["Tags"], Json::array());
  ok(as(a, "RemoveFriend", {{"FriendBackendId", b.id}}));
  EXPECT_EQ(ok(as(a, "GetFriendsList"))["Friends"].size(), 1u);

  struct Case {
    const char* op;
    Json body;
    const char* error;
  } refusals[] = {
      {"AddFriend", Json::object(), "InvalidParams"},
      {"AddFriend", {{"FriendBackendId", b.id}, {"FriendEmail", "x@example.com"}}, "InvalidParams"},
      {"AddFriend", {{"FriendBackendId", a.id}}, "CannotAddSelfAsFriend"},
      {"AddFriend", {{"FriendUsername", "nobody"}}, "AccountNotFound"},
      {"RemoveFriend", {{"FriendBackendId", b.id}}, "FriendNotFound"},
      {"SetFriendTags", {{"FriendBackendId", b.id}, {"Tags", {"x"}}}, "FriendNotFound"},
  };
  for (const Case& k : refusals) EXPECT_EQ(as(a, k.op, k.body).error(), k.error) << dumpJson(k.body);
}

TEST_P(FriendsTest, PlayerTagsComeFromTheTitleAndFilterByNamespace) {
  Player a = device("a"), b = device("b");
  ok(as(a, "ExecuteCloudScript", {{"FunctionName", "addPlayerTag"}, {"FunctionParameter", {{"tagName", "vip"}}}}));
  Json all = ok(as(b, "GetPlayerTags", {{"BackendId", a.id}, {"Namespace", ""}}));
  EXPECT_EQ(all["BackendId"], a.id);
  EXPECT_EQ(all["Tags"], (Ids{"title.KRV1.vip"}));
  EXPECT_EQ(ok(as(b, "GetPlayerTags", {{"BackendId", a.id}, {"Namespace", "title.KRV1"}}))["Tags"].size(), 1u);
  EXPECT_EQ(ok(as(b, "GetPlayerTags", {{"BackendId", a.id}, {"Namespace", "title.KRV"}}))["Tags"].size(), 0u);
  EXPECT_EQ(as(b, "GetPlayerTags", {{"BackendId", "NOBODY"}}).error(), "AccountNotFound");
  ok(as(a, "ExecuteCloudScript", {{"FunctionName", "removePlayerTag"}, {"FunctionParameter", {{"tagName", "vip"}}}}));
  EXPECT_EQ(ok(as(b, "GetPlayerTags", {{"BackendId", a.id}}))["Tags"], Json::array());
}

TEST_P(FriendsTest, ReportsCountDownAndStopAtTheDailyLimit) {
  Player a = device("a"), b = device("b");
  for (int left = 4; left >= 0; --left)
    EXPECT_EQ(ok(as(a, "ReportPlayer", {{"ReporteeId", b.id}, {"Comment", "rude"}}))["SubmissionsRemaining"], left);
  EXPECT_EQ(as(a, "ReportPlayer", {{"ReporteeId", b.id}}).error(), "NotAuthorized");
  clock->advance(std::chrono::hours(25));
  a = device("a");  // the old session has expired too
  EXPECT_EQ(ok(as(a, "ReportPlayer", {{"ReporteeId", b.id}}))["SubmissionsRemaining"], 4);
  EXPECT_EQ(as(a, "ReportPlayer", {{"ReporteeId", a.id}}).error(), "InvalidParams");
  EXPECT_EQ(as(a, "ReportPlayer", {{"ReporteeId", "NOBODY"}}).error(), "AccountNotFound");
}

using Characters = StoreTest;

TEST_P(Characters, AnItemThatCanBecomeACharacterIsTurnedIntoOne) {
  TempDir dir;
  auto clock = std::make_shared<ManualClock>();
  Options o = testOptions(clock);
  o.titleFile = dir.file("t.json", R"({"titles":[{"titleId":"T",
    "currencies":[{"code":"GC","initial":100,"rechargeRate":0,"rechargeMax":0}],
    "catalogs":[{"version":"main","items":[
      {"ItemId":"pilot","VirtualCurrencyPrices":{"GC":10},"CanBecomeCharacter":true},
      {"ItemId":"ghost","VirtualCurrencyPrices":{"GC":10},"CanBecomeCharacter":true},
      {"ItemId":"wheel","VirtualCurrencyPrices":{"GC":10}}]}],
    "defaultCatalog":"main",
    "stores":[{"storeId":"s","catalogVersion":"main","items":[{"ItemId":"pilot"},{"ItemId":"ghost"},{"ItemId":"wheel"}]}],
    "characterTypes":["pilot"]}]})");
  Service s(o);
  auto call = [&](const std::string& op, const Json& body, const std::string& ticket) {
    backend::ServiceCall c;
    c.operation = op;
    c.body = dumpJson(body);
    c.sessionTicket = ticket;
    return parseOrderedJson(s.handle(c).body);
  };
  const Json login = call("LoginWithAndroidDeviceID", {{"TitleId", "T"}, {"AndroidDeviceId", "x"}, {"CreateAccount", true}}, "");
  const std::string t = login["data"]["SessionTicket"], me = login["data"]["BackendId"];
  for (const char* item : {"pilot", "ghost", "wheel"})
    ASSERT_EQ(call("PurchaseItem", {{"ItemId", item}, {"VirtualCurrency", "GC"}, {"Price", 10}, {"StoreId", "s"}}, t)["code"], 200);

  Json grant = call("GrantCharacterToUser", {{"ItemId", "pilot"}, {"CharacterName", "Ace"}, {"CatalogVersion", "main"}}, t);
  ASSERT_EQ(grant["code"], 200) << dumpJson(grant);
  EXPECT_EQ(grant["data"]["CharacterType"], "pilot");
  EXPECT_EQ(grant["data"]["Result"], true);
  // The item is used up: a second grant finds none.
  EXPECT_EQ(call("GrantCharacterToUser", {{"ItemId", "pilot"}, {"CharacterName", "B"}}, t)["error"], "ItemNotFound");
  EXPECT_EQ(call("GrantCharacterToUser", {{"ItemId", "wheel"}, {"CharacterName", "B"}}, t)["error"], "ItemCannotBecomeCharacter");
  EXPECT_EQ(call("GrantCharacterToUser", {{"ItemId", "ghost"}, {"CharacterName", "B"}}, t)["error"], "ItemCannotBecomeCharacter");
  EXPECT_EQ(call("GrantCharacterToUser", {{"ItemId", "pilot"}, {"CharacterName", ""}}, t)["error"], "InvalidParams");

  Json list = call("GetAllUsersCharacters", {{"BackendId", me}}, t)["data"]["Characters"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["CharacterId"], grant["data"]["CharacterId"]);
  EXPECT_EQ(list[0]["CharacterName"], "Ace");
  EXPECT_EQ(call("GetAllUsersCharacters", Json::object(), t)["data"]["Characters"].size(), 1u);
  EXPECT_EQ(call("GetAllUsersCharacters", {{"BackendId", "NOBODY"}}, t)["error"], "AccountNotFound");
  // The new character has data of its own.
  const std::string id = grant["data"]["CharacterId"];
  EXPECT_EQ(call("UpdateCharacterData", {{"CharacterId", id}, {"Data", {{"k", "v"}}}}, t)["code"], 200);
}

KORVEL_ON_EVERY_STORE(FriendsTest);

KORVEL_ON_EVERY_STORE(Characters);

}  // namespace
}  // namespace korvel::emulator::testing
