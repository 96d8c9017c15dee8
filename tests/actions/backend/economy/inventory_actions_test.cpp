// Inventories, currencies, consumables and containers: parameters, requests, the splitting of
// balances and recharge times, the item and recharge-time readers with their presence checks,
// and the local change of an item's remaining uses.

#include "korvel/actions/backend/economy/inventory_actions.hpp"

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

// Each test here scripts the service's replies, starts a small state machine holding one action,
// moves time on and then reads the variables bound to the action's outputs. Actions that talk to
// the service are driven by answer(), while the readers and local changes need just frames(1). A
// machine can be sent back into its "Run" state to run the same action again over variables that
// are already filled. The state, the visited events and the log show how the action ended. The
// fixture adds nothing of its own to its base; it gives these tests their suite name.
class InventoryActions : public EconomyFixture {};

// Carries each field the item reader copies except an expiration date, so one test can check both
// the copied values and the empty text for the missing date. It is also spliced into larger
// replies as an array element, so it has to stay a single complete JSON object.
constexpr const char* kItem = R"({"ItemId":"sword","ItemInstanceId":"I1","ItemClass":"weapon",
  "PurchaseDate":"2026-12-01T10:00:00Z","RemainingUses":3,"UsesIncrementedBy":1,"Annotation":"gift",
  "CatalogVersion":"main","BundleParent":"B0","DisplayName":"Sword","UnitCurrency":"GC","UnitPrice":25,
  "BundleContents":["a","b"],"CustomData":{"colour":"red","level":"2"}})";
// Holds just the three identifying texts. Counts, bundle contents and custom data are absent
// rather than zero or empty, which is the difference the presence checks depend on.
constexpr const char* kBareItem = R"({"ItemId":"shield","ItemInstanceId":"I2","ItemClass":"armour"})";

// Each entry reads name:type:direction, with the element type in angle brackets where one is
// declared. The lists are compared in order, so moving a parameter in an action means moving it
// here too. Both inventory actions share this block.
const Lines kInventoryOut = {"inventory:array:out<ItemInstance>", "VirtualCurrency_Keys:array:out",
                             "VirtualCurrency_Values:array:out", "VirtualCurrencyRecharge_Keys:array:out",
                             "VirtualCurrencyRecharge_Values:array:out<VirtualCurrencyRechargeTime>"};
// Shared by the two unlock actions, which differ in their inputs but write the same results.
const Lines kUnlockOut = {"unlockedItemInstanceID:string:out", "unlockedWithItemInstanceID:string:out",
                          "grantedItems:array:out<ItemInstance>", "VirtualCurrency_Keys:array:out",
                          "VirtualCurrency_Values:array:out"};
// Shared by the reader that takes one item and the reader that takes an array and an index; a
// field added to one reader is therefore expected of the other as well.
const Lines kItemOut = {"itemID:string:out",         "itemInstanceID:string:out", "itemClass:string:out",
                        "purchaseDate:string:out",   "expirationDate:string:out", "remainingUses:int:out",
                        "usesIncrementedBy:int:out", "annotation:string:out",     "catalogVersion:string:out",
                        "bundleParent:string:out",   "displayName:string:out",    "unitCurrency:string:out",
                        "unitPrice:int:out",         "bundleContents:array:out",  "customDataKeys:array:out",
                        "customDataValues:array:out"};
// Shared by the two recharge-time readers in the same way.
const Lines kRechargeOut = {"secondsToReCharge:int:out", "rechargeTime:string:out", "rechargeMax:int:out"};

