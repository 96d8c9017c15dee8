/*
 * Gives the inventory, container, currency and item actions their parameters and holds the bodies
 * that the header only declares. Actions tied to a back-end operation copy its answer into their
 * outputs in `write`, and those with inputs build the operation's record in `request`. The readers
 * and the local changes have no operation: their `run` takes a holder out of a variable and works
 * on the record inside it. Output groups used by two actions live in small structs, where
 * `outputs` declares the parameters and `read` or `write` fills them, so a new output needs a line
 * in both.
 */
#include "korvel/actions/backend/economy/inventory_actions.hpp"

#include "korvel/actions/foundation/holder_reading.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/actions/backend/economy/registration.hpp"

namespace korvel::actions {

using namespace economy;

namespace economy {

// The body can stay in this file because the `fields` functions that call it are here too. A call
// from another source file, with an `Owner` not used here, would compile but fail to link.
template <class Owner>
void UnlockOutputs::outputs(ParamBuilder<Owner>& p) {
  p.out("unlockedItemInstanceID", &UnlockOutputs::unlockedItemInstanceID).tooltip("The container instance opened");
  p.out("unlockedWithItemInstanceID", &UnlockOutputs::unlockedWithItemInstanceID)
      .tooltip("The key instance used up (empty when none was needed)");
  p.out("grantedItems", &UnlockOutputs::grantedItems)
      .tooltip("One new ItemInstance holder per item the container gave");
  p.out("VirtualCurrency_Keys", &UnlockOutputs::VirtualCurrency_Keys).tooltip("The codes of the currencies granted");
  p.out("VirtualCurrency_Values", &UnlockOutputs::VirtualCurrency_Values)
      .tooltip("The amount granted of each code, in the order of the codes");
}

// Serves both container actions, which bring it in with a using-declaration. The code at index i
// of the keys belongs to the amount at index i of the values, so the two arrays must be filled
// together from the one map.
void UnlockOutputs::write(const backend::UnlockContainerItemResult& r) {
  unlockedItemInstanceID = r.UnlockedItemInstanceId;
  unlockedWithItemInstanceID = r.UnlockedWithItemInstanceId;
  wrapAll(grantedItems, r.GrantedItems);
  splitMap(r.VirtualCurrency, VirtualCurrency_Keys, VirtualCurrency_Values);
}

template <class Owner>
void ItemInstanceProperties::outputs(ParamBuilder<Owner>& p) {
  using P = ItemInstanceProperties;
  p.out("itemID", &P::itemID).tooltip("The item's catalog identifier");
  p.out("itemInstanceID", &P::itemInstanceID).tooltip("The instance's identifier");
  p.out("itemClass", &P::itemClass).tooltip("The item's class");
  p.out("purchaseDate", &P::purchaseDate).tooltip("When the item was bought, as text (empty when unknown)");
  p.out("expirationDate", &P::expirationDate).tooltip("When the item expires, as text (empty when never)");
  p.out("remainingUses", &P::remainingUses).tooltip("Uses left (written only when the item counts uses)");
  p.out("usesIncrementedBy", &P::usesIncrementedBy).tooltip("The last change of the uses (written only when known)");
  p.out("annotation", &P::annotation).tooltip("The annotation given when the item was granted");
  p.out("catalogVersion", &P::catalogVersion).tooltip("The catalog the item comes from");
  p.out("bundleParent", &P::bundleParent).tooltip("The bundle instance that granted the item");
  p.out("displayName", &P::displayName).tooltip("The item's display name");
  p.out("unitCurrency", &P::unitCurrency).tooltip("The currency the item was bought with");
  p.out("unitPrice", &P::unitPrice).tooltip("The price paid for one unit");
  p.out("bundleContents", &P::bundleContents).tooltip("The items of a bundle (written only for bundles)");
  p.out("customDataKeys", &P::customDataKeys).tooltip("The custom-data keys (written only when there are any)");
  p.out("customDataValues", &P::customDataValues).tooltip("The custom-data values, in the order of the keys");
}

// Copies one record into the outputs. The culture comes in as an argument because this struct is
// no action and has none of its own to ask for the date texts.
void ItemInstanceProperties::read(const backend::ItemInstance& item, const engine::Culture& culture) {
  itemID = item.ItemId;
  itemInstanceID = item.ItemInstanceId;
  itemClass = item.ItemClass;
  purchaseDate = dateText(culture, item.PurchaseDate);
  expirationDate = dateText(culture, item.Expiration);
  // The test is for presence, not for the number: a record with 0 uses left writes 0. A record
  // without a count leaves the variable alone, so after reading an item with 3 uses and then one
  // that counts none, `remainingUses` still holds 3.
  if (item.RemainingUses) remainingUses = *item.RemainingUses;
  if (item.UsesIncrementedBy) usesIncrementedBy = *item.UsesIncrementedBy;
  annotation = item.Annotation;
  catalogVersion = item.CatalogVersion;
  bundleParent = item.BundleParent;
  displayName = item.DisplayName;
  unitCurrency = item.UnitCurrency;
  unitPrice = toInt(item.UnitPrice);
  // As with the counts, an absent list or map leaves the arrays with what they held before. Keys
  // and values are written in one call, so they stay paired or are both left alone.
  if (item.BundleContents) setTexts(bundleContents, *item.BundleContents);
  if (item.CustomData) splitMap(*item.CustomData, customDataKeys, customDataValues);
}

template <class Owner>
void RechargeTimeProperties::outputs(ParamBuilder<Owner>& p) {
  p.out("secondsToReCharge", &RechargeTimeProperties::secondsToReCharge).tooltip("Seconds until the next recharge");
  p.out("rechargeTime", &RechargeTimeProperties::rechargeTime).tooltip("When the next recharge happens, as text");
  p.out("rechargeMax", &RechargeTimeProperties::rechargeMax)
      .tooltip("The balance up to which the currency refills by itself");
}

// Unlike the item reader, this one has no optional parts: a call replaces all three outputs, so no
// value of an earlier record remains.
void RechargeTimeProperties::read(const backend::VirtualCurrencyRechargeTime& t, const engine::Culture& culture) {
  secondsToReCharge = t.SecondsToRecharge;
  rechargeTime = dateText(culture, t.RechargeTime);
  rechargeMax = t.RechargeMax;
}

}  // namespace economy

// ---- inventories ----

void TARQActionsClientGetCharacterInventory::fields(ParamBuilder<Self>& p) {
  p.in(kCharacterId, &Self::characterID);
  p.in(kCatalogVersion, &Self::catalogVersion);
  // A separate output from the `characterID` input, so the answer does not overwrite the
  // identifier that the next request will send.
  p.out("characterIDResponse", &Self::characterIDResponse).tooltip("The character the answer is about");
  outputs(p);
}

// ---- containers ----

void TARQActionsClientUnlockContainerInstance::fields(ParamBuilder<Self>& p) {
  p.in("containerItemInstanceID", &Self::containerItemInstanceID).tooltip("The container instance to open");
  p.in(kCharacterId, &Self::characterID);
  p.in("keyItemInstanceID", &Self::keyItemInstanceID).tooltip("The key instance that opening uses up, if one is needed");
  p.in(kCatalogVersion, &Self::catalogVersion);
  outputs(p);
}

// Filled member by member because four identifiers of the same kind sit side by side: in a
// positional list, two swapped ones would still compile. An input left empty is passed on as it
// is, with no check here.
TARQActionsClientUnlockContainerInstance::Request TARQActionsClientUnlockContainerInstance::request() const {
  Request r;
  r.ContainerItemInstanceId = containerItemInstanceID.value();
  r.CharacterId = characterID.value();
  r.KeyItemInstanceId = keyItemInstanceID.value();
  r.CatalogVersion = catalogVersion.value();
  return r;
}

void TARQActionsClientUnlockContainerItem::fields(ParamBuilder<Self>& p) {
  // `request` in the header passes these three by position, in this order: container, catalog
  // version, character. Reordering the members of the request record would send them under the
  // wrong names without a compile error.
  p.in("containerItemID", &Self::containerItemID).tooltip("The catalog item of the container type");
  p.in(kCatalogVersion, &Self::catalogVersion);
  p.in(kCharacterId, &Self::characterID);
  outputs(p);
}

// ---- currencies and consumables ----

void TARQActionsClientConsumeItem::fields(ParamBuilder<Self>& p) {
  p.in("itemInstanceID", &Self::itemInstanceID).tooltip("The item instance to use up");
  p.in("consumeCount", &Self::consumeCount).tooltip("How many uses to consume");
  p.in(kCharacterId, &Self::characterID);
  // `write` fills this from the answer's `ItemInstanceId`. It is not the catalog identifier that
  // the item readers put out under the same name, so it must not be used to look up a catalog
  // item.
  p.out("itemID", &Self::itemID).tooltip("The instance identifier of the answer");
  p.out("remainingUses", &Self::remainingUses).tooltip("Uses left afterwards");
}

// ---- item readers ----

void TARQActionsClientGetItemInstanceProperties::fields(ParamBuilder<Self>& p) {
  p.in("itemInstance", &Self::itemInstance).tooltip("The item to read");
  outputs(p);
}

// Tells two failures apart. An empty variable fires `errorEvent` and returns false before any
// lookup; a variable that is set but yields no holder leaves the outputs as they were and still
// returns true.
bool TARQActionsClientGetItemInstanceProperties::run() {
  if (!itemInstance.value()) {
    fire(errorEvent);
    return false;
  }
  auto h = reading::holderFrom<cm::ItemInstance>(*this, itemInstance, "itemInstance");
  if (h) read(*h->record(), culture());
  return true;
}

void TARQActionsClientGetItemInstancePropertiesFromIndex::fields(ParamBuilder<Self>& p) {
  // An array of holders, in spite of the singular name; the reader for a single item has an input
  // of the same name that holds just one.
  p.in("itemInstance", &Self::itemInstance).tooltip("The items to read from");
  p.in(kIndex, &Self::index);
  outputs(p);
  p.out("storeItemInstance", &Self::storeItemInstance).tooltip(kFoundAtIndex);
}

// Nothing is written unless a holder is found: on null, the properties and `storeItemInstance` all
// keep their earlier values, so they still describe one and the same item.
void TARQActionsClientGetItemInstancePropertiesFromIndex::run() {
  auto h = reading::holderAt<cm::ItemInstance>(*this, itemInstance, index.value(), "itemInstance");
  if (!h) return;
  read(*h->record(), culture());
  // The reference is made from the holder that was found, not from a new record. A later local
  // change made through `storeItemInstance` therefore shows in the array's element as well.
  storeItemInstance = engine::ObjectRef(h);
}

// ---- recharge-time readers ----

void TARQActionsClientGetVirtualCurrencyRechargeTimeProperties::fields(ParamBuilder<Self>& p) {
  p.in("VirtualCurrencyRechargeTime", &Self::VirtualCurrencyRechargeTime).tooltip("The recharge time to read");
  outputs(p);
}

// Has no check for an empty variable and fires no event itself, unlike the item reader; without a
// holder the outputs keep their values.
void TARQActionsClientGetVirtualCurrencyRechargeTimeProperties::run() {
  // The `cm::` prefix is needed: inside this class the bare name `VirtualCurrencyRechargeTime`
  // means the input variable, which is passed as the second argument.
  auto h = reading::holderFrom<cm::VirtualCurrencyRechargeTime>(*this, VirtualCurrencyRechargeTime,
                                                                 "VirtualCurrencyRechargeTime");
  if (h) read(*h->record(), culture());
}

void TARQActionsClientGetVirtualCurrencyRechargeTimePropertiesFromIndex::fields(ParamBuilder<Self>& p) {
  p.in("VirtualCurrencyRechargeTime", &Self::VirtualCurrencyRechargeTime)
      .tooltip("The recharge times to read from, as an inventory read fills them");
  p.in(kIndex, &Self::index);
  outputs(p);
  p.out("storeVirtualCurrentTime", &Self::storeVirtualCurrentTime).tooltip(kFoundAtIndex);
}

// Works like the indexed item reader: the lookup comes first, and a null holder ends the run
// before any output is touched.
void TARQActionsClientGetVirtualCurrencyRechargeTimePropertiesFromIndex::run() {
  auto h = reading::holderAt<cm::VirtualCurrencyRechargeTime>(*this, VirtualCurrencyRechargeTime, index.value(),
                                                               "VirtualCurrencyRechargeTime");
  if (!h) return;
  read(*h->record(), culture());
  storeVirtualCurrentTime = engine::ObjectRef(h);
}

// ---- local changes ----

void TARQActionsClientSetItemInstanceProperties::fields(ParamBuilder<Self>& p) {
  p.in("itemInstance", &Self::itemInstance).tooltip("The item to change");
  p.in("remainingUses", &Self::remainingUses).tooltip("The uses the item has left from now on");
}

// Follows the single item reader: false after `errorEvent` for an empty variable, true otherwise,
// even when no holder was found and nothing changed. Setting the count also gives one to an item
// that had none: after a change to 5, the item readers write 5 where they skipped the output
// before.
bool TARQActionsClientSetItemInstanceProperties::run() {
  if (!itemInstance.value()) {
    fire(errorEvent);
    return false;
  }
  // Every holder of the same record sees the change: the record is shared, not copied.
  if (auto h = reading::holderFrom<cm::ItemInstance>(*this, itemInstance, "itemInstance"))
    h->record()->RemainingUses = remainingUses.value();
  return true;
}

void TARQActionsClientSetItemCustomData::fields(ParamBuilder<Self>& p) {
  p.in("itemInstance", &Self::itemInstance).tooltip("The item");
  p.in("customDataKeys", &Self::customDataKeys).tooltip("The custom-data keys");
  p.in("customDataValues", &Self::customDataValues).tooltip("The custom-data values, in the order of the keys");
}

// Needs the holder only to name the item in the warning, so without one no line is logged. The
// values are never read; the warning lists the keys alone.
void TARQActionsClientSetItemCustomData::run() {
  auto h = reading::holderFrom<cm::ItemInstance>(*this, itemInstance, "itemInstance");
  if (!h) return;
  std::string keys;
  // The separator goes in front of a key once the text has content, so the keys `color` and `size`
  // give `color, size` with no comma at either end.
  for (const auto& k : textList(customDataKeys)) keys += (keys.empty() ? "" : ", ") + k;
  world().log.warning("TARQActionsClientSetItemCustomData: the custom data of item instance '" +
                      h->record()->ItemInstanceId + "' (" + (keys.empty() ? "no keys" : "keys: " + keys) +
                      ") was not set: a client cannot change an item's custom data");
}

// A new action class needs its own line here to enter the catalogue with this group.
void registerInventoryActions(fsm::Catalogue& c) {
  c.actions.add<TARQActionsClientGetUserInventory>("backend");
  c.actions.add<TARQActionsClientGetCharacterInventory>("backend");
  c.actions.add<TARQActionsClientUnlockContainerInstance>("backend");
  c.actions.add<TARQActionsClientUnlockContainerItem>("backend");
  // Both currency changes take their parameters, request and answer handling from
  // `CurrencyChange`. The amount is never negated: subtracting 10 sends 10, and only the operation
  // given as template argument makes it a subtraction.
  c.actions.add<TARQActionsClientAddUserVirtualCurrency>("backend");
  c.actions.add<TARQActionsClientSubtractUserVirtualCurrency>("backend");
  c.actions.add<TARQActionsClientConsumeItem>("backend");
  c.actions.add<TARQActionsClientGetItemInstanceProperties>("backend");
  c.actions.add<TARQActionsClientGetItemInstancePropertiesFromIndex>("backend");
  c.actions.add<TARQActionsClientGetVirtualCurrencyRechargeTimeProperties>("backend");
  c.actions.add<TARQActionsClientGetVirtualCurrencyRechargeTimePropertiesFromIndex>("backend");
  c.actions.add<TARQActionsClientSetItemInstanceProperties>("backend");
  c.actions.add<TARQActionsClientSetItemCustomData>("backend");
}

}  // namespace korvel::actions
