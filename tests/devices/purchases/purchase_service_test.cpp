// The device store stand-in: its scene configuration, and the outcomes it scripts.

#include <gtest/gtest.h>

#include "korvel/devices/purchases/purchase_service.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/loader.hpp"
#include "support/catalogue.hpp"
#include "support/json.hpp"

namespace korvel::devices {
namespace {

using nlohmann::json;
using korvel::testing::dumpJson;

// The name comes from the engine's own enum table, so the expected strings in these tests are the
// names registered there.
std::string nameOf(PurchaseFailureReason r) {
  return std::string(engine::enumInfo<PurchaseFailureReason>().nameOf(static_cast<int>(r)));
}

// Writes down what the store tells it, in order.
struct Recorder final : PurchaseReceiver {
  std::vector<std::string> heard;
  // Complete finishes a purchase as soon as it is reported. A test that wants it left open sets
  // Pending before the purchase is delivered.
  PurchaseProcessingResult answer = PurchaseProcessingResult::Complete;
  void onInitialized() override { heard.push_back("initialized"); }
  void onInitializeFailed(InitializationFailureReason r) override {
    heard.push_back("init failed " +
                    std::string(engine::enumInfo<InitializationFailureReason>().nameOf(static_cast<int>(r))));
  }
  PurchaseProcessingResult processPurchase(const Product& p) override {
    heard.push_back("bought " + p.id + " " + p.storeSpecificId + " " + p.transactionId);
    return answer;
  }
  void onPurchaseFailed(const Product& p, PurchaseFailureReason r) override {
    heard.push_back("failed " + p.id + " " + nameOf(r));
  }
};

// Adds the component type to the given settings and wraps them in a scene with one object, so
// configuration errors are found under /objects/0/components/0.
json storeScene(json store) {
  store["type"] = "PurchaseStore";
  return {{"name", "t"}, {"objects", json::array({{{"name", "Store"}, {"components", json::array({store})}}})}};
}

struct StoreDevice {
  explicit StoreDevice(json store) { fsm::loadScene(testing::catalogue(), world, storeScene(std::move(store)), "scene.json"); }
  PurchaseService& service() { return PurchaseService::of(world); }
  // Offers two products, of which only "gems" has an identifier of its own for this store.
  // Initialization is merely requested here; the caller has to step the world before the store is
  // ready.
  void start() {
    service().addListener(rec);
    service().initialize({{"gems", {{"android", "com.game.gems"}}}, {"coins", {}}});
  }
  engine::World world{testing::withCatalogue()};
  Recorder rec;
};

// The two entries cover both spellings of each setting: price as text or number, outcome as a list
// or a single name, priceText left out or given.
const json kProducts = json::array({
    {{"id", "gems"}, {"price", "4.99"}, {"currency", "USD"}, {"outcome", json::array({"Cancelled", "Succeeded"})}},
    {{"id", "coins"}, {"price", 2}, {"currency", "EUR"}, {"priceText", "2,00 €"}, {"outcome", "PaymentDeclined"}},
});

TEST(PurchaseStore, ConfiguresTheCatalogFromTheScene) {
  StoreDevice d(json{{"products", kProducts}});
  auto& catalog = d.service().catalog();
  ASSERT_EQ(catalog.size(), 2u);
  EXPECT_EQ(catalog[0].price, "4.99");
  EXPECT_EQ(catalog[0].priceText, "4.99 USD");  // the default shape of the store's text
  // A price given as the number 2 is kept as text, with no decimals added.
  EXPECT_EQ(catalog[1].price, "2");
  EXPECT_EQ(catalog[1].priceText, "2,00 €");
  EXPECT_EQ(catalog[0].outcomes.size(), 2u);
  // The scene names no store, so this is the default. It is also the name under which start()
  // lists the identifier of "gems".
  EXPECT_EQ(d.service().storeName(), "android");
}

TEST(PurchaseStore, RefusesBadConfigurationWithItsPlace) {
  struct Case {
    json store;
    std::string path, reason;
  };
  // Paths and reasons are matched as fragments. A product listed twice is reported at the second
  // one, /products/1, and a price of 9999999999 is refused because its whole part is above
  // 2147483647.
  const std::vector<Case> cases = {
      {{{"products", {{{"price", "1"}, {"currency", "USD"}}}}}, "/objects/0/components/0/products/0", "needs an id"},
      {{{"products", {{{"id", ""}, {"price", "1"}, {"currency", "USD"}}}}}, "/products/0/id", "non-empty id"},
      {{{"products", {{{"id", "a"}, {"price", "-1"}, {"currency", "USD"}}}}}, "/products/0/price", "non-negative"},
      {{{"products", {{{"id", "a"}, {"price", "1.x"}, {"currency", "USD"}}}}}, "/products/0/price", "decimal"},
      {{{"products", {{{"id", "a"}, {"price", "9999999999"}, {"currency", "USD"}}}}}, "/price", "fits an int"},
      {{{"products", {{{"id", "a"}, {"currency", "USD"}}}}}, "/products/0", "needs a price"},
      {{{"products", {{{"id", "a"}, {"price", "1"}, {"currency", "usd"}}}}}, "/currency", "ISO 4217"},
      {{{"products", {{{"id", "a"}, {"price", "1"}, {"currency", "USD"}, {"outcome", "Maybe"}}}}}, "/outcome",
       "unknown purchase outcome 'Maybe'"},
      {{{"products", {{{"id", "a"}, {"price", "1"}, {"currency", "USD"}, {"outcome", json::array()}}}}}, "/outcome",
       "empty"},
      {{{"products", {{{"id", "a"}, {"price", "1"}, {"currency", "USD"}, {"colour", "red"}}}}}, "/colour",
       "unknown key 'colour'"},
      {{{"products", {{{"id", "a"}, {"price", "1"}, {"currency", "USD"}}, {{"id", "a"}, {"price", "2"}, {"currency", "USD"}}}}},
       "/products/1", "listed twice"},
      {{{"initialization", "Sometimes"}}, "/initialization", "unknown initialization outcome"},
      {{{"products", "gems"}}, "/products", "a list"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(dumpJson(c.store));
    // A fresh world for each case, so nothing from a refused scene reaches the next one.
    engine::World world(testing::withCatalogue());
    try {
      fsm::loadScene(testing::catalogue(), world, storeScene(c.store), "scene.json");
      ADD_FAILURE() << "loaded";
    } catch (const engine::DocumentError& e) {
      EXPECT_NE(e.path.find(c.path), std::string::npos) << e.path;
      EXPECT_NE(e.reason.find(c.reason), std::string::npos) << e.reason;
    }
  }
}

TEST(PurchaseService, AnswersOnALaterFrameNeverInsideTheCall) {
  StoreDevice d(json{{"products", kProducts}});
  d.start();
  // The listener is registered before initialize(), so silence here shows that the answer was held
  // back, not missed.
  EXPECT_TRUE(d.rec.heard.empty());
  EXPECT_FALSE(d.service().initialized());
  d.world.step();
  EXPECT_EQ(d.rec.heard, std::vector<std::string>{"initialized"});
  ASSERT_NE(d.service().product("gems"), nullptr);
  EXPECT_EQ(d.service().product("gems")->storeSpecificId, "com.game.gems");  // this store's identifier
  EXPECT_EQ(d.service().product("coins")->storeSpecificId, "coins");         // none given: the product's id
  EXPECT_EQ(d.service().product("coins")->metadata.isoCurrencyCode, "EUR");
}

TEST(PurchaseService, InitializationOutcomes) {
  struct Case {
    json store;
    bool withProducts;
    std::string heard;
  };
  // The first two cases have products to offer and still fail, so the scripted outcome decides.
  // The third asks for no products at all, and the fourth asks a store that has none.
  const std::vector<Case> cases = {
      {{{"products", kProducts}, {"initialization", "AppNotKnown"}}, true, "init failed AppNotKnown"},
      {{{"products", kProducts}, {"initialization", "PurchasingUnavailable"}}, true, "init failed PurchasingUnavailable"},
      {{{"products", kProducts}}, false, "init failed NoProductsAvailable"},
      {json::object(), true, "init failed NoProductsAvailable"},  // the store knows none of them
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.heard);
    StoreDevice d(c.store);
    d.service().addListener(d.rec);
    d.service().initialize(c.withProducts ? std::vector<ProductDefinition>{{"gems", {}}} : std::vector<ProductDefinition>{});
    d.world.step();
    EXPECT_EQ(d.rec.heard, std::vector<std::string>{c.heard});
    EXPECT_FALSE(d.service().initialized());
    // After a failed start no product can be looked up, not even one that the store's
    // configuration lists.
    EXPECT_EQ(d.service().product("gems"), nullptr);
  }
}

TEST(PurchaseService, ScriptedPurchaseOutcomesInOrderTheLastRepeating) {
  StoreDevice d(json{{"products", kProducts}});
  d.start();
  d.world.step();
  d.rec.heard.clear();
  // "gems" is scripted as Cancelled, then Succeeded. The first purchase is cancelled, the second
  // gives txn-1, and the third finds the list used up, repeats its last outcome and gives txn-2.
  for (int i = 0; i < 3; ++i) {
    d.service().initiatePurchase("gems");
    // The purchase is in progress from the call until the step that delivers its outcome.
    EXPECT_TRUE(d.service().purchaseInProgress());
    d.world.step();
  }
  d.service().initiatePurchase("coins");
  d.world.step();
  EXPECT_EQ(d.rec.heard, (std::vector<std::string>{"failed gems UserCancelled", "bought gems com.game.gems txn-1",
                                                   "bought gems com.game.gems txn-2", "failed coins PaymentDeclined"}));
  // Only the two successful purchases leave a transaction; the cancelled and the declined one do
  // not, and they take no transaction number.
  ASSERT_EQ(d.service().transactions().size(), 2u);
  // The recorder answered Complete, so no confirmation is needed.
  EXPECT_TRUE(d.service().transactions()[0].completed);
}

TEST(PurchaseService, RefusalsAreDeliveredAsFailures) {
  StoreDevice d(json{{"products", kProducts}});
  d.service().addListener(d.rec);
  // This refusal does not use up a scripted outcome: the first accepted purchase of "gems" below
  // still gets Cancelled, the first in its list.
  d.service().initiatePurchase("gems");  // before the store is started
  d.world.step();
  EXPECT_EQ(d.rec.heard, std::vector<std::string>{"failed gems PurchasingUnavailable"});

  d.rec.heard.clear();
  d.service().initialize({{"gems", {}}});
  d.world.step();
  d.service().initiatePurchase("coins");  // in the store's catalog, but not offered by this start
  d.service().initiatePurchase("gems");
  d.service().initiatePurchase("gems");  // while the first is still going
  d.world.step();
  // All four answers arrive in one go after their calls, in the order of the calls. The second
  // "gems" request is refused because the first was still open when it was made.
  EXPECT_EQ(d.rec.heard, (std::vector<std::string>{"initialized", "failed coins ProductUnavailable",
                                                   "failed gems UserCancelled", "failed gems ExistingPurchasePending"}));
}

TEST(PurchaseService, PendingPurchasesStayPendingUntilConfirmed) {
  // No outcome is scripted, and the purchase then succeeds.
  StoreDevice d(json{{"products", json::array({{{"id", "gems"}, {"price", "1"}, {"currency", "USD"}}})}});
  d.rec.answer = PurchaseProcessingResult::Pending;
  d.start();
  d.world.step();
  d.service().initiatePurchase("gems");
  d.world.step();
  ASSERT_EQ(d.service().transactions().size(), 1u);
  // The purchase was delivered and recorded, but a Pending answer leaves its transaction open
  // until it is confirmed by its identifier.
  EXPECT_FALSE(d.service().transactions()[0].completed);
  EXPECT_TRUE(d.service().confirmPendingPurchase("txn-1"));
  EXPECT_TRUE(d.service().transactions()[0].completed);
  // A transaction can be confirmed once; the second attempt changes nothing and returns false.
  EXPECT_FALSE(d.service().confirmPendingPurchase("txn-1"));
}

TEST(PurchaseService, AnUnregisteredListenerHearsNothing) {
  StoreDevice d(json{{"products", kProducts}});
  d.start();
  // Removed after initialize() but before the step that would answer, so the listener is looked up
  // when the answer is delivered, not when it was requested.
  d.service().removeListener(d.rec);
  d.world.step();
  EXPECT_TRUE(d.rec.heard.empty());
  // The store starts all the same; it does not need anyone to be listening.
  EXPECT_TRUE(d.service().initialized());
}

TEST(PurchaseService, TruncatedPrice) {
  // The fraction is cut off, not rounded: 4.99 gives 4. That is also why 2147483647.9 still fits
  // an int while 2147483648 does not. A sign, an exponent, a second point, or a point without
  // digits on both sides gives no value.
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"4.99", 4}, {"0.99", 0}, {"12", 12}, {"2147483647.9", 2147483647}, {"2147483648", std::nullopt},
      {"-1", std::nullopt}, {"", std::nullopt}, {".5", std::nullopt}, {"5.", std::nullopt}, {"1e3", std::nullopt},
      {"1.2.3", std::nullopt},
  };
  for (auto& [text, expected] : cases) EXPECT_EQ(truncatedPrice(text), expected) << text;
}

}  // namespace
}  // namespace korvel::devices
