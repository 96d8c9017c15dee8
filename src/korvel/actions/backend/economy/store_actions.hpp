/*
 * Declares actions that come in two shapes, told apart by the arguments given to BackendAction.
 * Those that name a backend operation supply request, which builds the operation's input from the
 * fields, and write, which copies its result to the outputs. Those that name none work on local
 * data and supply run instead. The shapes meet in the holder lists: the builder's items go into
 * the start step, and the payment options it returns go into the readers.
 */
#pragma once
// The catalog and stores, the three-step order purchase (start, pay, confirm) with the look-up
// of an order, the one-step purchase for virtual currency, coupons; the builder of an order's
// item requests and the payment-option readers.

#include "korvel/actions/backend/economy/economy_shared.hpp"
#include "korvel/backend/records_operations_economy.hpp"

namespace korvel::actions {

namespace economy {

// One entry of the builder's upgrade list: the item instances that item request i upgrades.
struct UpgradeFromItems {
  // The wrapping struct makes a list of lists possible: request 0 can upgrade two instances while
  // request 1 upgrades none. The builder turns each inner array into text entries with textList.
  FsmArray upgradeFromItems{VarType::String};
  static void parameters(ParamBuilder<UpgradeFromItems>& p) {
    p.param("upgradeFromItems", &UpgradeFromItems::upgradeFromItems).tooltip("The item instances upgraded");
  }
};

// The element of a plain list of variables as text, or as an int (0 when it holds no number).
std::string textOf(const fsm::FsmVar& v);
int intOf(const fsm::FsmVar& v);

// Serves as a second base class of both payment-option readers, so they have the same outputs and
// fill them the same way. A new property needs a field here, a line in outputs and a line in read.
struct PaymentOptionProperties {
  FsmString currency;
  FsmString providerName;
  FsmInt price;
  FsmInt storeCredit;

