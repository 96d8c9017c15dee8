#pragma once
// The player's and a character's inventory with balances and recharge times, adding to and
// subtracting from balances, using up a consumable, opening containers; the readers of an item
// instance and of a recharge time, and the local change of an item's remaining uses.

#include "korvel/actions/backend/economy/economy_shared.hpp"
#include "korvel/backend/records_operations_economy.hpp"

namespace korvel::actions {

namespace economy {

// What both container openings write.
struct UnlockOutputs {
  FsmString unlockedItemInstanceID;
  FsmString unlockedWithItemInstanceID;
  FsmHolderArray<cm::ItemInstance> grantedItems;
  FsmArray VirtualCurrency_Keys{VarType::String};
  FsmArray VirtualCurrency_Values{VarType::Int};

  template <class Owner>
  static void outputs(ParamBuilder<Owner>& p);
  void write(const backend::UnlockContainerItemResult& r);
};

// The two currency changes: the same parameters, only the currency output's name differs.
template <class Derived, const auto& Op>
class CurrencyChange : public BackendAction<Derived, Op> {
 public:
  FsmString virtualCurrency;
  FsmInt amount;
  FsmString backendID;
  FsmString currencyOut;
  FsmInt balanceChange;
  FsmInt balance;

  static void fields(ParamBuilder<Derived>& p) {
    p.in("virtualCurrency", &CurrencyChange::virtualCurrency).tooltip("The currency code");
    p.in("amount", &CurrencyChange::amount).tooltip(Derived::kAmountTip);
    p.out("backendID", &CurrencyChange::backendID).tooltip("The player whose balance changed");
    p.out(Derived::kCurrencyOutput, &CurrencyChange::currencyOut).tooltip("The currency that changed");
    p.out("balanceChange", &CurrencyChange::balanceChange).tooltip("How much the balance changed");
    p.out("balance", &CurrencyChange::balance).tooltip("The balance afterwards");
  }
  backend::AddUserVirtualCurrencyRequest request() const { return {virtualCurrency.value(), amount.value()}; }
  void write(const backend::ModifyUserVirtualCurrencyResult& r) {
    backendID = r.BackendId;
    currencyOut = r.VirtualCurrency;
    balanceChange = r.BalanceChange;
    balance = r.Balance;
  }
};

// The outputs both item readers write, in declaration and writing order.
struct ItemInstanceProperties {
  FsmString itemID;
  FsmString itemInstanceID;
  FsmString itemClass;
  FsmString purchaseDate;
  FsmString expirationDate;
  FsmInt remainingUses;
  FsmInt usesIncrementedBy;
  FsmString annotation;
  FsmString catalogVersion;
  FsmString bundleParent;
  FsmString displayName;
  FsmString unitCurrency;
  FsmInt unitPrice;
  FsmArray bundleContents{VarType::String};
  FsmArray customDataKeys{VarType::String};
  FsmArray customDataValues{VarType::String};

  template <class Owner>
  static void outputs(ParamBuilder<Owner>& p);
  // Optional counts, bundle contents and custom data are written only when the item has them.
  void read(const backend::ItemInstance& item, const engine::Culture& culture);
};

struct RechargeTimeProperties {
  FsmInt secondsToReCharge;
  FsmString rechargeTime;
  FsmInt rechargeMax;

