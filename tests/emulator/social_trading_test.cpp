// Trades and gifts: the life of a trade, who may do what with it, and what happens to the items.

#include "fixture.hpp"

namespace korvel::emulator::testing {
namespace {

// Drives trades through the same operations a client would call, so the tests read as steps
// between players. Items are bought for real, and ownership is judged from the inventory and not
// from the trade's own report.
class TradingTest : public ServiceTest {
 protected:
  // Buys one item from the example title's shop; returns its instance identifier.
  std::string buy(const Player& p, const std::string& item, int price) {
    Json r = ok(as(p, "PurchaseItem", {{"ItemId", item}, {"VirtualCurrency", "GC"}, {"Price", price}, {"StoreId", "shop"}}));
    return r["Items"][0]["ItemInstanceId"];
  }
  // Lists the instance identifiers in the order the inventory returns them. Tests compare the
  // whole list, so they rely on purchase order: sword bought before nitro gives {sword, nitro}.
  std::vector<std::string> items(const Player& p) {
    std::vector<std::string> out;
    // Kept in a variable because looping straight over a member of a temporary would leave the
    // loop with a dangling reference before C++23.
    const Json inventory = ok(as(p, "GetUserInventory"));
    for (const Json& i : inventory["Inventory"]) out.push_back(i["ItemInstanceId"]);
    return out;
  }
  // Returns the whole envelope, so a caller can read either the new trade under data or the
  // refusal under error.
  Json open(const Player& p, const std::vector<std::string>& offered, const std::vector<std::string>& requested,
            const std::vector<std::string>& allowed) {
    return as(p, "OpenTrade",
              {{"OfferedInventoryInstanceIds", offered}, {"RequestedCatalogItemIds", requested}, {"AllowedPlayerIds", allowed}})
        .envelope;
  }
  // Takes the offering player and trade identifier from the trade as it was when opened. An old
  // copy can thus be sent again after the trade was filled or cancelled, which several tests do on
  // purpose.
  Answer accept(const Player& p, const Json& trade, const std::vector<std::string>& given) {
    return as(p, "AcceptTrade",
              {{"OfferingPlayerId", trade["OfferingPlayerId"]}, {"TradeId", trade["TradeId"]},
               {"AcceptedInventoryInstanceIds", given}});
  }
};

using Ids = std::vector<std::string>;

// Follows one trade from opening to filled: the offered sword leaves a's inventory at once, and
// accepting moves both swords in one step.
TEST_P(TradingTest, ATradeSwapsTheItemsAndHoldsTheOfferWhileOpen) {
  Player a = device("a"), b = device("b");
  // Both items are swords, so only the instance identifiers can show that they really changed
  // hands.
  const std::string swordA = buy(a, "sword", 30), swordB = buy(b, "sword", 30);

  Json trade = open(a, {swordA}, {"sword"}, {b.id})["data"]["Trade"];
  EXPECT_EQ(trade["Status"], "Open");
  EXPECT_EQ(trade["OfferedCatalogItemIds"], (Ids{"sword"}));
  EXPECT_EQ(trade["AllowedPlayerIds"], (Ids{b.id}));
  EXPECT_EQ(trade["AcceptedInventoryInstanceIds"], Json::array());
  // Held by the trade: out of the inventory, and it cannot be offered again.
  EXPECT_TRUE(items(a).empty());
  EXPECT_EQ(open(a, {swordA}, {}, {b.id})["error"], "TradeItemNotOwned");

  Json done = ok(accept(b, trade, {swordB}))["Trade"];
  EXPECT_EQ(done["Status"], "Filled");
  EXPECT_EQ(done["AcceptedPlayerId"], b.id);
  EXPECT_EQ(done["AcceptedInventoryInstanceIds"], (Ids{swordB}));
  EXPECT_TRUE(done.contains("FilledAt"));
  EXPECT_EQ(items(a), (Ids{swordB}));
  EXPECT_EQ(items(b), (Ids{swordA}));

  // Both sides see it; a filled trade can be neither accepted again nor cancelled.
  for (const Player* p : {&a, &b})
    EXPECT_EQ(ok(as(*p, "GetTradeStatus", {{"OfferingPlayerId", a.id}, {"TradeId", trade["TradeId"]}}))["Trade"]["Status"],
              "Filled");
  // By now b owns swordA, so the items offered here would be acceptable and the refusal comes from
  // the trade's status.
  EXPECT_EQ(accept(b, trade, {swordA}).error(), "TradeStatusNotValidForAccepting");
  EXPECT_EQ(as(a, "CancelTrade", {{"TradeId", trade["TradeId"]}}).error(), "TradeStatusNotValidForCancelling");

  // The lists are split by role: the same filled trade counts as opened for a and as accepted for
  // b. The status filter applies on top, so asking for Open trades leaves a with none.
  Json listed = ok(as(a, "GetPlayerTrades", {{"StatusFilter", "Filled"}}));
  EXPECT_EQ(listed["OpenedTrades"].size(), 1u);
  EXPECT_EQ(listed["AcceptedTrades"].size(), 0u);
  EXPECT_EQ(ok(as(a, "GetPlayerTrades", {{"StatusFilter", "Open"}}))["OpenedTrades"].size(), 0u);
  EXPECT_EQ(ok(as(b, "GetPlayerTrades"))["AcceptedTrades"].size(), 1u);
}

// The blank requested entry is dropped when the trade is opened, so the accepting player can give
// an empty list without a mismatch.
TEST_P(TradingTest, AGiftAsksForNothingInReturn) {
  Player a = device("a"), b = device("b");
  const std::string sword = buy(a, "sword", 30);
  // The gift form sends one empty requested entry.
  Json trade = open(a, {sword}, {""}, {b.id})["data"]["Trade"];
  EXPECT_EQ(trade["RequestedCatalogItemIds"], Json::array());
  ok(accept(b, trade, {}));
  EXPECT_EQ(items(b), (Ids{sword}));
}

// Tries each operation as the wrong player first, then cancels as the right one. The trade stays
// open through all the refusals, or the final cancel would fail.
TEST_P(TradingTest, OnlyTheAllowedPlayerAcceptsAndOnlyTheOffererCancels) {
  Player a = device("a"), b = device("b"), c = device("c");
  const std::string sword = buy(a, "sword", 30);
  const std::string swordC = buy(c, "sword", 30);
  Json trade = open(a, {sword}, {"sword"}, {b.id})["data"]["Trade"];

  // The third player gives a sword that would satisfy the request, so being absent from the
  // allowed list is the only reason left to refuse.
  EXPECT_EQ(accept(c, trade, {swordC}).error(), "TradeAcceptingUserNotAllowed");
  // Player a is not on the allowed list and gives nothing for the requested sword, yet the error
  // is about the own trade: that check comes before the other two.
  EXPECT_EQ(accept(a, trade, {}).error(), "CannotAcceptOwnTrade");
  EXPECT_EQ(as(c, "GetTradeStatus", {{"OfferingPlayerId", a.id}, {"TradeId", trade["TradeId"]}}).error(), "NotAuthorized");
  EXPECT_EQ(as(b, "CancelTrade", {{"TradeId", trade["TradeId"]}}).error(), "NotAuthorized");
  EXPECT_EQ(items(c), (Ids{swordC}));  // refusals move nothing

  // Naming the wrong offering player finds no trade.
  EXPECT_EQ(as(b, "AcceptTrade", {{"OfferingPlayerId", c.id}, {"TradeId", trade["TradeId"]},
                                  {"AcceptedInventoryInstanceIds", Ids{}}})
                .error(),
            "TradeNotFound");

  Json cancelled = ok(as(a, "CancelTrade", {{"TradeId", trade["TradeId"]}}))["Trade"];
  EXPECT_EQ(cancelled["Status"], "Cancelled");
  EXPECT_TRUE(cancelled.contains("CancelledAt"));
  EXPECT_EQ(items(a), (Ids{sword}));  // back in the inventory
  // The empty list would not satisfy the request either, so this also shows that the status is
  // checked before the items.
  EXPECT_EQ(accept(b, trade, {}).error(), "TradeStatusNotValidForAccepting");
}

// First the rules for opening a trade, then those for accepting one. After each group the
// inventories are read again, because a refused call must not hold or move an item.
TEST_P(TradingTest, ItemsMustBeOwnedTradableAndMatchTheRequest) {
  Player a = device("a"), b = device("b");
  const std::string sword = buy(a, "sword", 30);
  const std::string nitro = buy(a, "nitro", 8);
  const std::string swordB = buy(b, "sword", 30);
  const std::string nitroB = buy(b, "nitro", 8);

  struct Case {
    Ids offered, requested, allowed;
    const char* error;
  } opens[] = {
      {{swordB}, {}, {b.id}, "TradeItemNotOwned"},     // someone else's item
      {{"NOPE"}, {}, {b.id}, "TradeItemNotOwned"},
      {{nitro}, {}, {b.id}, "InvalidParams"},          // not tradable
      {{sword, sword}, {}, {b.id}, "InvalidParams"},   // twice
      {{}, {}, {b.id}, "InvalidParams"},               // nothing at all
      {{sword}, {}, {""}, "InvalidParams"},            // an empty allowed player
      {{sword}, {}, {"NOBODY"}, "AccountNotFound"},
      {{sword}, {}, {a.id}, "CannotAcceptOwnTrade"},
  };
  // The error doubles as the failure message, since several rows share the same code and differ
  // only in their items.
  for (const Case& k : opens) EXPECT_EQ(open(a, k.offered, k.requested, k.allowed)["error"], k.error) << k.error;
  // If a refused opening had still taken its items, for instance the sword in the row that lists
  // it twice, one would be missing here.
  EXPECT_EQ(items(a), (Ids{sword, nitro}));

  Json trade = open(a, {sword}, {"sword"}, {b.id})["data"]["Trade"];
  EXPECT_EQ(accept(b, trade, {}).error(), "TradeItemsMismatch");
  // The nitro is both the wrong item and not tradable; the answer is the one for an item that
  // cannot be traded, not TradeItemsMismatch.
  EXPECT_EQ(accept(b, trade, {nitroB}).error(), "InvalidParams");
  EXPECT_EQ(accept(b, trade, {sword}).error(), "TradeItemNotOwned");  // the offer itself is not b's
  // Three failed attempts to accept must leave the trade open for a correct one.
  EXPECT_EQ(ok(as(a, "GetTradeStatus", {{"OfferingPlayerId", a.id}, {"TradeId", trade["TradeId"]}}))["Trade"]["Status"],
            "Open");
  EXPECT_EQ(items(b), (Ids{swordB, nitroB}));
}

KORVEL_ON_EVERY_STORE(TradingTest);

}  // namespace
}  // namespace korvel::emulator::testing
