#pragma once
// Readers of records an earlier action fetched: store items, cart items, catalog items (prices,
// container, properties, display texts, bundle, consumable), the account description and the
// combined login information. They send nothing and finish in the frame of their entry.

#include "korvel/actions/backend/economy/economy_shared.hpp"

namespace korvel::actions {

namespace economy {

// Readers without the closing parameters, or with `log` alone.
inline constexpr BackendOptions kNoClosing{.phrase = "", .logFlag = false, .errorParameters = false};
inline constexpr BackendOptions kLogOnly{.phrase = "", .errorParameters = false};

// The outputs both store-item readers share: `itemID` (the object reader adds `customData` after
// it), then the prices.
struct StoreItemPrices : CurrencyPrices {
  FsmString itemID;
  // Real-currency prices are written only when the item has them.
  void writePrices(const backend::StoreItem& item);
};

struct CartItemProperties : CurrencyPrices {
  FsmString itemID;
  FsmString itemClass;
  FsmString itemInstanceID;
  FsmString displayName;
  FsmString description;
  FsmArray VCAmounts_Keys{VarType::String};
  FsmArray VCAmounts_Values{VarType::Int};

  template <class Owner>
  static void outputs(ParamBuilder<Owner>& p);
  void read(const backend::CartItem& item);
};

// The catalog readers: the item at `index` of `catalog`.
struct CatalogSource {
  FsmHolderArray<cm::CatalogItem> catalog;
  FsmInt index;

  template <class Owner>
  static void inputs(ParamBuilder<Owner>& p);
  // The item, or nullptr after an action error naming what is wrong.
  std::shared_ptr<backend::CatalogItem> item(const fsm::Action& reader) const;
};

// The account outputs, shared by the account reader and the combined reader; the combined
// reader names the first three differently and has no Twitch outputs.
struct AccountOutputs {
  FsmString backendID;
  FsmString created;
  FsmString userName;
  FsmString titleInfoDisplayName;
  FsmString titleInfoOrigination;
  FsmString titleInfoCreated;
  FsmString titleInfoFirstLogin;
  FsmString titleInfoLastLogin;
  FsmBool titleInfoIsBanned;
  FsmString privateInfoEmail;
  FsmString facebookInfoID;
  FsmString facebookInfoName;
  FsmString steamInfoID;
  FsmString steamInfoCountry;
  FsmString steamInfoCurrency;
  FsmString steamInfoActivation;
  FsmString gameCenterInfoID;
  FsmString iOSInfoDeviceID;
  FsmString androidInfoDeviceID;
  FsmString kongregateInfoID;
  FsmString kongregateInfoName;
  FsmString twitchID;
  FsmString twitchUsername;
  FsmString PSNInfoAccountID;
  FsmString PSNInfoOnlineID;
  FsmString googleInfoID;
  FsmString googleInfoEmail;
  FsmString googleInfoLocale;
  FsmString googleInfoGender;
  FsmString XBOXInfoID;
  FsmString customIDInfoID;