  template <class Owner>
  static void outputs(ParamBuilder<Owner>& p);
  void read(const backend::VirtualCurrencyRechargeTime& t, const engine::Culture& culture);
};

}  // namespace economy

class TARQActionsClientGetUserInventory final
    : public BackendAction<TARQActionsClientGetUserInventory, backend::ops::GetUserInventory>,
      public economy::InventoryOutputs {
 public:
  static constexpr BackendOptions options{.phrase = "Getting User Inventory"};
  static void fields(ParamBuilder<Self>& p) { outputs(p); }
  void write(const Result& r) { writeInventory(r); }
};

class TARQActionsClientGetCharacterInventory final
    : public BackendAction<TARQActionsClientGetCharacterInventory, backend::ops::GetCharacterInventory>,
      public economy::InventoryOutputs {
 public:
  FsmString characterID;
  FsmString catalogVersion;
  FsmString characterIDResponse;
  static constexpr BackendOptions options{.phrase = "Getting Character Inventory"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const { return {characterID.value(), catalogVersion.value()}; }
  void write(const Result& r) {
    characterIDResponse = r.CharacterId;
    writeInventory(r);
  }
};

class TARQActionsClientUnlockContainerInstance final
    : public BackendAction<TARQActionsClientUnlockContainerInstance, backend::ops::UnlockContainerInstance>,
      public economy::UnlockOutputs {
 public:
  FsmString containerItemInstanceID;
  FsmString characterID;
  FsmString keyItemInstanceID;
  FsmString catalogVersion;
  static constexpr BackendOptions options{.phrase = "Unlocking Container Instance"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
  using UnlockOutputs::write;
};

// Names the container by its catalog item; the service finds the instance and any key itself.
class TARQActionsClientUnlockContainerItem final
    : public BackendAction<TARQActionsClientUnlockContainerItem, backend::ops::UnlockContainerItem>,
      public economy::UnlockOutputs {
 public:
  FsmString containerItemID;
  FsmString catalogVersion;
  FsmString characterID;
  static constexpr BackendOptions options{.phrase = "Unlocking Container Item"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const { return {containerItemID.value(), catalogVersion.value(), characterID.value()}; }
  using UnlockOutputs::write;
};

class TARQActionsClientAddUserVirtualCurrency final
    : public economy::CurrencyChange<TARQActionsClientAddUserVirtualCurrency, backend::ops::AddUserVirtualCurrency> {
 public:
  static constexpr const char* kCurrencyOutput = "virtualCurrencyResponse";
  static constexpr const char* kAmountTip = "How much to add";
  static constexpr BackendOptions options{.phrase = "Adding User Virtual Currency"};
};

class TARQActionsClientSubtractUserVirtualCurrency final
    : public economy::CurrencyChange<TARQActionsClientSubtractUserVirtualCurrency,
                                     backend::ops::SubtractUserVirtualCurrency> {
 public:
  static constexpr const char* kCurrencyOutput = "virtualCurrencyModified";
  static constexpr const char* kAmountTip = "How much to subtract";
  static constexpr BackendOptions options{.phrase = "Subtracting User Virtual Currency"};
};

class TARQActionsClientConsumeItem final
    : public BackendAction<TARQActionsClientConsumeItem, backend::ops::ConsumeItem> {
 public:
  FsmString itemInstanceID;
  FsmInt consumeCount;
  FsmString characterID;
  FsmString itemID;
  FsmInt remainingUses;
  static constexpr BackendOptions options{.phrase = "Consuming Item"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const { return {itemInstanceID.value(), consumeCount.value(), characterID.value()}; }
  void write(const Result& r) {
    itemID = r.ItemInstanceId;  // the instance, whatever the parameter's name says
    remainingUses = r.RemainingUses;
  }
};

// An empty `itemInstance` fires `errorEvent` and leaves the action unfinished.
class TARQActionsClientGetItemInstanceProperties final
    : public BackendAction<TARQActionsClientGetItemInstanceProperties>, public economy::ItemInstanceProperties {
 public:
  FsmHolder<economy::cm::ItemInstance> itemInstance;
  static void fields(ParamBuilder<Self>& p);
  bool run();
};

class TARQActionsClientGetItemInstancePropertiesFromIndex final
    : public BackendAction<TARQActionsClientGetItemInstancePropertiesFromIndex>,
      public economy::ItemInstanceProperties {
 public:
  FsmHolderArray<economy::cm::ItemInstance> itemInstance;
  FsmInt index;
  FsmHolder<economy::cm::ItemInstance> storeItemInstance;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetVirtualCurrencyRechargeTimeProperties final
    : public BackendAction<TARQActionsClientGetVirtualCurrencyRechargeTimeProperties>,
      public economy::RechargeTimeProperties {
 public:
  FsmHolder<economy::cm::VirtualCurrencyRechargeTime> VirtualCurrencyRechargeTime;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetVirtualCurrencyRechargeTimePropertiesFromIndex final
    : public BackendAction<TARQActionsClientGetVirtualCurrencyRechargeTimePropertiesFromIndex>,
      public economy::RechargeTimeProperties {
 public:
  FsmHolderArray<economy::cm::VirtualCurrencyRechargeTime> VirtualCurrencyRechargeTime;
  FsmInt index;
  FsmHolder<economy::cm::VirtualCurrencyRechargeTime> storeVirtualCurrentTime;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

// Changes the record in memory only; nothing goes to the back-end.
class TARQActionsClientSetItemInstanceProperties final
    : public BackendAction<TARQActionsClientSetItemInstanceProperties> {
 public:
  FsmHolder<economy::cm::ItemInstance> itemInstance;
  FsmInt remainingUses;
  static void fields(ParamBuilder<Self>& p);
  bool run();
};

// Takes custom data for an item but changes nothing, locally or at the back-end: a client has no
// operation that sets an item's custom data. It says so in a warning line, so the drop is seen.
class TARQActionsClientSetItemCustomData final : public BackendAction<TARQActionsClientSetItemCustomData> {
 public:
  FsmHolder<economy::cm::ItemInstance> itemInstance;
  FsmArray customDataKeys{VarType::String};
  FsmArray customDataValues{VarType::String};
  static void fields(ParamBuilder<Self>& p);
  void run();
};

}  // namespace korvel::actions
