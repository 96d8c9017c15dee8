// The store, catalog and purchase actions: requests (copies of item requests, no character on
// coupons), answer lists and balance pairs, the transaction status, the builder of item
// requests and the payment-option readers.

#include "korvel/actions/backend/economy/store_actions.hpp"

#include <limits>

#include "economy_support.hpp"

namespace korvel::actions {
namespace {

using korvel::testing::Lines;
using korvel::testing::Machine;
using korvel::testing::economy::concat;
using korvel::testing::economy::EconomyFixture;
using korvel::testing::economy::expectParameters;
using korvel::testing::economy::kClosing;
using nlohmann::json;
namespace cm = KorvelAssets::ClientModels;
using korvel::testing::parseJson;

// Checks the purchase-related actions from their declared parameters through the request bodies to
// the variables written from scripted replies. Most tests that read outputs script a reply, start
// a machine with bound variables, drive it and read them back; the request builder and the
// payment-option readers run without a reply. Variables survive between runs, so rerun can show
// what a sparser second reply does to values left by the first. The success-line test builds its
// machines by hand from types found by name, and the last test checks the float to int conversion
// alone.
class StoreActions : public EconomyFixture {
 public:
  // Re-enters Run, which starts its action again, and gives it a frame. The machine and its
  // variables stay, so the second result lands on top of the first. The next reply must be
  // scripted before the call, and the machine needs a state named Run, since the result of
  // findState is dereferenced.
  void rerun(Machine& m) {
    m.fsm().setState(*m.fsm().findState("Run"));
    frames(1);
  }
};

// An entry reads name, kind and section, with the holder type in angle brackets. Order and
// spelling are both compared, so renaming, moving or adding a parameter means changing this table
// as well. kClosing holds the parameters that end each list.
TEST_F(StoreActions, EachActionDeclaresItsParametersInOrder) {
  // StartPurchase is where an order id first appears, so its orderID is an output. The actions
  // that take an orderID as input write the one in the reply to a separate orderIDResponse.
  expectParameters({
      {"TARQActionsClientGetStoreItems",
       concat({"storeID:string:in", "catalogVersion:string:in", "store:array:out<StoreItem>"}, kClosing)},
      {"TARQActionsClientStartPurchase",
       concat({"catalogVersion:string:in", "storeID:string:in", "items:array:in<ItemPurchaseRequest>",
               "orderID:string:out", "contents:array:out<CartItem>", "paymentOptions:array:out<PaymentOption>",
               "VirtualCurrencyBalances_Keys:array:out", "VirtualCurrencyBalances_Values:array:out"},
              kClosing)},
      {"TARQActionsClientPayForPurchase",
       concat({"orderID:string:in", "providerName:string:in", "currency:string:in", "providerTransactionID:string:in",
               "orderIDResponse:string:out", "status:string:out", "VCAmount_Keys:array:out",
               "VCAmount_Values:array:out", "purchaseCurrency:string:out", "purchasePrice:int:out",
               "creditApplied:int:out", "providerData:string:out", "purchaseConfirmationPageURL:string:out",
               "VirtualCurrency_Keys:array:out", "VirtualCurrency_Values:array:out"},
              kClosing)},
      {"TARQActionsClientConfirmPurchase",
       concat({"orderID:string:in", "orderIDResponse:string:out", "purchaseDate:string:out",
               "items:array:out<ItemInstance>"},
              kClosing)},
      {"TARQActionsClientPurchaseItem",
       concat({"itemID:string:in", "virtualCurrency:string:in", "price:int:in", "catalogVersion:string:in",
               "storeID:string:in", "characterID:string:in", "items:array:out<ItemInstance>"},
              kClosing)},
      {"TARQActionsClientRedeemCoupon",
       concat({"couponCode:string:in", "catalogVersion:string:in", "grantedItems:array:out<ItemInstance>"}, kClosing)},
      {"TARQActionsClientGetCatalogItems",
       concat({"catalogVersion:string:in", "catalog:array:out<CatalogItem>"}, kClosing)},
      {"TARQActionsClientGetPurchase",
       concat({"orderID:string:in", "orderIDResponse:string:out", "paymentProvider:string:out",
               "transactionID:string:out", "transactionStatus:string:out", "purchaseDate:string:out"},
              kClosing)},
      {"TARQActionsClientSetItemsPurchaseRequestProperties",
       concat({"itemIDs:var list:in", "quantities:var list:in", "annotations:var list:in",
               "upgradeFromItems:group list:in", "items:array:out<ItemPurchaseRequest>"},
              kClosing)},
      {"TARQActionsClientGetPaymentOptionProperties",
       concat({"paymentOption:object:in<PaymentOption>", "currency:string:out", "providerName:string:out",
               "price:int:out", "storeCredit:int:out"},
              kClosing)},
      {"TARQActionsClientGetPaymentOptionPropertiesFromIndex",
       concat({"paymentOption:array:in<PaymentOption>", "index:int:in", "currency:string:out",
               "providerName:string:out", "price:int:out", "storeCredit:int:out",
               "storePaymentOption:object:out<PaymentOption>"},
              kClosing)},
  });
}

// Both sides are parsed JSON, so key order does not matter, but an extra or missing field fails.
// Parameters left unset are expected as empty strings, not dropped.
TEST_F(StoreActions, RequestsCarryExactlyTheListedFields) {
  EXPECT_EQ(sent<TARQActionsClientGetStoreItems>({{"storeID", "shop"}}),
            parseJson(R"({"StoreId":"shop","CatalogVersion":""})"));
  EXPECT_EQ(sent<TARQActionsClientPayForPurchase>({{"orderID", "O1"}, {"providerName", "Title"}, {"currency", "GC"}}),
            parseJson(R"({"OrderId":"O1","ProviderName":"Title","Currency":"GC","ProviderTransactionId":""})"));
  EXPECT_EQ(sent<TARQActionsClientConfirmPurchase>({{"orderID", "O1"}}), parseJson(R"({"OrderId":"O1"})"));
  EXPECT_EQ(sent<TARQActionsClientPurchaseItem>({{"itemID", "sword"}, {"virtualCurrency", "GC"}, {"price", 100}}),
            parseJson(R"({"ItemId":"sword","VirtualCurrency":"GC","Price":100,"CatalogVersion":"","StoreId":"",
                            "CharacterId":""})"));
  // A coupon never names a character.
  EXPECT_EQ(sent<TARQActionsClientRedeemCoupon>({{"couponCode", "FREE1"}, {"catalogVersion", "main"}}),
            parseJson(R"({"CouponCode":"FREE1","CatalogVersion":"main"})"));
  EXPECT_EQ(sent<TARQActionsClientGetCatalogItems>({{"catalogVersion", "main"}}),
            parseJson(R"({"CatalogVersion":"main"})"));
  EXPECT_EQ(sent<TARQActionsClientGetPurchase>({{"orderID", "O2"}}), parseJson(R"({"OrderId":"O2"})"));
}

// Follows two item holders into the request and the answer into the outputs, then repeats the run
// with an empty answer on the same machine.
TEST_F(StoreActions, StartPurchaseSendsCopiesOfTheItemRequests) {
  auto original = holder<cm::ItemPurchaseRequest>(R"({"ItemId":"sword","Quantity":2,"Annotation":"a",
      "UpgradeFromItems":["I1"]})");
  // Has neither annotation nor upgrade list; the request fills these in as an empty text and an
  // empty array.
  auto bare = holder<cm::ItemPurchaseRequest>(R"({"ItemId":"shield","Quantity":1})");
  script->reply("StartPurchase", R"({"OrderId":"O1","Contents":[{"ItemId":"sword"}],
      "PaymentOptions":[{"Currency":"GC","Price":200,"ProviderName":"Title","StoreCredit":0}],
      "VirtualCurrencyBalances":{"GC":500,"XP":1}})");
  auto m = start<TARQActionsClientStartPurchase>({{"catalogVersion", "main"}, {"storeID", "shop"}}, [&](auto& a, Machine& m) {
    m.bind(a.items, "items");
    set(m, "items", engine::ArrayValue{VarType::Object, {engine::Value(engine::ObjectRef(original)),
                                                         engine::Value(engine::ObjectRef(bare))}});
    m.bind(a.orderID, "order");
    m.bind(a.contents, "contents");
    m.bind(a.paymentOptions, "options");
    m.bind(a.VirtualCurrencyBalances_Keys, "codes");
    // The variable starts with four numbers while the reply has two currencies. Overwriting just
    // the first two elements would leave 500, 1, 3, 4, so the array must be replaced as a whole.
    m.bind(a.VirtualCurrencyBalances_Values, "balances");
    set(m, "balances", engine::ArrayValue{VarType::Int, {1, 2, 3, 4}});
  });
  answer();
  EXPECT_EQ(lastBody(), parseJson(R"({"CatalogVersion":"main","StoreId":"shop","Items":[
      {"Annotation":"a","ItemId":"sword","Quantity":2,"UpgradeFromItems":["I1"]},
      {"Annotation":"","ItemId":"shield","Quantity":1,"UpgradeFromItems":[]}]})"));
  EXPECT_EQ(m.text("order"), "O1");
  EXPECT_EQ(m.items("contents").size(), 1u);
  EXPECT_EQ(m.items("options").size(), 1u);
  EXPECT_EQ(m.texts("codes"), (Lines{"GC", "XP"}));
  EXPECT_EQ(m.texts("balances"), (Lines{"500", "1"}));  // exactly two, whatever was there before
  EXPECT_EQ(m.state(), "FINISHED");

  // Empty answer lists replace the outputs with empty arrays.
  script->reply("StartPurchase", R"({"OrderId":"O2","Contents":[],"PaymentOptions":[],"VirtualCurrencyBalances":{}})");
  // The first run left one entry, one option and two balances behind, so a list that is not
  // rewritten would show.
  rerun(m);
  EXPECT_TRUE(m.items("contents").empty());
  EXPECT_TRUE(m.items("options").empty());
  EXPECT_TRUE(m.items("balances").empty());
}

