/*
 * Plays an app store from a script. PurchaseStore reads and checks the scene's JSON, then passes
 * the catalog and start outcome to PurchaseService on awake. The service turns initialize and
 * initiatePurchase into closures on one queue, which beginFrame runs, and those closures change
 * the state and tell the registered listeners. Purchases need a successful start first and run one
 * at a time. A successful purchase is recorded as a transaction that either a listener's answer or
 * confirmPendingPurchase completes.
 */
#include "korvel/devices/purchases/purchase_service.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <set>

#include "korvel/fsm/action.hpp"
#include "korvel/devices/registration.hpp"

namespace korvel::devices {

// ---- outcomes and prices ----

std::optional<PurchaseOutcome> parsePurchaseOutcome(std::string_view text) {
  if (text == "Succeeded") return PurchaseOutcome{true, PurchaseFailureReason::Unknown};
  if (text == "Cancelled") return PurchaseOutcome{false, PurchaseFailureReason::UserCancelled};
  if (text == "Failed") return PurchaseOutcome{false, PurchaseFailureReason::Unknown};
  // Other texts must match a reason's name, so "PaymentDeclined" gives a failure for that reason.
  if (auto r = engine::enumInfo<PurchaseFailureReason>().find(text))
    return PurchaseOutcome{false, static_cast<PurchaseFailureReason>(*r)};
  return std::nullopt;
}

std::optional<InitializationOutcome> parseInitializationOutcome(std::string_view text) {
  if (text == "Succeeded") return InitializationOutcome{};
  if (auto r = engine::enumInfo<InitializationFailureReason>().find(text))
    return InitializationOutcome{false, static_cast<InitializationFailureReason>(*r)};
  return std::nullopt;
}

// "4.99" splits into "4" and "99" and yields 4; the fraction is checked for digits but otherwise
// dropped. "4.", ".99" and "-1" yield nothing. Without a dot the whole text is the integer part.
std::optional<int> truncatedPrice(std::string_view decimal) {
  const auto dot = decimal.find('.');
  const auto whole = decimal.substr(0, dot);
  if (whole.empty()) return std::nullopt;
  if (dot != std::string_view::npos) {
    const auto fraction = decimal.substr(dot + 1);
    if (fraction.empty() || !std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
  }
  long long value = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Testing after each digit keeps value within int range before the next multiplication, so the
    // long long cannot overflow however long the text is.
    if (value > std::numeric_limits<int>::max()) return std::nullopt;
  }
  return static_cast<int>(value);
}

// ---- the service ----

void PurchaseService::configure(std::vector<CatalogProduct> catalog, InitializationOutcome initialization,
                                std::string storeName) {
  catalog_ = std::move(catalog);
  initialization_ = initialization;
  storeName_ = std::move(storeName);
  // With the counts gone, each product starts again at the first of its scripted outcomes.
  purchasesOf_.clear();
}

const CatalogProduct* PurchaseService::findInCatalog(std::string_view id) const {
  for (auto& p : catalog_)
    if (p.id == id) return &p;
  return nullptr;
}

void PurchaseService::addListener(PurchaseReceiver& listener) {
  if (!isRegistered(listener)) listeners_.push_back(&listener);
}

void PurchaseService::removeListener(PurchaseReceiver& listener) {
  std::erase(listeners_, &listener);
}

bool PurchaseService::isRegistered(const PurchaseReceiver& listener) const {
  return std::find(listeners_.begin(), listeners_.end(), &listener) != listeners_.end();
}

template <class F>
void PurchaseService::eachListener(F&& f) {
  // A snapshot: a listener may register or unregister listeners while it is told.
  const auto snapshot = listeners_;
  // Checking registration again just before the call skips a listener that an earlier one removed,
  // whose pointer may no longer be valid. Listeners added during the round wait for the next
  // outcome.
  for (auto* l : snapshot)
    if (isRegistered(*l)) f(*l);
}

// Falls back to the product's own id when the current store has no entry or an empty one.
std::string PurchaseService::storeIdOf(const std::string& id, const std::map<std::string, std::string>& storeIds) const {
  auto it = storeIds.find(storeName_);
  return it == storeIds.end() || it->second.empty() ? id : it->second;
}

void PurchaseService::initialize(std::vector<ProductDefinition> definitions) {
  // Two calls before the next frame take generations 1 and 2; when the first answer runs it sees
  // 2, and returns without touching products or listeners.
  const auto generation = ++generation_;
  deliver([this, generation, definitions = std::move(definitions)] {
    if (generation != generation_) return;  // restarted since
    std::vector<Product> offered;
    // Definitions missing from the catalog are left out without an error. Prices come from the
    // catalog, while store identifiers come from the game's definition.
    for (auto& d : definitions)
      if (auto* c = findInCatalog(d.id))
        offered.push_back(Product{d.id, storeIdOf(d.id, d.storeIds), {c->priceText, c->price, c->currency}, {}});
    // A copy, so the override below does not change the script for a later restart. Only a
    // scripted success with nothing to offer becomes NoProductsAvailable; a scripted failure keeps
    // its own reason.
    auto outcome = initialization_;
    if (outcome.succeeded && offered.empty()) outcome = {false, InitializationFailureReason::NoProductsAvailable};
    // State is updated before listeners hear of it, so product() already answers inside
    // onInitialized. A failed restart also clears the products of an earlier start.
    initialized_ = outcome.succeeded;
    products_ = outcome.succeeded ? std::move(offered) : std::vector<Product>{};
    if (outcome.succeeded) eachListener([](PurchaseReceiver& l) { l.onInitialized(); });
    else eachListener([&](PurchaseReceiver& l) { l.onInitializeFailed(outcome.reason); });
  });
}

const Product* PurchaseService::product(std::string_view id) const {
  if (!initialized_) return nullptr;
  for (auto& p : products_)
    if (p.id == id) return &p;
  return nullptr;
}

PurchaseOutcome PurchaseService::nextOutcome(const std::string& id) {
  auto* c = findInCatalog(id);
  // No script for the product means the default outcome, which is success.
  if (!c || c->outcomes.empty()) return {};
  const auto n = purchasesOf_[id]++;
  // With two outcomes, the first purchase takes index 0, the second index 1, and the third min(2,
  // 1) = 1, so the last one repeats.
  return c->outcomes[std::min(n, c->outcomes.size() - 1)];
}

void PurchaseService::initiatePurchase(std::string_view id) {
  const Product* known = product(id);
  // Copied, because a restart may replace products_ before the answer is delivered. An unknown id
  // gets a bare product, so that listeners still learn which id failed.
  Product p = known ? *known : Product{std::string(id), std::string(id), {}, {}};
  auto fail = [this, &p](PurchaseFailureReason reason) {
    deliver([this, p, reason] { eachListener([&](PurchaseReceiver& l) { l.onPurchaseFailed(p, reason); }); });
  };
  // This test comes first because product() also returns null before the service is ready, which
  // would otherwise be reported as ProductUnavailable. Refused requests return before nextOutcome
  // and so use up no scripted outcome.
  if (!initialized_) return fail(PurchaseFailureReason::PurchasingUnavailable);
  if (!known) return fail(PurchaseFailureReason::ProductUnavailable);
  if (inProgress_) return fail(PurchaseFailureReason::ExistingPurchasePending);
  inProgress_ = true;
  const auto outcome = nextOutcome(p.id);
  deliver([this, p, outcome]() mutable {
    // Released before listeners are told, so one of them can start the next purchase from its
    // callback.
    inProgress_ = false;
    if (!outcome.succeeded) {
      eachListener([&](PurchaseReceiver& l) { l.onPurchaseFailed(p, outcome.reason); });
      return;
    }
    // Numbers follow the count of recorded transactions, giving txn-1, txn-2 and so on. They stay
    // unique because entries are not removed.
    p.transactionId = "txn-" + std::to_string(transactions_.size() + 1);
    // Recorded before the listeners run, so that confirmPendingPurchase can already find it from
    // within processPurchase.
    transactions_.push_back({p.id, p.transactionId, false});
    const auto index = transactions_.size() - 1;
    bool complete = false;
    // One Complete is enough to finish the purchase, yet |= still calls the remaining listeners.
    // With no listeners, it stays pending.
    eachListener([&](PurchaseReceiver& l) { complete |= l.processPurchase(p) == PurchaseProcessingResult::Complete; });
    if (complete) transactions_[index].completed = true;
  });
}

// An already completed transaction counts as not found, so confirming twice returns false the
// second time.
bool PurchaseService::confirmPendingPurchase(std::string_view transactionId) {
  for (auto& t : transactions_)
    if (t.transactionId == transactionId && !t.completed) {
      t.completed = true;
      return true;
    }
  return false;
}

void PurchaseService::beginFrame() {
  // Only what was asked before this frame: answers to requests made now come next frame.
  auto due = queue_.size();
  while (due-- > 0 && !queue_.empty()) {
    // Moved out and popped before it runs, so new requests simply join the back. If two are due
    // and the first adds one, two run now and the third waits.
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    fn();
  }
}

// ---- the scene's configuration ----

namespace {

std::string text(const nlohmann::json& j, engine::LoadContext& ctx, const char* what) {
  if (!j.is_string()) ctx.fail(std::string(what) + " is text");
  return j.get<std::string>();
}

PurchaseOutcome outcomeOf(const nlohmann::json& j, engine::LoadContext& ctx) {
  auto name = text(j, ctx, "an outcome");
  auto o = parsePurchaseOutcome(name);
  // fail must not return here, since the next line reads the optional's value.
  if (!o) ctx.fail("unknown purchase outcome '" + name + "' (Succeeded, Cancelled, Failed or a failure reason)");
  return *o;
}

CatalogProduct loadProduct(const nlohmann::json& j, engine::LoadContext& ctx) {
  if (!j.is_object()) ctx.fail("a product is {\"id\": …, \"price\": …, \"currency\": …}");
  CatalogProduct p;
  for (auto& [key, value] : j.items()) {
    auto _ = ctx.at(key);
    if (key == "id") {
      p.id = text(value, ctx, "the id");
      if (p.id.empty()) ctx.fail("a product needs a non-empty id");
    } else if (key == "price") {
      // A JSON number is kept as its text, so 0.99 becomes "0.99" and passes the same check as a
      // string. A number written out with an exponent is refused by that check.
      if (value.is_number()) p.price = value.dump();
      else p.price = text(value, ctx, "the price");
      if (!truncatedPrice(p.price)) ctx.fail("the price '" + p.price + "' is not a non-negative decimal number that fits an int");
    } else if (key == "currency") {
      p.currency = text(value, ctx, "the currency");
      if (p.currency.size() != 3 || !std::all_of(p.currency.begin(), p.currency.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        ctx.fail("the currency is a three-letter ISO 4217 code, e.g. \"USD\"");
    } else if (key == "priceText") {
      p.priceText = text(value, ctx, "the price text");
    } else if (key == "storeIds") {
      if (!value.is_object()) ctx.fail("storeIds is an object of store names and identifiers");
      for (auto& [store, id] : value.items()) {
        auto __ = ctx.at(store);
        p.storeIds[store] = text(id, ctx, "a store identifier");
      }
    } else if (key == "outcome") {
      // Removes the default success entry, which would otherwise come before the scripted
      // outcomes.
      p.outcomes.clear();
      if (value.is_array()) {
        if (value.empty()) ctx.fail("the outcome list is empty");
        for (std::size_t i = 0; i < value.size(); ++i) {
          auto __ = ctx.at(i);
          p.outcomes.push_back(outcomeOf(value[i], ctx));
        }
      } else {
        p.outcomes.push_back(outcomeOf(value, ctx));
      }
    } else {
      ctx.fail("unknown key '" + key + "' of a product");
    }
  }
  // Missing keys never reach the loop's checks, so required fields are tested here.
  if (p.id.empty()) ctx.fail("a product needs an id");
  if (p.price.empty()) ctx.fail("product '" + p.id + "' needs a price");
  if (p.currency.empty()) ctx.fail("product '" + p.id + "' needs a currency");
  // Built after the loop because keys may come in any order: "0.99" and "USD" give "0.99 USD".
  // Testing for the key instead of empty text keeps an explicitly empty priceText.
  if (!j.contains("priceText")) p.priceText = p.price + " " + p.currency;
  return p;
}

}  // namespace

void PurchaseStore::awake() { PurchaseService::of(world()).configure(products_, initialization_, store); }

void PurchaseStore::describe(engine::ComponentBuilder<PurchaseStore>& b) {
  b.copies(&PurchaseStore::products_, &PurchaseStore::initialization_);
  b.field("store", &PurchaseStore::store);
  b.load(
      [](PurchaseStore& s, const nlohmann::json& j, engine::LoadContext& ctx) {
        if (auto it = j.find("products"); it != j.end()) {
          auto _ = ctx.at("products");
          if (!it->is_array()) ctx.fail("the products are a list");
          std::set<std::string, std::less<>> seen;
          s.products_.clear();
          for (std::size_t i = 0; i < it->size(); ++i) {
            auto __ = ctx.at(i);
            auto p = loadProduct((*it)[i], ctx);
            // findInCatalog returns the first match, so a second entry with the same id could not
            // be reached.
            if (!seen.insert(p.id).second) ctx.fail("product '" + p.id + "' is listed twice");
            s.products_.push_back(std::move(p));
          }
        }
        if (auto it = j.find("initialization"); it != j.end()) {
          auto _ = ctx.at("initialization");
          auto name = text(*it, ctx, "the initialization outcome");
          auto o = parseInitializationOutcome(name);
          if (!o) ctx.fail("unknown initialization outcome '" + name + "' (Succeeded or a failure reason)");
          s.initialization_ = *o;
        }
      },
      {"products", "initialization"});
}

void registerPurchaseService(fsm::Catalogue& c) {
  c.component<PurchaseStore>();
  c.enumeration<InitializationFailureReason>();
  c.enumeration<PurchaseFailureReason>();
  c.enumeration<PurchaseProcessingResult>();
}

}  // namespace korvel::devices