  enum class Form { Account, Combined };
  template <class Owner>
  static void outputs(ParamBuilder<Owner>& p, Form form);
  // Linked-account outputs whose part is absent keep their values.
  void read(const backend::UserAccountInfo& a, const engine::Culture& culture, Form form);
};

}  // namespace economy

class TARQActionsClientGetStoreItemProperties final
    : public BackendAction<TARQActionsClientGetStoreItemProperties>, public economy::StoreItemPrices {
 public:
  FsmHolder<economy::cm::StoreItem> store;
  FsmString customData{none};
  static constexpr BackendOptions options = economy::kLogOnly;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetStoreItemPropertiesFromIndex final
    : public BackendAction<TARQActionsClientGetStoreItemPropertiesFromIndex>, public economy::StoreItemPrices {
 public:
  FsmHolderArray<economy::cm::StoreItem> store;
  FsmInt index;
  FsmHolder<economy::cm::StoreItem> storeTheStoreItem;
  fsm::FsmOwner gameObject;
  static constexpr BackendOptions options = economy::kLogOnly;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetCartItemProperties final
    : public BackendAction<TARQActionsClientGetCartItemProperties>, public economy::CartItemProperties {
 public:
  FsmHolder<economy::cm::CartItem> cartItem;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetCartItemPropertiesFromIndex final
    : public BackendAction<TARQActionsClientGetCartItemPropertiesFromIndex>, public economy::CartItemProperties {
 public:
  FsmHolderArray<economy::cm::CartItem> contents;
  FsmInt index;
  FsmHolder<economy::cm::CartItem> storeCartItem;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetPricesFromCatalogItemsIndex final
    : public BackendAction<TARQActionsClientGetPricesFromCatalogItemsIndex>, public economy::CatalogSource {
 public:
  FsmArray VirtualCurrency_Currencies{VarType::String};
  FsmArray VirtualCurrency_Amounts{VarType::Int};
  FsmArray RealCurrency_Currencies{VarType::String};
  FsmArray RealCurrency_Amounts{VarType::Int};
  static constexpr BackendOptions options = economy::kLogOnly;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

// With `log` set, says so when the item is no container or has no currency contents.
class TARQActionsClientGetContainersFromCatalogItemsIndex final
    : public BackendAction<TARQActionsClientGetContainersFromCatalogItemsIndex>, public economy::CatalogSource {
 public:
  FsmString keyItemId;
  FsmArray itemContents{VarType::String};
  FsmArray resultTableContents{VarType::String};
  FsmArray VirtualCurrencyContents_Keys{VarType::String};
  FsmArray VirtualCurrencyContents_Values{VarType::Int};
  static constexpr BackendOptions options = economy::kLogOnly;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetPropertiesFromCatalogItemsIndex final
    : public BackendAction<TARQActionsClientGetPropertiesFromCatalogItemsIndex>, public economy::CatalogSource {
 public:
  FsmString itemID;
  FsmString itemClass;
  FsmString catalogVersion;
  FsmString itemUrl;
  FsmArray tags{VarType::String};
  FsmBool isStackable;
  FsmBool isTradable;
  FsmBool canBecomeCharacter;
  static constexpr BackendOptions options = economy::kNoClosing;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetDisplayedFromCatalogItemsIndex final
    : public BackendAction<TARQActionsClientGetDisplayedFromCatalogItemsIndex>, public economy::CatalogSource {
 public:
  FsmString displayName;
  FsmString description;
  static constexpr BackendOptions options = economy::kNoClosing;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetBundlesFromCatalogItemsIndex final
    : public BackendAction<TARQActionsClientGetBundlesFromCatalogItemsIndex>, public economy::CatalogSource {
 public:
  FsmArray bundleItems{VarType::String};
  FsmArray bundleResultsTable{VarType::String};
  FsmArray BundleVirtualCurrency_Keys{VarType::String};
  FsmArray BundleVirtualCurrency_Values{VarType::Int};
  static constexpr BackendOptions options = economy::kLogOnly;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetConsumableFromCatalogItemsIndex final
    : public BackendAction<TARQActionsClientGetConsumableFromCatalogItemsIndex>, public economy::CatalogSource {
 public:
  FsmString isConsumableOrDurable;
  FsmInt usageCount;
  FsmFloat usagePeriod;
  FsmString usagePeriodGroup;
  static constexpr BackendOptions options = economy::kLogOnly;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetUserAccountInfoProperties final
    : public BackendAction<TARQActionsClientGetUserAccountInfoProperties>, public economy::AccountOutputs {
 public:
  FsmHolder<economy::cm::UserAccountInfo> userInfo;
  static constexpr BackendOptions options{.phrase = "Getting User Account Info Properties"};
  static void fields(ParamBuilder<Self>& p);
  bool run();
};

class TARQActionsClientGetPlayerCombinedInfoResultPayloadProperties final
    : public BackendAction<TARQActionsClientGetPlayerCombinedInfoResultPayloadProperties>,
      public economy::AccountOutputs,
      public economy::InventoryOutputs {
 public:
  FsmHolder<economy::cm::GetPlayerCombinedInfoResultPayload> infoResultPayload;
  FsmArray UserData_Keys{VarType::String};
  FsmHolderArray<economy::cm::UserDataRecord> UserData_Values;
  FsmInt userDataVersion;
  FsmArray UserReadOnlyData_Keys{VarType::String};
  FsmHolderArray<economy::cm::UserDataRecord> UserReadOnlyData_Values;
  FsmInt userReadOnlyDataVersion;
  FsmHolderArray<economy::cm::CharacterResult> characterList;
  FsmHolderArray<economy::cm::CharacterInventory> characterInventories;
  FsmArray TitleData_Keys{VarType::String};
  // Declared for text, as the game's data has it; it receives the values parsed as ints.
  FsmArray TitleData_Values{VarType::String};
  FsmHolderArray<economy::cm::StatisticValue> playerStatistics;
  static constexpr BackendOptions options{.phrase = "Getting User Combined Info"};
  static void fields(ParamBuilder<Self>& p);
  bool run();
};

}  // namespace korvel::actions