TEST_F(InventoryActions, EachActionDeclaresItsParametersInOrder) {
  // The nested concat calls build each list in declaration order: the inputs, then the shared
  // outputs, then kClosing. The readers with an index put their store output between the shared
  // fields and kClosing, which is why they need one more level of nesting.
  expectParameters({
      {"TARQActionsClientGetUserInventory", concat(kInventoryOut, kClosing)},
      {"TARQActionsClientGetCharacterInventory",
       concat(concat({"characterID:string:in", "catalogVersion:string:in", "characterIDResponse:string:out"},
                     kInventoryOut),
              kClosing)},
      {"TARQActionsClientUnlockContainerInstance",
       concat(concat({"containerItemInstanceID:string:in", "characterID:string:in", "keyItemInstanceID:string:in",
                      "catalogVersion:string:in"},
                     kUnlockOut),
              kClosing)},
      {"TARQActionsClientUnlockContainerItem",
       concat(concat({"containerItemID:string:in", "catalogVersion:string:in", "characterID:string:in"}, kUnlockOut),
              kClosing)},
      {"TARQActionsClientAddUserVirtualCurrency",
       concat({"virtualCurrency:string:in", "amount:int:in", "backendID:string:out",
               "virtualCurrencyResponse:string:out", "balanceChange:int:out", "balance:int:out"},
              kClosing)},
      {"TARQActionsClientSubtractUserVirtualCurrency",
       concat({"virtualCurrency:string:in", "amount:int:in", "backendID:string:out",
               "virtualCurrencyModified:string:out", "balanceChange:int:out", "balance:int:out"},
              kClosing)},
      {"TARQActionsClientConsumeItem",
       concat({"itemInstanceID:string:in", "consumeCount:int:in", "characterID:string:in", "itemID:string:out",
               "remainingUses:int:out"},
              kClosing)},
      {"TARQActionsClientGetItemInstanceProperties",
       concat(concat({"itemInstance:object:in<ItemInstance>"}, kItemOut), kClosing)},
      {"TARQActionsClientGetItemInstancePropertiesFromIndex",
       concat(concat(concat({"itemInstance:array:in<ItemInstance>", "index:int:in"}, kItemOut),
                     {"storeItemInstance:object:out<ItemInstance>"}),
              kClosing)},
      {"TARQActionsClientGetVirtualCurrencyRechargeTimeProperties",
       concat(concat({"VirtualCurrencyRechargeTime:object:in<VirtualCurrencyRechargeTime>"}, kRechargeOut), kClosing)},
      {"TARQActionsClientGetVirtualCurrencyRechargeTimePropertiesFromIndex",
       concat(concat(concat({"VirtualCurrencyRechargeTime:array:in<VirtualCurrencyRechargeTime>", "index:int:in"},
                            kRechargeOut),
                     {"storeVirtualCurrentTime:object:out<VirtualCurrencyRechargeTime>"}),
              kClosing)},
      {"TARQActionsClientSetItemInstanceProperties",
       concat({"itemInstance:object:in<ItemInstance>", "remainingUses:int:in"}, kClosing)},
      {"TARQActionsClientSetItemCustomData",
       concat({"itemInstance:object:in<ItemInstance>", "customDataKeys:array:in", "customDataValues:array:in"},
              kClosing)},
  });
}

// ---- requests ----

TEST_F(InventoryActions, RequestsCarryExactlyTheListedFields) {
  // With no inputs declared, the body must be an empty object; the comparison is exact, so an
  // extra field would fail it.
  EXPECT_EQ(sent<TARQActionsClientGetUserInventory>({}), json::object());
  EXPECT_EQ(sent<TARQActionsClientGetCharacterInventory>({{"characterID", "C1"}, {"catalogVersion", "main"}}),
            parseJson(R"({"CharacterId":"C1","CatalogVersion":"main"})"));
  // characterID is left unset on purpose. It must still appear in the body as an empty text rather
  // than be left out.
  EXPECT_EQ(sent<TARQActionsClientUnlockContainerInstance>({{"containerItemInstanceID", "I9"}, {"keyItemInstanceID", "K1"}, {"catalogVersion", "main"}}),
            parseJson(R"({"ContainerItemInstanceId":"I9","CharacterId":"","KeyItemInstanceId":"K1",
                            "CatalogVersion":"main"})"));
  // The catalog-item form never names a key: the service finds one.
  EXPECT_EQ(sent<TARQActionsClientUnlockContainerItem>({{"containerItemID", "chest"}}),
            parseJson(R"({"ContainerItemId":"chest","CatalogVersion":"","CharacterId":""})"));
  EXPECT_EQ(sent<TARQActionsClientAddUserVirtualCurrency>({{"virtualCurrency", "GC"}, {"amount", 50}}),
            parseJson(R"({"VirtualCurrency":"GC","Amount":50})"));
  // The amount goes out as the positive 7 it was given. The direction lies in the operation
  // called, not in the sign; a negative number first appears in the answer's BalanceChange.
  EXPECT_EQ(sent<TARQActionsClientSubtractUserVirtualCurrency>({{"virtualCurrency", "GC"}, {"amount", 7}}),
            parseJson(R"({"VirtualCurrency":"GC","Amount":7})"));
  EXPECT_EQ(sent<TARQActionsClientConsumeItem>({{"itemInstanceID", "I1"}, {"consumeCount", 2}}),
            parseJson(R"({"ItemInstanceId":"I1","ConsumeCount":2,"CharacterId":""})"));
}

