#pragma once
// The device's in-app purchase store: a product catalog with prices, and scripted outcomes for
// starting the service and for each purchase. One per World; the scene configures it through
// the PurchaseStore component. Answers never arrive inside the call that asked: they are
// delivered at the start of a later frame, as a real store's callbacks would be.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/engine/enums.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::devices {

KORVEL_ENUM(InitializationFailureReason, PurchasingUnavailable, NoProductsAvailable, AppNotKnown)
KORVEL_ENUM(PurchaseFailureReason, PurchasingUnavailable, ExistingPurchasePending, ProductUnavailable,
            SignatureInvalid, UserCancelled, PaymentDeclined, DuplicateTransaction, Unknown)
KORVEL_ENUM(PurchaseProcessingResult, Complete, Pending)

// What the store does with one purchase (or with starting up): succeed, or fail for a reason.
// A cancelled purchase is a failure for UserCancelled.
struct PurchaseOutcome {
  bool succeeded = true;
  PurchaseFailureReason reason = PurchaseFailureReason::Unknown;
};
struct InitializationOutcome {
  bool succeeded = true;
  InitializationFailureReason reason = InitializationFailureReason::PurchasingUnavailable;
};

// One product as the store knows it.
struct CatalogProduct {
  std::string id;
  std::map<std::string, std::string> storeIds;  // store name -> that store's identifier
  std::string price;      // decimal text, "4.99"
  std::string priceText;  // as the store shows it, "4.99 USD"
  std::string currency;   // ISO 4217 code
  std::vector<PurchaseOutcome> outcomes{PurchaseOutcome{}};  // one per purchase; the last repeats
};

// What the game hands the service when it starts it: each product with its identifiers per store.
struct ProductDefinition {
  std::string id;
  std::map<std::string, std::string> storeIds;
};

struct ProductMetadata {
  std::string localizedPriceString;
  std::string localizedPrice;  // decimal text
  std::string isoCurrencyCode;
};

struct Product {
  std::string id;
  std::string storeSpecificId;
  ProductMetadata metadata;
  std::string transactionId;  // set on a purchased product
};

// The receiver of the service's outcomes.
class PurchaseReceiver {
 public:
  virtual ~PurchaseReceiver() = default;
  virtual void onInitialized() = 0;
  virtual void onInitializeFailed(InitializationFailureReason reason) = 0;
  virtual PurchaseProcessingResult processPurchase(const Product& product) = 0;
  virtual void onPurchaseFailed(const Product& product, PurchaseFailureReason reason) = 0;
};

struct Transaction {
  std::string productId;
  std::string transactionId;
  bool completed = false;  // false: the game left it pending
};

class PurchaseService final : public engine::System {
 public:
  static PurchaseService& of(engine::World& world) { return world.state<PurchaseService>(); }

  // ---- the script ----
  void configure(std::vector<CatalogProduct> catalog, InitializationOutcome initialization, std::string storeName);
  const std::vector<CatalogProduct>& catalog() const { return catalog_; }
  const CatalogProduct* findInCatalog(std::string_view id) const;
  const std::string& storeName() const { return storeName_; }

  // ---- the service ----
  // Listeners hear every outcome while registered. A listener must unregister before it goes.
  void addListener(PurchaseReceiver& listener);
  void removeListener(PurchaseReceiver& listener);
  bool isRegistered(const PurchaseReceiver& listener) const;

  // Starts (or restarts) the service with these products; the registered listeners hear the
  // outcome on a later frame.
  void initialize(std::vector<ProductDefinition> products);
  bool initialized() const { return initialized_; }
  // A product the running service offers; nullptr before it is ready or for an unknown id.
  const Product* product(std::string_view id) const;
  // Starts buying; the outcome reaches the listeners on a later frame.
  void initiatePurchase(std::string_view id);
  // Completes a purchase that a listener left pending. False when there is no such purchase.
  bool confirmPendingPurchase(std::string_view transactionId);

  // What happened, for tests and diagnostics.
  const std::vector<Transaction>& transactions() const { return transactions_; }
  bool purchaseInProgress() const { return inProgress_; }

  void beginFrame() override;

 private:
  void deliver(std::function<void()> fn) { queue_.push_back(std::move(fn)); }
  template <class F>
  void eachListener(F&& f);
  PurchaseOutcome nextOutcome(const std::string& id);
  std::string storeIdOf(const std::string& id, const std::map<std::string, std::string>& storeIds) const;

  std::vector<CatalogProduct> catalog_;
  InitializationOutcome initialization_;
  std::string storeName_ = "android";
  std::map<std::string, std::size_t, std::less<>> purchasesOf_;  // purchases started, per product

  std::vector<PurchaseReceiver*> listeners_;
  std::vector<Product> products_;
  bool initialized_ = false;
  bool inProgress_ = false;
  std::uint64_t generation_ = 0;  // a restart drops the answers of the previous start
  std::vector<Transaction> transactions_;
  std::deque<std::function<void()>> queue_;
};

// The scene's configuration of the store:
// {"type": "PurchaseStore", "store": "android", "initialization": "Succeeded",
//  "products": [{"id": "gems_100", "price": "0.99", "currency": "USD", "priceText": "$0.99",
//                "storeIds": {"android": "com.game.gems100"}, "outcome": "Succeeded"}]}
class PurchaseStore final : public engine::Component {
 public:
  std::string store = "android";
  void awake() override;
  static void describe(engine::ComponentBuilder<PurchaseStore>& b);

 private:
  std::vector<CatalogProduct> products_;
  InitializationOutcome initialization_;
};

// Reads "Succeeded", "Cancelled", "Failed" or a failure reason name; nothing when unknown.
std::optional<PurchaseOutcome> parsePurchaseOutcome(std::string_view text);
// Reads "Succeeded" or an initialization failure reason name.
std::optional<InitializationOutcome> parseInitializationOutcome(std::string_view text);
// A non-negative decimal text ("4.99") truncated toward zero; nothing when it is not one or
// does not fit an int.
std::optional<int> truncatedPrice(std::string_view decimal);

}  // namespace korvel::devices
