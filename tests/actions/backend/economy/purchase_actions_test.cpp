// In-app purchases: pricing and buying through the actions, and the listener's events, lines
// and callbacks for every outcome of the device store.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvel/actions/backend/economy/purchase_actions.hpp"
#include "korvel/catalogue/catalogue.hpp"
#include "korvel/engine/reflection.hpp"
#include "support/scene.hpp"
#include "support/json.hpp"

namespace korvel::actions {
namespace {

using korvel::testing::dumpJson;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Receives the analytics message and method callbacks.
class PurchaseSpy final : public engine::Component {
 public:
  // Entries pile up in call order and are never cleared, so a test can check that the analytics
  // message comes before the purchase callback. A test that wants a clean list needs a new scene.
  std::vector<std::string> heard;
  // The prefix keeps this message apart from the callbacks that land in the same list: a purchase
  // of "gems" gives "analytics gems" here and "bought gems" from Bought.
  void ProductPurchase(std::string product) { heard.push_back("analytics " + product); }
  void Bought(std::string product) { heard.push_back("bought " + product); }
  // Takes the product and then the reason as text. With two parameters it also serves as the
  // callback that a completion, which hands over one argument, cannot fill.
  void NotBought(std::string product, std::string reason) { heard.push_back("not bought " + product + " " + reason); }
  // Callbacks in a scene document name their method as text, so a method can be wired up only
  // under a string registered here. RefusesBadCallbackWiring relies on "Missing" not being among
  // them.
  static void describe(engine::ComponentBuilder<PurchaseSpy>& b) {
    b.method("ProductPurchase", &PurchaseSpy::ProductPurchase);
    b.method("Bought", &PurchaseSpy::Bought);
    b.method("NotBought", &PurchaseSpy::NotBought);
  }
};

// The system's types and the spy.
const fsm::Catalogue& shopTypes() {
  // Built once on first use and shared by each scene in this file. The catalogue is allocated and
  // deliberately not deleted, so no destructor runs at exit while something may still refer to its
  // types.
  static const host::Catalogue& types = *[] {
    auto* made = new host::Catalogue;
    registerAll(*made);
    made->component<PurchaseSpy>();
    return made;
  }();
  return types;
}

// The price text is derived from the price, so "4.99" becomes "$4.99". The outcome is what the
// device store will answer when this product is bought; it is success unless a test says
// otherwise.
json product(const std::string& id, const std::string& price, json outcome = "Succeeded") {
  return {{"id", id}, {"price", price}, {"currency", "USD"}, {"priceText", "$" + price}, {"outcome", outcome}};
}

// A test changes the public JSON parts first and then calls dump() to get the scene document.
// Changes made after that call do not reach a scene already built from the text.
struct ShopScene {
  // "gems" must stay at index 0, because buyingSetup changes the outcome by that position. Its
  // price has a fraction above one half, which lets a test tell truncation from rounding.
  json store = {{"products", json::array({product("gems", "4.99"), product("coins", "0.99")})}};
  json listener = json::object();
  json states;  // of the "Shop" machine, whose first state waits for the store
  // The two integers start at -1, a value no test expects an action to write. A variable still at
  // -1 was therefore not touched, while a written 0 stays recognisable.
  json variables = json::array({{{"name", "price"}, {"type", "string"}},
                                {{"name", "cena"}, {"type", "int"}, {"value", -1}},
                                {{"name", "valut"}, {"type", "string"}},
                                {{"name", "product"}, {"type", "string"}},
                                {{"name", "reason"}, {"type", "int"}, {"value", -1}}});