// The first reply fills the bound outputs and the second has just an order id. An absent status
// and an absent currency map must clear their outputs, not leave the values of the first run.
TEST_F(StoreActions, PayForPurchaseNamesTheStatusAndWritesInOrder) {
  // CreditApplied is 2^32 - 1, the largest unsigned 32-bit number; reinterpreted as a signed int
  // it would become -1. The two currency maps hold 200 and 300, so mixing up VCAmount and
  // VirtualCurrency would be noticed.
  script->reply("PayForPurchase", R"({"OrderId":"O1","Status":"Succeeded","VCAmount":{"GC":200},
      "PurchaseCurrency":"USD","PurchasePrice":199,"CreditApplied":4294967295,"ProviderData":"d",
      "PurchaseConfirmationPageURL":"http://confirm","VirtualCurrency":{"GC":300}})");
  auto m = start<TARQActionsClientPayForPurchase>({}, [](auto& a, Machine& m) {
    m.bind(a.orderIDResponse, "order");
    m.bind(a.status, "status");
    m.bind(a.VCAmount_Values, "cost");
    m.bind(a.purchasePrice, "price");
    m.bind(a.creditApplied, "credit");
    m.bind(a.purchaseConfirmationPageURL, "url");
    m.bind(a.VirtualCurrency_Keys, "codes");
    m.bind(a.VirtualCurrency_Values, "balances");
  });
  answer();
  EXPECT_EQ(m.text("order"), "O1");
  EXPECT_EQ(m.text("status"), "Succeeded");
  EXPECT_EQ(m.texts("cost"), Lines{"200"});
  EXPECT_EQ(m.number("price"), 199);
  EXPECT_EQ(m.number("credit"), 2147483647);  // beyond an int: held at the largest
  EXPECT_EQ(m.text("url"), "http://confirm");
  EXPECT_EQ(m.texts("balances"), Lines{"300"});

  script->reply("PayForPurchase", R"({"OrderId":"O1"})");
  rerun(m);
  EXPECT_EQ(m.text("status"), "");
  EXPECT_TRUE(m.items("codes").empty());
}