// ---- inventories ----

TEST_F(InventoryActions, AnInventorySplitsBalancesAndRechargeTimesInAnswerOrder) {
  // Two currencies, one of which recharges; the answer's order is kept (not sorted).
  script->reply("GetUserInventory", std::string(R"({"Inventory":[)") + kItem + "," + kBareItem +
                                        R"(],"VirtualCurrency":{"ZZ":5,"GC":100},
      "VirtualCurrencyRechargeTimes":{"ZZ":{"RechargeMax":10,"RechargeTime":"2026-12-01T11:00:00Z",
      "SecondsToRecharge":60}}})");
  // The lambda takes the action as auto because its type follows from the template argument of
  // start. Each bind ties an output to a variable of the given name, and the checks below read the
  // results through those names.
  auto m = start<TARQActionsClientGetUserInventory>({{"log", true}}, [](auto& a, Machine& m) {
    m.bind(a.inventory, "inv");
    m.bind(a.VirtualCurrency_Keys, "codes");
    m.bind(a.VirtualCurrency_Values, "balances");
    m.bind(a.VirtualCurrencyRecharge_Keys, "rcodes");
    m.bind(a.VirtualCurrencyRecharge_Values, "rtimes");
  });
  answer();
  EXPECT_EQ(m.state(), "FINISHED");
  // An assertion rather than an expectation, because the next line indexes into the array.
  ASSERT_EQ(m.items("inv").size(), 2u);
  auto* first = holderIn<cm::ItemInstance>(m.items("inv")[0]);
  ASSERT_TRUE(first && first->itemInstance());
  EXPECT_EQ(first->itemInstance()->ItemInstanceId, "I1");
  // ZZ stays ahead of GC. A map sorted by key would give GC first, so this fails if the order is
  // lost while the answer is being read.
  EXPECT_EQ(m.texts("codes"), (Lines{"ZZ", "GC"}));
  EXPECT_EQ(m.texts("balances"), (Lines{"5", "100"}));
  // GC has a balance but no recharge entry, so this array is shorter than "codes". Recharge keys
  // pair by index with the recharge values, not with the currency keys: here rcodes[0] belongs to
  // rtimes[0].
  EXPECT_EQ(m.texts("rcodes"), Lines{"ZZ"});
  ASSERT_EQ(m.items("rtimes").size(), 1u);
  auto* rt = holderIn<cm::VirtualCurrencyRechargeTime>(m.items("rtimes")[0]);
  ASSERT_TRUE(rt && rt->virtualCurrencyRechargeTime());
  EXPECT_EQ(rt->virtualCurrencyRechargeTime()->RechargeMax, 10);
  // Comparing the whole list also proves that exactly one info line was written.
  EXPECT_EQ(infoLines(), Lines{"TARQLog - Getting User Inventory was successful (Client)!"});

  // An empty answer empties every output rather than keeping the old contents.
  script->reply("GetUserInventory", R"({"Inventory":[],"VirtualCurrency":{},"VirtualCurrencyRechargeTimes":{}})");
  // Entering "Run" again executes the same action with its variables still holding two items and
  // two balances, so the empty arrays below can come only from the second answer.
  m.fsm().setState(*m.fsm().findState("Run"));
  frames(1);
  for (const char* name : {"inv", "codes", "balances", "rcodes", "rtimes"}) EXPECT_TRUE(m.items(name).empty()) << name;
}

