// The readers of store items, cart lines, catalog items, the account and the combined login
// information: parameter lists, what each copies, which outputs keep their values when a part is
// absent, the container reader's two lines and the success lines of the account readers.

#include "korvel/actions/backend/economy/record_readers.hpp"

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

class RecordReaders : public EconomyFixture {
 public:
  // A value that none of the sample records contains. Tests put it in an output beforehand: still
  // finding "old" afterwards means the reader left that output alone.
  static engine::ArrayValue oldTexts() { return {VarType::String, {engine::Value(std::string("old"))}}; }
};

// Has every part the store item reader copies. Two virtual currencies make the pairing of the key
// and value arrays visible.
constexpr const char* kStoreItem = R"({"ItemId":"sword","CustomData":{"tier":2},
  "VirtualCurrencyPrices":{"GC":100,"XP":5},"RealCurrencyPrices":{"USD":199}})";
// Lacks custom data and real prices, the two parts whose outputs must then keep their values.
constexpr const char* kPlainStoreItem = R"({"ItemId":"shield","VirtualCurrencyPrices":{"GC":40}})";
// Has no container, bundle, consumable or real price part, so it also serves as the item for which
// those readers find nothing.
constexpr const char* kCatalogSword = R"({"ItemId":"sword","ItemClass":"weapon","CatalogVersion":"main",
  "ItemImageUrl":"http://img/sword","DisplayName":"Sword","Description":"Sharp","Tags":["melee","steel"],
  "IsStackable":true,"IsTradable":false,"CanBecomeCharacter":true,"VirtualCurrencyPrices":{"GC":100}})";
// The counterpart of the sword, with the three optional parts present. The bundle's currency
// amount of 3 differs from the price of 10, so mixing up the two maps would show.
constexpr const char* kCatalogChest = R"({"ItemId":"chest","VirtualCurrencyPrices":{"GC":10},
  "Container":{"KeyItemId":"key","ItemContents":["sword"],"ResultTableContents":["loot"]},
  "Bundle":{"BundledItems":["a","b"],"BundledResultTables":["t"],"BundledVirtualCurrencies":{"GC":3}},
  "Consumable":{"UsageCount":5,"UsagePeriod":3600,"UsagePeriodGroup":"boost"}})";

// Each entry describes one parameter as name, type and role, with the element type in angle
// brackets where there is one. The same four outputs appear in both store item readers.
const Lines kPriceOut = {"VirtualCurrencyPrices_Keys:array:out", "VirtualCurrencyPrices_Values:array:out",
                         "RealCurrencyPrices_Keys:array:out", "RealCurrencyPrices_Values:array:out"};
// Shared by the reader of a single cart line and the one that takes an index, so both must declare
// these outputs in the same order.
const Lines kCartOut = {"itemID:string:out",
                        "itemClass:string:out",
                        "itemInstanceID:string:out",
                        "displayName:string:out",
                        "description:string:out",
                        "VirtualCurrencyPrices_Keys:array:out",
                        "VirtualCurrencyPrices_Values:array:out",
                        "RealCurrencyPrices_Keys:array:out",
                        "RealCurrencyPrices_Values:array:out",
                        "VCAmounts_Keys:array:out",
                        "VCAmounts_Values:array:out"};
// The catalog readers all begin with these two inputs.
const Lines kCatalogIn = {"catalog:array:in<CatalogItem>", "index:int:in"};
// Appended for readers that have the log switch as their last parameter. The property and display
// readers of catalog items go without it.
const Lines kLog = {"log:plain bool:misc"};

// Builds the account outputs for both readers. The combined reader has longer names for the first
// three and no Twitch outputs; the rest is the same.
Lines accountOut(bool combined) {
  Lines out = {combined ? "accountInfoBackendID" : "backendID",
               combined ? "accountInfoCreated" : "created",
               combined ? "accountInfoUserName" : "userName",
               "titleInfoDisplayName", "titleInfoOrigination", "titleInfoCreated", "titleInfoFirstLogin",
               "titleInfoLastLogin", "titleInfoIsBanned", "privateInfoEmail", "facebookInfoID", "facebookInfoName",
               "steamInfoID", "steamInfoCountry", "steamInfoCurrency", "steamInfoActivation", "gameCenterInfoID",
               "iOSInfoDeviceID", "androidInfoDeviceID", "kongregateInfoID", "kongregateInfoName"};
  // Has to happen at this point, because inserting at the end places the Twitch names between the
  // Kongregate and PSN names, where the account reader declares them.
  if (!combined) out.insert(out.end(), {"twitchID", "twitchUsername"});
  out.insert(out.end(), {"PSNInfoAccountID", "PSNInfoOnlineID", "googleInfoID", "googleInfoEmail", "googleInfoLocale",
                         "googleInfoGender", "XBOXInfoID", "customIDInfoID"});
  // The type is added last, so the lists above can hold bare names. For example "backendID"
  // becomes "backendID:string:out", and the banned flag is the only one that gets ":bool:out".
  for (auto& o : out) o += o == "titleInfoIsBanned" ? ":bool:out" : ":string:out";
  return out;
}

