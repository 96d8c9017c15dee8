#pragma once
// The device's in-app purchases: pricing and buying a product of the store's catalog, and the
// listener that starts the store and turns its outcomes into global events, log lines and the
// scene's callbacks.

#include <string>
#include <string_view>
#include <vector>

#include "korvel/devices/purchases/purchase_service.hpp"
#include "korvel/fsm/action.hpp"
#include "korvel/fsm/fsm.hpp"

namespace korvel::actions {

inline constexpr std::string_view kIapOnInitialized = "IAP / ON INITIALIZED";
inline constexpr std::string_view kIapFailInitialized = "IAP / FAIL INITIALIZED";
inline constexpr std::string_view kIapBuyProcess = "IAP / BUY PROCESS";

class iapGetPrice final : public fsm::Action {
 public:
  fsm::FsmString id_product;
  fsm::FsmEvent successEvent;
  fsm::FsmEvent failureEvent;
  fsm::FsmString price;
  fsm::FsmInt cenaInt;
  fsm::FsmString valutName;

  static void parameters(fsm::ParamBuilder<iapGetPrice>& p);
  void onEnter() override;
};

class iapBuy final : public fsm::Action {
 public:
  fsm::FsmString id_product;
  fsm::FsmBool consumePurchase;  // not consulted: the listener decides
  fsm::FsmEvent successEvent;    // not fired: the outcome reaches the listener
  fsm::FsmEvent failureEvent;

  static void parameters(fsm::ParamBuilder<iapBuy>& p);
  void onEnter() override;
};

// One callback wired in the scene: a method called on the components of an object, or a
// state-machine event sent to an object's state machines (to every state machine without one).
struct PurchaseCallback {
  engine::GameObjectRef object;
  bool hasObject = false;
  std::string method;
  fsm::EventId event = fsm::kNoEvent;
};

class PurchaseListener final : public engine::Component, public devices::PurchaseReceiver {
 public:
  bool consumePurchase = false;
  bool dontDestroyOnLoad = false;
  engine::GameObjectRef analytics;  // receives "ProductPurchase" with the product
  std::vector<PurchaseCallback> completedCallbacks;  // document key "onPurchaseComplete"
  std::vector<PurchaseCallback> failedCallbacks;     // document key "onPurchaseFailed"

  // The last completed purchase.
  std::string lastPurchaseProductId, lastPurchaseTransactionId, lastPurchaseStoreSpecificId;

  // Configures the store with the catalog's products and starts it.
  void Start();

  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;
  void start() override { Start(); }

  void onInitialized() override;
  void onInitializeFailed(devices::InitializationFailureReason reason) override;
  devices::PurchaseProcessingResult processPurchase(const devices::Product& product) override;
  void onPurchaseFailed(const devices::Product& product, devices::PurchaseFailureReason reason) override;

  static void describe(engine::ComponentBuilder<PurchaseListener>& b);

 private:
  void invoke(const std::vector<PurchaseCallback>& callbacks, const devices::Product& product,
              const devices::PurchaseFailureReason* reason);
  bool registered_ = false;
};

}  // namespace korvel::actions
