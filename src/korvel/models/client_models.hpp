#pragma once
// The model holders: one class per back-end record that state machines pass around, each named
// as the record it wraps, in KorvelAssets::ClientModels (KorvelAssets::JsonObject for free JSON).
//
//   auto holder = KorvelAssets::ClientModels::ItemInstance::create(record);
//   holder->itemInstance();            // the very record, not a copy
//   holder->itemInstance(otherRecord);
//
// Region is the one holder of a value: it wraps a region of the back-end's enumeration.

#include "korvel/models/model_holder.hpp"
#include "korvel/backend/codec.hpp"

// X(holder class == record type, property). One line per holder.
#define KORVEL_CLIENT_MODELS(X)                                            \
  X(CartItem, cartItem)                                                    \
  X(CatalogItem, catalogItem)                                              \
  X(CatalogItemBundleInfo, catalogItemBundleInfo)                          \
  X(CatalogItemConsumableInfo, catalogItemConsumableInfo)                  \
  X(CatalogItemContainerInfo, catalogItemContainerInfo)                    \
  X(CharacterInventory, characterInventory)                                \
  X(CharacterLeaderboardEntry, characterLeaderboardEntry)                  \
  X(CharacterResult, characterResult)                                      \
  X(FacebookBackendIdPair, facebookBackendIdPair)                          \
  X(FriendInfo, friendInfo)                                                \
  X(GameInfo, gameInfo)                                                    \
  X(GetPlayerCombinedInfoRequestParams, getPlayerCombinedInfoRequestParams) \
  X(GetPlayerCombinedInfoResultPayload, getPlayerCombinedInfoResultPayload) \
  X(GetSegmentResult, getSegmentResult)                                    \
  X(ItemInstance, itemInstance)                                            \
  X(ItemPurchaseRequest, itemPurchaseRequest)                              \
  X(LogStatement, logStatement)                                            \
  X(PaymentOption, paymentOption)                                          \
  X(PlayerLeaderboardEntry, playerLeaderboardEntry)                        \
  X(PlayerProfileViewConstraints, playerProfileViewConstraints)            \
  X(PlayerStatisticVersion, playerStatisticVersion)                        \
  X(RegionInfo, regionInfo)                                                \
  X(SharedGroupDataRecord, sharedGroupDataRecord)                          \
  X(StatisticNameVersion, statisticNameVersion)                            \
  X(StatisticUpdate, statisticUpdate)                                      \
  X(StatisticValue, statisticValue)                                        \
  X(StoreItem, storeItem)                                                  \
  X(TitleNewsItem, titleNewsItem)                                          \
  X(TradeInfo, tradeInfo)                                                  \
  X(UserAccountInfo, userAccountInfo)                                      \
  X(UserDataRecord, userDataRecord)                                        \
  X(VirtualCurrencyRechargeTime, virtualCurrencyRechargeTime)

// The records the holders wrap need not be complete here (a holder keeps a shared pointer), so
// this header names them without their definitions.
namespace korvel::backend {
#define KORVEL_CLIENT_MODEL_RECORD_(Name, property) struct Name;
KORVEL_CLIENT_MODELS(KORVEL_CLIENT_MODEL_RECORD_)
#undef KORVEL_CLIENT_MODEL_RECORD_
enum class Region;
}  // namespace korvel::backend

namespace KorvelAssets {

#define KORVEL_CLIENT_MODEL_CLASS_(Name, property) \
  KORVEL_MODEL_HOLDER(Name, property, ::korvel::backend::Name, "KorvelAssets.ClientModels.")

namespace ClientModels {
KORVEL_CLIENT_MODELS(KORVEL_CLIENT_MODEL_CLASS_)

// A value of the back-end's region enumeration (not a record, so it is held by value).
class Region final : public korvel::engine::Object {
 public:
  static constexpr std::string_view kClassName = "KorvelAssets.ClientModels.Region";
  using Value = korvel::backend::Region;
  explicit Region(korvel::models::HolderKey) {}
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  static std::shared_ptr<Region> create(Value value = {}) {
    auto holder = std::make_shared<Region>(korvel::models::HolderKey{});
    holder->_region = value;
    return holder;
  }
  std::string className() const override { return std::string(kClassName); }
  Value region() const { return _region; }
  void region(Value value) { _region = value; }

 private:
  Value _region{};
};
}  // namespace ClientModels

// Free JSON (a telemetry event's body value), outside ClientModels.
KORVEL_MODEL_HOLDER(JsonObject, jsonObject, ::korvel::backend::JsonValue, "KorvelAssets.")

#undef KORVEL_CLIENT_MODEL_CLASS_

}  // namespace KorvelAssets

namespace korvel::models {

#define KORVEL_CLIENT_MODEL_TRAIT_(Name, property) \
  template <>                                      \
  struct HolderFor<backend::Name> {                \
    using type = KorvelAssets::ClientModels::Name; \
  };
KORVEL_CLIENT_MODELS(KORVEL_CLIENT_MODEL_TRAIT_)
#undef KORVEL_CLIENT_MODEL_TRAIT_

template <>
struct HolderFor<backend::JsonValue> {
  using type = KorvelAssets::JsonObject;
};

// The factories are instantiated once, in client_models.cpp.
#define KORVEL_CLIENT_MODEL_FACTORY_(Name, property)                                 \
  extern template std::shared_ptr<KorvelAssets::ClientModels::Name>                  \
  makeHolder<KorvelAssets::ClientModels::Name>(std::shared_ptr<backend::Name>);
KORVEL_CLIENT_MODELS(KORVEL_CLIENT_MODEL_FACTORY_)
#undef KORVEL_CLIENT_MODEL_FACTORY_
extern template std::shared_ptr<KorvelAssets::JsonObject> makeHolder<KorvelAssets::JsonObject>(
    std::shared_ptr<backend::JsonValue>);

}  // namespace korvel::models
