// The rules that are easy to get wrong, run through the real handlers over stores in memory:
// who may touch which character and group, how a trade settles, how far a balance may fall,
// when a ticket stops counting. No database: what is tested is the rule, not the SQL (the
// service's own tests run the same operations on both real stores).

#include <gtest/gtest.h>

#include <map>

#include "korvel/backend/errors.hpp"
#include "korvel/emulator/crypto.hpp"
#include "korvel/emulator/economy_config.hpp"
#include "korvel/emulator/operations.hpp"
#include "fixture.hpp"
#include "memory_stores.hpp"
#include "support/json.hpp"

namespace korvel::emulator::testing {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kTitle = R"({"titles": [{"titleId": "T",
  "currencies": [{"code": "GC", "initial": 100}, {"code": "EN", "initial": 5, "rechargeRate": 24, "rechargeMax": 5}],
  "clientAccess": {"addVirtualCurrency": true},
  "catalogs": [{"version": "main", "items": [
    {"ItemId": "sword", "IsTradable": true}, {"ItemId": "shield", "IsTradable": true}, {"ItemId": "relic"}]}]}]})";

// The handlers of every group, called as the service calls them, on the memory stores.
class Rules {
 public:
  Rules() : titles_(TitleCatalog::parse(kTitle, "t.json")) {
    state.titles = &titles_;
    state.clock = std::make_shared<ManualClock>();
    parseEconomies(state);
    for (auto group : {dataOperations, economyOperations, socialOperations})
      for (Operation& op : group()) routes_.emplace(std::string(op.info.name), std::move(op));
  }

  std::string player(const std::string& id) {
    stores.players.create(id, "T", "E-" + id, "Organic", now);
    return id;
  }
  std::string item(const std::string& owner, const std::string& itemId, const std::string& instanceId) {
    backend::ItemInstance i;
    i.ItemId = itemId;
    i.ItemInstanceId = instanceId;
    i.CatalogVersion = "main";
    stores.inventory.add({owner, std::nullopt}, i);
    return instanceId;
  }
  std::vector<std::string> holds(const std::string& owner) {
    std::vector<std::string> out;
    for (const auto& i : stores.inventory.held({owner, std::nullopt}, now, std::nullopt)) out.push_back(i->ItemInstanceId);
    return out;
  }

  struct Result {
    std::string error;  // empty: answered
    Json data;
  };
  template <class Op>
  Result as(const std::string& player, const Op& op, const Json& body = Json::object()) {
    const Operation& route = routes_.at(std::string(op.name()));
    const std::string text = body.dump();
    try {
      Prepare p{text, state, nullptr, now, {}, {}};
      const Step step = route.run(p);
      const Session session{player, "E-" + player, now + 3'600'000};
      Call c{text, stores.stores, state, now, &session, {}, nullptr};
      c.enterTitle("T");
      return {{}, Json::parse(step(c))};
    } catch (const Refusal& r) {
      return {std::string(backend::errorName(r.code)), {}};
    }
  }

  MemoryStores stores;
  State state;
  Millis now = 1'000'000'000'000;

 private:
  TitleCatalog titles_;
  std::map<std::string, Operation> routes_;
};

TEST(Rules, CharactersAndGroupsAreTheirOwnersAlone) {
  Rules r;
  const std::string alice = r.player("alice"), bob = r.player("bob");
  r.stores.players.createCharacter({"bob-hero", bob, "hero", "pilot"}, r.now);
  ASSERT_EQ(r.as(bob, ops::UpdateCharacterData,
                 {{"CharacterId", "bob-hero"}, {"Data", {{"secret", "x"}, {"shown", "y"}}}, {"Permission", "Private"}})
                .error,
            "");
  r.as(bob, ops::UpdateCharacterData, {{"CharacterId", "bob-hero"}, {"Data", {{"shown", "y"}}}, {"Permission", "Public"}});

  // Another's character: not writable at all, readable only through its owner and only in public.
  EXPECT_EQ(r.as(alice, ops::UpdateCharacterData, {{"CharacterId", "bob-hero"}, {"Data", {{"k", "v"}}}}).error,
            "CharacterNotFound");
  EXPECT_EQ(r.as(alice, ops::GetCharacterData, {{"CharacterId", "bob-hero"}}).error, "CharacterNotFound");
  auto seen = r.as(alice, ops::GetCharacterData, {{"CharacterId", "bob-hero"}, {"BackendId", bob}});
  EXPECT_EQ(seen.data["Data"].size(), 1u);
  EXPECT_TRUE(seen.data["Data"].contains("shown"));

  // A group: members write, others read its public keys and write nothing.
  ASSERT_EQ(r.as(bob, ops::CreateSharedGroup, {{"SharedGroupId", "crew"}}).error, "");
  r.as(bob, ops::UpdateSharedGroupData, {{"SharedGroupId", "crew"}, {"Data", {{"plan", "p"}}}});
  EXPECT_EQ(r.as(alice, ops::UpdateSharedGroupData, {{"SharedGroupId", "crew"}, {"Data", {{"plan", "q"}}}}).error,
            "NotMemberOfGroup");
  EXPECT_EQ(r.as(alice, ops::AddSharedGroupMembers, {{"SharedGroupId", "crew"}, {"BackendIds", {alice}}}).error,
            "NotMemberOfGroup");
  EXPECT_TRUE(r.as(alice, ops::GetSharedGroupData, {{"SharedGroupId", "crew"}}).data["Data"].empty());
  EXPECT_EQ(r.as(bob, ops::GetSharedGroupData, {{"SharedGroupId", "crew"}}).data["Data"]["plan"]["Value"], "p");
}