TEST_F(InventoryActions, ACharacterInventoryNamesTheCharacterOfTheAnswer) {
  // The answer's id differs from the one asked for, so the check can tell a value read from the
  // answer from an echo of the input. The reply also has no recharge times, and the balances must
  // be written all the same.
  script->reply("GetCharacterInventory", R"({"CharacterId":"C-answer","Inventory":[],"VirtualCurrency":{"GC":1}})");
  auto m = start<TARQActionsClientGetCharacterInventory>({{"characterID", "C-asked"}}, [](auto& a, Machine& m) {
    m.bind(a.characterIDResponse, "who");
    m.bind(a.VirtualCurrency_Values, "balances");
  });
  answer();
  EXPECT_EQ(m.text("who"), "C-answer");
  EXPECT_EQ(m.texts("balances"), Lines{"1"});
}

// ---- containers, currencies, consumables ----

TEST_F(InventoryActions, AnUnlockWritesIdsItemsAndGrantedCurrency) {
  // 4294967295 is 2^32 - 1. Cut down to a signed 32-bit int it would become -1, so the script uses
  // it to show that the conversion limits the value instead of wrapping it.
  script->reply("UnlockContainerItem", std::string(R"({"UnlockedItemInstanceId":"I9","UnlockedWithItemInstanceId":"K1",
      "GrantedItems":[)") + kItem + R"(],"VirtualCurrency":{"GC":4294967295,"XP":7}})");
  auto m = start<TARQActionsClientUnlockContainerItem>({{"containerItemID", "chest"}}, [](auto& a, Machine& m) {
    m.bind(a.unlockedItemInstanceID, "opened");
    m.bind(a.unlockedWithItemInstanceID, "key");
    m.bind(a.grantedItems, "items");
    m.bind(a.VirtualCurrency_Keys, "codes");
    m.bind(a.VirtualCurrency_Values, "amounts");
  });
  answer();
  EXPECT_EQ(m.text("opened"), "I9");
  EXPECT_EQ(m.text("key"), "K1");
  EXPECT_EQ(m.items("items").size(), 1u);
  EXPECT_EQ(m.texts("codes"), (Lines{"GC", "XP"}));
  // An amount no int can hold stays at the largest int rather than turning negative.
  EXPECT_EQ(m.texts("amounts"), (Lines{"2147483647", "7"}));

  // The second answer grants nothing. The item and both currency arrays still hold the first
  // answer's contents at this point and must be emptied, not skipped because there is nothing to
  // copy.
  script->reply("UnlockContainerItem", R"({"UnlockedItemInstanceId":"I8","GrantedItems":[],"VirtualCurrency":{}})");
  m.fsm().setState(*m.fsm().findState("Run"));
  frames(1);
  EXPECT_TRUE(m.items("codes").empty());
  EXPECT_TRUE(m.items("amounts").empty());
  EXPECT_TRUE(m.items("items").empty());
}

TEST_F(InventoryActions, CurrencyChangesWriteTheAnswerInOrder) {
  script->reply("AddUserVirtualCurrency", R"({"BackendId":"P1","VirtualCurrency":"GC","BalanceChange":50,"Balance":150})");
  auto m = start<TARQActionsClientAddUserVirtualCurrency>({{"virtualCurrency", "GC"}, {"amount", 50}},
                                                          [](auto& a, Machine& m) {
                                                            m.bind(a.backendID, "who");
                                                            // The member is called currencyOut in both currency
                                                            // actions, while its declared parameter name
                                                            // differs: virtualCurrencyResponse when adding,
                                                            // virtualCurrencyModified when subtracting.
                                                            m.bind(a.currencyOut, "code");
                                                            m.bind(a.balanceChange, "change");
                                                            m.bind(a.balance, "balance");
                                                          });
  answer();
  EXPECT_EQ(m.text("who"), "P1");
  EXPECT_EQ(m.text("code"), "GC");
  EXPECT_EQ(m.number("change"), 50);
  EXPECT_EQ(m.number("balance"), 150);

  // Both int outputs bound to one variable: the balance is written last.
  script->reply("SubtractUserVirtualCurrency", R"({"BackendId":"P1","VirtualCurrency":"GC","BalanceChange":-7,"Balance":143})");
  // No inputs are given, since the outputs come from the scripted answer alone. With both numbers
  // bound to "shared", the last write wins: -7 is written first and 143 replaces it. Swapping the
  // two writes would leave -7 and fail the check.
  auto s = start<TARQActionsClientSubtractUserVirtualCurrency>({}, [](auto& a, Machine& m) {
    m.bind(a.balanceChange, "shared");
    m.bind(a.balance, "shared");
    m.bind(a.currencyOut, "code");
  });
  answer();
  EXPECT_EQ(s.number("shared"), 143);
  EXPECT_EQ(s.text("code"), "GC");
}