TEST_F(RecordReaders, EachReaderDeclaresItsParametersInOrder) {
  // Lists are joined in declaration order, so the nesting of concat matters: a shared block in the
  // middle must be joined before the names that follow it.
  expectParameters({
      {"TARQActionsClientGetStoreItemProperties",
       concat(concat({"store:object:in<StoreItem>", "itemID:string:out", "customData:string:out"}, kPriceOut), kLog)},
      {"TARQActionsClientGetStoreItemPropertiesFromIndex",
       concat(concat(concat({"store:array:in<StoreItem>", "index:int:in", "itemID:string:out"}, kPriceOut),
                     {"storeTheStoreItem:object:out<StoreItem>", "gameObject:owner:misc"}),
              kLog)},
      {"TARQActionsClientGetCartItemProperties", concat(concat({"cartItem:object:in<CartItem>"}, kCartOut), kClosing)},
      {"TARQActionsClientGetCartItemPropertiesFromIndex",
       concat(concat(concat({"contents:array:in<CartItem>", "index:int:in"}, kCartOut),
                     {"storeCartItem:object:out<CartItem>"}),
              kClosing)},
      {"TARQActionsClientGetPricesFromCatalogItemsIndex",
       concat(concat(kCatalogIn, {"VirtualCurrency_Currencies:array:out", "VirtualCurrency_Amounts:array:out",
                                  "RealCurrency_Currencies:array:out", "RealCurrency_Amounts:array:out"}),
              kLog)},
      {"TARQActionsClientGetContainersFromCatalogItemsIndex",
       concat(concat(kCatalogIn, {"keyItemId:string:out", "itemContents:array:out", "resultTableContents:array:out",
                                  "VirtualCurrencyContents_Keys:array:out", "VirtualCurrencyContents_Values:array:out"}),
              kLog)},
      {"TARQActionsClientGetPropertiesFromCatalogItemsIndex",
       concat(kCatalogIn, {"itemID:string:out", "itemClass:string:out", "catalogVersion:string:out",
                           "itemUrl:string:out", "tags:array:out", "isStackable:bool:out", "isTradable:bool:out",
                           "canBecomeCharacter:bool:out"})},
      {"TARQActionsClientGetDisplayedFromCatalogItemsIndex",
       concat(kCatalogIn, {"displayName:string:out", "description:string:out"})},
      {"TARQActionsClientGetBundlesFromCatalogItemsIndex",
       concat(concat(kCatalogIn, {"bundleItems:array:out", "bundleResultsTable:array:out",
                                  "BundleVirtualCurrency_Keys:array:out", "BundleVirtualCurrency_Values:array:out"}),
              kLog)},
      {"TARQActionsClientGetConsumableFromCatalogItemsIndex",
       concat(concat(kCatalogIn, {"isConsumableOrDurable:string:out", "usageCount:int:out", "usagePeriod:float:out",
                                  "usagePeriodGroup:string:out"}),
              kLog)},
      {"TARQActionsClientGetUserAccountInfoProperties",
       concat(concat({"userInfo:object:in<UserAccountInfo>"}, accountOut(false)), kClosing)},
      {"TARQActionsClientGetPlayerCombinedInfoResultPayloadProperties",
       concat(concat(concat({"infoResultPayload:object:in<GetPlayerCombinedInfoResultPayload>"}, accountOut(true)),
                     {"inventory:array:out<ItemInstance>", "VirtualCurrency_Keys:array:out",
                      "VirtualCurrency_Values:array:out", "VirtualCurrencyRecharge_Keys:array:out",
                      "VirtualCurrencyRecharge_Values:array:out<VirtualCurrencyRechargeTime>",
                      "UserData_Keys:array:out", "UserData_Values:array:out<UserDataRecord>",
                      "userDataVersion:int:out", "UserReadOnlyData_Keys:array:out",
                      "UserReadOnlyData_Values:array:out<UserDataRecord>", "userReadOnlyDataVersion:int:out",
                      "characterList:array:out<CharacterResult>",
                      "characterInventories:array:out<CharacterInventory>", "TitleData_Keys:array:out",
                      "TitleData_Values:array:out", "playerStatistics:array:out<StatisticValue>"}),
              kClosing)},
  });
}