TEST(Rules, ATradeSettlesWholeOrNotAtAll) {
  Rules r;
  const std::string alice = r.player("alice"), bob = r.player("bob"), carol = r.player("carol");
  r.item(alice, "sword", "sword-1");
  r.item(alice, "relic", "relic-1");
  r.item(bob, "shield", "shield-1");
  r.item(bob, "sword", "sword-2");

  EXPECT_EQ(r.as(alice, ops::OpenTrade, {{"OfferedInventoryInstanceIds", {"relic-1"}}}).error, "InvalidParams");
  EXPECT_EQ(r.as(alice, ops::OpenTrade, {{"OfferedInventoryInstanceIds", {"shield-1"}}}).error, "TradeItemNotOwned");
  auto open = r.as(alice, ops::OpenTrade,
                     {{"OfferedInventoryInstanceIds", {"sword-1"}}, {"RequestedCatalogItemIds", {"shield"}},
                      {"AllowedPlayerIds", {bob}}});
  ASSERT_EQ(open.error, "");
  const std::string trade = open.data["Trade"]["TradeId"];
  // In escrow: out of the offering player's hands while the trade is open.
  EXPECT_EQ(r.holds(alice), std::vector<std::string>{"relic-1"});

  const Json accept = {{"TradeId", trade}, {"OfferingPlayerId", alice}};
  EXPECT_EQ(r.as(carol, ops::AcceptTrade, accept).error, "TradeAcceptingUserNotAllowed");
  EXPECT_EQ(r.as(bob, ops::AcceptTrade, with(accept, {{"AcceptedInventoryInstanceIds", {"sword-2"}}})).error,
            "TradeItemsMismatch");
  EXPECT_EQ(r.as(alice, ops::AcceptTrade, with(accept, {{"AcceptedInventoryInstanceIds", {"sword-1"}}})).error,
            "CannotAcceptOwnTrade");
  EXPECT_EQ(r.holds(bob), (std::vector<std::string>{"shield-1", "sword-2"}));  // nothing moved

  auto done = r.as(bob, ops::AcceptTrade, with(accept, {{"AcceptedInventoryInstanceIds", {"shield-1"}}}));
  ASSERT_EQ(done.error, "");
  EXPECT_EQ(done.data["Trade"]["Status"], "Filled");
  EXPECT_EQ(r.holds(alice), (std::vector<std::string>{"relic-1", "shield-1"}));
  EXPECT_EQ(r.holds(bob), (std::vector<std::string>{"sword-1", "sword-2"}));
  EXPECT_EQ(r.as(bob, ops::AcceptTrade, with(accept, {{"AcceptedInventoryInstanceIds", {"shield-1"}}})).error,
            "TradeStatusNotValidForAccepting");

  // An offered item gone from escrow (expired there) leaves nothing to settle.
  auto gift = r.as(bob, ops::OpenTrade, {{"OfferedInventoryInstanceIds", {"sword-2"}}});
  const Json take = {{"TradeId", gift.data["Trade"]["TradeId"]}, {"OfferingPlayerId", bob}};
  r.stores.inventory.remove("sword-2");
  EXPECT_EQ(r.as(carol, ops::AcceptTrade, take).error, "TradeItemNotOwned");

  // Cancelling gives the offer back; only its maker may cancel.
  auto again = r.as(bob, ops::OpenTrade, {{"OfferedInventoryInstanceIds", {"sword-1"}}});
  const Json cancel = {{"TradeId", again.data["Trade"]["TradeId"]}};
  EXPECT_TRUE(r.holds(bob).empty());
  EXPECT_EQ(r.as(alice, ops::CancelTrade, cancel).error, "NotAuthorized");
  EXPECT_EQ(r.as(bob, ops::CancelTrade, cancel).error, "");
  EXPECT_EQ(r.holds(bob), std::vector<std::string>{"sword-1"});
  EXPECT_EQ(r.as(bob, ops::CancelTrade, cancel).error, "TradeStatusNotValidForCancelling");
}

