// The economy against examples/title.json: balances and recharge, catalog and store reads,
// purchases and their refusals, the order flow, coupons, consumption, containers, statistics
// and leaderboards, and many buyers at once on a file database.

#include <fstream>
#include <thread>

#include "fixture.hpp"
#include "korvel/emulator/economy_config.hpp"

namespace korvel::emulator::testing {
namespace {

using EconomyTest = ServiceTest;

// Gives -1 for a currency the inventory does not list, so a missing currency cannot pass for a
// balance of 0.
std::int64_t balanceOf(const Json& inventory, const std::string& code) {
  return inventory["VirtualCurrency"].value(code, std::int64_t{-1});
}

// Reads the whole file as bytes, without newline translation. A file that cannot be opened gives
// an empty string here, not an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Keeps order and duplicates: two swords appear as two entries, which the bundle, container and
// order tests rely on.
std::vector<std::string> idsOf(const Json& items) {
  std::vector<std::string> ids;
  for (const Json& i : items) ids.push_back(i["ItemId"]);
  return ids;
}

TEST_P(EconomyTest, StartingBalancesRechargeAndCurrencyChanges) {
  // The example title leaves minting to servers; this one lets its clients add currency.
  TempDir dir;
  // Edits the example title in memory and writes it to a temporary file, so everything but the one
  // switch stays as in the example.
  Json title = parseOrderedJson(readFile(exampleTitleFile()));
  title["titles"][0]["clientAccess"]["addVirtualCurrency"] = true;
  Options o = testOptions(clock);
  o.titleFile = dir.file("t.json", dumpJson(title));
  // The new service must be in place before the login below, or the player would belong to the one
  // without the switch.
  service = std::make_unique<Service>(o);
  Player p = device("d");
  Json inv = ok(as(p, "GetUserInventory"));
  EXPECT_EQ(inv["Inventory"], Json::array());
  EXPECT_EQ(balanceOf(inv, "GC"), 100);
  EXPECT_EQ(balanceOf(inv, "EN"), 5);
  ASSERT_EQ(inv["VirtualCurrencyRechargeTimes"].size(), 1u);  // only EN recharges
  EXPECT_EQ(inv["VirtualCurrencyRechargeTimes"]["EN"]["RechargeMax"], 5);

  // 100 at the start plus 50 gives 150. BalanceChange reports the signed movement, so the
  // subtraction below shows -3, not 3.
  Json add = ok(as(p, "AddUserVirtualCurrency", {{"VirtualCurrency", "GC"}, {"Amount", 50}}));
  EXPECT_EQ(add["BalanceChange"], 50);
  EXPECT_EQ(add["Balance"], 150);
  EXPECT_EQ(add["BackendId"], p.id);
  Json sub = ok(as(p, "SubtractUserVirtualCurrency", {{"VirtualCurrency", "EN"}, {"Amount", 3}}));
  EXPECT_EQ(sub["BalanceChange"], -3);
  EXPECT_EQ(sub["Balance"], 2);

  // EN refills one unit an hour, up to 5.
  EXPECT_EQ(ok(as(p, "GetUserInventory"))["VirtualCurrencyRechargeTimes"]["EN"]["SecondsToRecharge"], 3600);
  // Two and a half hours hold two full hours, so 2 + 2 = 4; the half hour adds no part of a unit.
  clock->advance(std::chrono::minutes(150));
  EXPECT_EQ(balanceOf(ok(as(p, "GetUserInventory")), "EN"), 4);
  // Ten more hours would bring far more than one unit, but the refill stops at RechargeMax.
  clock->advance(std::chrono::hours(10));
  EXPECT_EQ(balanceOf(ok(as(p, "GetUserInventory")), "EN"), 5);

  // Each row must fail without moving a balance. 151 is one more than the 150 held; 2147483647 is
  // the largest signed 32-bit integer, so adding it to 150 would pass that range.
  struct Case {
    const char* op;
    Json body;
    const char* error;
  } cases[] = {
      {"SubtractUserVirtualCurrency", {{"VirtualCurrency", "GC"}, {"Amount", 151}}, "InsufficientFunds"},
      {"AddUserVirtualCurrency", {{"VirtualCurrency", "XX"}, {"Amount", 1}}, "InvalidVirtualCurrency"},
      {"AddUserVirtualCurrency", {{"VirtualCurrency", "GC"}, {"Amount", -5}}, "InvalidParams"},
      {"AddUserVirtualCurrency", {{"VirtualCurrency", "GC"}, {"Amount", 2147483647}}, "InvalidParams"},
      {"AddUserVirtualCurrency", {{"VirtualCurrency", "GC"}, {"Amount", "many"}}, "InvalidParams"},
  };
  for (const Case& k : cases) EXPECT_EQ(as(p, k.op, k.body).error(), k.error) << k.op << " " << dumpJson(k.body);
  EXPECT_EQ(balanceOf(ok(as(p, "GetUserInventory")), "GC"), 150);  // refusals changed nothing
  // Spending down to exactly nothing is allowed; one more is not.
  EXPECT_EQ(ok(as(p, "SubtractUserVirtualCurrency", {{"VirtualCurrency", "GC"}, {"Amount", 150}}))["Balance"], 0);
  EXPECT_EQ(as(p, "SubtractUserVirtualCurrency", {{"VirtualCurrency", "GC"}, {"Amount", 1}}).error(), "InsufficientFunds");
}

TEST_P(EconomyTest, CatalogAndStoreReads) {
  Player p = device("d");
  // Naming no CatalogVersion selects the default catalog, which identifies itself as main in its
  // items.
  Json cat = ok(as(p, "GetCatalogItems"));  // the default catalog
  // A lower bound, so items may be added to the example without touching this test. The first
  // item's place is pinned, though.
  ASSERT_GE(cat["Catalog"].size(), 6u);
  EXPECT_EQ(cat["Catalog"][0]["ItemId"], "sword");
  EXPECT_EQ(cat["Catalog"][0]["CatalogVersion"], "main");
  EXPECT_EQ(as(p, "GetCatalogItems", {{"CatalogVersion", "nope"}}).error(), "CatalogNotFound");

  Json store = ok(as(p, "GetStoreItems", {{"StoreId", "shop"}, {"CatalogVersion", "main"}}));
  EXPECT_EQ(store["StoreId"], "shop");
  EXPECT_EQ(store["MarketingData"]["DisplayName"], "Garage shop");
  // The shop states no price of its own for the first item and falls back to the catalog; for the
  // second its own price wins. The purchase test below depends on both cases.
  EXPECT_EQ(store["Store"][0]["VirtualCurrencyPrices"]["GC"], 30);  // the catalog's price
  EXPECT_EQ(store["Store"][1]["VirtualCurrencyPrices"]["GC"], 8);   // the store's own
  EXPECT_EQ(as(p, "GetStoreItems", {{"StoreId", "attic"}}).error(), "StoreNotFound");
  // An empty id is a malformed request, unlike attic, which is well formed but matches no store.
  EXPECT_EQ(as(p, "GetStoreItems", {{"StoreId", ""}}).error(), "InvalidParams");
}

// The client sends the price it believes in, and the purchase goes through only if that matches
// the catalog or the named store. The refusals run first, on the full starting balance.
TEST_P(EconomyTest, OneStepPurchaseChecksPriceAndCurrency) {
  Player p = device("d");
  struct Case {
    Json body;
    const char* error;
  } refused[] = {
      {{{"ItemId", "sword"}, {"VirtualCurrency", "GC"}, {"Price", 29}}, "WrongPrice"},
      {{{"ItemId", "sword"}, {"VirtualCurrency", "EN"}, {"Price", 30}}, "WrongVirtualCurrency"},
      {{{"ItemId", "sword"}, {"VirtualCurrency", "ZZ"}, {"Price", 30}}, "InvalidVirtualCurrency"},
      {{{"ItemId", "ghost"}, {"VirtualCurrency", "GC"}, {"Price", 1}}, "ItemNotFound"},
      {{{"ItemId", "day-pass"}, {"VirtualCurrency", "GC"}, {"Price", 20}, {"StoreId", "shop"}}, "ItemNotFound"},
      {{{"ItemId", "nitro"}, {"VirtualCurrency", "GC"}, {"Price", 10}, {"StoreId", "shop"}}, "WrongPrice"},
      {{{"ItemId", "sword"}, {"VirtualCurrency", "GC"}, {"Price", 30}, {"StoreId", "attic"}}, "StoreNotFound"},
      {{{"ItemId", "sword"}, {"VirtualCurrency", "GC"}, {"Price", 30}, {"CatalogVersion", "old"}}, "CatalogNotFound"},
      {{{"ItemId", "sword"}, {"VirtualCurrency", "GC"}, {"Price", 30}, {"CharacterId", "NOPE"}}, "CharacterNotFound"},
  };
  // Neighbouring rows separate similar errors. EN is a real currency in which the sword has no
  // price, while ZZ is no currency at all. The day-pass exists in the catalog but is not sold in
  // the shop. Nitro at 10 is the catalog price, wrong in the shop, where it costs 8.
  for (const Case& k : refused) EXPECT_EQ(as(p, "PurchaseItem", k.body).error(), k.error) << dumpJson(k.body);

  Json bought = ok(as(p, "PurchaseItem", {{"ItemId", "nitro"}, {"VirtualCurrency", "GC"}, {"Price", 8}, {"StoreId", "shop"}}));
  ASSERT_EQ(bought["Items"].size(), 1u);
  EXPECT_EQ(bought["Items"][0]["UnitPrice"], 8);
  EXPECT_EQ(bought["Items"][0]["UnitCurrency"], "GC");
  EXPECT_EQ(bought["Items"][0]["RemainingUses"], 3);
  // A stackable consumable joins the instance already held.
  Json again = ok(as(p, "PurchaseItem", {{"ItemId", "nitro"}, {"VirtualCurrency", "GC"}, {"Price", 10}}));
  // The second purchase names no store and so pays the catalog's 10. It creates no new instance:
  // the id is the same, 3 + 3 uses make 6, and UsesIncrementedBy gives the part just added.
  EXPECT_EQ(again["Items"][0]["ItemInstanceId"], bought["Items"][0]["ItemInstanceId"]);
  EXPECT_EQ(again["Items"][0]["RemainingUses"], 6);
  EXPECT_EQ(again["Items"][0]["UsesIncrementedBy"], 3);

  Json inv = ok(as(p, "GetUserInventory"));
  // 100 - 8 - 10 = 82, so none of the refused purchases above took a coin.
  EXPECT_EQ(balanceOf(inv, "GC"), 82);
  EXPECT_EQ(idsOf(inv["Inventory"]), std::vector<std::string>{"nitro"});

  // Spending down to the last coin, then one more.
  ok(as(p, "SubtractUserVirtualCurrency", {{"VirtualCurrency", "GC"}, {"Amount", 60}}));
  // 82 - 60 leaves 22, short of the sword's 30. The lines below check that the refusal took no
  // coins and gave no item.
  EXPECT_EQ(as(p, "PurchaseItem", {{"ItemId", "sword"}, {"VirtualCurrency", "GC"}, {"Price", 30}}).error(),
            "InsufficientFunds");
  inv = ok(as(p, "GetUserInventory"));
  EXPECT_EQ(balanceOf(inv, "GC"), 22);
  EXPECT_EQ(inv["Inventory"].size(), 1u);
}

TEST_P(EconomyTest, BundlesPeriodsAndConsumption) {
  Player p = device("d");
  Json pack = ok(as(p, "PurchaseItem", {{"ItemId", "starter-pack"}, {"VirtualCurrency", "GC"}, {"Price", 40}}));
  // The bundle comes first, then its contents in order. The indexes used below (0 pack, 1 sword, 2
  // nitro) rest on this.
  EXPECT_EQ(idsOf(pack["Items"]), (std::vector<std::string>{"starter-pack", "sword", "nitro"}));
  EXPECT_EQ(pack["Items"][0]["BundleContents"], (Json{"sword", "nitro"}));
  // BundleParent holds the instance id of the pack that was bought, whereas BundleContents lists
  // catalog item ids.
  EXPECT_EQ(pack["Items"][1]["BundleParent"], pack["Items"][0]["ItemInstanceId"]);
  EXPECT_EQ(balanceOf(ok(as(p, "GetUserInventory")), "GC"), 70);  // 100 - 40 + 10 from the bundle

  const std::string nitro = pack["Items"][2]["ItemInstanceId"];
  // Nitro starts with three uses, so taking two leaves one.
  Json used = ok(as(p, "ConsumeItem", {{"ItemInstanceId", nitro}, {"ConsumeCount", 2}}));
  EXPECT_EQ(used["ItemInstanceId"], nitro);
  EXPECT_EQ(used["RemainingUses"], 1);
  // Asking for two when one is left fails whole; the last use is still there and is spent two
  // lines below.
  EXPECT_EQ(as(p, "ConsumeItem", {{"ItemInstanceId", nitro}, {"ConsumeCount", 2}}).error(), "NoRemainingUses");
  EXPECT_EQ(as(p, "ConsumeItem", {{"ItemInstanceId", nitro}, {"ConsumeCount", 0}}).error(), "InvalidParams");
  EXPECT_EQ(ok(as(p, "ConsumeItem", {{"ItemInstanceId", nitro}, {"ConsumeCount", 1}}))["RemainingUses"], 0);
  // Spending the last use removed the instance, so the next attempt finds no item, rather than an
  // item without uses.
  EXPECT_EQ(as(p, "ConsumeItem", {{"ItemInstanceId", nitro}, {"ConsumeCount", 1}}).error(), "ItemNotFound");
  EXPECT_EQ(as(p, "ConsumeItem", {{"ItemInstanceId", pack["Items"][1]["ItemInstanceId"]}, {"ConsumeCount", 1}}).error(),
            "ItemNotConsumable");

  // Another player's instance is not there for this one.
  Player q = device("q");
  // The same sword gave its owner ItemNotConsumable just above. Player q gets ItemNotFound, so the
  // answer does not reveal that the instance exists.
  EXPECT_EQ(as(q, "ConsumeItem", {{"ItemInstanceId", pack["Items"][1]["ItemInstanceId"]}, {"ConsumeCount", 1}}).error(),
            "ItemNotFound");

  // A pass that lasts a day disappears after it.
  Json pass = ok(as(p, "PurchaseItem", {{"ItemId", "day-pass"}, {"VirtualCurrency", "GC"}, {"Price", 20}}));
  EXPECT_TRUE(pass["Items"][0].contains("Expiration"));
  clock->advance(std::chrono::hours(25));
  p = device("d");  // the session has expired too
  // The pass is gone by expiry and the nitro by use. The pack stays in the inventory as an item of
  // its own beside the sword it gave.
  EXPECT_EQ(idsOf(ok(as(p, "GetUserInventory"))["Inventory"]), (std::vector<std::string>{"starter-pack", "sword"}));
}

// Tries every refusal while the chest is still closed, then buys the key and opens it. The
// refusals must come first, since opening uses up both chest and key.
TEST_P(EconomyTest, ContainersNeedTheirKey) {
  Player p = device("d");
  Json chest = ok(as(p, "PurchaseItem", {{"ItemId", "chest"}, {"VirtualCurrency", "GC"}, {"Price", 25}}));
  const std::string chestId = chest["Items"][0]["ItemInstanceId"];
  EXPECT_EQ(as(p, "UnlockContainerItem", {{"ContainerItemId", "chest"}}).error(), "KeyNotOwned");
  EXPECT_EQ(as(p, "UnlockContainerInstance", {{"ContainerItemInstanceId", "NOPE"}}).error(), "ItemNotFound");
  Json sword = ok(as(p, "PurchaseItem", {{"ItemId", "sword"}, {"VirtualCurrency", "GC"}, {"Price", 30}}));
  EXPECT_EQ(as(p, "UnlockContainerInstance", {{"ContainerItemInstanceId", sword["Items"][0]["ItemInstanceId"]}}).error(),
            "ItemIsNotContainer");
  // Naming a key instance does not get round the check: the sword is owned, but it is not this
  // chest's key.
  EXPECT_EQ(as(p, "UnlockContainerInstance",
               {{"ContainerItemInstanceId", chestId}, {"KeyItemInstanceId", sword["Items"][0]["ItemInstanceId"]}})
                .error(),
            "KeyNotOwned");

  Json key = ok(as(p, "PurchaseItem", {{"ItemId", "chest-key"}, {"VirtualCurrency", "GC"}, {"Price", 15}}));
  // Opens by catalog item id, and the service picks the instance held. The answer names the chest
  // and the key it used, which are compared with the purchases above.
  Json opened = ok(as(p, "UnlockContainerItem", {{"ContainerItemId", "chest"}, {"CatalogVersion", "main"}}));
  EXPECT_EQ(opened["UnlockedItemInstanceId"], chestId);
  EXPECT_EQ(opened["UnlockedWithItemInstanceId"], key["Items"][0]["ItemInstanceId"]);
  EXPECT_EQ(idsOf(opened["GrantedItems"]), (std::vector<std::string>{"nitro", "sword"}));
  EXPECT_EQ(opened["VirtualCurrency"], (Json{{"GC", 5}}));

  Json inv = ok(as(p, "GetUserInventory"));
  EXPECT_EQ(idsOf(inv["Inventory"]), (std::vector<std::string>{"sword", "nitro", "sword"}));  // chest and key used up
  // Written out as a sum to show each step: start, chest, sword, key, then the coins from the
  // chest, 35 in all.
  EXPECT_EQ(balanceOf(inv, "GC"), 100 - 25 - 30 - 15 + 5);
  // The same call gave KeyNotOwned while the chest was held; now there is no chest left to open.
  EXPECT_EQ(as(p, "UnlockContainerItem", {{"ContainerItemId", "chest"}}).error(), "ItemNotFound");
}

// An order moves from started to paid to confirmed. Steps taken out of turn or twice are refused,
// and a failed payment leaves the order open for another try.
TEST_P(EconomyTest, OrderFlowStartPayConfirm) {
  Player p = device("d");
  Json start = ok(as(p, "StartPurchase",
                     {{"CatalogVersion", "main"},
                      {"StoreId", "shop"},
                      {"Items", {{{"ItemId", "nitro"}, {"Quantity", 2}, {"Annotation", "gift"}, {"UpgradeFromItems", Json::array()}},
                                 {{"ItemId", "sword"}, {"Quantity", 1}}}}}));
  const std::string order = start["OrderId"];
  ASSERT_EQ(start["Contents"].size(), 2u);
  // Two nitro at the shop's 8 make 16. With one sword at 30 the order comes to 46, the price
  // offered below.
  EXPECT_EQ(start["Contents"][0]["VCAmount"]["GC"], 16);
  ASSERT_EQ(start["PaymentOptions"].size(), 1u);
  EXPECT_EQ(start["PaymentOptions"][0]["Price"], 46);
  EXPECT_EQ(start["PaymentOptions"][0]["ProviderName"], "Title");
  // Starting an order charges nothing; the balance is still the full 100.
  EXPECT_EQ(start["VirtualCurrencyBalances"]["GC"], 100);

  EXPECT_EQ(as(p, "ConfirmPurchase", {{"OrderId", order}}).error(), "InvalidPurchaseTransactionStatus");
  EXPECT_EQ(as(p, "PayForPurchase", {{"OrderId", order}, {"ProviderName", "Bank"}, {"Currency", "GC"}}).error(),
            "InvalidPaymentProvider");
  EXPECT_EQ(as(p, "PayForPurchase", {{"OrderId", order}, {"ProviderName", "Title"}, {"Currency", "EN"}}).error(),
            "WrongVirtualCurrency");
  Player q = device("q");
  // Another player's order is reported as missing, not as forbidden.
  EXPECT_EQ(as(q, "PayForPurchase", {{"OrderId", order}, {"ProviderName", "Title"}, {"Currency", "GC"}}).error(),
            "OrderNotFound");

  // Works although three payments were refused before it, so none of them closed the order. The
  // coins are taken here: 100 - 46 = 54.
  Json paid = ok(as(p, "PayForPurchase",
                    {{"OrderId", order}, {"ProviderName", "Title"}, {"Currency", "GC"}, {"ProviderTransactionId", "tx-1"}}));
  EXPECT_EQ(paid["Status"], "Succeeded");
  EXPECT_EQ(paid["PurchasePrice"], 46);
  EXPECT_EQ(paid["VCAmount"]["GC"], 46);
  EXPECT_EQ(paid["VirtualCurrency"]["GC"], 54);
  // Paying twice is refused by the order's status, so the 46 coins cannot be taken a second time.
  EXPECT_EQ(as(p, "PayForPurchase", {{"OrderId", order}, {"ProviderName", "Title"}, {"Currency", "GC"}}).error(),
            "InvalidPurchaseTransactionStatus");

  Json confirmed = ok(as(p, "ConfirmPurchase", {{"OrderId", order}}));
  EXPECT_EQ(confirmed["OrderId"], order);
  // A quantity of two gives two entries, though both nitro end up in one stacked instance.
  EXPECT_EQ(idsOf(confirmed["Items"]), (std::vector<std::string>{"nitro", "nitro", "sword"}));
  EXPECT_EQ(confirmed["Items"][1]["RemainingUses"], 6);  // the second joined the first
  EXPECT_EQ(confirmed["Items"][0]["Annotation"], "gift");
  // A second confirmation is refused as well; otherwise one payment could yield the items twice.
  EXPECT_EQ(as(p, "ConfirmPurchase", {{"OrderId", order}}).error(), "InvalidPurchaseTransactionStatus");

  Json look = ok(as(p, "GetPurchase", {{"OrderId", order}}));
  // The transaction id is the one the client sent with its payment, kept on the order.
  EXPECT_EQ(look["TransactionId"], "tx-1");
  EXPECT_EQ(look["PaymentProvider"], "Title");
  EXPECT_EQ(look["TransactionStatus"], "Succeeded");
  EXPECT_EQ(as(p, "GetPurchase", {{"OrderId", "NOPE"}}).error(), "OrderNotFound");

  EXPECT_EQ(as(p, "StartPurchase", {{"Items", Json::array()}}).error(), "InvalidParams");
  EXPECT_EQ(as(p, "StartPurchase", {{"Items", {{{"ItemId", "sword"}, {"Quantity", 0}}}}}).error(), "InvalidParams");
  EXPECT_EQ(as(p, "StartPurchase", {{"Items", {{{"ItemId", "ghost"}, {"Quantity", 1}}}}}).error(), "ItemNotFound");
  // Too dear for the balance: paying is refused and the order stays open.
  Json dear = ok(as(p, "StartPurchase", {{"Items", {{{"ItemId", "sword"}, {"Quantity", 2}}}}}));
  // Two swords cost 60 and 54 coins are left. The order can still be started, since the balance is
  // checked on payment.
  EXPECT_EQ(as(p, "PayForPurchase", {{"OrderId", dear["OrderId"]}, {"ProviderName", "Title"}, {"Currency", "GC"}}).error(),
            "InsufficientFunds");
  EXPECT_EQ(ok(as(p, "GetPurchase", {{"OrderId", dear["OrderId"]}}))["TransactionStatus"], "CreateCart");
}

// The two coupons are limited in different ways: FREE1 by its total uses, WELCOME by uses per
// player. That is why b fails on the first and succeeds on the second.
TEST_P(EconomyTest, CouponsAreUsedUp) {
  Player a = device("a"), b = device("b");
  EXPECT_EQ(as(a, "RedeemCoupon", {{"CouponCode", "NOPE"}}).error(), "CouponCodeNotFound");
  // A coupon belongs to a catalog: the same code that works with main is unknown under another
  // version. The failed try does not use it up, as the next call shows.
  EXPECT_EQ(as(a, "RedeemCoupon", {{"CouponCode", "FREE1"}, {"CatalogVersion", "other"}}).error(), "CouponCodeNotFound");
  EXPECT_EQ(idsOf(ok(as(a, "RedeemCoupon", {{"CouponCode", "FREE1"}, {"CatalogVersion", "main"}}))["GrantedItems"]),
            std::vector<std::string>{"sword"});
  EXPECT_EQ(as(b, "RedeemCoupon", {{"CouponCode", "FREE1"}}).error(), "NoRemainingUses");  // one use in all
  ok(as(a, "RedeemCoupon", {{"CouponCode", "WELCOME"}}));
  EXPECT_EQ(as(a, "RedeemCoupon", {{"CouponCode", "WELCOME"}}).error(), "NoRemainingUses");  // once per player
  ok(as(b, "RedeemCoupon", {{"CouponCode", "WELCOME"}}));
}

// The two rounds of values are chosen so that each way of combining them gives a different result
// from the others.
TEST_P(EconomyTest, StatisticsAggregateAndVersion) {
  Player p = device("d");
  ok(as(p, "UpdatePlayerStatistics",
        {{"Statistics", {{{"StatisticName", "score"}, {"Value", 10}},
                         {{"StatisticName", "best_lap"}, {"Value", 70}},
                         {{"StatisticName", "kills"}, {"Value", 2}}}}}));
  ok(as(p, "UpdatePlayerStatistics",
        {{"Statistics", {{{"StatisticName", "score"}, {"Value", 4}},
                         {{"StatisticName", "best_lap"}, {"Value", 90}},
                         {{"StatisticName", "kills"}, {"Value", 3}}}}}));
  Json all = ok(as(p, "GetPlayerStatistics"));
  std::map<std::string, int> values;
  for (const Json& s : all["Statistics"]) values[s["StatisticName"]] = s["Value"];
  // score keeps the latest value (10, then 4, gives 4), best_lap the lowest (70 and 90 give 70),
  // and kills the sum (2 + 3 = 5). Collecting into a map makes the check independent of the order
  // in the answer.
  EXPECT_EQ(values, (std::map<std::string, int>{{"best_lap", 70}, {"kills", 5}, {"score", 4}}));

  Json some = ok(as(p, "GetPlayerStatistics", {{"StatisticNames", {"kills"}}}));
  ASSERT_EQ(some["Statistics"].size(), 1u);
  EXPECT_EQ(some["Statistics"][0]["Value"], 5);
  EXPECT_EQ(as(p, "UpdatePlayerStatistics", {{"Statistics", {{{"StatisticName", "luck"}, {"Value", 1}}}}}).error(),
            "StatisticNotFound");
  EXPECT_EQ(as(p, "GetPlayerStatistics", {{"StatisticNames", {"luck"}}}).error(), "StatisticNotFound");

  // "weekly" starts a new version every Monday; the old one stays readable.
  ok(as(p, "UpdatePlayerStatistics", {{"Statistics", {{{"StatisticName", "weekly"}, {"Value", 9}}}}}));
  clock->advance(std::chrono::days(12));  // past Monday the 12th
  // The twelve days outlast the session, so the same device logs in again and gets its account
  // back.
  p = device("d");
  Json versions = ok(as(p, "GetPlayerStatisticVersions", {{"StatisticName", "weekly"}}));
  ASSERT_EQ(versions["StatisticVersions"].size(), 2u);
  // The first version closes at midnight UTC on Monday, not at the moment someone next reads or
  // writes the statistic.
  EXPECT_EQ(versions["StatisticVersions"][0]["DeactivationTime"], "2026-01-12T00:00:00Z");
  // The new version has no value yet, so the statistic is left out instead of being shown as 0.
  EXPECT_EQ(ok(as(p, "GetPlayerStatistics", {{"StatisticNames", {"weekly"}}}))["Statistics"], Json::array());
  Json old = ok(as(p, "GetPlayerStatistics", {{"StatisticNameVersions", {{{"StatisticName", "weekly"}, {"Version", 0}}}}}));
  ASSERT_EQ(old["Statistics"].size(), 1u);
  EXPECT_EQ(old["Statistics"][0]["Value"], 9);
  // A closed version can be read but not written.
  EXPECT_EQ(as(p, "UpdatePlayerStatistics",
               {{"Statistics", {{{"StatisticName", "weekly"}, {"Value", 1}, {"Version", 0}}}}})
                .error(),
            "InvalidParams");
}

TEST_P(EconomyTest, LeaderboardsRankAndWindow) {
  std::vector<Player> players;
  // Scores are 0, 10, 20, 30 and 40, so the last player created leads the board and players[0] is
  // at its end.
  for (int i = 0; i < 5; ++i) {
    players.push_back(device("d" + std::to_string(i)));
    ok(as(players.back(), "UpdatePlayerStatistics", {{"Statistics", {{{"StatisticName", "score"}, {"Value", i * 10}}}}}));
  }
  const Player& low = players[0];
  Json top = ok(as(low, "GetLeaderboard", {{"StatisticName", "score"}, {"StartPosition", 0}, {"MaxResultsCount", 3}}));
  ASSERT_EQ(top["Leaderboard"].size(), 3u);
  EXPECT_EQ(top["Leaderboard"][0]["BackendId"], players[4].id);
  EXPECT_EQ(top["Leaderboard"][0]["Position"], 0);
  EXPECT_EQ(top["Leaderboard"][2]["StatValue"], 20);
  // Positions count from 0, so starting at 4 on a board of five leaves one row, although three
  // were asked for.
  EXPECT_EQ(ok(as(low, "GetLeaderboard", {{"StatisticName", "score"}, {"StartPosition", 4}, {"MaxResultsCount", 3}}))
                ["Leaderboard"].size(),
            1u);
  EXPECT_EQ(ok(as(low, "GetLeaderboard", {{"StatisticName", "score"}, {"MaxResultsCount", 0}}))["Leaderboard"],
            Json::array());

  // Around the last: the window stays inside the board.
  Json around = ok(as(low, "GetLeaderboardAroundPlayer", {{"StatisticName", "score"}, {"MaxResultsCount", 3}}));
  // The player is at position 4, and a centred window would cover 3 to 5. It is moved up to cover
  // 2 to 4, so the player is in the last row and not in the middle.
  ASSERT_EQ(around["Leaderboard"].size(), 3u);
  EXPECT_EQ(around["Leaderboard"][2]["BackendId"], low.id);
  EXPECT_EQ(around["Leaderboard"][2]["Position"], 4);
  Json mid = ok(as(low, "GetLeaderboardAroundPlayer",
                   {{"StatisticName", "score"}, {"BackendId", players[2].id}, {"MaxResultsCount", 3}}));
  // With room on both sides the window is centred: score 20 is at position 2, the rows are 1 to 3,
  // and the player is in the middle one.
  EXPECT_EQ(mid["Leaderboard"][1]["BackendId"], players[2].id);
  EXPECT_EQ(as(low, "GetLeaderboardAroundPlayer", {{"StatisticName", "score"}, {"BackendId", "NOPE"}}).error(),
            "AccountNotFound");

  // Without friendships a friend board shows the player alone.
  Json friends = ok(as(low, "GetFriendLeaderboard", {{"StatisticName", "score"}, {"MaxResultsCount", 10}}));
  ASSERT_EQ(friends["Leaderboard"].size(), 1u);
  EXPECT_EQ(friends["Leaderboard"][0]["BackendId"], low.id);
  // The account exists, so the error is about the missing friendship and not the missing player.
  EXPECT_EQ(as(low, "GetFriendLeaderboardAroundPlayer", {{"StatisticName", "score"}, {"BackendId", players[1].id}}).error(),
            "FriendNotFound");
}

// The board by score is Ace 30, Cruz 20, Bolt 10. Ace and Bolt belong to one player and Cruz to
// the other, which tells a filtered list apart from a filtered ranking.
TEST_P(EconomyTest, CharacterStatisticsAndBoards) {
  Player a = device("a"), b = device("b");
  const std::string a1 = service->createCharacter(a.id, "Ace", "pilot");
  const std::string a2 = service->createCharacter(a.id, "Bolt", "mechanic");
  const std::string b1 = service->createCharacter(b.id, "Cruz", "pilot");
  ok(as(a, "UpdateCharacterStatistics", {{"CharacterId", a1}, {"CharacterStatistics", {{"score", 30}, {"kills", 1}}}}));
  ok(as(a, "UpdateCharacterStatistics", {{"CharacterId", a2}, {"CharacterStatistics", {{"score", 10}}}}));
  ok(as(b, "UpdateCharacterStatistics", {{"CharacterId", b1}, {"CharacterStatistics", {{"score", 20}}}}));
  EXPECT_EQ(as(b, "UpdateCharacterStatistics", {{"CharacterId", a1}, {"CharacterStatistics", {{"score", 99}}}}).error(),
            "CharacterNotFound");

  Json stats = ok(as(a, "GetCharacterStatistics", {{"CharacterId", a1}}));
  // Also shows that b's refused attempt to post 99 for this character left the 30 alone.
  EXPECT_EQ(stats["CharacterStatistics"], (Json{{"kills", 1}, {"score", 30}}));

  Json pilots = ok(as(a, "GetCharacterLeaderboard",
                      {{"StatisticName", "score"}, {"StartPosition", 0}, {"MaxResultsCount", 10}, {"CharacterType", "pilot"}}));
  // Bolt is a mechanic and is filtered out, leaving Ace and Cruz.
  ASSERT_EQ(pilots["Leaderboard"].size(), 2u);
  EXPECT_EQ(pilots["Leaderboard"][0]["CharacterName"], "Ace");
  EXPECT_EQ(pilots["Leaderboard"][1]["BackendId"], b.id);

  Json mine = ok(as(a, "GetLeaderboardForUserCharacters", {{"StatisticName", "score"}, {"MaxResultsCount", 10}}));
  ASSERT_EQ(mine["Leaderboard"].size(), 2u);
  // The list holds the caller's own characters, but positions are those of the whole board: Bolt
  // is second in the list and third overall.
  EXPECT_EQ(mine["Leaderboard"][1]["Position"], 2);  // behind Cruz of the other player

  Json near = ok(as(b, "GetLeaderboardAroundCharacter", {{"StatisticName", "score"}, {"CharacterId", b1}, {"MaxResultsCount", 1}}));
  ASSERT_EQ(near["Leaderboard"].size(), 1u);
  // A window of one row is the character itself.
  EXPECT_EQ(near["Leaderboard"][0]["CharacterId"], b1);
}

TEST_P(EconomyTest, CombinedInformationCarriesTheEconomy) {
  Player p = device("d");
  ok(as(p, "PurchaseItem", {{"ItemId", "sword"}, {"VirtualCurrency", "GC"}, {"Price", 30}}));
  ok(as(p, "UpdatePlayerStatistics", {{"Statistics", {{{"StatisticName", "score"}, {"Value", 7}}}}}));
  Json info = ok(as(p, "GetPlayerCombinedInfo",
                    {{"InfoRequestParameters",
                      {{"GetUserInventory", true}, {"GetUserVirtualCurrency", true}, {"GetPlayerStatistics", true}}}}));
  // A reference into info, which therefore has to outlive it. The object is const, so indexing a
  // key that is not there is an error and does not insert a null.
  const Json& payload = info["InfoResultPayload"];
  EXPECT_EQ(idsOf(payload["UserInventory"]), std::vector<std::string>{"sword"});
  // 100 - 30 for the sword. The recharge times come along with the balances without a flag of
  // their own in the request.
  EXPECT_EQ(payload["UserVirtualCurrency"]["GC"], 70);
  EXPECT_TRUE(payload["UserVirtualCurrencyRechargeTimes"].contains("EN"));
  ASSERT_EQ(payload["PlayerStatistics"].size(), 1u);
  EXPECT_EQ(payload["PlayerStatistics"][0]["Value"], 7);
}

// Each title is valid JSON with one broken rule, and the error must say where or what it is, by
// path or by text. This is a plain TEST, as no service or database takes part.
TEST(EconomyTitleFile, RefusesBrokenSections) {
  struct Case {
    const char* title;
    const char* message;
  } cases[] = {
      {R"({"titleId":"T","currencies":[{"code":"GC","initial":-1}]})", "/titles/0/currencies/0/initial"},
      {R"({"titleId":"T","catalogs":[{"version":"m","items":[{"ItemId":"a"}]}],
           "stores":[{"storeId":"s","items":[{"ItemId":"b"}]}]})", "/titles/0/stores/0/items/0/ItemId"},
      {R"({"titleId":"T","catalogs":[{"version":"m","items":[{"ItemId":"a"}]}],
           "dropTables":[{"TableId":"x","Nodes":[{"ResultItemType":"TableId","ResultItem":"x"}]}]})", "contains itself"},
      {R"({"titleId":"T","statistics":[{"name":"s","aggregation":"Avg"}]})", "unknown aggregation"},
      {R"({"titleId":"T","catalogs":[{"version":"m","items":[{"ItemId":"c","Container":{"KeyItemId":"k"}}]}]})",
       "has no item \"k\""},
  };
  for (const Case& k : cases) {
    // Outside the try on purpose: the general parser has to accept these titles, and an exception
    // here would fail the test. The economy sections are checked by parseEconomy below.
    const TitleCatalog titles = TitleCatalog::parse(std::string(R"({"titles":[)") + k.title + "]}", "t.json");
    try {
      parseEconomy(*titles.titles()[0], "t.json", "/titles/0");
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test as well.
      ADD_FAILURE() << "accepted " << k.title;
    } catch (const TitleFileError& e) {
      EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
    }
  }
}