TEST_F(RecordReaders, TheStoreItemCustomDataOutputStartsUnbound) {
  // Built directly, without a machine or a document, so the check sees the default of the member
  // itself.
  TARQActionsClientGetStoreItemProperties a;
  EXPECT_TRUE(a.customData.isNone());
}

// ---- store items ----

TEST_F(RecordReaders, AStoreItemGivesItsIdPricesAndCustomData) {
  // The callback runs before the reader does: it binds members of the action to named variables of
  // the machine and fills in the input. Afterwards the test looks only at those variables.
  auto m = start<TARQActionsClientGetStoreItemProperties>({}, [](auto& a, Machine& m) {
    m.bind(a.store, "item");
    set(m, "item", holderValue<cm::StoreItem>(kStoreItem));
    m.bind(a.itemID, "id");
    m.bind(a.customData, "custom");
    m.bind(a.VirtualCurrencyPrices_Keys, "vk");
    m.bind(a.VirtualCurrencyPrices_Values, "vv");
    m.bind(a.RealCurrencyPrices_Keys, "rk");
    m.bind(a.RealCurrencyPrices_Values, "rv");
  });
  // One frame is enough, as the reader does its copying and finishes on entry.
  frames(1);
  EXPECT_EQ(m.state(), "FINISHED");
  EXPECT_EQ(m.text("id"), "sword");
  // Both sides are parsed, so spacing in the stored text does not matter, only its content.
  EXPECT_EQ(parseJson(m.text("custom")), parseJson(R"({"tier":2})"));
  // Keys and values are parallel arrays: position 0 pairs "GC" with "100" and position 1 pairs
  // "XP" with "5". The amounts are compared as text.
  EXPECT_EQ(m.texts("vk"), (Lines{"GC", "XP"}));
  EXPECT_EQ(m.texts("vv"), (Lines{"100", "5"}));
  EXPECT_EQ(m.texts("rk"), Lines{"USD"});
  EXPECT_EQ(m.texts("rv"), Lines{"199"});
}

// An absent part is different from an empty one: its outputs are not cleared. Each of the three
// outputs gets a starting value, and all of them must survive.
TEST_F(RecordReaders, AStoreItemWithoutRealPricesOrCustomDataKeepsThoseOutputs) {
  auto m = start<TARQActionsClientGetStoreItemProperties>({}, [](auto& a, Machine& m) {
    m.bind(a.store, "item");
    set(m, "item", holderValue<cm::StoreItem>(kPlainStoreItem));
    m.bind(a.customData, "custom");
    m.bind(a.VirtualCurrencyPrices_Keys, "vk");
    m.bind(a.RealCurrencyPrices_Keys, "rk");
    m.bind(a.RealCurrencyPrices_Values, "rv");
    set(m, "custom", std::string("before"));
    set(m, "rk", oldTexts());
    set(m, "rv", engine::ArrayValue{VarType::Int, {engine::Value(7)}});
  });
  frames(1);
  EXPECT_EQ(m.text("custom"), "before");
  EXPECT_EQ(m.texts("rk"), Lines{"old"});
  EXPECT_EQ(m.texts("rv"), Lines{"7"});
  // Shows that the reader did run and copied what the item has; otherwise the untouched outputs
  // above would prove nothing.
  EXPECT_EQ(m.texts("vk"), Lines{"GC"});
}