TEST_F(InventoryActions, ConsumingWritesTheInstanceOfTheAnswerIntoItemID) {
  // The answer has no catalogue id, just the instance id. The itemID output therefore receives
  // "I1", the same kind of id that went in as itemInstanceID, and not something like "sword".
  script->reply("ConsumeItem", R"({"ItemInstanceId":"I1","RemainingUses":2})");
  auto m = start<TARQActionsClientConsumeItem>({{"itemInstanceID", "I1"}, {"consumeCount", 1}}, [](auto& a, Machine& m) {
    m.bind(a.itemID, "id");
    m.bind(a.remainingUses, "left");
  });
  answer();
  EXPECT_EQ(m.text("id"), "I1");
  EXPECT_EQ(m.number("left"), 2);
}

TEST_F(InventoryActions, SuccessAndErrorLinesUseEachActionsPhrase) {
  struct Case {
    // Hides the action's type behind a plain function, so actions of different classes fit into
    // one array.
    std::function<Machine()> start;
    const char* operation;
    const char* phrase;
  };
  // The pointer argument is never read; it exists so that the compiler can deduce A from it. That
  // is why the table passes typed null pointers. The returned function starts a fresh machine at
  // each call, which gives the success and the failure run separate variables and histories.
  auto make = [this]<class A>(A*) {
    return [this] {
      return static_cast<Machine>(start<A>({{"log", true}, {"errorEvent", "ERR"}}, [](auto& a, Machine& m) {
        m.variable("err", VarType::String);
        // The error output is bound by hand to a string variable made just before, so the failure
        // run can read the error code back.
        a.error.bind(m.fsm().findVariable("err"));
      }));
    };
  };
  // The operation is the name the script answers to, and the phrase is the wording inside the log
  // lines. The phrase must fit both sentences built below: "... was successful" and "There was an
  // error ...".
  const Case cases[] = {
      {make((TARQActionsClientGetUserInventory*)nullptr), "GetUserInventory", "Getting User Inventory"},
      {make((TARQActionsClientGetCharacterInventory*)nullptr), "GetCharacterInventory", "Getting Character Inventory"},
      {make((TARQActionsClientUnlockContainerInstance*)nullptr), "UnlockContainerInstance",
       "Unlocking Container Instance"},
      {make((TARQActionsClientUnlockContainerItem*)nullptr), "UnlockContainerItem", "Unlocking Container Item"},
      {make((TARQActionsClientAddUserVirtualCurrency*)nullptr), "AddUserVirtualCurrency",
       "Adding User Virtual Currency"},
      {make((TARQActionsClientSubtractUserVirtualCurrency*)nullptr), "SubtractUserVirtualCurrency",
       "Subtracting User Virtual Currency"},
      {make((TARQActionsClientConsumeItem*)nullptr), "ConsumeItem", "Consuming Item"},
  };
  for (const auto& c : cases) {
    // The log is shared by all cases and must be emptied before each run, or the exact comparison
    // would also see the lines of earlier ones.
    world->log.clear();
    // An answer without a single field still counts as a success, so the actions have to cope with
    // every part of it being absent.
    script->reply(c.operation, "{}");
    auto ok = c.start();
    answer();
    EXPECT_EQ(infoLines(), Lines{std::string("TARQLog - ") + c.phrase + " was successful (Client)!"}) << c.operation;
    // The list of visited events holds FINISHED alone, so the error event was not fired along the
    // way.
    EXPECT_EQ(ok.visited(), Lines{"FINISHED"}) << c.operation;

    world->log.clear();
    script->fail(c.operation, "InsufficientFunds");
    auto failed = c.start();
    answer();
    EXPECT_EQ(infoLines(), Lines{std::string("TARQLog - There was an error ") + c.phrase +
                                 " (Client)! The error is: 'InsufficientFunds'!"})
        << c.operation;
    EXPECT_EQ(failed.text("err"), "InsufficientFunds");
    EXPECT_EQ(failed.visited(), Lines{"ERR"}) << c.operation;
    // A failed action leaves through its error event and must not report itself finished as well,
    // or a machine could follow two transitions for one result.
    EXPECT_FALSE(failed.finished()) << c.operation;
  }
}