// Many buyers share one account's coins: the balance never goes below zero, every coin spent
// buys exactly one item, and no item is lost or made twice.
using EconomyConcurrency = StoreTest;

TEST_P(EconomyConcurrency, ParallelPurchasesKeepBalancesWhole) {
  auto clock = std::make_shared<ManualClock>();
  Service service(testOptions(clock, db->lasting("economy.db")));
  // Sends one client request straight to the service and parses the whole reply, errors included,
  // as the threads must look at the code themselves. It builds a fresh call each time, so the
  // threads share nothing in it but the service. Logins pass an empty ticket.
  auto call = [&](const std::string& op, const Json& body, const std::string& ticket) {
    backend::ServiceCall c;
    c.family = "Client";
    c.operation = op;
    c.body = dumpJson(body);
    c.sessionTicket = ticket;
    return parseOrderedJson(service.handle(c).body);
  };
  // Twelve threads in all, four to an account, with 24 attempts on each account where the coins
  // allow three.
  constexpr int kPlayers = 3, kThreadsPerPlayer = 4, kTries = 6;
  std::vector<std::string> tickets;
  for (int i = 0; i < kPlayers; ++i)
    tickets.push_back(call("LoginWithAndroidDeviceID",
                           {{"TitleId", "KRV1"}, {"AndroidDeviceId", "c" + std::to_string(i)}, {"CreateAccount", true}},
                           "")["data"]["SessionTicket"]);

  // Sized before any thread starts and written by one thread per slot, so no lock is needed and
  // the outer vector is not resized while in use.
  std::vector<std::vector<std::string>> granted(kPlayers * kThreadsPerPlayer);
  std::vector<std::thread> threads;
  for (int t = 0; t < kPlayers * kThreadsPerPlayer; ++t)
    threads.emplace_back([&, t] {
      // The remainder spreads the threads over the accounts: 0, 3, 6 and 9 all spend the first
      // player's coins. The loop variable is captured by value because it changes while threads
      // are already running.
      const std::string& ticket = tickets[t % kPlayers];
      for (int n = 0; n < kTries; ++n) {
        Json a = call("PurchaseItem", {{"ItemId", "sword"}, {"VirtualCurrency", "GC"}, {"Price", 30}}, ticket);
        if (a["code"] == 200) {
          for (const Json& i : a["data"]["Items"]) granted[t].push_back(i["ItemInstanceId"]);
        } else {
          // Running out of coins is the one refusal accepted; a failure caused by the threads
          // getting in each other's way would show up here.
          EXPECT_EQ(a["error"], "InsufficientFunds");
        }
        // Mixes reads in among the purchases; the answer itself is not checked.
        call("GetUserInventory", Json::object(), ticket);
      }
    });
  // The results may be read only after every thread has ended.
  for (auto& th : threads) th.join();

  for (int i = 0; i < kPlayers; ++i) {
    Json inv = call("GetUserInventory", Json::object(), tickets[i])["data"];
    std::set<std::string> held;
    for (const Json& item : inv["Inventory"]) held.insert(item["ItemInstanceId"].get<std::string>());
    std::set<std::string> bought;
    std::size_t count = 0;
    // Starts at the player's index and steps by the number of players, the reverse of the
    // remainder above, and so gathers the four threads of this account.
    for (int t = i; t < kPlayers * kThreadsPerPlayer; t += kPlayers) {
      bought.insert(granted[t].begin(), granted[t].end());
      count += granted[t].size();
    }
    EXPECT_EQ(count, 3u);  // 100 coins buy three swords at 30
    // A set drops duplicates, so an equal size means no instance id was handed out twice. The
    // comparison with the inventory below then finds items lost or added unasked.
    EXPECT_EQ(bought.size(), count);
    EXPECT_EQ(held, bought);
    // 100 - 3 * 30 = 10.
    EXPECT_EQ(inv["VirtualCurrency"]["GC"], 10);
  }
}