TEST_F(RecordReaders, TheIndexReadersHandBackTheVeryHolderFound) {
  // The two readers run in machines of their own, and the single frame below serves both.
  auto store = start<TARQActionsClientGetStoreItemPropertiesFromIndex>({{"index", 0}}, [](auto& a, Machine& m) {
    m.bind(a.store, "items");
    set(m, "items", holderArray<cm::StoreItem>({kStoreItem}));
    m.bind(a.itemID, "id");
    m.bind(a.storeTheStoreItem, "stored");
  });
  // Index 1 picks the second line. The first has only an id, so reading the wrong one could not
  // give the class, prices and amounts of the second.
  auto cart = start<TARQActionsClientGetCartItemPropertiesFromIndex>({{"index", 1}}, [](auto& a, Machine& m) {
    m.bind(a.contents, "lines");
    set(m, "lines", holderArray<cm::CartItem>({R"({"ItemId":"a"})", R"({"ItemId":"b","ItemClass":"c",
        "ItemInstanceId":"I","DisplayName":"B","Description":"d","VirtualCurrencyPrices":{"GC":1},
        "RealCurrencyPrices":{"USD":2},"VCAmount":{"GC":3}})"}));
    m.bind(a.itemID, "id");
    m.bind(a.description, "description");
    m.bind(a.VCAmounts_Keys, "ak");
    m.bind(a.VCAmounts_Values, "av");
    m.bind(a.RealCurrencyPrices_Values, "rv");
    m.bind(a.storeCartItem, "stored");
  });
  frames(1);
  EXPECT_EQ(store.text("id"), "sword");
  // Compares addresses, not contents. The output must refer to the same object that sits in the
  // array, so a copy with equal fields would fail.
  EXPECT_EQ(store.object("stored").get(), store.items("items")[0].as<engine::ObjectRef>()->get());
  EXPECT_EQ(cart.text("id"), "b");
  EXPECT_EQ(cart.text("description"), "d");
  EXPECT_EQ(cart.texts("ak"), Lines{"GC"});
  EXPECT_EQ(cart.texts("av"), Lines{"3"});
  EXPECT_EQ(cart.texts("rv"), Lines{"2"});
  EXPECT_EQ(cart.object("stored").get(), cart.items("lines")[1].as<engine::ObjectRef>()->get());
}

// The array holds one item, so 0 is the only valid index and 3 lies well outside.
TEST_F(RecordReaders, AnIndexOutsideTheArrayIsAnActionErrorAndWritesNothing) {
  auto m = start<TARQActionsClientGetStoreItemPropertiesFromIndex>({{"index", 3}}, [](auto& a, Machine& m) {
    m.bind(a.store, "items");
    set(m, "items", holderArray<cm::StoreItem>({kStoreItem}));
    m.bind(a.itemID, "id");
    set(m, "id", std::string("before"));
  });
  frames(1);
  EXPECT_EQ(m.text("id"), "before");
  // Exactly one error is expected, and the check must stop the test if there is none, because the
  // line is read next.
  ASSERT_EQ(errorLines().size(), 1u);
  // The message gives the index and the name of the array parameter, which tells a document's
  // author what to correct.
  EXPECT_NE(errorLines()[0].find("index 3 is outside store"), std::string::npos) << errorLines()[0];
}

// ---- catalog items ----

TEST_F(RecordReaders, CatalogReadersCopyPropertiesDisplayPricesBundleAndConsumable) {
  // Gives each machine the same two items, the sword at index 0 and the chest at index 1. The
  // readers below choose their item by that order.
  auto catalog = [](Machine& m) { set(m, "catalog", holderArray<cm::CatalogItem>({kCatalogSword, kCatalogChest})); };
  auto props = start<TARQActionsClientGetPropertiesFromCatalogItemsIndex>({{"index", 0}}, [&](auto& a, Machine& m) {
    m.bind(a.catalog, "catalog");
    catalog(m);
    m.bind(a.itemID, "id");
    m.bind(a.itemClass, "class");
    m.bind(a.catalogVersion, "version");
    m.bind(a.itemUrl, "url");
    m.bind(a.tags, "tags");
    m.bind(a.isStackable, "stackable");
    m.bind(a.isTradable, "tradable");
    m.bind(a.canBecomeCharacter, "character");
  });
  auto shown = start<TARQActionsClientGetDisplayedFromCatalogItemsIndex>({{"index", 0}}, [&](auto& a, Machine& m) {
    m.bind(a.catalog, "catalog");
    catalog(m);
    m.bind(a.displayName, "name");
    m.bind(a.description, "description");
  });
  // The sword has virtual prices but no real ones, so this one reader shows both a copied part and
  // a part that is left alone.
  auto prices = start<TARQActionsClientGetPricesFromCatalogItemsIndex>({{"index", 0}}, [&](auto& a, Machine& m) {
    m.bind(a.catalog, "catalog");
    catalog(m);
    m.bind(a.VirtualCurrency_Currencies, "codes");
    m.bind(a.VirtualCurrency_Amounts, "amounts");
    m.bind(a.RealCurrency_Currencies, "real");
    set(m, "real", oldTexts());
  });
  // Index 1 is the chest, the only item of the two with a bundle or a consumable part.
  auto bundle = start<TARQActionsClientGetBundlesFromCatalogItemsIndex>({{"index", 1}}, [&](auto& a, Machine& m) {
    m.bind(a.catalog, "catalog");
    catalog(m);
    m.bind(a.bundleItems, "items");
    m.bind(a.bundleResultsTable, "tables");
    m.bind(a.BundleVirtualCurrency_Keys, "codes");
    m.bind(a.BundleVirtualCurrency_Values, "amounts");
  });
  auto consumable = start<TARQActionsClientGetConsumableFromCatalogItemsIndex>({{"index", 1}}, [&](auto& a, Machine& m) {
    m.bind(a.catalog, "catalog");
    catalog(m);
    m.bind(a.isConsumableOrDurable, "kind");
    m.bind(a.usageCount, "count");
    m.bind(a.usagePeriod, "period");
    m.bind(a.usagePeriodGroup, "group");
  });
  // All five machines were started before this, so one frame runs every reader.
  frames(1);
  EXPECT_EQ(props.text("id"), "sword");
  EXPECT_EQ(props.text("class"), "weapon");
  EXPECT_EQ(props.text("version"), "main");
  EXPECT_EQ(props.text("url"), "http://img/sword");
  EXPECT_EQ(props.texts("tags"), (Lines{"melee", "steel"}));
  // The sword sets the three flags to true, false and true, so swapping the middle one with a
  // neighbour would be noticed.
  EXPECT_TRUE(props.flag("stackable"));
  EXPECT_FALSE(props.flag("tradable"));
  EXPECT_TRUE(props.flag("character"));
  EXPECT_EQ(shown.text("name"), "Sword");
  EXPECT_EQ(shown.text("description"), "Sharp");
  EXPECT_EQ(prices.texts("codes"), Lines{"GC"});
  EXPECT_EQ(prices.texts("amounts"), Lines{"100"});
  EXPECT_EQ(prices.texts("real"), Lines{"old"});  // no real prices: left alone
  EXPECT_EQ(bundle.texts("items"), (Lines{"a", "b"}));
  EXPECT_EQ(bundle.texts("tables"), Lines{"t"});
  EXPECT_EQ(bundle.texts("codes"), Lines{"GC"});
  EXPECT_EQ(bundle.texts("amounts"), Lines{"3"});
  // The reader derives this word from the presence of the consumable part; an item without it
  // gives "Durable", as the next test shows.
  EXPECT_EQ(consumable.text("kind"), "Consumable");
  EXPECT_EQ(consumable.number("count"), 5);
  // The period is written as a float although the count beside it is an integer. Asking for the
  // float alternative throws if another type was stored.
  EXPECT_FLOAT_EQ(std::get<float>(consumable.value("period")), 3600.0f);
  EXPECT_EQ(consumable.text("group"), "boost");
  // Each start call may return a type of its own, so the casts bring them to one pointer type,
  // which the braced list needs.
  for (auto* m : {&static_cast<Machine&>(props), &static_cast<Machine&>(shown), &static_cast<Machine&>(prices),
                  &static_cast<Machine&>(bundle), &static_cast<Machine&>(consumable)})
    EXPECT_EQ(m->state(), "FINISHED");
  // None of the readers had its log switch set, and so a successful read leaves the log empty.
  EXPECT_TRUE(world->log.entries().empty());
}

// The two readers treat a missing part differently. The bundle reader writes nothing, while the
// consumable reader still reports the kind and leaves only the usage outputs alone.
TEST_F(RecordReaders, AnItemThatIsNoBundleOrConsumableWritesNothingOrDurable) {
  auto bundle = start<TARQActionsClientGetBundlesFromCatalogItemsIndex>({{"index", 0}}, [&](auto& a, Machine& m) {
    m.bind(a.catalog, "catalog");
    set(m, "catalog", holderArray<cm::CatalogItem>({kCatalogSword}));
    m.bind(a.bundleItems, "items");
    set(m, "items", oldTexts());
  });
  auto consumable = start<TARQActionsClientGetConsumableFromCatalogItemsIndex>({{"index", 0}}, [&](auto& a, Machine& m) {
    m.bind(a.catalog, "catalog");
    set(m, "catalog", holderArray<cm::CatalogItem>({kCatalogSword}));
    m.bind(a.isConsumableOrDurable, "kind");
    m.bind(a.usageCount, "count");
    m.bind(a.usagePeriodGroup, "group");
    set(m, "count", 7);
    set(m, "group", std::string("before"));
  });
  frames(1);
  EXPECT_EQ(bundle.texts("items"), Lines{"old"});
  // Finding no bundle is not an error: the reader finishes as usual.
  EXPECT_EQ(bundle.state(), "FINISHED");
  EXPECT_EQ(consumable.text("kind"), "Durable");
  // The 7 was set beforehand. A durable item must not reset the count to 0.
  EXPECT_EQ(consumable.number("count"), 7);
  EXPECT_EQ(consumable.text("group"), "before");
}

TEST_F(RecordReaders, TheContainerReaderWritesItsTwoLinesOnlyWithLog) {
  // One row holds the item, the log switch, the expected lines and what the three outputs contain
  // afterwards.
  struct Case {
    const char* item;
    bool log;
    Lines lines;
    const char* key;  // keyItemId afterwards
    Lines contents;
    Lines codes;
  };
  // A container without the currency part. Its key and contents are copied, but the currency
  // outputs keep their old values.
  constexpr const char* kNoCurrency = R"({"ItemId":"box","Container":{"KeyItemId":"k2","ItemContents":["x"],
      "ResultTableContents":[]}})";
  // Here the key is empty text and the contents an empty list, both present. They must overwrite
  // the old values, unlike parts that are absent.
  constexpr const char* kWithCurrency = R"({"ItemId":"box","Container":{"KeyItemId":"","ItemContents":[],
      "ResultTableContents":["loot"],"VirtualCurrencyContents":{"GC":9}}})";
  // The first two items appear with the log off and on, and the outputs are equal in both rows, so
  // the switch affects the lines alone. The last row logs nothing even with it on, because nothing
  // is missing.
  const Case cases[] = {
      {kCatalogSword, false, {}, "before", {"old"}, {"old"}},
      {kCatalogSword, true, {"TARQError - The Item index 3 in the Catalog is not a container (Client)!"}, "before",
       {"old"}, {"old"}},
      {kNoCurrency, false, {}, "k2", {"x"}, {"old"}},
      {kNoCurrency, true,
       {"TARQError - The Item index 3 in the Catalog's Container does not have Virtual Currency Contents (Client)!"},
       "k2", {"x"}, {"old"}},
      {kWithCurrency, true, {}, "", {}, {"GC"}},
  };
  for (const auto& c : cases) {
    // The world lives through the whole loop, so lines from the previous row would otherwise be
    // counted again.
    world->log.clear();
    // Index 3 is the fourth item, which is the row's own. The three swords before it are no
    // containers, so an index that is off would give a different result, and the 3 must appear in
    // the message.
    auto m = start<TARQActionsClientGetContainersFromCatalogItemsIndex>({{"index", 3}, {"log", c.log}},
                                                                        [&](auto& a, Machine& m) {
      m.bind(a.catalog, "catalog");
      set(m, "catalog", holderArray<cm::CatalogItem>({kCatalogSword, kCatalogSword, kCatalogSword, c.item}));
      m.bind(a.keyItemId, "key");
      m.bind(a.itemContents, "contents");
      m.bind(a.VirtualCurrencyContents_Keys, "codes");
      set(m, "key", std::string("before"));
      set(m, "contents", oldTexts());
      set(m, "codes", oldTexts());
    });
    frames(1);
    // Compares the whole list, so a line too many fails as well as a missing one. The item and the
    // switch are printed because the rows have no names.
    EXPECT_EQ(infoLines(), c.lines) << c.item << " log=" << c.log;
    EXPECT_EQ(m.text("key"), c.key) << c.item;
    EXPECT_EQ(m.texts("contents"), c.contents) << c.item;
    EXPECT_EQ(m.texts("codes"), c.codes) << c.item;
    // The reader finishes in each case, also when the item is not a container.
    EXPECT_EQ(m.state(), "FINISHED");
  }
}

