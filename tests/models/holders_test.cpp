// Model holders: the set of classes, their shape, shared records, and how actions wrap and
// unwrap them; the per-device settings of the action package.

#include "korvel/models/client_models.hpp"
#include "korvel/backend/records.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "korvel/actions/foundation/conversions.hpp"
#include "korvel/models/tarq_manager.hpp"
#include "korvel/engine/world.hpp"
#include "support/json.hpp"

namespace {

namespace cm = KorvelAssets::ClientModels;
namespace backend = korvel::backend;
namespace engine = korvel::engine;
using korvel::fsm::FsmArray;
using korvel::fsm::FsmObject;
using korvel::testing::parseOrderedJson;

// Every holder of one record type: named after the record, created empty, keeping the very
// record it is given, reachable through its named property and the generic accessors alike.
template <class H>
void checkHolder(const char* name, const std::shared_ptr<typename H::Record>& (H::*get)() const,
                 void (H::*set)(std::shared_ptr<typename H::Record>)) {
  // Compared as untyped pointers, so each holder class adds no assertions of its own types.
  using Ptr = std::shared_ptr<const void>;
  // One template body serves every holder class, so the trace is what tells which class a failure
  // belongs to.
  SCOPED_TRACE(name);
  // The reported name comes from the class and the expected one from the macro's argument, so a
  // name that drifts from its class fails here.
  EXPECT_EQ(H::create()->className(), std::string("KorvelAssets.ClientModels.") + name);
  EXPECT_EQ(Ptr(((*H::create()).*get)()), nullptr);  // the field starts empty

  auto record = std::make_shared<typename H::Record>();
  auto holder = H::create(record);
  EXPECT_EQ(Ptr(((*holder).*get)()), Ptr(record));  // the same object, not a copy
  auto other = std::make_shared<typename H::Record>();
  ((*holder).*set)(other);
  // Written through the named setter and read back through record(), which shows that both reach
  // the same field.
  EXPECT_EQ(Ptr(holder->record()), Ptr(other));
  EXPECT_EQ(Ptr(korvel::models::makeHolder<H>(record)->record()), Ptr(record));
  // Checked at compile time: a holder cannot be copied, so sharing one means sharing the pointer
  // to it.
  static_assert(!std::is_copy_constructible_v<H>);
}

// Runs the shape check over the class list itself, so a holder added to the list is covered with
// no change here.
TEST(ModelHolders, EveryRecordHolderHasTheShapeOfTheSet) {
// The same overloaded member is named twice; the parameter types of checkHolder select the getter
// for the first and the setter for the second.
#define CHECK_HOLDER(Name, property) checkHolder<cm::Name>(#Name, &cm::Name::property, &cm::Name::property);
  KORVEL_CLIENT_MODELS(CHECK_HOLDER)
#undef CHECK_HOLDER
}

// Pins the list from the outside: the shape test walks whatever the list holds and would still
// pass if a class dropped out of it.
TEST(ModelHolders, TheSetIsExactlyTheListedClasses) {
  const std::set<std::string> expected = {
      "CartItem", "CatalogItem", "CatalogItemBundleInfo", "CatalogItemConsumableInfo", "CatalogItemContainerInfo",
      "CharacterInventory", "CharacterLeaderboardEntry", "CharacterResult", "FacebookBackendIdPair", "FriendInfo",
      "GameInfo", "GetPlayerCombinedInfoRequestParams", "GetPlayerCombinedInfoResultPayload", "GetSegmentResult",
      "ItemInstance", "ItemPurchaseRequest", "LogStatement", "PaymentOption", "PlayerLeaderboardEntry",
      "PlayerProfileViewConstraints", "PlayerStatisticVersion", "RegionInfo", "SharedGroupDataRecord",
      "StatisticNameVersion", "StatisticUpdate", "StatisticValue", "StoreItem", "TitleNewsItem", "TradeInfo",
      "UserAccountInfo", "UserDataRecord", "VirtualCurrencyRechargeTime"};
  std::set<std::string> declared;
#define NAME_OF(Name, property) declared.insert(#Name);
  KORVEL_CLIENT_MODELS(NAME_OF)
#undef NAME_OF
  EXPECT_EQ(declared, expected);
}

// These two are not in the macro's list, so their names and accessors are checked by hand.
TEST(ModelHolders, RegionAndJsonObjectAreHoldersToo) {
  auto region = cm::Region::create(backend::Region::EUWest);
  EXPECT_EQ(region->className(), "KorvelAssets.ClientModels.Region");
  EXPECT_EQ(region->region(), backend::Region::EUWest);
  region->region(backend::Region::Japan);
  EXPECT_EQ(region->region(), backend::Region::Japan);
  EXPECT_EQ(cm::Region::create()->region(), backend::Region::USCentral);

  auto body = std::make_shared<backend::JsonValue>(parseOrderedJson(R"({"speed":3})"));
  auto json = KorvelAssets::JsonObject::create(body);
  EXPECT_EQ(json->className(), "KorvelAssets.JsonObject");
  // Compares pointers, so the holder must keep this very JSON value and not an equal one.
  EXPECT_EQ(json->jsonObject(), body);
  static_assert(std::is_same_v<korvel::models::HolderOf<backend::JsonValue>, KorvelAssets::JsonObject>);
}

TEST(ModelHolders, AChangeThroughOneHolderIsSeenThroughEveryHolderOfTheRecord) {
  auto item = std::make_shared<backend::ItemInstance>();
  item->RemainingUses = 3;
  auto a = cm::ItemInstance::create(item);
  auto b = cm::ItemInstance::create(item);
  // Writes into the record itself; b shows 1 without being touched because both holders point at
  // one object.
  a->itemInstance()->RemainingUses = 1;
  EXPECT_EQ(b->itemInstance()->RemainingUses, 1);
  EXPECT_EQ(a->itemInstance().get(), b->itemInstance().get());
}

// ---- wrapping and unwrapping ----

std::vector<std::shared_ptr<backend::ItemInstance>> items(std::initializer_list<const char*> ids) {
  // Gives every id its own fresh record with only ItemId set, in the order of the ids, so tests
  // can compare by index and by pointer.
  std::vector<std::shared_ptr<backend::ItemInstance>> out;
  for (auto* id : ids) {
    out.push_back(std::make_shared<backend::ItemInstance>());
    out.back()->ItemId = id;
  }
  return out;
}

TEST(ModelHolders, WrappingAListReplacesTheWholeArrayWithNewHolders) {
  using korvel::actions::holderIn;
  using korvel::actions::wrapAll;
  korvel::models::FsmHolderArray<cm::ItemInstance> inventory;
  const auto first = items({"sword", "shield"});
  wrapAll(inventory, first);
  ASSERT_EQ(inventory.size(), 2u);
  // Copying the element keeps the holder alive after the array is refilled, which lets the later
  // check see that the old holder still leads to shield.
  auto kept = inventory.value().items[1];  // another variable still refers to a first-run holder
  auto* sword = holderIn<cm::ItemInstance>(inventory.value().items[0]);
  ASSERT_NE(sword, nullptr);
  EXPECT_EQ(sword->itemInstance(), first[0]);  // the result's own record

  wrapAll(inventory, items({"bow"}));
  ASSERT_EQ(inventory.size(), 1u);
  EXPECT_EQ(holderIn<cm::ItemInstance>(inventory.value().items[0])->itemInstance()->ItemId, "bow");
  EXPECT_EQ(holderIn<cm::ItemInstance>(kept)->itemInstance()->ItemId, "shield");

  wrapAll(inventory, std::vector<std::shared_ptr<backend::ItemInstance>>{});
  EXPECT_EQ(inventory.size(), 0u);  // an empty list empties the array
  // The element type stays Object even with nothing left in the array to show it.
  EXPECT_EQ(inventory.value().elementType, engine::VarType::Object);
  // An absent list is accepted as well and leaves the array at size 0.
  wrapAll(inventory, std::optional<std::vector<std::shared_ptr<backend::ItemInstance>>>{});
  EXPECT_EQ(inventory.size(), 0u);
}

TEST(ModelHolders, UnwrappingTakesTheRecordsOfHoldersOfTheExpectedClassOnly) {
  using korvel::actions::recordIn;
  using korvel::actions::recordsIn;
  using korvel::actions::wrapInto;
  const auto list = items({"a", "b"});
  FsmArray mixed{engine::VarType::Object};
  // Four slots: a matching holder, a holder of another class, an empty reference and a second
  // match.
  mixed.assign({engine::Value(engine::ObjectRef(cm::ItemInstance::create(list[0]))),
                engine::Value(engine::ObjectRef(cm::StoreItem::create())), engine::Value(engine::ObjectRef()),
                engine::Value(engine::ObjectRef(cm::ItemInstance::create(list[1])))});
  const auto records = recordsIn<cm::ItemInstance>(mixed);
  // Slots that give no record become null instead of being skipped, so result i still belongs to
  // slot i: a, null, null, b.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0], list[0]);
  EXPECT_EQ(records[1], nullptr);
  EXPECT_EQ(records[2], nullptr);
  EXPECT_EQ(records[3], list[1]);

  FsmObject one;
  EXPECT_EQ(recordIn<cm::ItemInstance>(one), nullptr);  // empty variable
  wrapInto(one, list[1]);
  EXPECT_EQ(recordIn<cm::ItemInstance>(one), list[1]);
  EXPECT_EQ(recordIn<cm::StoreItem>(one), nullptr);  // a holder of another class
  wrapInto(one, std::shared_ptr<backend::ItemInstance>{});
  ASSERT_NE(one.value(), nullptr);  // an empty holder, handing an absent record on
  // Null comes back for an empty variable, a holder of another class and an empty holder alike, so
  // a caller cannot tell these apart from the result alone.
  EXPECT_EQ(recordIn<cm::ItemInstance>(one), nullptr);
}

TEST(ModelHolders, MapValuesBecomeHoldersAtTheKeysIndex) {
  using korvel::actions::holderIn;
  FsmArray keys{engine::VarType::String}, values{engine::VarType::Object};
  backend::OrderedMap<std::shared_ptr<backend::UserDataRecord>> data;
  // Zeta goes in before alpha, so a container that sorted its keys would swap the two and fail the
  // checks below.
  data["zeta"] = std::make_shared<backend::UserDataRecord>();
  data["zeta"]->Value = "1";
  data["alpha"] = std::make_shared<backend::UserDataRecord>();
  data["alpha"]->Value = "2";
  korvel::actions::splitMap(data, keys, values);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(*keys.value().items[0].as<std::string>(), "zeta");  // the answer's order, not sorted
  // Keys and values are parallel arrays: slot 0 holds zeta in one and the holder of zeta's own
  // record in the other.
  EXPECT_EQ(holderIn<cm::UserDataRecord>(values.value().items[0])->userDataRecord(), data.at("zeta"));
  EXPECT_EQ(holderIn<cm::UserDataRecord>(values.value().items[1])->userDataRecord()->Value, "2");
}

// ---- the action package's settings ----

TEST(TarqManager, VersionAndSlotsLivePerDevice) {
  using korvel::models::TARQ_Manager;
  // Each world stands for one device; the settings are looked up by world and not kept globally.
  engine::World one, two;
  auto& a = TARQ_Manager::of(one);
  EXPECT_EQ(a.version, "0.3.3.3");
  EXPECT_EQ(a.images, nullptr);
  EXPECT_TRUE(a.developerKey.empty());
  EXPECT_FALSE(a.showSettings || a.showEconomy || a.showLeaderboard || a.showContent);
  a.titleId = "T1";
  a.images = std::make_shared<korvel::models::TARQ_Images>();
  // Asking again gives the same object, so what was set through a is still there.
  EXPECT_EQ(&TARQ_Manager::of(one), &a);
  EXPECT_TRUE(TARQ_Manager::of(two).titleId.empty());  // another device shares nothing
  EXPECT_EQ(TARQ_Manager::of(two).version, "0.3.3.3");
  EXPECT_EQ(a.images->header, nullptr);
  EXPECT_EQ(a.images->className(), "TARQ_Images");
}

}  // namespace
