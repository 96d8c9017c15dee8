// Catalogs and stores from the title file, the one-step purchase, the start / pay / confirm
// order flow and coupons.

#include <limits>

#include "korvel/emulator/economy_storage.hpp"

namespace korvel::emulator {

namespace {

using Json = nlohmann::ordered_json;

// The payment provider of orders paid in virtual currency.
constexpr std::string_view kTitleProvider = "Title";

// Where an item is sold: its catalog, and the store when the request names one.
struct Shelf {
  // A reference, not a copy, so a shelf must not outlive the catalog it points to.
  const CatalogConfig& catalog;
  // Null when the request names no store; the catalog's own prices then apply.
  const StoreConfig* store = nullptr;

  static Shelf of(Call& c, const std::optional<std::string>& catalogVersion, const std::optional<std::string>& storeId) {
    const EconomyConfig& e = economy(c);
    if (storeId && !storeId->empty()) {
      // The store decides the catalog. The requested version only helps to find the store, and the
      // version the store carries is then used to pick the catalog.
      const StoreConfig& s = e.store(*storeId, catalogVersion);
      return {e.catalog(s.catalogVersion), &s};
    }
    return {e.catalog(catalogVersion), nullptr};
  }
  // The catalog item on this shelf; ItemNotFound when it is not sold here.
  const rec::CatalogItem& item(const std::string& itemId) const {
    // With a store the item must be in both places: the store gives the price, but the catalog
    // entry is what gets granted.
    const rec::CatalogItem* found = catalog.find(required(itemId, "ItemId"));
    if (!found || (store && !store->find(itemId)))
      refuse(ErrorCode::ItemNotFound, "item " + itemId + " is not sold in " +
                                          (store ? "store " + store->storeId : "catalog " + catalog.version));
    return *found;
  }
  // Call item() first: the lookup is dereferenced without a null check. Store prices replace the
  // catalog's entirely, so a currency priced only in the catalog is not accepted in the store.
  const OrderedMap<std::uint32_t>& prices(const std::string& itemId) const {
    return store ? store->find(itemId)->VirtualCurrencyPrices : catalog.find(itemId)->VirtualCurrencyPrices;
  }
  // Returned by value because real prices are optional, and an absent map has to become an empty
  // one.
  OrderedMap<std::uint32_t> realPrices(const std::string& itemId) const {
    const auto& real = store ? store->find(itemId)->RealCurrencyPrices : catalog.find(itemId)->RealCurrencyPrices;
    return real.value_or(OrderedMap<std::uint32_t>{});
  }
};

rec::GetCatalogItemsResult catalogItems(Call& c, const rec::GetCatalogItemsRequest& r) {
  return {economy(c).catalog(r.CatalogVersion).items};
}

rec::GetStoreItemsResult storeItems(Call& c, const rec::GetStoreItemsRequest& r) {
  const StoreConfig& s = economy(c).store(required(r.StoreId, "StoreId"), r.CatalogVersion);
  return {s.catalogVersion, s.marketing, s.items, s.storeId};
}

rec::PurchaseItemResult purchaseItem(Call& c, const rec::PurchaseItemRequest& r) {
  const Shelf shelf = Shelf::of(c, r.CatalogVersion, r.StoreId);
  const rec::CatalogItem& item = shelf.item(r.ItemId);
  const CurrencyConfig& cur = currencyNamed(c, r.VirtualCurrency);
  const std::uint32_t* price = shelf.prices(item.ItemId).get(cur.code);
  if (!price) refuse(ErrorCode::WrongVirtualCurrency, "item " + item.ItemId + " has no price in " + cur.code);
  // The client must send the price it showed the player, and any difference is refused, lower or
  // higher, so nobody pays an amount they did not see. Negatives are caught before the cast, which
  // would make 4294967295 of -1.
  if (r.Price < 0 || static_cast<std::uint32_t>(r.Price) != *price)
    refuse(ErrorCode::WrongPrice, "item " + item.ItemId + " costs " + std::to_string(*price) + " " + cur.code +
                                      ", not " + std::to_string(r.Price));
  // The character, if given, receives the item, but the balance charged is the player's. Resolving
  // the owner first means an unknown character is refused before any money moves.
  const Owner owner = ownerFor(c, r.CharacterId);
  // Widened before the sign is changed: negating the unsigned 32-bit price itself would wrap, so
  // 300 would become 4294966996 and be added.
  changeBalance(c, c.player(), cur, -static_cast<std::int64_t>(*price));
  rec::PurchaseItemResult out;
  // grantItem needs somewhere to report currency from bundles; the reply carries only the items.
  OrderedMap<std::uint32_t> granted;
  grantItem(c, owner, shelf.catalog, item, {cur.code, *price, {}, {}}, out.Items, granted);
  return out;
}

// --- Orders -----------------------------------------------------------------------------------

struct Line {
  std::string itemId;
  std::uint32_t quantity = 1;
  std::string annotation;
  // Instance ids given up for this line, one use of each, whatever the quantity.
  std::vector<std::string> upgradeFrom;
};

struct Order {
  std::string id;
  std::string catalogVersion;
  std::optional<std::string> storeId;
  std::vector<Line> lines;
  std::string status;
  std::string provider, currency, transactionId;
  // The total for the whole order, 0 until it is paid.
  std::int64_t price = 0;
  Millis created = 0;
  // Absent until that step has happened. confirmPurchase judges the order by these two, not by the
  // status text.
  std::optional<Millis> paid, confirmed;
};

Order loadOrder(Call& c, const std::string& id) {
  // The lookup includes the player, so someone else's order id gives the same answer as an unknown
  // one.
  const auto stored = c.stores.orders.find(required(id, "OrderId"), c.player());
  if (!stored) refuse(ErrorCode::OrderNotFound, "the player has no order " + id);
  Order o;
  o.id = id;
  o.catalogVersion = stored->catalogVersion;
  o.storeId = stored->storeId;
  // The keys must match those startPurchase writes; orders already stored depend on them as well.
  for (const Json& l : Json::parse(stored->lines))
    o.lines.push_back({l["ItemId"], l["Quantity"], l["Annotation"], l["UpgradeFromItems"]});
  o.status = stored->status;
  o.provider = stored->provider.value_or("");
  o.currency = stored->currency.value_or("");
  o.price = stored->price.value_or(0);
  o.transactionId = stored->transactionId.value_or("");
  o.created = stored->created;
  o.paid = stored->paid;
  o.confirmed = stored->confirmed;
  return o;
}

// What the order costs in each currency every line has a price in.
OrderedMap<std::uint64_t> orderTotals(const Shelf& shelf, const std::vector<Line>& lines) {
  OrderedMap<std::uint64_t> totals;
  if (lines.empty()) return totals;
  // Only the first line's currencies need trying, since one missing there cannot be in every line.
  // For a sword at 100 GO or 5 GE and three potions at 20 GO each, the result is GO 160, and GE is
  // dropped. Each line must already be known to be on the shelf, because prices() does not check.
  for (const auto& [code, unit] : shelf.prices(lines.front().itemId)) {
    // 64 bits, as one price of 3000000000 bought twice is already more than 32 bits hold.
    std::uint64_t total = 0;
    bool everywhere = true;
    for (const Line& l : lines) {
      const std::uint32_t* p = shelf.prices(l.itemId).get(code);
      if (!p) {
        everywhere = false;
        break;
      }
      total += static_cast<std::uint64_t>(*p) * l.quantity;
    }
    if (everywhere) totals.insert_or_assign(code, total);
  }
  return totals;
}

// Checks the cart, quotes prices and stores the order, but takes no money and no items. Each line
// is built three times: for the totals, as JSON for the stored order, and as the cart entry sent
// back.
rec::StartPurchaseResult startPurchase(Call& c, const rec::StartPurchaseRequest& r) {
  const Shelf shelf = Shelf::of(c, r.CatalogVersion, r.StoreId);
  if (r.Items.empty()) refuse(ErrorCode::InvalidParams, "Items must name at least one item");
  const Owner owner = ownerFor(c, std::nullopt);
  std::vector<Line> lines;
  rec::StartPurchaseResult out;
  Json stored = Json::array();
  for (std::size_t i = 0; i < r.Items.size(); ++i) {
    if (!r.Items[i]) refuse(ErrorCode::InvalidParams, "Items/" + std::to_string(i) + " is empty");
    const rec::ItemPurchaseRequest& want = *r.Items[i];
    const rec::CatalogItem& item = shelf.item(want.ItemId);
    // The upper bound also limits confirmPurchase, which makes one grant per unit.
    if (want.Quantity < 1 || want.Quantity > 100)
      refuse(ErrorCode::InvalidParams, "Items/" + std::to_string(i) + "/Quantity must be between 1 and 100");
    // Called only for its refusal when the item is not held. Nothing is reserved, so
    // confirmPurchase looks the item up again before spending it.
    for (const std::string& up : want.UpgradeFromItems) heldInstance(c, owner, up);
    lines.push_back({item.ItemId, want.Quantity, want.Annotation, want.UpgradeFromItems});
    stored.push_back({{"ItemId", item.ItemId},
                      {"Quantity", want.Quantity},
                      {"Annotation", want.Annotation},
                      {"UpgradeFromItems", want.UpgradeFromItems}});

    auto cart = std::make_shared<rec::CartItem>();
    cart->Description = item.Description;
    cart->DisplayName = item.DisplayName;
    cart->ItemClass = item.ItemClass;
    cart->ItemId = item.ItemId;
    cart->RealCurrencyPrices = shelf.realPrices(item.ItemId);
    cart->VirtualCurrencyPrices = shelf.prices(item.ItemId);
    for (const auto& [code, unit] : cart->VirtualCurrencyPrices) {
      const std::uint64_t amount = static_cast<std::uint64_t>(unit) * want.Quantity;
      // The reply holds a 32-bit amount, so a line that does not fit refuses the whole order. A
      // sum over several lines that does not fit only loses its payment option below, because
      // another currency may still do.
      if (amount > std::numeric_limits<std::uint32_t>::max())
        refuse(ErrorCode::InvalidParams, "Items/" + std::to_string(i) + " costs more than a price can hold");
      cart->VCAmount.insert_or_assign(code, static_cast<std::uint32_t>(amount));
    }
    out.Contents.push_back(std::move(cart));
  }
  for (const auto& [code, total] : orderTotals(shelf, lines)) {
    if (total > std::numeric_limits<std::uint32_t>::max()) continue;  // no balance could pay it
    auto option = std::make_shared<rec::PaymentOption>();
    option->Currency = code;
    option->Price = static_cast<std::uint32_t>(total);
    option->ProviderName = std::string(kTitleProvider);
    out.PaymentOptions.push_back(std::move(option));
  }
  out.OrderId = newId();
  out.VirtualCurrencyBalances = balances(c, c.player());
  OrderStore::Order order;
  order.id = out.OrderId;
  order.player = c.player();
  order.catalogVersion = shelf.catalog.version;
  // Left absent for a plain catalog order, so that shelfOf later finds the catalog again and not a
  // store.
  if (shelf.store) order.storeId = shelf.store->storeId;
  order.lines = stored.dump();
  // payForPurchase accepts an order only while it has exactly this status.
  order.status = "CreateCart";
  order.created = c.now;
  c.stores.orders.create(order);
  return out;
}

Shelf shelfOf(Call& c, const Order& o) {
  // The title file may have changed since the order began; the order names its shelf.
  return Shelf::of(c, o.catalogVersion, o.storeId);
}

rec::PayForPurchaseResult payForPurchase(Call& c, const rec::PayForPurchaseRequest& r) {
  const Order o = loadOrder(c, r.OrderId);
  // This check is what keeps a repeated request from charging twice.
  if (o.status != "CreateCart")
    refuse(ErrorCode::InvalidPurchaseTransactionStatus, "order " + o.id + " is already paid");
  if (r.ProviderName != kTitleProvider)
    refuse(ErrorCode::InvalidPaymentProvider, "payment provider '" + r.ProviderName + "' is not offered (expected " +
                                                  std::string(kTitleProvider) + ")");
  const CurrencyConfig& cur = currencyNamed(c, r.Currency);
  const Shelf shelf = shelfOf(c, o);
  // The results are unused. An item taken off the shelf since the order began is refused here,
  // before orderTotals would dereference its missing entry.
  for (const Line& l : o.lines) shelf.item(l.itemId);
  // Priced afresh, not from the quote: if an item went from 100 to 120 in the meantime, the player
  // pays 120.
  const auto totals = orderTotals(shelf, o.lines);
  const std::uint64_t* total = totals.get(cur.code);
  if (!total) refuse(ErrorCode::WrongVirtualCurrency, "order " + o.id + " cannot be paid in " + cur.code);
  if (*total > std::numeric_limits<std::uint32_t>::max())
    refuse(ErrorCode::InsufficientFunds, "order " + o.id + " costs more than any balance");
  // Too small a balance refuses here, before the order is marked as paid.
  changeBalance(c, c.player(), cur, -static_cast<std::int64_t>(*total));
  // The client's own transaction id is kept when it sends one; otherwise a new one is made.
  const std::string transaction =
      r.ProviderTransactionId && !r.ProviderTransactionId->empty() ? *r.ProviderTransactionId : newId();
  c.stores.orders.paid(o.id, r.ProviderName, cur.code, static_cast<std::int64_t>(*total), transaction, c.now);

  rec::PayForPurchaseResult out;
  out.OrderId = o.id;
  out.PurchaseCurrency = cur.code;
  out.PurchasePrice = static_cast<std::uint32_t>(*total);
  out.Status = rec::TransactionStatus::Succeeded;
  // This field is signed, so a total of 3000000000 shows as 2147483647 here, while PurchasePrice
  // above carries it in full.
  out.VCAmount.insert_or_assign(cur.code, static_cast<std::int32_t>(std::min<std::uint64_t>(*total, INT32_MAX)));
  out.VirtualCurrency = balances(c, c.player());
  return out;
}

rec::ConfirmPurchaseResult confirmPurchase(Call& c, const rec::ConfirmPurchaseRequest& r) {
  const Order o = loadOrder(c, r.OrderId);
  // Payment must come first, and each order is handed out once. The confirmed mark set at the end
  // is what stops a second call from granting the items again.
  if (!o.paid) refuse(ErrorCode::InvalidPurchaseTransactionStatus, "order " + o.id + " is not paid");
  if (o.confirmed) refuse(ErrorCode::InvalidPurchaseTransactionStatus, "order " + o.id + " is already confirmed");
  const Shelf shelf = shelfOf(c, o);
  const Owner owner = ownerFor(c, std::nullopt);
  rec::ConfirmPurchaseResult out;
  OrderedMap<std::uint32_t> granted;
  for (const Line& l : o.lines) {
    // Upgrading replaces the items it names; they must still be there.
    for (const std::string& up : l.upgradeFrom) spendInstance(c, *heldInstance(c, owner, up), 1);
    // Looked up again, so an item that left the shelf after payment refuses the confirmation.
    const rec::CatalogItem& item = shelf.item(l.itemId);
    // Recorded on the granted instance only; nothing is charged here. It is today's shelf price in
    // the currency paid with, or 0 if the item no longer has one.
    const std::uint32_t unit = shelf.prices(l.itemId).get(o.currency) ? *shelf.prices(l.itemId).get(o.currency) : 0;
    // One grant per unit: a quantity of 3 makes three separate calls, each with the line's
    // annotation.
    for (std::uint32_t n = 0; n < l.quantity; ++n)
      grantItem(c, owner, shelf.catalog, item, {o.currency, unit, l.annotation, {}}, out.Items, granted);
  }
  c.stores.orders.confirmed(o.id, c.now);
  out.OrderId = o.id;
  out.PurchaseDate = toDate(c.now);
  return out;
}

rec::GetPurchaseResult getPurchase(Call& c, const rec::GetPurchaseRequest& r) {
  const Order o = loadOrder(c, r.OrderId);
  // The date is that of the latest step reached: confirmed, else paid, else created.
  return {o.id, o.provider, toDate(o.confirmed.value_or(o.paid.value_or(o.created))), o.transactionId, o.status};
}

// --- Coupons ----------------------------------------------------------------------------------

rec::RedeemCouponResult redeemCoupon(Call& c, const rec::RedeemCouponRequest& r) {
  const EconomyConfig& e = economy(c);
  const std::string& code = required(r.CouponCode, "CouponCode");
  const CouponConfig* coupon = nullptr;
  for (const auto& k : e.coupons)
    if (k.code == code) coupon = &k;
  // A coupon of another catalog is as unknown as one that never existed.
  if (!coupon || (r.CatalogVersion && !r.CatalogVersion->empty() && *r.CatalogVersion != coupon->catalogVersion))
    refuse(ErrorCode::CouponCodeNotFound, "no coupon " + code);
  OrderStore& orders = c.stores.orders;
  // Two limits apply: once per player, then a total over all players. With 100 uses, the player
  // who finds 99 redemptions still gets in and the one who finds 100 does not.
  if (orders.redeemed(c.titleId, code, c.player()))
    refuse(ErrorCode::NoRemainingUses, "coupon " + code + " is already redeemed by this player");
  if (orders.redemptions(c.titleId, code) >= coupon->uses)
    refuse(ErrorCode::NoRemainingUses, "coupon " + code + " has no uses left");
  // Recorded before the grants; if one of them refuses, the transaction has to take this record
  // back too.
  orders.redeem(c.titleId, code, c.player(), c.now);

  // The coupon's own catalog is used, so a request without a version works for a coupon of any
  // catalog.
  const CatalogConfig& catalog = e.catalog(coupon->catalogVersion);
  const Owner owner = ownerFor(c, std::nullopt);
  rec::RedeemCouponResult out;
  OrderedMap<std::uint32_t> granted;
  // The empty grant info leaves the unit price at 0 with no currency, as nothing was paid.
  for (const std::string& id : coupon->grants) grantItem(c, owner, catalog, *catalog.find(id), {}, out.GrantedItems, granted);
  return out;
}

}  // namespace

std::vector<Operation> storeOperations() {
  using namespace rec;
  // startPurchase counts as writing although it charges nothing, because it stores the order.
  return {
      reading(ops::GetCatalogItems, catalogItems),
      reading(ops::GetStoreItems, storeItems),
      writing(ops::PurchaseItem, purchaseItem),
      writing(ops::StartPurchase, startPurchase),
      writing(ops::PayForPurchase, payForPurchase),
      writing(ops::ConfirmPurchase, confirmPurchase),
      reading(ops::GetPurchase, getPurchase),
      writing(ops::RedeemCoupon, redeemCoupon),
  };
}

}  // namespace korvel::emulator