  // The body is in the .cpp, so only code there can instantiate it implicitly; a reader placed in
  // another source file would need the body moved here or an explicit instantiation.
  template <class Owner>
  static void outputs(ParamBuilder<Owner>& p);
  void read(const backend::PaymentOption& o);
};

}  // namespace economy

// Each item of the returned store becomes one holder in store, through wrapAll.
class TARQActionsClientGetStoreItems final
    : public BackendAction<TARQActionsClientGetStoreItems, backend::ops::GetStoreItems> {
 public:
  FsmString storeID;
  FsmString catalogVersion;
  FsmHolderArray<economy::cm::StoreItem> store;
  static constexpr BackendOptions options{.phrase = "Getting Store Items"};
  static void fields(ParamBuilder<Self>& p);
  // The values are matched to the members of Request by position. Both are text, so swapping them
  // would still compile and send each in the other's place.
  Request request() const { return {storeID.value(), catalogVersion.value()}; }
  void write(const Result& r) { wrapAll(store, r.Store); }
};

class TARQActionsClientStartPurchase final
    : public BackendAction<TARQActionsClientStartPurchase, backend::ops::StartPurchase> {
 public:
  FsmString catalogVersion;
  FsmString storeID;
  // An input here, though the confirm and one-step purchase actions use the same name for an
  // output of granted items.
  FsmHolderArray<economy::cm::ItemPurchaseRequest> items;
  // Set from the result; the pay, confirm and look-up actions need this value as their orderID
  // input.
  FsmString orderID;
  FsmHolderArray<economy::cm::CartItem> contents;
  FsmHolderArray<economy::cm::PaymentOption> paymentOptions;
  // Read together with VirtualCurrencyBalances_Values: entry i here is the code for the amount at
  // i there.
  FsmArray VirtualCurrencyBalances_Keys{VarType::String};
  FsmArray VirtualCurrencyBalances_Values{VarType::Int};
  static constexpr BackendOptions options{.phrase = "Starting Purchase"};
  static void fields(ParamBuilder<Self>& p);
  // The item requests go as copies: the holders' records are neither changed nor shared.
  Request request() const;
  void write(const Result& r);
};

// Second step of an order. It takes the identifier from the start step and the provider and
// currency of one of its payment options.
class TARQActionsClientPayForPurchase final
    : public BackendAction<TARQActionsClientPayForPurchase, backend::ops::PayForPurchase> {
 public:
  FsmString orderID;
  FsmString providerName;
  FsmString currency;
  FsmString providerTransactionID;
  // Kept apart from the orderID input, so writing the result doesn't overwrite what the action was
  // given.
  FsmString orderIDResponse;
  FsmString status;
  FsmArray VCAmount_Keys{VarType::String};
  FsmArray VCAmount_Values{VarType::Int};
  FsmString purchaseCurrency;
  FsmInt purchasePrice;
  FsmInt creditApplied;
  FsmString providerData;
  FsmString purchaseConfirmationPageURL;
  FsmArray VirtualCurrency_Keys{VarType::String};
  FsmArray VirtualCurrency_Values{VarType::Int};
  static constexpr BackendOptions options{.phrase = "Paying For Purchase"};
  static void fields(ParamBuilder<Self>& p);
  // Four text values matched by position, so the compiler won't notice a wrong order; keep it in
  // line with the members of Request.
  Request request() const { return {orderID.value(), providerName.value(), currency.value(), providerTransactionID.value()}; }
  void write(const Result& r);
};

// Last step of an order, and the one whose result carries the granted items; the start and pay
// steps have no such output.
class TARQActionsClientConfirmPurchase final
    : public BackendAction<TARQActionsClientConfirmPurchase, backend::ops::ConfirmPurchase> {
 public:
  FsmString orderID;
  FsmString orderIDResponse;
  FsmString purchaseDate;
  FsmHolderArray<economy::cm::ItemInstance> items;
  static constexpr BackendOptions options{.phrase = "Confirming Purchase"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const { return {orderID.value()}; }
  void write(const Result& r) {
    orderIDResponse = r.OrderId;
    // The date is stored as text made with the action's culture, so its form can differ between
    // cultures and it is better shown than compared.
    purchaseDate = dateText(culture(), r.PurchaseDate);
    wrapAll(items, r.Items);
  }
};

class TARQActionsClientPurchaseItem final
    : public BackendAction<TARQActionsClientPurchaseItem, backend::ops::PurchaseItem> {
 public:
  FsmString itemID;
  FsmString virtualCurrency;
  // Sent as entered: the action does not look the price up, so the caller has to supply it.
  FsmInt price;
  FsmString catalogVersion;
  FsmString storeID;
  FsmString characterID;
  FsmHolderArray<economy::cm::ItemInstance> items;
  static constexpr BackendOptions options{.phrase = "Purchasing Item"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const {
    return {itemID.value(), virtualCurrency.value(), price.value(), catalogVersion.value(), storeID.value(),
            characterID.value()};
  }
  void write(const Result& r) { wrapAll(items, r.Items); }
};

// Never names a character: the coupon goes to the player.
class TARQActionsClientRedeemCoupon final
    : public BackendAction<TARQActionsClientRedeemCoupon, backend::ops::RedeemCoupon> {
 public:
  FsmString couponCode;
  FsmString catalogVersion;
  FsmHolderArray<economy::cm::ItemInstance> grantedItems;
  static constexpr BackendOptions options{.phrase = "Redeeming Coupon"};
  static void fields(ParamBuilder<Self>& p);
  // The third member is filled with nullopt rather than an empty text, so the request carries no
  // value for it at all.
  Request request() const { return {couponCode.value(), catalogVersion.value(), std::nullopt}; }
  void write(const Result& r) { wrapAll(grantedItems, r.GrantedItems); }
};

// Takes the catalog version alone, with no store, and wraps each returned item in its own holder.
class TARQActionsClientGetCatalogItems final
    : public BackendAction<TARQActionsClientGetCatalogItems, backend::ops::GetCatalogItems> {
 public:
  FsmString catalogVersion;
  FsmHolderArray<economy::cm::CatalogItem> catalog;
  static constexpr BackendOptions options{.phrase = "Getting Catalog Items"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const { return {catalogVersion.value()}; }
  void write(const Result& r) { wrapAll(catalog, r.Catalog); }
};

class TARQActionsClientGetPurchase final
    : public BackendAction<TARQActionsClientGetPurchase, backend::ops::GetPurchase> {
 public:
  FsmString orderID;
  FsmString orderIDResponse;
  FsmString paymentProvider;
  FsmString transactionID;
  FsmString transactionStatus;
  FsmString purchaseDate;
  static constexpr BackendOptions options{.phrase = "Getting Purchase"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const { return {orderID.value()}; }
  // transactionStatus is copied as text, unlike the status of the pay step, which enumText makes
  // from an enum value. The two need not be spelled alike, so avoid comparing them directly.
  void write(const Result& r) {
    orderIDResponse = r.OrderId;
    paymentProvider = r.PaymentProvider;
    transactionID = r.TransactionId;
    transactionStatus = r.TransactionStatus;
    purchaseDate = dateText(culture(), r.PurchaseDate);
  }
};

// Turns parallel lists into the holders that the start step takes as items. It names no backend
// operation, so it has a run method in place of request and write.
class TARQActionsClientSetItemsPurchaseRequestProperties final
    : public BackendAction<TARQActionsClientSetItemsPurchaseRequestProperties> {
 public:
  // The elements may hold different types; textOf and intOf convert them one by one when the
  // requests are built.
  fsm::FsmVarList itemIDs;
  fsm::FsmVarList quantities;
  fsm::FsmVarList annotations;
  std::vector<economy::UpgradeFromItems> upgradeFromItems;
  FsmHolderArray<economy::cm::ItemPurchaseRequest> items;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

// Gets its four outputs and the read method from PaymentOptionProperties; run only has to find the
// holder.
class TARQActionsClientGetPaymentOptionProperties final
    : public BackendAction<TARQActionsClientGetPaymentOptionProperties>, public economy::PaymentOptionProperties {
 public:
  FsmHolder<economy::cm::PaymentOption> paymentOption;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

// Picks one option out of a list, such as the paymentOptions of the start step, and also hands out
// the holder it found.
class TARQActionsClientGetPaymentOptionPropertiesFromIndex final
    : public BackendAction<TARQActionsClientGetPaymentOptionPropertiesFromIndex>,
      public economy::PaymentOptionProperties {
 public:
  FsmHolderArray<economy::cm::PaymentOption> paymentOption;
  FsmInt index;
  FsmHolder<economy::cm::PaymentOption> storePaymentOption;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

}  // namespace korvel::actions