TEST(Rules, ABalanceNeverFallsBelowZeroNorPastItsTop) {
  Rules r;
  const std::string p = r.player("p");
  auto balance = [&](const char* code) {
    return r.as(p, ops::GetUserInventory).data["VirtualCurrency"][code].get<std::int64_t>();
  };
  auto change = [&](const auto& op, const char* code, std::int64_t amount) {
    return r.as(p, op, {{"VirtualCurrency", code}, {"Amount", amount}}).error;
  };
  EXPECT_EQ(balance("GC"), 100);  // the starting balance, before anything is stored
  EXPECT_EQ(change(ops::SubtractUserVirtualCurrency, "GC", 101), "InsufficientFunds");
  EXPECT_EQ(balance("GC"), 100);
  EXPECT_EQ(change(ops::SubtractUserVirtualCurrency, "GC", 100), "");
  EXPECT_EQ(balance("GC"), 0);
  EXPECT_EQ(change(ops::SubtractUserVirtualCurrency, "GC", 1), "InsufficientFunds");
  EXPECT_EQ(change(ops::SubtractUserVirtualCurrency, "GC", 0), "InvalidParams");
  EXPECT_EQ(change(ops::AddUserVirtualCurrency, "GC", 2147483647), "");
  EXPECT_EQ(change(ops::AddUserVirtualCurrency, "GC", 1), "InvalidParams");  // past the top
  EXPECT_EQ(balance("GC"), 2147483647);

  // A recharging currency refills one unit an hour up to its maximum, never past it.
  EXPECT_EQ(change(ops::SubtractUserVirtualCurrency, "EN", 3), "");
  EXPECT_EQ(balance("EN"), 2);
  r.now += 3'600'000;
  EXPECT_EQ(balance("EN"), 3);
  r.now += 100 * 3'600'000LL;
  EXPECT_EQ(balance("EN"), 5);
}

TEST(Rules, ATicketCountsUntilItsExpiryAndNotAtIt) {
  MemorySessions sessions;
  sessions.tickets[sha256Hex("ticket")] = {"p", "E-p", "T", 5'000};
  sessions.entities[sha256Hex("entity")] = {"p", "E-p", "T", 5'000};
  auto refusal = [&](OperationAuth auth, const std::string& token, Millis now) -> std::string {
    std::string title;
    try {
      const Session s = requireSession(sessions, auth, token, now, title);
      return s.playerId == "p" && title == "T" ? "" : "wrong session";
    } catch (const Refusal& r) {
      return std::string(backend::errorName(r.code));
    }
  };
  struct Case {
    OperationAuth auth;
    const char* token;
    Millis now;
    const char* expected;
  } cases[] = {
      {OperationAuth::Session, "ticket", 4'999, ""},
      {OperationAuth::Session, "ticket", 5'000, "SessionTicketExpired"},
      {OperationAuth::Session, "ticket", 9'999, "SessionTicketExpired"},
      {OperationAuth::Session, "", 1, "NotAuthenticated"},
      {OperationAuth::Session, "forged", 1, "NotAuthenticated"},
      {OperationAuth::Session, "entity", 1, "NotAuthenticated"},  // an entity token is not a ticket
      {OperationAuth::Entity, "entity", 4'999, ""},
      {OperationAuth::Entity, "entity", 5'000, "InvalidEntityToken"},
      {OperationAuth::Entity, "ticket", 1, "InvalidEntityToken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.token) + " at " + std::to_string(c.now));
    EXPECT_EQ(refusal(c.auth, c.token, c.now), c.expected);
  }
}

}  // namespace
}  // namespace korvel::emulator::testing