TEST_F(InventoryActions, AFailureLeavesEveryOutputAsItWas) {
  script->fail("GetCharacterInventory", "CharacterNotFound");
  auto m = start<TARQActionsClientGetCharacterInventory>({{"errorEvent", "ERR"}}, [](auto& a, Machine& m) {
    m.bind(a.characterIDResponse, "who");
    m.bind(a.VirtualCurrency_Keys, "codes");
    // The old contents are set after the bind calls because those create the variables; looking
    // them up earlier would find nothing to set. A text and an array are both checked, since an
    // array could be emptied before the error is noticed.
    m.fsm().findVariable("who")->set(std::string("before"));
    m.fsm().findVariable("codes")->set(engine::ArrayValue{VarType::String, {engine::Value(std::string("old"))}});
  });
  answer();
  EXPECT_EQ(m.text("who"), "before");
  EXPECT_EQ(m.texts("codes"), Lines{"old"});
  EXPECT_EQ(m.visited(), Lines{"ERR"});
}

// ---- item readers ----

TEST_F(InventoryActions, TheItemReaderCopiesEveryFieldInOrder) {
  // The reader works on an object already held in a variable, so no reply is scripted and one
  // frame is enough.
  auto m = start<TARQActionsClientGetItemInstanceProperties>({}, [](auto& a, Machine& m) {
    m.bind(a.itemInstance, "item");
    set(m, "item", holderValue<cm::ItemInstance>(kItem));
    m.bind(a.itemID, "itemID");
    m.bind(a.itemInstanceID, "instance");
    m.bind(a.itemClass, "class");
    m.bind(a.purchaseDate, "bought");
    m.bind(a.expirationDate, "expires");
    m.bind(a.remainingUses, "uses");
    m.bind(a.usesIncrementedBy, "incr");
    m.bind(a.annotation, "note");
    m.bind(a.catalogVersion, "catalog");
    m.bind(a.bundleParent, "parent");
    m.bind(a.displayName, "name");
    m.bind(a.unitCurrency, "currency");
    m.bind(a.unitPrice, "price");
    m.bind(a.bundleContents, "bundle");
    m.bind(a.customDataKeys, "keys");
    m.bind(a.customDataValues, "values");
  });
  frames(1);
  EXPECT_EQ(m.state(), "FINISHED");
  EXPECT_EQ(m.text("itemID"), "sword");
  EXPECT_EQ(m.text("instance"), "I1");
  EXPECT_EQ(m.text("class"), "weapon");
  // The ISO time 2026-12-01T10:00:00Z comes out month first, without leading zeros and on a
  // twelve-hour clock. State machines may compare or show this text, so the format is part of what
  // the reader promises.
  EXPECT_EQ(m.text("bought"), "12/1/2026 10:00:00 AM");
  // kItem has no expiration date. For a date, absence writes an empty text, whereas absent counts
  // leave their variable alone, as the next test shows.
  EXPECT_EQ(m.text("expires"), "");
  EXPECT_EQ(m.number("uses"), 3);
  EXPECT_EQ(m.number("incr"), 1);
  EXPECT_EQ(m.text("note"), "gift");
  EXPECT_EQ(m.text("catalog"), "main");
  EXPECT_EQ(m.text("parent"), "B0");
  EXPECT_EQ(m.text("name"), "Sword");
  EXPECT_EQ(m.text("currency"), "GC");
  EXPECT_EQ(m.number("price"), 25);
  EXPECT_EQ(m.texts("bundle"), (Lines{"a", "b"}));
  // Keys and values are parallel arrays: colour goes with red at index 0, level with "2" at index
  // 1. The 2 stays a text, as it is in the record.
  EXPECT_EQ(m.texts("keys"), (Lines{"colour", "level"}));
  EXPECT_EQ(m.texts("values"), (Lines{"red", "2"}));
  EXPECT_TRUE(world->log.entries().empty());
}