  // Works on copies of the store and the listener, so adding the component types leaves the setup
  // as the test wrote it.
  std::string dump() const {
    json storeC = store, listenerC = listener;
    storeC["type"] = "PurchaseStore";
    listenerC["type"] = "PurchaseListener";
    // The watcher hears the global events and writes them down.
    json watcher = {{"type", "Fsm"},
                    {"name", "Watch"},
                    {"startState", "Idle"},
                    {"states", json::array({{{"name", "Idle"}}, {{"name", "Heard"}, {"actions", json::array({{{"type", "Log"}, {"text", "heard"}}})}}})},
                    {"globalTransitions", {{"IAP / ON INITIALIZED", "Heard"},
                                           {"IAP / FAIL INITIALIZED", "Heard"},
                                           {"IAP / BUY PROCESS", "Heard"}}}};
    // No start state is named, so the order of `states` matters: the machine begins in the first
    // one. Tests that change the beginning replace `states[0]`.
    json shop = {{"type", "Fsm"}, {"name", "Flow"}, {"variables", variables}, {"states", states}};
    // The names given here are the ones used everywhere else: callbacks refer to "Spy" and "Shop",
    // and tests look up "Store", "Watcher" and "Shop". Renaming an object means changing those
    // places too.
    return dumpJson(json{{"name", "t"},
                         {"objects", json::array({{{"name", "Store"}, {"components", json::array({storeC, listenerC})}},
                                                  {{"name", "Spy"}, {"components", json::array({{{"type", "PurchaseSpy"}}})}},
                                                  {{"name", "Watcher"}, {"components", json::array({watcher})}},
                                                  {{"name", "Shop"}, {"components", json::array({shop})}}})}});
  }
};

// The defaults give a state without actions or ways out, which is enough for a place where a test
// only wants to see the machine arrive.
json state(const std::string& name, json actions = json::array(), json transitions = json::object()) {
  return {{"name", name}, {"actions", actions}, {"transitions", transitions}};
}

// Waits for the store, then runs `actions`; "OK" goes to Got and "NO" to Failed.
json flow(json actions) {
  // Wait has no way out for FINISHED. An empty state finishes by itself, so without the store's
  // event the machine stays here and `actions` do not run too early.
  return json::array({state("Wait", json::array(), {{"IAP / ON INITIALIZED", "Run"}}),
                      state("Run", actions, {{"OK", "Got"}, {"NO", "Failed"}, {"FINISHED", "Finished"}}),
                      state("Got", json::array({{{"type", "Log"}, {"text", "got"}}})),
                      state("Failed", json::array({{{"type", "Log"}, {"text", "failed"}}})),
                      state("Finished")});
}

// The id is JSON rather than a string so that a test can also pass null for an unbound parameter.
// The three outputs are bound to variables of the Shop machine.
json getPrice(json id) {
  return {{"type", "iapGetPrice"}, {"id_product", id}, {"successEvent", "OK"}, {"failureEvent", "NO"},
          {"price", {{"var", "price"}}}, {"cenaInt", {{"var", "cena"}}}, {"valutName", {{"var", "valut"}}}};
}

// Only the failure event is set. A purchase that does start is followed through the listener's
// callbacks, not through an event of this action.
json buy(json id) { return {{"type", "iapBuy"}, {"id_product", id}, {"failureEvent", "NO"}}; }

devices::PurchaseService& service(test::Scene& s) { return devices::PurchaseService::of(s.world); }

TEST(PurchaseActions, ParametersInDeclarationOrder) {
  // The names are compared as a sequence, so moving a parameter in a declaration fails the test
  // just as renaming one does.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"iapGetPrice", {"id_product", "successEvent", "failureEvent", "price", "cenaInt", "valutName"}},
      {"iapBuy", {"id_product", "consumePurchase", "successEvent", "failureEvent"}},
  };
  for (auto& [action, names] : cases) {
    auto* t = korvel::testing::catalogue().actions.find(action);
    // Stops the test here, because the loop below reads through the pointer. The streamed name
    // tells which action is not registered.
    ASSERT_NE(t, nullptr) << action;
    std::vector<std::string> got;
    for (auto& p : t->params) got.push_back(p.name);
    EXPECT_EQ(got, names);
  }
  // The listener is checked through reflection by the names that documents and the engine use, so
  // renaming a field or Start in the code alone would show up here.
  auto* listener = korvel::testing::catalogue().find("PurchaseListener");
  ASSERT_NE(listener, nullptr);
  EXPECT_NE(listener->field("consumePurchase"), nullptr);
  EXPECT_NE(listener->field("dontDestroyOnLoad"), nullptr);
  EXPECT_NE(listener->method("Start"), nullptr);
}

TEST(PurchaseListener, StartsTheStoreAndBroadcastsItsOutcome) {
  struct Case {
    std::string initialization, line;
  };
  // A failed start adds the reason to the line and a successful one does not, so each case spells
  // out the complete line.
  const std::vector<Case> cases = {
      {"Succeeded", "info: ON INITIALIZED IAP"},
      {"AppNotKnown", "info: FAIL INITIALIZED IAP AppNotKnown"},
      {"PurchasingUnavailable", "info: FAIL INITIALIZED IAP PurchasingUnavailable"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.initialization);
    ShopScene setup;
    setup.store["initialization"] = c.initialization;
    // Both answers get their own target state. If the wrong event were broadcast, the machine
    // would end in the other state instead of just waiting.
    setup.states = json::array({state("Wait", json::array(),
                                      {{"IAP / ON INITIALIZED", "Ready"}, {"IAP / FAIL INITIALIZED", "Broken"}}),
                                state("Ready"), state("Broken")});
    test::Scene s(setup.dump(), shopTypes());
    s.step();
    // After one frame only the request has been logged. The exact match rules out an outcome line
    // that comes too soon.
    EXPECT_THAT(s.lines(), ElementsAre("info: Initialize IAP"));
    EXPECT_EQ(s.state("Watcher"), "Idle");  // the answer comes on a later frame
    s.step();
    // The listener's own line comes before the watcher's, and there is one "heard", so exactly one
    // of the global events was broadcast.
    EXPECT_THAT(s.lines(), ElementsAre("info: Initialize IAP", c.line, "info: heard"));
    EXPECT_EQ(s.state("Shop"), c.initialization == "Succeeded" ? "Ready" : "Broken");
  }
}

TEST(PurchaseListener, ADisabledListenerHearsNothing) {
  ShopScene setup;
  setup.states = json::array({state("Wait")});
  test::Scene s(setup.dump(), shopTypes());
  s.step();
  // Disabled only after the first frame, so the listener has already asked the store to start.
  // What is tested is the answer that arrives while it is off.
  s.world.find("Store")->getComponent<PurchaseListener>()->setEnabled(false);
  s.step(2);
  // Neither the outcome line nor the watcher's "heard" appears, which shows that the broadcast
  // depends on the enabled listener.
  EXPECT_THAT(s.lines(), ElementsAre("info: Initialize IAP"));
  // The service itself carries on: it is initialized even though nobody was told.
  EXPECT_TRUE(service(s).initialized());
}

TEST(IapGetPrice, WritesThePriceOfAProduct) {
  ShopScene setup;
  setup.states = flow(json::array({getPrice("gems")}));
  test::Scene s(setup.dump(), shopTypes());
  // The first frame starts the store. On the second its answer moves the machine into Run, where
  // the action writes its outputs and fires "OK" at once, so two frames reach Got.
  s.step(2);
  EXPECT_EQ(s.state("Shop"), "Got");
  // The text comes from the store's `priceText`, with the currency sign, and not from the bare
  // `price`.
  EXPECT_EQ(s.var("Shop", "price"), engine::Value("$4.99"));
  EXPECT_EQ(s.var("Shop", "cena"), engine::Value(4));  // truncated, not rounded
  EXPECT_EQ(s.var("Shop", "valut"), engine::Value("USD"));
}

TEST(IapGetPrice, FailuresLeaveTheOutputsAndFireFailureEvent) {
  struct Case {
    std::string name;
    json id;
    bool startStore;
    std::string line;
  };
  // An empty and an unbound id share one error line, while an id the catalog does not know is only
  // a warning that quotes it. The last case uses a real product, so only the store can be the
  // cause.
  const std::vector<Case> cases = {
      {"empty", "", true, "error: IAP productId is empty"},
      {"unbound", nullptr, true, "error: IAP productId is empty"},
      {"unknown", "nope", true, "warning: The product catalog has no product with the ID \"nope\""},
      {"store not started", "gems", false,
       "warning: The purchase service is not initialized: no price for the product \"gems\""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShopScene setup;
    setup.states = flow(json::array({getPrice(c.id)}));
    // Without a running store "IAP / ON INITIALIZED" would never come and the machine would stay
    // in Wait. Leaving on FINISHED lets the action run anyway.
    if (!c.startStore) setup.states[0] = state("Wait", json::array(), {{"FINISHED", "Run"}});
    test::Scene s(setup.dump(), shopTypes());
    // Done before the first frame, so the listener does not get to start the store. In the first
    // test of a disabled listener it had already done so.
    if (!c.startStore) s.world.find("Store")->getComponent<PurchaseListener>()->setEnabled(false);
    s.step(2);
    EXPECT_EQ(s.state("Shop"), "Failed");
    EXPECT_THAT(s.lines(), ::testing::Contains(c.line));
    // Both variables still hold their starting values: -1 as declared, and empty text for `price`,
    // which was declared without a value.
    EXPECT_EQ(s.var("Shop", "cena"), engine::Value(-1));
    EXPECT_EQ(s.var("Shop", "price"), engine::Value(""));
  }
}

TEST(IapGetPrice, NeverFinishes) {
  ShopScene setup;
  auto action = getPrice("gems");
  // With no success event the only ways out of Run are "NO" and FINISHED. Staying in Run then
  // shows that neither was sent.
  action.erase("successEvent");
  setup.states = flow(json::array({action}));
  test::Scene s(setup.dump(), shopTypes());
  s.step(3);
  EXPECT_EQ(s.state("Shop"), "Run");  // no FINISHED: the action left its outputs and stayed
  EXPECT_EQ(s.var("Shop", "cena"), engine::Value(4));
}

TEST(IapBuy, AnEmptyProductStartsNothing) {
  ShopScene setup;
  // The failure state counts its entries by logging once per entry.
  setup.states = flow(json::array({buy("")}));
  test::Scene s(setup.dump(), shopTypes());
  // Two frames more than the failure needs. If the action fired again or the state were entered
  // twice, a second "failed" line would appear in that time.
  s.step(4);
  EXPECT_EQ(s.state("Shop"), "Failed");
  // The single "heard" belongs to the store's start. A second one would mean that "IAP / BUY
  // PROCESS" was broadcast for a purchase that never began.
  EXPECT_THAT(s.lines(), ElementsAre("info: Initialize IAP", "info: ON INITIALIZED IAP", "info: heard",
                                     "error: IAP productId is empty", "info: failed"));
  EXPECT_FALSE(service(s).purchaseInProgress());
  EXPECT_TRUE(service(s).transactions().empty());
}

TEST(IapBuy, AnUnknownProductStartsNothing) {
  ShopScene setup;
  setup.states = flow(json::array({buy("nope")}));
  test::Scene s(setup.dump(), shopTypes());
  s.step(4);
  EXPECT_EQ(s.state("Shop"), "Failed");
  EXPECT_THAT(s.lines(), ::testing::Contains("warning: The product catalog has no product with the ID \"nope\""));
  // The refusal happens before the device store is asked, so no transaction is recorded even four
  // frames later.
  EXPECT_TRUE(service(s).transactions().empty());
}

// The shop buys "gems" once the store is ready and waits for the listener's callback events.
ShopScene buyingSetup(json outcome, bool consume) {
  ShopScene setup;
  // Index 0 is "gems", the product bought below; "coins" keeps its successful outcome.
  setup.store["products"][0]["outcome"] = outcome;
  // Each outcome has two callbacks, an event for the machine and a method on the spy, so one
  // purchase exercises both kinds. "analytics" names the object that receives the ProductPurchase
  // message.
  setup.listener = {{"consumePurchase", consume},
                    {"analytics", "Spy"},
                    {"onPurchaseComplete", json::array({{{"object", "Shop"}, {"event", "PAID"}},
                                                        {{"object", "Spy"}, {"method", "Bought"}}})},
                    {"onPurchaseFailed", json::array({{{"object", "Shop"}, {"event", "NOT PAID"}},
                                                      {{"object", "Spy"}, {"method", "NotBought"}}})}};
  // Copies the data of the event that led into the state. The product arrives as text and the
  // failure reason as a number.
  json read = {{"type", "GetEventData"}, {"stringData", {{"var", "product"}}}, {"intData", {{"var", "reason"}}}};
  // Buy leaves only on the two callback events. A failure fired by the action itself has no
  // transition here, so reaching Paid or NotPaid proves that the listener answered.
  setup.states = json::array({state("Wait", json::array(), {{"IAP / ON INITIALIZED", "Buy"}}),
                              state("Buy", json::array({buy("gems")}), {{"PAID", "Paid"}, {"NOT PAID", "NotPaid"}}),
                              state("Paid", json::array({read})), state("NotPaid", json::array({read}))});
  return setup;
}

TEST(IapBuy, BroadcastsAndTheOutcomeReachesTheListener) {
  struct Case {
    std::string name;
    json outcome;
    bool consume;
    std::string line, shopState, spy;
    int reason;
  };
  // The first two cases differ only in `consume` and expect the same line, state and callback.
  // What separates them is the completed flag of the transaction. The numbers of the reasons come
  // from the enum, so reordering it does not break the table.
  const std::vector<Case> cases = {
      {"consumed", "Succeeded", true, "info: PURCHASE COMPLETE IAP: 'txn-1' of product 'gems'", "Paid", "bought gems", 0},
      {"left pending", "Succeeded", false, "info: PURCHASE COMPLETE IAP: 'txn-1' of product 'gems'", "Paid",
       "bought gems", 0},
      {"cancelled", "Cancelled", true, "info: PURCHASE FAILED IAP: product 'gems', reason UserCancelled", "NotPaid",
       "not bought gems UserCancelled", static_cast<int>(devices::PurchaseFailureReason::UserCancelled)},
      {"declined", "PaymentDeclined", true, "info: PURCHASE FAILED IAP: product 'gems', reason PaymentDeclined",
       "NotPaid", "not bought gems PaymentDeclined", static_cast<int>(devices::PurchaseFailureReason::PaymentDeclined)},
      {"failed", "Failed", true, "info: PURCHASE FAILED IAP: product 'gems', reason Unknown", "NotPaid",
       "not bought gems Unknown", static_cast<int>(devices::PurchaseFailureReason::Unknown)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scene for each case starts with a new spy and a new service, which is why the
    // transaction is "txn-1" every time.
    test::Scene s(buyingSetup(c.outcome, c.consume).dump(), shopTypes());
    s.step(2);  // ready; the shop buys and everyone hears "IAP / BUY PROCESS"
    EXPECT_THAT(s.lines(), ElementsAre("info: Initialize IAP", "info: ON INITIALIZED IAP", "info: heard", "info: heard"));
    EXPECT_EQ(s.state("Shop"), "Buy");
    // Between the request and the answer there is a frame in which the purchase is still open.
    EXPECT_TRUE(service(s).purchaseInProgress());
    s.step();
    // The outcome must be the last line. The watcher adds no "heard" after it, as it listens to
    // the start of a purchase and not to its end.
    EXPECT_EQ(s.lines().back(), c.line);
    EXPECT_EQ(s.state("Shop"), c.shopState);
    EXPECT_EQ(s.var("Shop", "product"), engine::Value("gems"));
    // On success the event carries 0. The variable started at -1, so this also shows that the
    // number was really written.
    EXPECT_EQ(s.var("Shop", "reason"), engine::Value(c.reason));
    auto& spy = *s.world.find("Spy")->getComponent<PurchaseSpy>();
    const bool bought = c.shopState == "Paid";
    if (bought) {
      // Analytics hears about the purchase before the configured callback does, and a failed
      // purchase is not reported to it at all.
      EXPECT_THAT(spy.heard, ElementsAre("analytics gems", c.spy));
    } else {
      EXPECT_THAT(spy.heard, ElementsAre(c.spy));
    }
    auto& listener = *s.world.find("Store")->getComponent<PurchaseListener>();
    // A failure leaves the record of the last purchase empty; only a completed one fills in the
    // product and transaction.
    EXPECT_EQ(listener.lastPurchaseProductId, bought ? "gems" : "");
    EXPECT_EQ(listener.lastPurchaseTransactionId, bought ? "txn-1" : "");
    // Must stop the case on a mismatch, because the first element is read next.
    ASSERT_EQ(service(s).transactions().size(), bought ? 1u : 0u);
    if (bought) {
      // With consuming on, the transaction is completed. With it off, the purchase still succeeds
      // but its transaction stays open.
      EXPECT_EQ(service(s).transactions()[0].completed, c.consume);
    }
  }
}

TEST(IapBuy, BuyingBeforeTheStoreIsReadyFailsAtTheListener) {
  auto setup = buyingSetup("Succeeded", true);
  setup.states[0] = state("Wait", json::array(), {{"FINISHED", "Buy"}});  // buys on the first frame
  test::Scene s(setup.dump(), shopTypes());
  s.step(2);
  // The first "heard" answers the purchase broadcast and the second the store's start. The product
  // is set to succeed, yet the purchase fails, because it was requested a frame before the store
  // was ready.
  EXPECT_THAT(s.lines(), ElementsAre("info: Initialize IAP", "info: heard", "info: ON INITIALIZED IAP", "info: heard",
                                     "info: PURCHASE FAILED IAP: product 'gems', reason PurchasingUnavailable"));
  EXPECT_EQ(s.state("Shop"), "NotPaid");
}

TEST(PurchaseListener, RefusesBadCallbackWiring) {
  // The expected texts are fragments of the reason. An event without an object is allowed, so only
  // a method is refused for lacking one; naming both a method and an event, or neither, gives the
  // same complaint.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"object", "Spy"}, {"method", "Missing"}}, "no component of 'Spy' has a method 'Missing'"},
      {{{"object", "Nowhere"}, {"event", "X"}}, "Nowhere"},
      {{{"method", "Bought"}}, "needs its object"},
      {{{"object", "Spy"}, {"method", "Bought"}, {"event", "X"}}, "either a method or an event"},
      {{{"object", "Spy"}}, "either a method or an event"},
      {{{"event", "X"}, {"delay", "1"}}, "unknown key 'delay'"},
  };
  for (auto& [call, reason] : cases) {
    SCOPED_TRACE(dumpJson(call));
    ShopScene setup;
    setup.states = json::array({state("Wait")});
    setup.listener["onPurchaseFailed"] = json::array({call});
    try {
      test::Scene s(setup.dump(), shopTypes());
      // Reached only if the scene loads. The wiring has to be refused while loading, not when a
      // purchase later fails.
      ADD_FAILURE() << "loaded";
    } catch (const engine::DocumentError& e) {
      EXPECT_NE(e.reason.find(reason), std::string::npos) << e.reason;
      // The path leads to the first entry of the list, so the author of a document can find the
      // faulty callback.
      EXPECT_NE(e.path.find("onPurchaseFailed/0"), std::string::npos) << e.path;
    }
  }
}

TEST(PurchaseListener, AMethodCallbackGetsTheLeadingArgumentsItTakes) {
  // A failure hands over the product and the reason; a method that takes only the product gets it.
  auto failed = buyingSetup("Cancelled", true);
  // Replaces the whole list, so the Shop no longer gets "NOT PAID" and the spy's single entry
  // comes from this callback.
  failed.listener["onPurchaseFailed"] = json::array({{{"object", "Spy"}, {"method", "Bought"}}});
  test::Scene f(failed.dump(), shopTypes());
  f.step(3);
  EXPECT_THAT(f.world.find("Spy")->getComponent<PurchaseSpy>()->heard, ElementsAre("bought gems"));

  // A completion hands over the product alone: a method that needs more is not called, and says so.
  auto bought = buyingSetup("Succeeded", true);
  bought.listener["onPurchaseComplete"] = json::array({{{"object", "Spy"}, {"method", "NotBought"}}});
  test::Scene b(bought.dump(), shopTypes());
  b.step(3);
  // The analytics message went out although the callback after it could not be called.
  EXPECT_THAT(b.world.find("Spy")->getComponent<PurchaseSpy>()->heard, ElementsAre("analytics gems"));
  // The mismatch is logged as an error and the scene goes on. The text names the callback, its
  // object and both argument counts.
  EXPECT_THAT(b.lines(), ::testing::Contains("error: PurchaseListener: the callback NotBought of 'Spy' failed: "
                                             "method 'NotBought' takes 2 argument(s), got 1"));
}

TEST(PurchaseListener, AnEventCallbackWithoutObjectGoesToEveryStateMachine) {
  auto setup = buyingSetup("Succeeded", true);
  // With no object named the event is not aimed at the Shop, yet the Shop must still receive it.
  // The watcher has no transition for "PAID" and ignores it.
  setup.listener["onPurchaseComplete"] = json::array({{{"event", "PAID"}}});
  test::Scene s(setup.dump(), shopTypes());
  s.step(3);
  EXPECT_EQ(s.state("Shop"), "Paid");
}

}  // namespace
}  // namespace korvel::actions