// Two actions report the same instant through different requests and must print it identically.
// Both replies can be queued up front because they are scripted per operation.
TEST_F(StoreActions, ConfirmAndLookUpWriteTheDateInOneForm) {
  script->reply("ConfirmPurchase", R"({"OrderId":"O1","PurchaseDate":"2026-12-01T10:00:00Z",
      "Items":[{"ItemId":"sword","ItemInstanceId":"I5"}]})");
  script->reply("GetPurchase", R"({"OrderId":"O1","PaymentProvider":"Title","TransactionId":"T9",
      "TransactionStatus":"Approved","PurchaseDate":"2026-12-01T10:00:00Z"})");
  auto confirm = start<TARQActionsClientConfirmPurchase>({}, [](auto& a, Machine& m) {
    m.bind(a.purchaseDate, "date");
    m.bind(a.items, "items");
  });
  answer();
  auto look = start<TARQActionsClientGetPurchase>({}, [](auto& a, Machine& m) {
    m.bind(a.paymentProvider, "provider");
    m.bind(a.transactionID, "transaction");
    m.bind(a.transactionStatus, "status");
    m.bind(a.purchaseDate, "date");
  });
  answer();
  // 10:00 UTC stays 10:00:00 AM, so the hour must not be shifted to the local time zone.
  EXPECT_EQ(confirm.text("date"), "12/1/2026 10:00:00 AM");
  EXPECT_EQ(look.text("date"), confirm.text("date"));
  EXPECT_EQ(confirm.items("items").size(), 1u);
  EXPECT_EQ(look.text("provider"), "Title");
  EXPECT_EQ(look.text("transaction"), "T9");
  EXPECT_EQ(look.text("status"), "Approved");
}