TEST_F(InventoryActions, AbsentCountsBundlesAndCustomDataKeepTheirVariables) {
  // Index 1 picks the bare item. The variables are filled beforehand with values that no item here
  // contains, so a kept value cannot be mistaken for a copied one.
  auto m = start<TARQActionsClientGetItemInstancePropertiesFromIndex>({{"index", 1}}, [](auto& a, Machine& m) {
    m.bind(a.itemInstance, "items");
    set(m, "items", holderArray<cm::ItemInstance>({kItem, kBareItem}));
    m.bind(a.remainingUses, "uses");
    m.bind(a.usesIncrementedBy, "incr");
    m.bind(a.bundleContents, "bundle");
    m.bind(a.customDataKeys, "keys");
    m.bind(a.customDataValues, "values");
    m.bind(a.itemID, "itemID");
    m.bind(a.storeItemInstance, "stored");
    set(m, "uses", 41);
    set(m, "incr", 42);
    set(m, "keys", engine::ArrayValue{VarType::String, {engine::Value(std::string("k"))}});
    set(m, "bundle", engine::ArrayValue{VarType::String, {engine::Value(std::string("x"))}});
  });
  frames(1);
  EXPECT_EQ(m.state(), "FINISHED");
  // Shows that the second element really was read, so the unchanged variables below are due to
  // absent fields and not to a reader that stopped early.
  EXPECT_EQ(m.text("itemID"), "shield");
  // Writing 0 for an absent count would look like an item with no uses left, so the variable keeps
  // its 41.
  EXPECT_EQ(m.number("uses"), 41);
  EXPECT_EQ(m.number("incr"), 42);
  EXPECT_EQ(m.texts("keys"), Lines{"k"});
  // This variable was bound but given no contents, so being empty here means that nothing was
  // written to it.
  EXPECT_TRUE(m.items("values").empty());
  EXPECT_EQ(m.texts("bundle"), Lines{"x"});
  // The very holder at the index, not a copy.
  EXPECT_EQ(m.object("stored").get(), m.items("items")[1].as<engine::ObjectRef>()->get());
}

TEST_F(InventoryActions, AnEmptyItemVariableFiresErrorEventAndWritesNothing) {
  auto m = start<TARQActionsClientGetItemInstanceProperties>({{"errorEvent", "ERR"}}, [](auto& a, Machine& m) {
    // The variable is bound but holds no object. The presence check has to come before the first
    // output is written, otherwise itemID would lose its "before".
    m.bind(a.itemInstance, "item");
    m.bind(a.itemID, "itemID");
    set(m, "itemID", std::string("before"));
  });
  frames(1);
  EXPECT_EQ(m.visited(), Lines{"ERR"});
  EXPECT_FALSE(m.finished());
  EXPECT_EQ(m.text("itemID"), "before");
  // With an error event connected, the event is the one sign of the failure; no log entry
  // accompanies it.
  EXPECT_TRUE(world->log.entries().empty());
}