// ---- the account and the combined information ----

constexpr const char* kAccount = R"({"BackendId":"P1","Created":"2026-01-02T03:04:05Z","Username":"pilot",
  "TitleInfo":{"DisplayName":"Ace","Origination":"Android","Created":"2026-01-02T03:04:05Z",
  "LastLogin":"2026-12-01T10:00:00Z","isBanned":false},
  "SteamInfo":{"SteamId":"S1","SteamCountry":"SE","SteamCurrency":"SEK","SteamActivationStatus":"ActivatedSteam"},
  "TwitchInfo":{"TwitchId":"tw","TwitchUserName":"twname"},
  "GoogleInfo":{"GoogleId":"g","GoogleEmail":"g@x","GoogleGender":"f","GoogleLocale":"sv"}})";

// The account has title, Steam, Twitch and Google parts but no Facebook part. Inside the title
// part the first login is missing.
TEST_F(RecordReaders, TheAccountReaderWritesPresentPartsAndKeepsAbsentOnes) {
  // The log switch is on, so the success line is expected at the end.
  auto m = start<TARQActionsClientGetUserAccountInfoProperties>({{"log", true}}, [](auto& a, Machine& m) {
    m.bind(a.userInfo, "info");
    set(m, "info", holderValue<cm::UserAccountInfo>(kAccount));
    m.bind(a.backendID, "id");
    m.bind(a.created, "created");
    m.bind(a.titleInfoOrigination, "origin");
    m.bind(a.titleInfoFirstLogin, "first");
    m.bind(a.titleInfoLastLogin, "last");
    m.bind(a.titleInfoIsBanned, "banned");
    m.bind(a.steamInfoCountry, "country");
    m.bind(a.steamInfoCurrency, "currency");
    m.bind(a.steamInfoActivation, "activation");
    m.bind(a.facebookInfoID, "facebook");
    m.bind(a.twitchUsername, "twitch");
    m.bind(a.googleInfoLocale, "locale");
    set(m, "facebook", std::string("before"));
    set(m, "banned", true);
  });
  frames(1);
  EXPECT_EQ(m.text("id"), "P1");
  // Times are rewritten from the ISO form to month/day/year with a twelve-hour clock and no
  // leading zeros: "2026-01-02T03:04:05Z" gives "1/2/2026 3:04:05 AM".
  EXPECT_EQ(m.text("created"), "1/2/2026 3:04:05 AM");
  EXPECT_EQ(m.text("origin"), "Android");
  // The title part exists but has no first login, and the output reads as empty text rather than
  // as some default date.
  EXPECT_EQ(m.text("first"), "");
  EXPECT_EQ(m.text("last"), "12/1/2026 10:00:00 AM");
  // The variable was set to true beforehand, so this false was really copied from the account.
  EXPECT_FALSE(m.flag("banned"));
  EXPECT_EQ(m.text("country"), "SE");
  EXPECT_EQ(m.text("currency"), "SEK");
  EXPECT_EQ(m.text("activation"), "ActivatedSteam");
  // The whole Facebook part is absent, so its output keeps the earlier text.
  EXPECT_EQ(m.text("facebook"), "before");
  EXPECT_EQ(m.text("twitch"), "twname");
  EXPECT_EQ(m.text("locale"), "sv");
  EXPECT_EQ(infoLines(), Lines{"TARQLog - Getting User Account Info Properties was successful (Client)!"});
  EXPECT_EQ(m.state(), "FINISHED");
}

