/*
 * Prices and buys products of the store's catalog for state machines, and carries the store's
 * answers back into the scene. Both actions pass the same catalog check; then one reads the
 * product from the running store, while the other broadcasts an event and hands the identifier to
 * the purchase service. The outcome of a purchase does not return to that action: it reaches the
 * listener component, which registers with the service while enabled, starts it with the catalog's
 * products and relays each outcome through one of two callback lists. Those lists are loaded in
 * two steps, because their target objects must exist before they can be resolved.
 */
#include "korvel/actions/backend/economy/purchase_actions.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <span>

#include "korvel/engine/world.hpp"
#include "korvel/actions/backend/economy/registration.hpp"

namespace korvel::actions {

namespace {

using devices::PurchaseService;

// The checks both actions make first; false (after the line and failureEvent) when the product
// cannot be priced or bought.
bool productKnown(fsm::Action& a, const std::string& id, const fsm::FsmEvent& failureEvent) {
  // Tested ahead of the catalog lookup, so an unset identifier gets its own error line instead of
  // a warning about a product with no name.
  if (id.empty()) {
    a.world().log.error("IAP productId is empty");
    a.fire(failureEvent);
    return false;
  }
  // Being in the catalog does not mean the store is running. iapGetPrice tests that separately;
  // iapBuy passes the identifier on without it.
  if (!PurchaseService::of(a.world()).findInCatalog(id)) {
    a.world().log.warning("The product catalog has no product with the ID \"" + id + "\"");
    a.fire(failureEvent);
    return false;
  }
  return true;
}

}  // namespace

// ---- iapGetPrice ----

void iapGetPrice::parameters(fsm::ParamBuilder<iapGetPrice>& p) {
  p.param("id_product", &iapGetPrice::id_product).tooltip("The product identifier in the store's catalog");
  p.param("successEvent", &iapGetPrice::successEvent).tooltip("Fired once the price is written");
  p.param("failureEvent", &iapGetPrice::failureEvent).tooltip("Fired when the product is unknown");
  p.param("price", &iapGetPrice::price).tooltip("The localized price text");
  p.param("cenaInt", &iapGetPrice::cenaInt).tooltip("The localized price, truncated to an int");
  p.param("valutName", &iapGetPrice::valutName).tooltip("The ISO 4217 code of the price's currency");
}

void iapGetPrice::onEnter() {
  const std::string id = id_product.value();
  // productKnown has already fired failureEvent, so this return must not fire it again.
  if (!productKnown(*this, id, failureEvent)) return;
  // Prices come from the running store: before it is ready there is none to give.
  const auto* product = PurchaseService::of(world()).product(id);
  if (!product) {
    world().log.warning("The purchase service is not initialized: no price for the product \"" + id + "\"");
    fire(failureEvent);
    return;
  }
  // The three outputs are written before successEvent fires, so whatever the event starts already
  // finds the new price in them.
  price = product->metadata.localizedPriceString;
  // A price of 4.99 gives 4 and 0.99 gives 0. A price that truncatedPrice cannot turn into an int
  // also gives 0, so 0 alone does not mean free.
  cenaInt = devices::truncatedPrice(product->metadata.localizedPrice).value_or(0);
  valutName = product->metadata.isoCurrencyCode;
  fire(successEvent);
}

// ---- iapBuy ----

void iapBuy::parameters(fsm::ParamBuilder<iapBuy>& p) {
  p.param("id_product", &iapBuy::id_product).tooltip("The product to buy");
  p.param("consumePurchase", &iapBuy::consumePurchase).tooltip("Not consulted: the purchase listener decides");
  p.param("successEvent", &iapBuy::successEvent).tooltip("Not fired: the outcome reaches the purchase listener");
  p.param("failureEvent", &iapBuy::failureEvent).tooltip("Fired when the product is unknown");
}

void iapBuy::onEnter() {
  // A copy of its own, still valid after the broadcast below has left this state.
  const std::string id = id_product.value();
  if (!productKnown(*this, id, failureEvent)) return;
  // The broadcast may leave this state (or stop this machine): take what is needed first.
  auto& world = this->world();
  auto& fsms = fsm::FsmSystem::of(world);
  // Sent before the store is asked, so the state machines hear that a purchase is starting ahead
  // of any outcome the request produces.
  fsms.broadcast(fsms.events.intern(kIapBuyProcess));
  PurchaseService::of(world).initiatePurchase(id);
}

// ---- PurchaseListener ----

void PurchaseListener::onEnable() {
  // Scenes are never unloaded under a running device here, so surviving a load needs no work.
  PurchaseService::of(world()).addListener(*this);
  // Remembers the registration, so that onDisable takes the listener out once and does nothing
  // when it was never added.
  registered_ = true;
}

void PurchaseListener::onDisable() {
  if (registered_) PurchaseService::of(world()).removeListener(*this);
  registered_ = false;
}

// An object may be destroyed with or without having been disabled first. Going through onDisable
// covers both: the service keeps no reference to a dead listener, and registered_ turns a second
// call into a no-op.
void PurchaseListener::onDestroy() { onDisable(); }

void PurchaseListener::Start() {
  world().log.info("Initialize IAP");
  auto& service = PurchaseService::of(world());
  std::vector<devices::ProductDefinition> products;
  // Catalog entries without an identifier are left out; productKnown refuses an empty identifier
  // too, so they could not be bought.
  for (auto& p : service.catalog())
    if (!p.id.empty()) products.push_back({p.id, p.storeIds});
  service.initialize(std::move(products));
}

void PurchaseListener::onInitialized() {
  world().log.info("ON INITIALIZED IAP");
  auto& fsms = fsm::FsmSystem::of(world());
  fsms.broadcast(fsms.events.intern(kIapOnInitialized));
}

// State machines learn only that the start failed: the reason goes to the log by name and is not
// part of the event.
void PurchaseListener::onInitializeFailed(devices::InitializationFailureReason reason) {
  world().log.info("FAIL INITIALIZED IAP " +
                   std::string(engine::enumInfo<devices::InitializationFailureReason>().nameOf(static_cast<int>(reason))));
  auto& fsms = fsm::FsmSystem::of(world());
  fsms.broadcast(fsms.events.intern(kIapFailInitialized));
}

devices::PurchaseProcessingResult PurchaseListener::processPurchase(const devices::Product& product) {
  // Stored before analytics and the callbacks run, so that either can read the details of this
  // purchase from the listener.
  lastPurchaseProductId = product.id;
  lastPurchaseTransactionId = product.transactionId;
  lastPurchaseStoreSpecificId = product.storeSpecificId;
  // The object may be gone, or still referenced but no longer alive; in both cases the message is
  // dropped and the purchase carries on.
  if (auto target = analytics.lock(); target && target->alive()) target->sendMessage("ProductPurchase", product.id);
  world().log.info("PURCHASE COMPLETE IAP: '" + product.transactionId + "' of product '" + product.id + "'");
  invoke(completedCallbacks, product, nullptr);
  // Read after the callbacks have run, so a callback that changes consumePurchase decides the
  // result of this very purchase.
  return consumePurchase ? devices::PurchaseProcessingResult::Complete : devices::PurchaseProcessingResult::Pending;
}

// Leaves the lastPurchase fields alone: after a failure they still describe the last completed
// purchase.
void PurchaseListener::onPurchaseFailed(const devices::Product& product, devices::PurchaseFailureReason reason) {
  const std::string name(engine::enumInfo<devices::PurchaseFailureReason>().nameOf(static_cast<int>(reason)));
  world().log.info("PURCHASE FAILED IAP: product '" + product.id + "', reason " + name);
  invoke(failedCallbacks, product, &reason);
}

// Runs the callbacks in list order. A null reason means a completed purchase and gives one
// argument, the product identifier; a failure adds the reason's name as a second.
void PurchaseListener::invoke(const std::vector<PurchaseCallback>& callbacks, const devices::Product& product,
                              const devices::PurchaseFailureReason* reason) {
  std::vector<engine::Value> args{engine::Value(product.id)};
  if (reason)
    args.emplace_back(std::string(engine::enumInfo<devices::PurchaseFailureReason>().nameOf(static_cast<int>(*reason))));
  // A copy: a callback may change the listener's wiring or destroy its object.
  const auto calls = callbacks;
  auto& world = this->world();
  for (auto& c : calls) {
    auto target = c.object.lock();
    // hasObject tells a lost object from one that was never wired. Without it, an event meant for
    // a destroyed object would be broadcast to every state machine.
    if (c.hasObject && (!target || !target->alive())) continue;  // its object is gone
    if (!c.method.empty()) {
      if (!target) continue;
      // Also a copy, since a called method may add or remove components. For the same reason each
      // one is tested for being alive just before its turn.
      const auto components = target->components();
      for (auto& comp : components) {
        if (!comp->alive()) continue;
        auto* type = world.types().find(*comp);
        auto* m = type ? type->method(c.method) : nullptr;
        // A component without the method is passed over and the loop goes on, so every live
        // component that has it is called, not just the first.
        if (!m) continue;
        // A method that takes fewer arguments gets the leading ones (the product before the reason).
        const auto n = std::min(m->parameterKinds.size(), args.size());
        // After a failure there are two arguments: a method with one parameter gets the product
        // alone, one with three parameters gets both.
        auto result = m->call(*comp, std::span<const engine::Value>(args).first(n));
        if (!result.ok())
          world.log.error("PurchaseListener: the callback " + c.method + " of '" + target->name + "' failed: " +
                          result.error);
      }
      continue;
    }
    auto data = std::make_shared<fsm::EventData>();
    data->stringData = product.id;
    // Events carry the reason twice after a failure: as a number here and by name in values. A
    // completed purchase leaves intData at its default.
    if (reason) data->intData = static_cast<int>(*reason);
    data->values = args;
    // A null target can only mean that no object was wired, since lost objects were skipped above.
    if (target) fsm::FsmSystem::of(world).sendToObject(*target, c.event, data, false);
    else fsm::FsmSystem::of(world).broadcast(c.event, data);
  }
}

namespace {

// Uses the same lookup by name as invoke, so a wiring accepted at load time names a method that
// invoke can find. Parameters are not compared.
bool hasMethod(const engine::TypeRegistry& types, const engine::GameObject& go, std::string_view method) {
  for (auto& c : go.components())
    if (auto* type = types.find(*c); type && type->method(method)) return true;
  return false;
}

void loadCallbacks(PurchaseListener& l, std::vector<PurchaseCallback> PurchaseListener::*list, const std::string& key,
                   const nlohmann::json& j, engine::LoadContext& ctx) {
  auto _ = ctx.at(key);
  if (!j.is_array()) ctx.fail("the callbacks are a list of {\"object\", \"method\"} or {\"event\"}");
  auto& out = l.*list;
  // Sized once, up front: the deferred step below finds its entry by index. Entries from before
  // are replaced.
  out.assign(j.size(), {});
  for (std::size_t i = 0; i < j.size(); ++i) {
    auto __ = ctx.at(i);
    const auto& call = j[i];
    if (!call.is_object()) ctx.fail("a callback is {\"object\": …, \"method\": …} or {\"event\": …}");
    std::string path;
    for (auto& [k, v] : call.items()) {
      auto ___ = ctx.at(k);
      if (k != "object" && k != "method" && k != "event") ctx.fail("unknown key '" + k + "' of a callback");
      if (!v.is_string() || v.get<std::string>().empty()) ctx.fail("expected non-empty text");
      if (k == "object") path = v.get<std::string>();
      else if (k == "method") out[i].method = v.get<std::string>();
      else out[i].event = fsm::FsmSystem::of(ctx.world).events.intern(v.get<std::string>());
    }
    const bool method = !out[i].method.empty(), event = out[i].event != fsm::kNoEvent;
    // The two flags are equal when both keys are given or neither is, and both cases are refused.
    if (method == event) ctx.fail("a callback names either a method or an event");
    if (method && path.empty()) ctx.fail("a method callback needs its object");
    // An event without an object is complete here; hasObject stays false and invoke broadcasts it.
    if (path.empty()) continue;
    out[i].hasObject = true;
    // Once the whole scene exists: the object, and (for methods) a component that has the method.
    ctx.later([&l, list, i, path, &ctx] {
      auto& go = engine::resolveObjectPath(path, ctx);
      auto& entry = (l.*list)[i];
      if (!entry.method.empty() && !hasMethod(ctx.world.types(), go, entry.method))
        ctx.fail("no component of '" + path + "' has a method '" + entry.method + "'");
      entry.object = go.sharedFromThis();
    });
  }
}

}  // namespace

void PurchaseListener::describe(engine::ComponentBuilder<PurchaseListener>& b) {
  b.copies(&PurchaseListener::completedCallbacks, &PurchaseListener::failedCallbacks);
  b.field("consumePurchase", &PurchaseListener::consumePurchase);
  b.field("dontDestroyOnLoad", &PurchaseListener::dontDestroyOnLoad);
  b.field("analytics", &PurchaseListener::analytics);
  // The last purchase is exposed through getters only, so it can be read by name but not set.
  b.property("lastPurchaseProductId", [](const PurchaseListener& l) { return l.lastPurchaseProductId; });
  b.property("lastPurchaseTransactionId", [](const PurchaseListener& l) { return l.lastPurchaseTransactionId; });
  b.property("lastPurchaseStoreSpecificId", [](const PurchaseListener& l) { return l.lastPurchaseStoreSpecificId; });
  b.method("Start", &PurchaseListener::Start);
  b.load(
      [](PurchaseListener& l, const nlohmann::json& j, engine::LoadContext& ctx) {
        // Both keys are optional; a missing one leaves its list as it was.
        if (auto it = j.find("onPurchaseComplete"); it != j.end())
          loadCallbacks(l, &PurchaseListener::completedCallbacks, "onPurchaseComplete", *it, ctx);
        if (auto it = j.find("onPurchaseFailed"); it != j.end())
          loadCallbacks(l, &PurchaseListener::failedCallbacks, "onPurchaseFailed", *it, ctx);
      },
      {"onPurchaseComplete", "onPurchaseFailed"});
}

void registerPurchaseActions(fsm::Catalogue& c) {
  c.actions.add<iapGetPrice>("purchases");
  c.actions.add<iapBuy>("purchases");
  c.component<PurchaseListener>();
}

}  // namespace korvel::actions