TEST_F(InventoryActions, RechargeTimeReadersCopyTheRecord) {
  constexpr const char* kTime = R"({"RechargeMax":10,"RechargeTime":"2026-12-01T11:00:00Z","SecondsToRecharge":60})";
  auto one = start<TARQActionsClientGetVirtualCurrencyRechargeTimeProperties>({}, [&](auto& a, Machine& m) {
    m.bind(a.VirtualCurrencyRechargeTime, "time");
    set(m, "time", holderValue<cm::VirtualCurrencyRechargeTime>(kTime));
    m.bind(a.secondsToReCharge, "seconds");
    m.bind(a.rechargeTime, "when");
    m.bind(a.rechargeMax, "max");
  });
  auto at = start<TARQActionsClientGetVirtualCurrencyRechargeTimePropertiesFromIndex>({{"index", 0}}, [&](auto& a, Machine& m) {
    m.bind(a.VirtualCurrencyRechargeTime, "times");
    set(m, "times", holderArray<cm::VirtualCurrencyRechargeTime>({kTime}));
    m.bind(a.secondsToReCharge, "seconds");
    m.bind(a.storeVirtualCurrentTime, "stored");
  });
  // Both machines were started before this, so a single frame runs the two readers side by side.
  frames(1);
  EXPECT_EQ(one.number("seconds"), 60);
  EXPECT_EQ(one.text("when"), "12/1/2026 11:00:00 AM");
  EXPECT_EQ(one.number("max"), 10);
  EXPECT_EQ(one.state(), "FINISHED");
  EXPECT_EQ(at.number("seconds"), 60);
  // Compares addresses: the store output hands on the holder from the array, so a change made
  // through it is seen by everyone who holds that object.
  EXPECT_EQ(at.object("stored").get(), at.items("times")[0].as<engine::ObjectRef>()->get());
}

// ---- the local change ----

TEST_F(InventoryActions, SettingRemainingUsesChangesTheSharedRecordOnly) {
  // The bare item has no remaining uses, so finding 9 later shows that the action can fill an
  // absent count and does not just overwrite an existing one.
  auto h = holder<cm::ItemInstance>(kBareItem);
  auto other = cm::ItemInstance::create(h->itemInstance());  // a second holder of the same record
  auto m = start<TARQActionsClientSetItemInstanceProperties>({{"remainingUses", 9}}, [&](auto& a, Machine&) {
    a.itemInstance = engine::ObjectRef(h);
  });
  frames(1);
  EXPECT_EQ(m.state(), "FINISHED");
  // Read through the second holder. It sees 9 because the action writes into the record both
  // holders point to; writing to a copy would leave this one without a value.
  EXPECT_EQ(other->itemInstance()->RemainingUses, std::optional<std::int32_t>(9));
  // Nothing is sent, so the service does not learn of the new count from this action.
  EXPECT_TRUE(script->requests().empty());

  auto empty = start<TARQActionsClientSetItemInstanceProperties>({{"errorEvent", "ERR"}});
  frames(1);
  EXPECT_EQ(empty.visited(), Lines{"ERR"});
  EXPECT_FALSE(empty.finished());
}

TEST_F(InventoryActions, SettingCustomDataChangesNothingAndSaysSoInAWarning) {
  // Collects the warnings afresh at each call, so the same helper serves before and after the log
  // is cleared.
  const auto warnings = [&] {
    Lines out;
    for (const auto& e : world->log.entries())
      if (e.level == engine::LogLevel::Warning) out.push_back(e.text);
    return out;
  };
  auto h = holder<cm::ItemInstance>(kItem);
  auto m = start<TARQActionsClientSetItemCustomData>(
      {{"customDataKeys", json::array({"colour", "level"})}, {"customDataValues", json::array({"blue", "3"})}},
      [&](auto& a, Machine&) { a.itemInstance = engine::ObjectRef(h); });
  frames(1);
  EXPECT_EQ(m.state(), "FINISHED");
  // The first custom data entry is colour. It would read "blue" if the action had applied the
  // values it was given.
  EXPECT_EQ(h->itemInstance()->CustomData->begin()->second, "red");
  EXPECT_TRUE(script->requests().empty());
  // The warning names the action, the item instance and the keys, but not the values that were
  // dropped. It appears although no logging was asked for.
  EXPECT_EQ(warnings(), Lines{"TARQActionsClientSetItemCustomData: the custom data of item instance 'I1' (keys: "
                              "colour, level) was not set: a client cannot change an item's custom data"});
  EXPECT_TRUE(infoLines().empty());

  // Without an item there is nothing to drop: the misconfiguration is an action error alone.
  world->log.clear();
  // Neither an item nor an error event is given. The returned machine is not kept because the
  // checks need nothing but the log, where the failure must show as exactly one error line and no
  // warning.
  start<TARQActionsClientSetItemCustomData>({{"customDataKeys", json::array({"colour"})}});
  frames(1);
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(errorLines().size(), 1u);
}

}  // namespace
}  // namespace korvel::actions