TEST_F(RecordReaders, ACombinedPayloadFillsThePartsItHas) {
  // Leaves out the account, the read-only data and the character inventories on purpose. The title
  // data mixes a number, a word and a negative number to test the conversion to integers.
  constexpr const char* kPayload = R"({"UserInventory":[{"ItemId":"sword","ItemInstanceId":"I1"}],
    "UserVirtualCurrency":{"GC":100,"XP":3},
    "UserVirtualCurrencyRechargeTimes":{"XP":{"RechargeMax":5,"RechargeTime":"2026-12-01T10:00:00Z","SecondsToRecharge":9}},
    "UserData":{"level":{"Value":"4","LastUpdated":"2026-12-01T10:00:00Z"}},"UserDataVersion":12,
    "CharacterList":[{"CharacterId":"C1","CharacterName":"Red","CharacterType":"pilot"}],
    "TitleData":{"answer":"42","motd":"hello","neg":"-7"},
    "PlayerStatistics":[{"StatisticName":"score","Value":10,"Version":1}]})";
  auto m = start<TARQActionsClientGetPlayerCombinedInfoResultPayloadProperties>({{"log", true}}, [&](auto& a, Machine& m) {
    m.bind(a.infoResultPayload, "payload");
    set(m, "payload", holderValue<cm::GetPlayerCombinedInfoResultPayload>(kPayload));
    m.bind(a.backendID, "id");
    m.bind(a.inventory, "inventory");
    m.bind(a.VirtualCurrency_Keys, "codes");
    m.bind(a.VirtualCurrency_Values, "balances");
    m.bind(a.VirtualCurrencyRecharge_Keys, "rcodes");
    m.bind(a.UserData_Keys, "dataKeys");
    m.bind(a.UserData_Values, "dataValues");
    m.bind(a.userDataVersion, "dataVersion");
    m.bind(a.UserReadOnlyData_Keys, "roKeys");
    m.bind(a.characterList, "characters");
    m.bind(a.characterInventories, "charInv");
    m.bind(a.TitleData_Keys, "titleKeys");
    m.bind(a.TitleData_Values, "titleValues");
    m.bind(a.playerStatistics, "stats");
    set(m, "id", std::string("before"));
    set(m, "roKeys", oldTexts());
  });
  frames(1);
  EXPECT_EQ(m.text("id"), "before");  // no AccountInfo: the account outputs are skipped
  EXPECT_EQ(m.items("inventory").size(), 1u);
  EXPECT_EQ(m.texts("codes"), (Lines{"GC", "XP"}));
  EXPECT_EQ(m.texts("balances"), (Lines{"100", "3"}));
  // Only "XP" has a recharge time, although there are two balances. The recharge arrays follow
  // their own map and do not line up with the balances.
  EXPECT_EQ(m.texts("rcodes"), Lines{"XP"});
  EXPECT_EQ(m.texts("dataKeys"), Lines{"level"});
  // The values are record holders, not plain text, so the record has to be taken out before its
  // fields can be read.
  auto* record = holderIn<cm::UserDataRecord>(m.items("dataValues")[0]);
  // Both the holder and the record inside it must exist before the next line reads through them.
  ASSERT_TRUE(record && record->userDataRecord());
  EXPECT_EQ(record->userDataRecord()->Value, "4");
  EXPECT_EQ(m.number("dataVersion"), 12);
  // There is no read-only data, so the old value stays, while the ordinary user data next to it
  // was filled in.
  EXPECT_EQ(m.texts("roKeys"), Lines{"old"});
  EXPECT_EQ(m.items("characters").size(), 1u);
  EXPECT_TRUE(m.items("charInv").empty());
  EXPECT_EQ(m.texts("titleKeys"), (Lines{"answer", "motd", "neg"}));
  // Guards the three reads by position below.
  ASSERT_EQ(m.items("titleValues").size(), 3u);
  // Title data arrives as text but is written as integers, so "42" becomes 42 and std::get<int>
  // would throw if the text had been kept.
  EXPECT_EQ(std::get<int>(m.items("titleValues")[0]), 42);
  EXPECT_EQ(std::get<int>(m.items("titleValues")[1]), 0);  // not a number
  // The minus sign survives the conversion.
  EXPECT_EQ(std::get<int>(m.items("titleValues")[2]), -7);
  EXPECT_EQ(m.items("stats").size(), 1u);
  // The wording differs from the line of the account reader, so each reader needs its own text.
  EXPECT_EQ(infoLines(), Lines{"TARQLog - Getting User Combined Info was successful (Client)!"});
  EXPECT_EQ(m.state(), "FINISHED");
}

TEST_F(RecordReaders, ACombinedPayloadWithAccountInfoUsesTheCombinedNames) {
  // No log switch is given, which is the case checked at the end.
  auto m = start<TARQActionsClientGetPlayerCombinedInfoResultPayloadProperties>({}, [&](auto& a, Machine& m) {
    m.bind(a.infoResultPayload, "payload");
    set(m, "payload",
        holderValue<cm::GetPlayerCombinedInfoResultPayload>(std::string(R"({"AccountInfo":)") + kAccount + "}"));
    // The member is called the same as in the account reader. Only the declared parameter name,
    // accountInfoBackendID, differs, so code binds through this name and a document uses the
    // longer one.
    m.bind(a.backendID, "id");
    m.bind(a.steamInfoCountry, "country");
  });
  frames(1);
  // The payload wraps the account sample under "AccountInfo", so the same values come out here as
  // from the account reader: "P1" for the id and "SE" for the country.
  EXPECT_EQ(m.text("id"), "P1");
  EXPECT_EQ(m.text("country"), "SE");
  EXPECT_TRUE(infoLines().empty());  // log clear
}

}  // namespace
}  // namespace korvel::actions