// The outputs get recognisable values first, because a failure must leave them alone and not clear
// them. The failure also sends the machine to ERR through errorEvent.
TEST_F(StoreActions, AFailedConfirmationLeavesItsOutputs) {
  script->fail("ConfirmPurchase", "InsufficientFunds");
  auto m = start<TARQActionsClientConfirmPurchase>({{"errorEvent", "ERR"}}, [](auto& a, Machine& m) {
    m.bind(a.orderIDResponse, "order");
    m.bind(a.purchaseDate, "date");
    m.bind(a.items, "items");
    set(m, "order", std::string("o"));
    set(m, "date", std::string("d"));
    set(m, "items", holderArray<cm::ItemInstance>({R"({"ItemId":"x"})"}));
  });
  answer();
  EXPECT_EQ(m.text("order"), "o");
  EXPECT_EQ(m.text("date"), "d");
  EXPECT_EQ(m.items("items").size(), 1u);
  EXPECT_EQ(m.visited(), Lines{"ERR"});
  EXPECT_EQ(infoLines(),
            Lines{"TARQLog - There was an error Confirming Purchase (Client)! The error is: 'InsufficientFunds'!"});
}

// One loop covers eight actions. Their types are looked up by name at run time, since the template
// form of start needs the type at compile time.
TEST_F(StoreActions, SuccessLinesUseEachActionsPhrase) {
  // The first text is the backend operation and also completes the action's name: GetStoreItems
  // gives TARQActionsClientGetStoreItems. An action that does not follow this naming cannot be
  // added as a row.
  const std::pair<const char*, const char*> phrases[] = {
      {"GetStoreItems", "Getting Store Items"}, {"StartPurchase", "Starting Purchase"},
      {"PayForPurchase", "Paying For Purchase"}, {"ConfirmPurchase", "Confirming Purchase"},
      {"PurchaseItem", "Purchasing Item"},     {"RedeemCoupon", "Redeeming Coupon"},
      {"GetCatalogItems", "Getting Catalog Items"}, {"GetPurchase", "Getting Purchase"}};
  for (const auto& [op, phrase] : phrases) {
    // The log is compared with exactly one line, so lines from earlier rounds have to go first.
    world->log.clear();
    script->reply(op, "{}");
    const auto* type = korvel::testing::catalogue().actions.find(std::string("TARQActionsClient") + op);
    ASSERT_NE(type, nullptr) << op;
    auto& object = world->createObject(op);
    auto& fsm = object.addComponent<fsm::Fsm>();
    auto& action = fsm.addState("Run").add(type->create());
    // The cast is unchecked, so a new row must name a type derived from BackendActionBase. The
    // flag has to be set before answer() runs the action.
    static_cast<BackendActionBase&>(action).log = true;
    answer();
    EXPECT_EQ(infoLines(), Lines{std::string("TARQLog - ") + phrase + " was successful (Client)!"}) << op;
  }
}

