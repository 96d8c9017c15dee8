#pragma once
// Readers of records an earlier action fetched: store items, cart items, catalog items (prices,
// container, properties, display texts, bundle, consumable), the account description and the
// combined login information. They send nothing and finish in the frame of their entry.

#include "actions/backend/economy/economy_parameters.hpp"

namespace korvel::actions {

namespace economy {

// Readers without the closing parameters, or with `log` alone.
inline constexpr BackendOptions kNoClosing{.phrase = "", .logFlag = false, .errorParameters = false};
inline constexpr BackendOptions kLogOnly{.phrase = "", .errorParameters = false};

// The outputs both store-item readers share (the object reader adds `customData` after itemID).
struct StoreItemPrices {
  FsmString itemID;
  FsmArray VirtualCurrencyPrices_Keys = texts();
  FsmArray VirtualCurrencyPrices_Values = ints();
  FsmArray RealCurrencyPrices_Keys = texts();
  FsmArray RealCurrencyPrices_Values = ints();

  template <class Owner>
  static void prices(ParamBuilder<Owner>& p);
  // Real-currency prices are written only when the item has them.
  void writePrices(const backend::StoreItem& item);
};

struct CartItemProperties {
  FsmString itemID;
  FsmString itemClass;
  FsmString itemInstanceID;
  FsmString displayName;
  FsmString description;
  FsmArray VirtualCurrencyPrices_Keys = texts();
  FsmArray VirtualCurrencyPrices_Values = ints();
  FsmArray RealCurrencyPrices_Keys = texts();
  FsmArray RealCurrencyPrices_Values = ints();
  FsmArray VCAmounts_Keys = texts();
  FsmArray VCAmounts_Values = ints();

  template <class Owner>
  static void outputs(ParamBuilder<Owner>& p);
  void read(const backend::CartItem& item);
};

// The catalog readers: the item at `index` of `catalog`.
struct CatalogSource {
  FsmArray catalog = holders<cm::CatalogItem>();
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
  FsmObject store;
  FsmString customData;
  static constexpr BackendOptions options = economy::kLogOnly;
  static void fields(ParamBuilder<Self>& p);
  void reset() override { customData.setNone(); }
  void run();
};

class TARQActionsClientGetStoreItemPropertiesFromIndex final
    : public BackendAction<TARQActionsClientGetStoreItemPropertiesFromIndex>, public economy::StoreItemPrices {
 public:
  FsmArray store = economy::holders<economy::cm::StoreItem>();
  FsmInt index;
  FsmObject storeTheStoreItem;
  fsm::FsmOwner gameObject;
  static constexpr BackendOptions options = economy::kLogOnly;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetCartItemProperties final
    : public BackendAction<TARQActionsClientGetCartItemProperties>, public economy::CartItemProperties {
 public:
  FsmObject cartItem;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetCartItemPropertiesFromIndex final
    : public BackendAction<TARQActionsClientGetCartItemPropertiesFromIndex>, public economy::CartItemProperties {
 public:
  FsmArray contents = economy::holders<economy::cm::CartItem>();
  FsmInt index;
  FsmObject storeCartItem;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetPricesFromCatalogItemsIndex final
    : public BackendAction<TARQActionsClientGetPricesFromCatalogItemsIndex>, public economy::CatalogSource {
 public:
  FsmArray VirtualCurrency_Currencies = economy::texts();
  FsmArray VirtualCurrency_Amounts = economy::ints();
  FsmArray RealCurrency_Currencies = economy::texts();
  FsmArray RealCurrency_Amounts = economy::ints();
  static constexpr BackendOptions options = economy::kLogOnly;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

// With `log` set, says so when the item is no container or has no currency contents.
class TARQActionsClientGetContainersFromCatalogItemsIndex final
    : public BackendAction<TARQActionsClientGetContainersFromCatalogItemsIndex>, public economy::CatalogSource {
 public:
  FsmString keyItemId;
  FsmArray itemContents = economy::texts();
  FsmArray resultTableContents = economy::texts();
  FsmArray VirtualCurrencyContents_Keys = economy::texts();
  FsmArray VirtualCurrencyContents_Values = economy::ints();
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
  FsmArray tags = economy::texts();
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
  FsmArray bundleItems = economy::texts();
  FsmArray bundleResultsTable = economy::texts();
  FsmArray BundleVirtualCurrency_Keys = economy::texts();
  FsmArray BundleVirtualCurrency_Values = economy::ints();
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
  FsmObject userInfo;
  static constexpr BackendOptions options{.phrase = "Getting User Account Info Properties"};
  static void fields(ParamBuilder<Self>& p);
  bool run();
};

class TARQActionsClientGetPlayerCombinedInfoResultPayloadProperties final
    : public BackendAction<TARQActionsClientGetPlayerCombinedInfoResultPayloadProperties>,
      public economy::AccountOutputs {
 public:
  FsmObject infoResultPayload;
  FsmArray inventory = economy::holders<economy::cm::ItemInstance>();
  FsmArray VirtualCurrency_Keys = economy::texts();
  FsmArray VirtualCurrency_Values = economy::ints();
  FsmArray VirtualCurrencyRecharge_Keys = economy::texts();
  FsmArray VirtualCurrencyRecharge_Values = economy::holders<economy::cm::VirtualCurrencyRechargeTime>();
  FsmArray UserData_Keys = economy::texts();
  FsmArray UserData_Values = economy::holders<economy::cm::UserDataRecord>();
  FsmInt userDataVersion;
  FsmArray UserReadOnlyData_Keys = economy::texts();
  FsmArray UserReadOnlyData_Values = economy::holders<economy::cm::UserDataRecord>();
  FsmInt userReadOnlyDataVersion;
  FsmArray characterList = economy::holders<economy::cm::CharacterResult>();
  FsmArray characterInventories = economy::holders<economy::cm::CharacterInventory>();
  FsmArray TitleData_Keys = economy::texts();
  // Declared for text, as the game's data has it; it receives the values parsed as ints.
  FsmArray TitleData_Values = economy::texts();
  FsmArray playerStatistics = economy::holders<economy::cm::StatisticValue>();
  static constexpr BackendOptions options{.phrase = "Getting User Combined Info"};
  static void fields(ParamBuilder<Self>& p);
  bool run();
};

}  // namespace korvel::actions
