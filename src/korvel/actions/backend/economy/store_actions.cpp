/*
 * Binds the inputs and outputs of the store, catalog, order, coupon and payment-option actions,
 * and converts between those fields and the backend's records. An order runs across several
 * actions: the builder makes the item requests, the start step sends them and yields an order
 * identifier with payment options, and the pay, confirm and look-up steps take that identifier.
 * The two payment-option readers share one set of outputs, from which the inputs of the pay step
 * can be filled. The function at the end adds the actions to the catalogue.
 */
#include "korvel/actions/backend/economy/store_actions.hpp"

#include <cmath>
#include <limits>

#include "korvel/actions/foundation/holder_reading.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/actions/backend/economy/registration.hpp"

namespace korvel::actions {

using namespace economy;

namespace economy {

// A variable that holds a string gives it unchanged; another type goes through engine::toText. The
// builder can therefore take item identifiers and annotations from variables that aren't strings.
std::string textOf(const fsm::FsmVar& v) {
  const auto* s = v.value().as<std::string>();
  return s ? *s : engine::toText(v.value());
}

// Tries int first, then float, and gives 0 for other types, so a quantity held as the text "5"
// counts as 0, not 5. A float loses its fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
int intOf(const fsm::FsmVar& v) {
  if (const auto* i = v.value().as<int>()) return *i;
  if (const auto* f = v.value().as<float>()) {
    // Converting a float outside int's range is undefined: saturate, and read NaN as 0.
    if (std::isnan(*f)) return 0;
    // The bound is 2^31 because INT_MAX, 2147483647, has no exact float and would round up to this
    // same number. The greatest float below it is 2147483520, which fits in an int, so >= catches
    // just the values that are too large.
    if (*f >= 2147483648.0f) return std::numeric_limits<int>::max();
    // -2^31 is exactly INT_MIN, so the equal case gives here what the cast would have given.
    if (*f <= -2147483648.0f) return std::numeric_limits<int>::min();
    // Only values strictly between the two bounds get this far, which keeps the cast defined; the
    // NaN test must stay above because NaN fails both comparisons.
    return static_cast<int>(*f);
  }
  return 0;
}

// Owner is deduced from the builder that a reader's fields method passes in, so one body serves
// both readers and a renamed output changes both. Keep the set in step with read, which fills the
// same four fields.
template <class Owner>
void PaymentOptionProperties::outputs(ParamBuilder<Owner>& p) {
  using P = PaymentOptionProperties;
  p.out("currency", &P::currency).tooltip("The currency to pay in");
  p.out("providerName", &P::providerName).tooltip("The payment provider");
  p.out("price", &P::price).tooltip("The price in that currency");
  p.out("storeCredit", &P::storeCredit).tooltip("The store credit the option applies");
}

// Overwrites all four fields, so no value of an earlier option stays behind when another one is
// read. The price and the credit go through toInt because their outputs are FsmInt.
void PaymentOptionProperties::read(const backend::PaymentOption& o) {
  currency = o.Currency;
  providerName = o.ProviderName;
  price = toInt(o.Price);
  storeCredit = toInt(o.StoreCredit);
}

}  // namespace economy

namespace {
// One tooltip for the three actions that grant items: confirming an order, the one-step purchase
// and the coupon.
constexpr const char* kGrantedItems = "One new ItemInstance holder per item granted";
}  // namespace

// ---- browsing ----

void TARQActionsClientGetStoreItems::fields(ParamBuilder<Self>& p) {
  p.in(kStoreId, &Self::storeID);
  p.in(kCatalogVersion, &Self::catalogVersion);
  p.out("store", &Self::store).tooltip("One new StoreItem holder per item of the store");
}

void TARQActionsClientGetCatalogItems::fields(ParamBuilder<Self>& p) {
  p.in(kCatalogVersion, &Self::catalogVersion);
  p.out("catalog", &Self::catalog).tooltip("One new CatalogItem holder per item of the catalog");
}

// ---- the order purchase ----

void TARQActionsClientStartPurchase::fields(ParamBuilder<Self>& p) {
  p.in(kCatalogVersion, &Self::catalogVersion);
  p.in(kStoreId, &Self::storeID);
  // The elements are ItemPurchaseRequest holders, the kind that the
  // SetItemsPurchaseRequestProperties action puts in its own items output.
  p.in("items", &Self::items).tooltip("The items to order, in order");
  p.out("orderID", &Self::orderID).tooltip("The order identifier the next steps take");
  p.out("contents", &Self::contents).tooltip("One new CartItem holder per line of the cart");
  p.out("paymentOptions", &Self::paymentOptions).tooltip("One new PaymentOption holder per way to pay");
  p.out("VirtualCurrencyBalances_Keys", &Self::VirtualCurrencyBalances_Keys).tooltip("The player's currency codes");
  p.out("VirtualCurrencyBalances_Values", &Self::VirtualCurrencyBalances_Values)
      .tooltip("The balance of each code, in the order of the codes");
}

// Makes one backend item per element of items. With three elements of which the second has no
// record, the request has three items and the second keeps its default values. The copy goes field
// by field, so a field added to the record must be added here too or it won't be sent.
TARQActionsClientStartPurchase::Request TARQActionsClientStartPurchase::request() const {
  Request r;
  r.CatalogVersion = catalogVersion.value();
  r.StoreId = storeID.value();
  for (const auto& record : recordsIn<cm::ItemPurchaseRequest>(items)) {
    auto copy = std::make_shared<backend::ItemPurchaseRequest>();
    // An element without a request still takes its place, as an empty request.
    if (record) {
      copy->ItemId = record->ItemId;
      copy->Quantity = record->Quantity;
      copy->Annotation = record->Annotation;
      copy->UpgradeFromItems = record->UpgradeFromItems;
    }
    // Stands outside the null test, so item i of the request stays lined up with element i of the
    // list.
    r.Items.push_back(std::move(copy));
  }
  return r;
}

void TARQActionsClientStartPurchase::write(const Result& r) {
  orderID = r.OrderId;
  wrapAll(contents, r.Contents);
  wrapAll(paymentOptions, r.PaymentOptions);
  // One call fills both arrays from one map, so they must be read by the same index: for balances
  // of 50 AA and 7 BB, the entry beside AA is 50 and the entry beside BB is 7.
  splitMap(r.VirtualCurrencyBalances, VirtualCurrencyBalances_Keys, VirtualCurrencyBalances_Values);
}

void TARQActionsClientPayForPurchase::fields(ParamBuilder<Self>& p) {
  p.in(kOrderId, &Self::orderID);
  // This and the currency should come from the same payment option; the readers below give both
  // from a single holder.
  p.in("providerName", &Self::providerName).tooltip("The payment provider of the chosen option");
  p.in("currency", &Self::currency).tooltip("The currency of the chosen option");
  p.in("providerTransactionID", &Self::providerTransactionID).tooltip("The provider's transaction, where it issues one");
  p.out(kOrderIdResponse, &Self::orderIDResponse);
  p.out("status", &Self::status).tooltip("The transaction status by name (empty when none)");
  p.out("VCAmount_Keys", &Self::VCAmount_Keys).tooltip("The virtual currencies the order costs");
  p.out("VCAmount_Values", &Self::VCAmount_Values).tooltip("The cost in each, in the order of the codes");
  p.out("purchaseCurrency", &Self::purchaseCurrency).tooltip("The real-money currency");
  p.out("purchasePrice", &Self::purchasePrice).tooltip("The real-money price");
  p.out("creditApplied", &Self::creditApplied).tooltip("The store credit applied");
  p.out("providerData", &Self::providerData).tooltip("The provider's data");
  p.out("purchaseConfirmationPageURL", &Self::purchaseConfirmationPageURL).tooltip("The provider's confirmation page");
  p.out("VirtualCurrency_Keys", &Self::VirtualCurrency_Keys).tooltip("The player's currency codes after paying");
  p.out("VirtualCurrency_Values", &Self::VirtualCurrency_Values).tooltip("The balance of each code after paying");
}

// Two maps are flattened into pairs of arrays here: VCAmount is the cost of the order,
// VirtualCurrency the balance after paying. Each pair must go through one splitMap call, or codes
// and amounts would no longer match by index.
void TARQActionsClientPayForPurchase::write(const Result& r) {
  orderIDResponse = r.OrderId;
  status = enumText(r.Status);
  splitMap(r.VCAmount, VCAmount_Keys, VCAmount_Values);
  purchaseCurrency = r.PurchaseCurrency;
  purchasePrice = toInt(r.PurchasePrice);
  creditApplied = toInt(r.CreditApplied);
  providerData = r.ProviderData;
  purchaseConfirmationPageURL = r.PurchaseConfirmationPageURL;
  splitMap(r.VirtualCurrency, VirtualCurrency_Keys, VirtualCurrency_Values);
}

void TARQActionsClientConfirmPurchase::fields(ParamBuilder<Self>& p) {
  p.in(kOrderId, &Self::orderID);
  p.out(kOrderIdResponse, &Self::orderIDResponse);
  p.out(kOrderDate, &Self::purchaseDate);
  p.out("items", &Self::items).tooltip(kGrantedItems);
}

void TARQActionsClientGetPurchase::fields(ParamBuilder<Self>& p) {
  p.in(kOrderId, &Self::orderID);
  p.out(kOrderIdResponse, &Self::orderIDResponse);
  p.out("paymentProvider", &Self::paymentProvider).tooltip("The order's payment provider");
  p.out("transactionID", &Self::transactionID).tooltip("The provider's transaction");
  p.out("transactionStatus", &Self::transactionStatus).tooltip("The transaction status, as the service sends it");
  p.out(kOrderDate, &Self::purchaseDate);
}

// ---- one-step purchase and coupons ----

void TARQActionsClientPurchaseItem::fields(ParamBuilder<Self>& p) {
  p.in("itemID", &Self::itemID).tooltip("The catalog item to buy");
  p.in("virtualCurrency", &Self::virtualCurrency).tooltip("The currency to pay in");
  p.in("price", &Self::price).tooltip("The price the store or catalog gave for that currency");
  p.in(kCatalogVersion, &Self::catalogVersion);
  p.in(kStoreId, &Self::storeID);
  p.in("characterID", &Self::characterID).tooltip("The character that receives the item");
  p.out("items", &Self::items).tooltip(kGrantedItems);
}

void TARQActionsClientRedeemCoupon::fields(ParamBuilder<Self>& p) {
  p.in("couponCode", &Self::couponCode).tooltip("The coupon code");
  p.in(kCatalogVersion, &Self::catalogVersion);
  p.out("grantedItems", &Self::grantedItems).tooltip(kGrantedItems);
}

// ---- the builder and the readers ----

void TARQActionsClientSetItemsPurchaseRequestProperties::fields(ParamBuilder<Self>& p) {
  p.in("itemIDs", &Self::itemIDs).tooltip("One catalog item per request; its length sets how many are built");
  p.in("quantities", &Self::quantities).tooltip("The quantity of request i");
  p.in("annotations", &Self::annotations).tooltip("The annotation of request i");
  p.in("upgradeFromItems", &Self::upgradeFromItems).tooltip("The item instances request i upgrades");
  p.out("items", &Self::items).tooltip("One new ItemPurchaseRequest holder per request");
}

// Pairs entry i of the other lists with itemIDs[i]. With three identifiers, quantities {2, -1} and
// no annotations, the requests get the quantities 2, 0 and the record's default, and all three
// annotations keep their default. Entries past the length of itemIDs are not read, and an empty
// itemIDs gives an empty items list.
void TARQActionsClientSetItemsPurchaseRequestProperties::run() {
  std::vector<engine::Value> out;
  out.reserve(itemIDs.size());
  for (std::size_t i = 0; i < itemIDs.size(); ++i) {
    auto r = std::make_shared<backend::ItemPurchaseRequest>();
    r->ItemId = economy::textOf(itemIDs[i]);
    // Shorter lists give defaults rather than reading past their end; a negative quantity is 0.
    if (i < quantities.size()) r->Quantity = static_cast<std::uint32_t>(std::max(0, economy::intOf(quantities[i])));
    if (i < annotations.size()) r->Annotation = economy::textOf(annotations[i]);
    if (i < upgradeFromItems.size()) r->UpgradeFromItems = textList(upgradeFromItems[i].upgradeFromItems);
    // The request is moved from here and r is null afterwards, so further changes to it belong
    // above this line.
    out.emplace_back(wrapObject(std::move(r)));
  }
  // Replaces the whole list once the loop is done, so a second run does not append to the holders
  // of the first.
  items.assign(std::move(out));
}

void TARQActionsClientGetPaymentOptionProperties::fields(ParamBuilder<Self>& p) {
  p.in("paymentOption", &Self::paymentOption).tooltip("The payment option to read");
  outputs(p);
}

// When holderFrom yields no holder, read is skipped and this method sets none of the outputs.
void TARQActionsClientGetPaymentOptionProperties::run() {
  if (auto h = reading::holderFrom<cm::PaymentOption>(*this, paymentOption, "paymentOption")) read(*h->record());
}

void TARQActionsClientGetPaymentOptionPropertiesFromIndex::fields(ParamBuilder<Self>& p) {
  p.in("paymentOption", &Self::paymentOption).tooltip("The payment options to read from");
  p.in(kIndex, &Self::index);
  outputs(p);
  p.out("storePaymentOption", &Self::storePaymentOption).tooltip(kFoundAtIndex);
}

// Leaves before touching an output when holderAt finds nothing, so the four values and
// storePaymentOption are set together or not at all.
void TARQActionsClientGetPaymentOptionPropertiesFromIndex::run() {
  auto h = reading::holderAt<cm::PaymentOption>(*this, paymentOption, index.value(), "paymentOption");
  if (!h) return;
  read(*h->record());
  // Passes on the holder that was just read rather than wrapping its record anew, so this output
  // and the four values describe the same option.
  storePaymentOption = engine::ObjectRef(h);
}

// Adds the store, order, coupon, builder and reader actions under the one category "backend". A
// new action class in this group needs its own line here to reach the catalogue.
void registerStoreActions(fsm::Catalogue& c) {
  c.actions.add<TARQActionsClientGetStoreItems>("backend");
  c.actions.add<TARQActionsClientGetCatalogItems>("backend");
  c.actions.add<TARQActionsClientStartPurchase>("backend");
  c.actions.add<TARQActionsClientPayForPurchase>("backend");
  c.actions.add<TARQActionsClientConfirmPurchase>("backend");
  c.actions.add<TARQActionsClientGetPurchase>("backend");
  c.actions.add<TARQActionsClientPurchaseItem>("backend");
  c.actions.add<TARQActionsClientRedeemCoupon>("backend");
  c.actions.add<TARQActionsClientSetItemsPurchaseRequestProperties>("backend");
  c.actions.add<TARQActionsClientGetPaymentOptionProperties>("backend");
  c.actions.add<TARQActionsClientGetPaymentOptionPropertiesFromIndex>("backend");
}

}  // namespace korvel::actions