// Four lists are matched by position: request 0 takes sword, 2, a and the upgrades I1 and I2;
// request 1 takes shield, 1, b and no upgrades. Upgrades come as groups because one item can have
// several, each group holding its own list.
TEST_F(StoreActions, TheBuilderMakesOneRequestPerItemId) {
  auto m = start<TARQActionsClientSetItemsPurchaseRequestProperties>(
      {{"itemIDs", json::array({"sword", "shield"})},
       {"quantities", json::array({2, 1})},
       {"annotations", json::array({"a", "b"})},
       {"upgradeFromItems", json::array({json{{"upgradeFromItems", json::array({"I1", "I2"})}},
                                         json{{"upgradeFromItems", json::array()}}})}},
      [](auto& a, Machine& m) { m.bind(a.items, "items"); });
  frames(1);
  EXPECT_EQ(m.state(), "FINISHED");
  // The elements are indexed and their holders followed below, so a wrong count has to end the
  // test here.
  ASSERT_EQ(m.items("items").size(), 2u);
  auto* first = holderIn<cm::ItemPurchaseRequest>(m.items("items")[0]);
  auto* second = holderIn<cm::ItemPurchaseRequest>(m.items("items")[1]);
  ASSERT_TRUE(first && second);
  // The encoded request is compared as text, so unlike in the parsed bodies above the field order
  // counts too.
  EXPECT_EQ(backend::encode(*first->itemPurchaseRequest()),
            R"({"Annotation":"a","ItemId":"sword","Quantity":2,"UpgradeFromItems":["I1","I2"]})");
  EXPECT_EQ(backend::encode(*second->itemPurchaseRequest()),
            R"({"Annotation":"b","ItemId":"shield","Quantity":1,"UpgradeFromItems":[]})");
  EXPECT_TRUE(world->log.entries().empty());
}

// One reader takes a list and an index, the other a single option. The two listed options differ
// in all four fields, so reading index 0 instead of 1 would fail the checks.
TEST_F(StoreActions, ThePaymentOptionReadersCopyTheOptionAtTheIndex) {
  auto m = start<TARQActionsClientGetPaymentOptionPropertiesFromIndex>({{"index", 1}}, [](auto& a, Machine& m) {
    m.bind(a.paymentOption, "options");
    set(m, "options", holderArray<cm::PaymentOption>(
                          {R"({"Currency":"GC","Price":200,"ProviderName":"Title","StoreCredit":0})",
                           R"({"Currency":"USD","Price":199,"ProviderName":"Card","StoreCredit":5})"}));
    m.bind(a.currency, "currency");
    m.bind(a.providerName, "provider");
    m.bind(a.price, "price");
    m.bind(a.storeCredit, "credit");
    m.bind(a.storePaymentOption, "stored");
  });
  auto one = start<TARQActionsClientGetPaymentOptionProperties>({}, [](auto& a, Machine& m) {
    m.bind(a.paymentOption, "option");
    set(m, "option", holderValue<cm::PaymentOption>(R"({"Currency":"GC","Price":7,"ProviderName":"Title"})"));
    m.bind(a.price, "price");
  });
  frames(1);
  EXPECT_EQ(m.text("currency"), "USD");
  EXPECT_EQ(m.text("provider"), "Card");
  EXPECT_EQ(m.number("price"), 199);
  EXPECT_EQ(m.number("credit"), 5);
  // Compared by address: the stored option is the list's own object, not a copy of it.
  EXPECT_EQ(m.object("stored").get(), m.items("options")[1].as<engine::ObjectRef>()->get());
  EXPECT_EQ(one.number("price"), 7);
  EXPECT_EQ(one.state(), "FINISHED");
}

// Quantities and statistic values come from float variables too; one outside int's range (or
// NaN) must not reach an undefined conversion.
TEST(EconomyIntOf, SaturatesFloatsOutsideIntsRangeAndReadsNaNAsZero) {
  // A float cannot hold kMax, 2147483647; converted, it rounds up to 2147483648. A test for
  // greater than the converted kMax would therefore let 2^31 through to the cast.
  constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  // Just below 2^31 floats are 128 apart, which makes 2147483520 the last one that fits; the next,
  // 2147483648, already saturates. At the lower end -2147483648 is both a float and a valid int,
  // so it maps to itself.
  const struct {
    float in;
    int out;
  } cases[] = {
      {2.9f, 2},
      {-2.9f, -2},
      {2147483520.0f, 2147483520},  // the largest float below 2^31
      {2147483648.0f, kMax},
      {1e20f, kMax},
      {-2147483648.0f, kMin},
      {-1e20f, kMin},
      {std::numeric_limits<float>::infinity(), kMax},
      {-std::numeric_limits<float>::infinity(), kMin},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    // intOf reads a variable, not a bare number, so the input is wrapped as a constant that still
    // holds a float.
    fsm::FsmVar v;
    v.setConstant(engine::Value(c.in));
    EXPECT_EQ(economy::intOf(v), c.out) << c.in;
  }
}

}  // namespace
}  // namespace korvel::actions