// A title may keep clients from minting currency and posting scores; by default both are
// allowed, as before.
// A client that may mint currency or post scores can give itself any balance and top every
// board, so a title that says nothing refuses both, as one that switches them off does; only a
// title that turns them on lets a client do either. Every operation that writes a statistic
// obeys the switch, the characters' too.
TEST_P(EconomyTest, ClientAccessIsOffUnlessTheTitleTurnsItOn) {
  TempDir dir;
  // Three titles alike in currency and statistic: one turns both switches on, one has no
  // clientAccess at all, and one turns both off. The last two must behave the same.
  Json title = parseOrderedJson(R"({"titles": [
    {"titleId": "OPEN", "currencies": [{"code": "GC", "initial": 0}], "statistics": [{"name": "score"}],
     "clientAccess": {"addVirtualCurrency": true, "postStatistics": true}},
    {"titleId": "QUIET", "currencies": [{"code": "GC", "initial": 0}], "statistics": [{"name": "score"}]},
    {"titleId": "SHUT", "currencies": [{"code": "GC", "initial": 0}], "statistics": [{"name": "score"}],
     "clientAccess": {"addVirtualCurrency": false, "postStatistics": false}}]})");
  Options o = testOptions(clock);
  o.titleFile = dir.file("t.json", dumpJson(title));
  service = std::make_unique<Service>(o);
  // One below the largest signed 32-bit integer, and the starting balance is 0, so the open title
  // takes it in full. A refusal in the other titles is therefore about access, not about the
  // amount.
  const Json add = {{"VirtualCurrency", "GC"}, {"Amount", 2147483646}};
  const Json post = {{"Statistics", {{{"StatisticName", "score"}, {"Value", 2147483647}}}}};
  // Makes a new character on every call, because a character's statistics can be written only for
  // one that exists and belongs to the player.
  auto characterPost = [&](const Player& p) {
    const std::string id = service->createCharacter(p.id, "hero", "pilot");
    return Json{{"CharacterId", id}, {"CharacterStatistics", {{"score", 2147483647}}}};
  };
  Player open = device("o", "OPEN");
  EXPECT_TRUE(as(open, "AddUserVirtualCurrency", add).ok());
  EXPECT_TRUE(as(open, "UpdatePlayerStatistics", post).ok());
  EXPECT_TRUE(as(open, "UpdateCharacterStatistics", characterPost(open)).ok());
  for (const char* t : {"QUIET", "SHUT"}) {
    SCOPED_TRACE(t);
    Player p = device(std::string("d-") + t, t);
    // Built once and kept, so that the read further down can ask for the same character.
    const Json charPost = characterPost(p);
    // The first entry spells out the pair type; the others are converted to it.
    for (const auto& [op, body] : {std::pair<std::string, Json>{"AddUserVirtualCurrency", add},
                                   {"UpdatePlayerStatistics", post},
                                   {"UpdateCharacterStatistics", charPost}}) {
      SCOPED_TRACE(op);
      Answer a = as(p, op, body);
      EXPECT_EQ(a.error(), "APINotEnabledForGameClientAccess");
      EXPECT_EQ(a.http, 403);
    }
    // Checks the stored state as well as the error: no coins were added, and neither the player
    // nor the character has a score.
    EXPECT_EQ(balanceOf(ok(as(p, "GetUserInventory")), "GC"), 0);
    EXPECT_TRUE(ok(as(p, "GetPlayerStatistics"))["Statistics"].empty());
    EXPECT_TRUE(ok(as(p, "GetCharacterStatistics", {{"CharacterId", charPost["CharacterId"]}}))["CharacterStatistics"].empty());
    // Spending stays the client's to do.
    EXPECT_EQ(as(p, "SubtractUserVirtualCurrency", {{"VirtualCurrency", "GC"}, {"Amount", 1}}).error(),
              "InsufficientFunds");
  }
}

// Both parameterised suites need their own instantiation to run; the title file test above is a
// plain TEST and needs none.
KORVEL_ON_EVERY_STORE(EconomyTest);
KORVEL_ON_EVERY_STORE(EconomyConcurrency);

}  // namespace
}  // namespace korvel::emulator::testing
