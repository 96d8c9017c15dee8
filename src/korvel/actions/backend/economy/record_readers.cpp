/*
 * Unpacks back-end records held in state-machine variables into the outputs of reader actions.
 * Each action fetches a holder, either directly or from a list by index, stops when there is none,
 * and otherwise assigns the record's fields, splitting maps into parallel lists of keys and
 * values. Many outputs of optional sections are written only when the section is present, so they
 * can keep a value from an earlier run. Prices, cart lines, catalog lookup and account fields sit
 * in shared bases, where the function that declares the outputs has to stay in step with the one
 * that fills them. The two account readers also return whether a record was read.
 */
#include "korvel/actions/backend/economy/record_readers.hpp"

#include <nlohmann/json.hpp>

#include <charconv>

#include "korvel/actions/foundation/holder_reading.hpp"
#include "korvel/backend/records_economy.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/actions/backend/economy/registration.hpp"

namespace korvel::actions {

using namespace economy;

namespace economy {

// ---- store items ----

void StoreItemPrices::writePrices(const backend::StoreItem& item) {
  // A map becomes two lists matched by position: prices of 2 GE and 10 GO give the keys GE, GO and
  // the values 2, 10.
  splitMap(item.VirtualCurrencyPrices, VirtualCurrencyPrices_Keys, VirtualCurrencyPrices_Values);
  // Real prices are optional. When they are absent both lists stay untouched, so after reading
  // several items they may still show the prices of an earlier one.
  if (item.RealCurrencyPrices) splitMap(*item.RealCurrencyPrices, RealCurrencyPrices_Keys, RealCurrencyPrices_Values);
}

// ---- cart items ----

template <class Owner>
void CartItemProperties::outputs(ParamBuilder<Owner>& p) {
  using P = CartItemProperties;
  // The members are named through this base and not through Owner, so one declaration serves both
  // cart actions.
  p.out(kItemId, &P::itemID);
  p.out(kItemClass, &P::itemClass);
  p.out("itemInstanceID", &P::itemInstanceID).tooltip("The instance the cart line will become");
  p.out(kItemDisplayName, &P::displayName);
  p.out(kItemDescription, &P::description);
  CurrencyPrices::outputs(p);
  p.out("VCAmounts_Keys", &P::VCAmounts_Keys).tooltip("The virtual currencies the line costs");
  p.out("VCAmounts_Values", &P::VCAmounts_Values).tooltip("The cost in each of them, in the order of the codes");
}

// Shared by the direct and the by-index cart reader. Nothing here is conditional, so reading a
// second line replaces all the values this function took from the first.
void CartItemProperties::read(const backend::CartItem& item) {
  itemID = item.ItemId;
  itemClass = item.ItemClass;
  itemInstanceID = item.ItemInstanceId;
  displayName = item.DisplayName;
  description = item.Description;
  splitMap(item.VirtualCurrencyPrices, VirtualCurrencyPrices_Keys, VirtualCurrencyPrices_Values);
  // Real prices are a plain map in a cart line, not an optional as in a store item, so they need
  // no test before being split.
  splitMap(item.RealCurrencyPrices, RealCurrencyPrices_Keys, RealCurrencyPrices_Values);
  splitMap(item.VCAmount, VCAmounts_Keys, VCAmounts_Values);
}

// ---- catalog items ----

template <class Owner>
void CatalogSource::inputs(ParamBuilder<Owner>& p) {
  // The list and the index that item() reads. Each catalog reader declares them through this
  // function before its own outputs.
  p.in("catalog", &CatalogSource::catalog).tooltip("The catalog items to read from");
  p.in(kIndex, &CatalogSource::index);
}

// Finds the catalog item for the readers below. The action is passed in because the lookup needs
// it. A null result means there is nothing to read, and callers return without touching their
// outputs; otherwise the shared pointer keeps the record alive while they copy from it.
std::shared_ptr<backend::CatalogItem> CatalogSource::item(const fsm::Action& reader) const {
  auto h = reading::holderAt<cm::CatalogItem>(reader, catalog, index.value(), "catalog");
  return h ? h->record() : nullptr;
}

// ---- the account ----

template <class Owner>
void AccountOutputs::outputs(ParamBuilder<Owner>& p, Form form) {
  using P = AccountOutputs;
  // The form changes names, not members: the user name is declared as userName for an account and
  // as accountInfoUserName for the combined information, and both write the same field. Only the
  // first three names differ.
  const bool combined = form == Form::Combined;
  p.out(combined ? "accountInfoBackendID" : "backendID", &P::backendID).tooltip("The player's back-end identifier");
  p.out(combined ? "accountInfoCreated" : "created", &P::created).tooltip("When the account was created, as text");
  p.out(combined ? "accountInfoUserName" : "userName", &P::userName).tooltip("The account's user name");
  p.out("titleInfoDisplayName", &P::titleInfoDisplayName).tooltip("The player's display name in this title");
  p.out("titleInfoOrigination", &P::titleInfoOrigination).tooltip("How the account was first made, by name");
  p.out("titleInfoCreated", &P::titleInfoCreated).tooltip("When the player first joined this title, as text");
  p.out("titleInfoFirstLogin", &P::titleInfoFirstLogin).tooltip("The first login to this title, as text");
  p.out("titleInfoLastLogin", &P::titleInfoLastLogin).tooltip("The latest login to this title, as text");
  p.out("titleInfoIsBanned", &P::titleInfoIsBanned).tooltip("Whether the player is banned (written when known)");
  p.out("privateInfoEmail", &P::privateInfoEmail).tooltip("The account's contact e-mail");
  p.out("facebookInfoID", &P::facebookInfoID).tooltip("The linked Facebook identifier");
  p.out("facebookInfoName", &P::facebookInfoName).tooltip("The linked Facebook name");
  p.out("steamInfoID", &P::steamInfoID).tooltip("The linked Steam identifier");
  p.out("steamInfoCountry", &P::steamInfoCountry).tooltip("The Steam account's country");
  p.out("steamInfoCurrency", &P::steamInfoCurrency).tooltip("The Steam account's currency code");
  p.out("steamInfoActivation", &P::steamInfoActivation).tooltip("The Steam activation status, by name");
  p.out("gameCenterInfoID", &P::gameCenterInfoID).tooltip("The linked Game Center identifier");
  p.out("iOSInfoDeviceID", &P::iOSInfoDeviceID).tooltip("The linked iOS device identifier");
  p.out("androidInfoDeviceID", &P::androidInfoDeviceID).tooltip("The linked Android device identifier");
  p.out("kongregateInfoID", &P::kongregateInfoID).tooltip("The linked Kongregate identifier");
  p.out("kongregateInfoName", &P::kongregateInfoName).tooltip("The linked Kongregate name");
  // The combined form has no Twitch outputs. read() makes the same distinction, so both must be
  // given the same form.
  if (!combined) {
    p.out("twitchID", &P::twitchID).tooltip("The linked Twitch identifier");
    p.out("twitchUsername", &P::twitchUsername).tooltip("The linked Twitch user name");
  }
  p.out("PSNInfoAccountID", &P::PSNInfoAccountID).tooltip("The linked PlayStation Network account");
  p.out("PSNInfoOnlineID", &P::PSNInfoOnlineID).tooltip("The linked PlayStation Network online identifier");
  p.out("googleInfoID", &P::googleInfoID).tooltip("The linked Google identifier");
  p.out("googleInfoEmail", &P::googleInfoEmail).tooltip("The linked Google e-mail");
  p.out("googleInfoLocale", &P::googleInfoLocale).tooltip("The linked Google account's locale");
  p.out("googleInfoGender", &P::googleInfoGender).tooltip("The linked Google account's gender");
  p.out("XBOXInfoID", &P::XBOXInfoID).tooltip("The linked Xbox user identifier");
  p.out("customIDInfoID", &P::customIDInfoID).tooltip("The linked custom identifier");
}

// Fills what outputs() declared. The basic and title texts are written on every call, while each
// linked account is written only when the record has it: after a player with a Steam account, one
// without it leaves the earlier Steam values in place.
void AccountOutputs::read(const backend::UserAccountInfo& a, const engine::Culture& culture, Form form) {
  backendID = a.BackendId;
  created = dateText(culture, a.Created);
  userName = a.Username;
  // A record without title information still writes the title outputs, as empty text.
  const backend::UserTitleInfo title = a.TitleInfo.value_or(backend::UserTitleInfo{});
  titleInfoDisplayName = title.DisplayName;
  titleInfoOrigination = enumText(title.Origination);
  // The default title also carries a Created value. Asking the record itself keeps that default
  // from being shown as a real date.
  titleInfoCreated = a.TitleInfo ? dateText(culture, title.Created) : std::string();
  titleInfoFirstLogin = dateText(culture, title.FirstLogin);
  titleInfoLastLogin = dateText(culture, title.LastLogin);
  // An unknown ban state leaves the output as it was, unlike the title texts above, which are
  // overwritten. A caller that reuses the action for several players can therefore see the
  // previous answer.
  if (title.isBanned) titleInfoIsBanned = *title.isBanned;
  // From here on each condition binds the optional section and tests it in one step, so a section
  // is never dereferenced when absent.
  if (const auto& i = a.PrivateInfo) privateInfoEmail = i->Email;
  if (const auto& i = a.FacebookInfo) {
    facebookInfoID = i->FacebookId;
    facebookInfoName = i->FullName;
  }
  if (const auto& i = a.SteamInfo) {
    steamInfoID = i->SteamId;
    steamInfoCountry = i->SteamCountry;
    steamInfoCurrency = enumText(i->SteamCurrency);
    steamInfoActivation = enumText(i->SteamActivationStatus);
  }
  if (const auto& i = a.GameCenterInfo) gameCenterInfoID = i->GameCenterId;
  if (const auto& i = a.IosDeviceInfo) iOSInfoDeviceID = i->IosDeviceId;
  if (const auto& i = a.AndroidDeviceInfo) androidInfoDeviceID = i->AndroidDeviceId;
  if (const auto& i = a.KongregateInfo) {
    kongregateInfoID = i->KongregateId;
    kongregateInfoName = i->KongregateName;
  }
  // Needs both the section and the account form; a combined record with Twitch information is
  // passed over because no output was declared for it.
  if (const auto& i = a.TwitchInfo; i && form == Form::Account) {
    twitchID = i->TwitchId;
    twitchUsername = i->TwitchUserName;
  }
  if (const auto& i = a.PsnInfo) {
    PSNInfoAccountID = i->PsnAccountId;
    PSNInfoOnlineID = i->PsnOnlineId;
  }
  if (const auto& i = a.GoogleInfo) {
    googleInfoID = i->GoogleId;
    googleInfoEmail = i->GoogleEmail;
    googleInfoGender = i->GoogleGender;
    googleInfoLocale = i->GoogleLocale;
  }
  if (const auto& i = a.XboxInfo) XBOXInfoID = i->XboxUserId;
  if (const auto& i = a.CustomIdInfo) customIDInfoID = i->CustomId;
}

}  // namespace economy

namespace {
// A title-data value as a signed 32-bit decimal; anything else (absent, not a number, out of
// range) gives 0 rather than stopping the reader halfway.
int parseInt32(const std::string& text) {
  int value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // std::from_chars accepts a leading minus but not a plus, so the plus is stepped over here:
  // "+12" gives 12.
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // The whole text must have been used. "-7" gives -7, while "12abc", "3.5" and " 7" stop early or
  // fail and give 0, as do empty text and 2147483648, one above the largest int. A 0 may thus be a
  // real zero or an unreadable value.
  return ec == std::errc() && ptr == end ? value : 0;
}
}  // namespace

// ---- store items ----

void TARQActionsClientGetStoreItemProperties::fields(ParamBuilder<Self>& p) {
  p.in("store", &Self::store).tooltip("The store item to read");
  p.out(kItemId, &Self::itemID);
  p.out("customData", &Self::customData).tooltip("The item's custom data as JSON text (written only when it has any)");
  // Adds the price outputs that writePrices fills in run().
  outputs(p);
}

void TARQActionsClientGetStoreItemProperties::run() {
  auto h = reading::holderFrom<cm::StoreItem>(*this, store, "store");
  if (!h) return;
  // A reference into the record, not a copy, so h has to stay in scope for as long as item is
  // used.
  const auto& item = *h->record();
  itemID = item.ItemId;
  // Custom data can be missing or be an explicit JSON null. Without the second test the null would
  // be written as the text "null"; an object such as {"a": 1} becomes {"a":1}.
  if (item.CustomData && !item.CustomData->is_null()) customData = item.CustomData->dump();
  writePrices(item);
}

// Unlike the direct reader, this one does not offer the custom data. It gives out the entry it
// found, which can be passed to the direct reader for that.
void TARQActionsClientGetStoreItemPropertiesFromIndex::fields(ParamBuilder<Self>& p) {
  p.in("store", &Self::store).tooltip("The store items to read from");
  p.in(kIndex, &Self::index);
  p.out(kItemId, &Self::itemID);
  outputs(p);
  p.out("storeTheStoreItem", &Self::storeTheStoreItem).tooltip(kFoundAtIndex);
  p.misc("gameObject", &Self::gameObject).tooltip("Not used");
}

void TARQActionsClientGetStoreItemPropertiesFromIndex::run() {
  auto h = reading::holderAt<cm::StoreItem>(*this, store, index.value(), "store");
  if (!h) return;
  itemID = h->record()->ItemId;
  writePrices(*h->record());
  // Passes on the holder itself rather than a copy of the record. It is set only after a
  // successful lookup, so a failed one leaves the earlier item in the variable.
  storeTheStoreItem = engine::ObjectRef(h);
}

// ---- cart items ----

void TARQActionsClientGetCartItemProperties::fields(ParamBuilder<Self>& p) {
  p.in("cartItem", &Self::cartItem).tooltip("The cart line to read");
  outputs(p);
}

void TARQActionsClientGetCartItemProperties::run() {
  // The holder lives to the end of the if statement, which covers the whole of read().
  if (auto h = reading::holderFrom<cm::CartItem>(*this, cartItem, "cartItem")) read(*h->record());
}

void TARQActionsClientGetCartItemPropertiesFromIndex::fields(ParamBuilder<Self>& p) {
  p.in("contents", &Self::contents).tooltip("The cart lines to read from");
  p.in(kIndex, &Self::index);
  outputs(p);
  p.out("storeCartItem", &Self::storeCartItem).tooltip(kFoundAtIndex);
}

void TARQActionsClientGetCartItemPropertiesFromIndex::run() {
  auto h = reading::holderAt<cm::CartItem>(*this, contents, index.value(), "contents");
  if (!h) return;
  read(*h->record());
  // The found line can go straight into the cartItem input of the direct reader, as it is the same
  // kind of holder.
  storeCartItem = engine::ObjectRef(h);
}

// ---- catalog items ----

void TARQActionsClientGetPricesFromCatalogItemsIndex::fields(ParamBuilder<Self>& p) {
  inputs(p);
  p.out("VirtualCurrency_Currencies", &Self::VirtualCurrency_Currencies).tooltip("The virtual currencies of the prices");
  p.out("VirtualCurrency_Amounts", &Self::VirtualCurrency_Amounts)
      .tooltip("The price in each virtual currency, in the order of the codes");
  p.out("RealCurrency_Currencies", &Self::RealCurrency_Currencies)
      .tooltip("The real currencies of the prices (written only when the item has real prices)");
  p.out("RealCurrency_Amounts", &Self::RealCurrency_Amounts)
      .tooltip("The price in each real currency, in the order of the codes");
}

void TARQActionsClientGetPricesFromCatalogItemsIndex::run() {
  // The explicit this-> is required: the new variable hides the method of the same name from its
  // own initializer on. The other catalog readers rely on it too.
  auto item = this->item(*this);
  if (!item) return;
  splitMap(item->VirtualCurrencyPrices, VirtualCurrency_Currencies, VirtualCurrency_Amounts);
  // As with store items, an item without real prices leaves both real-currency lists as they were.
  if (item->RealCurrencyPrices) splitMap(*item->RealCurrencyPrices, RealCurrency_Currencies, RealCurrency_Amounts);
}

void TARQActionsClientGetContainersFromCatalogItemsIndex::fields(ParamBuilder<Self>& p) {
  inputs(p);
  p.out("keyItemId", &Self::keyItemId).tooltip("The catalog item that opens the container (empty when none)");
  p.out("itemContents", &Self::itemContents).tooltip("The catalog items inside the container");
  p.out("resultTableContents", &Self::resultTableContents).tooltip("The drop tables inside the container");
  p.out("VirtualCurrencyContents_Keys", &Self::VirtualCurrencyContents_Keys)
      .tooltip("The currencies inside the container (written only when it holds any)");
  p.out("VirtualCurrencyContents_Values", &Self::VirtualCurrencyContents_Values)
      .tooltip("The amount of each currency, in the order of the codes");
}

void TARQActionsClientGetContainersFromCatalogItemsIndex::run() {
  auto item = this->item(*this);
  if (!item) return;
  // The common start of both messages. With index 3 the first one reads "TARQError - The Item
  // index 3 in the Catalog is not a container (Client)!".
  const std::string at = "TARQError - The Item index " + std::to_string(index.value());
  const auto& c = item->Container;
  // An item that is no container writes nothing at all, so even keyItemId keeps its earlier value;
  // the log line, when enabled, is the only sign.
  if (!c) {
    if (log) info(at + " in the Catalog is not a container (Client)!");
    return;
  }
  keyItemId = c->KeyItemId;
  // A container without currencies is still a container: only the two currency lists are skipped,
  // and the items and drop tables below are written regardless.
  if (c->VirtualCurrencyContents) {
    splitMap(*c->VirtualCurrencyContents, VirtualCurrencyContents_Keys, VirtualCurrencyContents_Values);
  } else if (log) {
    info(at + " in the Catalog's Container does not have Virtual Currency Contents (Client)!");
  }
  setTexts(itemContents, c->ItemContents);
  setTexts(resultTableContents, c->ResultTableContents);
}

void TARQActionsClientGetPropertiesFromCatalogItemsIndex::fields(ParamBuilder<Self>& p) {
  inputs(p);
  p.out(kItemId, &Self::itemID);
  p.out(kItemClass, &Self::itemClass);
  p.out("catalogVersion", &Self::catalogVersion).tooltip("The catalog the item belongs to");
  p.out("itemUrl", &Self::itemUrl).tooltip("The address of the item's image");
  p.out("tags", &Self::tags).tooltip("The item's tags");
  p.out("isStackable", &Self::isStackable).tooltip("Whether instances of the item stack");
  p.out("isTradable", &Self::isTradable).tooltip("Whether the item can be traded");
  p.out("canBecomeCharacter", &Self::canBecomeCharacter).tooltip("Whether the item can become a character");
}

void TARQActionsClientGetPropertiesFromCatalogItemsIndex::run() {
  auto item = this->item(*this);
  if (!item) return;
  // These fields have no optional parts, so every output is replaced on each successful lookup.
  itemID = item->ItemId;
  itemClass = item->ItemClass;
  catalogVersion = item->CatalogVersion;
  itemUrl = item->ItemImageUrl;
  setTexts(tags, item->Tags);
  isStackable = item->IsStackable;
  isTradable = item->IsTradable;
  canBecomeCharacter = item->CanBecomeCharacter;
}

void TARQActionsClientGetDisplayedFromCatalogItemsIndex::fields(ParamBuilder<Self>& p) {
  inputs(p);
  p.out(kItemDisplayName, &Self::displayName);
  p.out(kItemDescription, &Self::description);
}

void TARQActionsClientGetDisplayedFromCatalogItemsIndex::run() {
  auto item = this->item(*this);
  if (!item) return;
  displayName = item->DisplayName;
  description = item->Description;
}

void TARQActionsClientGetBundlesFromCatalogItemsIndex::fields(ParamBuilder<Self>& p) {
  inputs(p);
  p.out("bundleItems", &Self::bundleItems).tooltip("The catalog items in the bundle");
  p.out("bundleResultsTable", &Self::bundleResultsTable).tooltip("The drop tables in the bundle");
  p.out("BundleVirtualCurrency_Keys", &Self::BundleVirtualCurrency_Keys).tooltip("The currencies in the bundle");
  p.out("BundleVirtualCurrency_Values", &Self::BundleVirtualCurrency_Values)
      .tooltip("The amount of each currency, in the order of the codes");
}

void TARQActionsClientGetBundlesFromCatalogItemsIndex::run() {
  auto item = this->item(*this);
  // The item is tested first because the second test dereferences it. An item that is no bundle
  // ends the run without a log line, unlike the container reader, and the outputs keep their
  // values.
  if (!item || !item->Bundle) return;
  const auto& b = *item->Bundle;
  setTexts(bundleItems, b.BundledItems);
  setTexts(bundleResultsTable, b.BundledResultTables);
  splitMap(b.BundledVirtualCurrencies, BundleVirtualCurrency_Keys, BundleVirtualCurrency_Values);
}

void TARQActionsClientGetConsumableFromCatalogItemsIndex::fields(ParamBuilder<Self>& p) {
  inputs(p);
  p.out("isConsumableOrDurable", &Self::isConsumableOrDurable).tooltip("\"Consumable\" or \"Durable\"");
  p.out("usageCount", &Self::usageCount).tooltip("Uses per instance (written only when the item counts uses)");
  p.out("usagePeriod", &Self::usagePeriod).tooltip("Seconds an instance lasts (written only when it expires)");
  p.out("usagePeriodGroup", &Self::usagePeriodGroup).tooltip("The group whose periods add up");
}

void TARQActionsClientGetConsumableFromCatalogItemsIndex::run() {
  auto item = this->item(*this);
  if (!item) return;
  const auto& c = item->Consumable;
  // The missing section is itself the answer: such an item is durable. The usage outputs are not
  // reset, so they mean something only while isConsumableOrDurable says "Consumable".
  if (!c) {
    isConsumableOrDurable = std::string("Durable");
    return;
  }
  isConsumableOrDurable = std::string("Consumable");
  if (c->UsageCount) usageCount = toInt(*c->UsageCount);
  // A float holds every whole number only up to 16,777,216, about 194 days in seconds. Longer
  // periods may be rounded: 16,777,217 becomes 16,777,216.
  if (c->UsagePeriod) usagePeriod = static_cast<float>(*c->UsagePeriod);
  // Written for every consumable, even one without a usage period.
  usagePeriodGroup = c->UsagePeriodGroup;
}

// ---- the account and the combined information ----

void TARQActionsClientGetUserAccountInfoProperties::fields(ParamBuilder<Self>& p) {
  p.in("userInfo", &Self::userInfo).tooltip("The account description to read");
  outputs(p, Form::Account);
}

bool TARQActionsClientGetUserAccountInfoProperties::run() {
  auto h = reading::holderFrom<cm::UserAccountInfo>(*this, userInfo, "userInfo");
  if (!h) return false;  // no success line for a record that was never read
  // Must be the form that fields() declared. With the combined form the Twitch outputs would exist
  // but never be filled.
  read(*h->record(), culture(), Form::Account);
  return true;
}

void TARQActionsClientGetPlayerCombinedInfoResultPayloadProperties::fields(ParamBuilder<Self>& p) {
  p.in("infoResultPayload", &Self::infoResultPayload).tooltip("The combined information a login returned");
  // Both bases have a function called outputs, so each call names the base it means.
  AccountOutputs::outputs(p, Form::Combined);
  InventoryOutputs::outputs(p);
  p.out("UserData_Keys", &Self::UserData_Keys).tooltip("The keys of the player's data");
  p.out("UserData_Values", &Self::UserData_Values).tooltip("The record of each key");
  p.out("userDataVersion", &Self::userDataVersion).tooltip("The version of the player's data");
  p.out("UserReadOnlyData_Keys", &Self::UserReadOnlyData_Keys).tooltip("The keys of the player's read-only data");
  p.out("UserReadOnlyData_Values", &Self::UserReadOnlyData_Values).tooltip("The record of each key");
  p.out("userReadOnlyDataVersion", &Self::userReadOnlyDataVersion).tooltip("The version of the read-only data");
  p.out("characterList", &Self::characterList).tooltip("The player's characters");
  p.out("characterInventories", &Self::characterInventories).tooltip("The characters' inventories");
  p.out("TitleData_Keys", &Self::TitleData_Keys).tooltip("The title-data keys");
  p.out("TitleData_Values", &Self::TitleData_Values).tooltip("The title-data values, read as whole numbers");
  p.out("playerStatistics", &Self::playerStatistics).tooltip("The player's statistics");
}

bool TARQActionsClientGetPlayerCombinedInfoResultPayloadProperties::run() {
  auto h = reading::holderFrom<cm::GetPlayerCombinedInfoResultPayload>(*this, infoResultPayload, "infoResultPayload");
  if (!h) return false;
  const auto& r = *h->record();
  // Each section is handled on its own: one that is absent leaves its outputs unchanged and does
  // not keep the later ones from being read.
  if (r.AccountInfo) read(*r.AccountInfo, culture(), Form::Combined);
  if (r.UserInventory) wrapAll(inventory, *r.UserInventory);
  if (r.UserVirtualCurrency) {
    splitMap(*r.UserVirtualCurrency, VirtualCurrency_Keys, VirtualCurrency_Values);
    // The recharge times have no test of their own; they are written only together with the
    // balances.
    splitMap(r.UserVirtualCurrencyRechargeTimes, VirtualCurrencyRecharge_Keys, VirtualCurrencyRecharge_Values);
  }
  if (r.UserData) {
    splitMap(*r.UserData, UserData_Keys, UserData_Values);
    // The version is written only along with the data it belongs to, so the variables never pair
    // old data with a newer version. The read-only data below follows the same rule.
    userDataVersion = toInt(r.UserDataVersion);
  }
  if (r.UserReadOnlyData) {
    splitMap(*r.UserReadOnlyData, UserReadOnlyData_Keys, UserReadOnlyData_Values);
    userReadOnlyDataVersion = toInt(r.UserReadOnlyDataVersion);
  }
  if (r.CharacterList) wrapAll(characterList, *r.CharacterList);
  if (r.CharacterInventories) wrapAll(characterInventories, *r.CharacterInventories);
  if (r.TitleData) {
    std::vector<engine::Value> keys, values;
    // One pass fills both lists, so the positions match. Title data with level "12" and motd "hi"
    // gives the keys level, motd and the values 12, 0: text that is no number keeps its place as 0
    // instead of being dropped.
    for (const auto& [key, value] : *r.TitleData) {
      keys.emplace_back(key);
      values.emplace_back(parseInt32(value));
    }
    // Replaces the earlier contents only once both lists are complete.
    TitleData_Keys.assign(std::move(keys));
    TitleData_Values.assign(std::move(values));
  }
  if (r.PlayerStatistics) wrapAll(playerStatistics, *r.PlayerStatistics);
  // True means that the payload was read, not that it held anything: a payload with no sections
  // also ends here, with every output unchanged.
  return true;
}

// Nothing in the classes above registers them, so a new reader has to be added to this list as
// well.
void registerRecordReaders(fsm::Catalogue& c) {
  c.actions.add<TARQActionsClientGetStoreItemProperties>("backend");
  c.actions.add<TARQActionsClientGetStoreItemPropertiesFromIndex>("backend");
  c.actions.add<TARQActionsClientGetCartItemProperties>("backend");
  c.actions.add<TARQActionsClientGetCartItemPropertiesFromIndex>("backend");
  c.actions.add<TARQActionsClientGetPricesFromCatalogItemsIndex>("backend");
  c.actions.add<TARQActionsClientGetContainersFromCatalogItemsIndex>("backend");
  c.actions.add<TARQActionsClientGetPropertiesFromCatalogItemsIndex>("backend");
  c.actions.add<TARQActionsClientGetDisplayedFromCatalogItemsIndex>("backend");
  c.actions.add<TARQActionsClientGetBundlesFromCatalogItemsIndex>("backend");
  c.actions.add<TARQActionsClientGetConsumableFromCatalogItemsIndex>("backend");
  c.actions.add<TARQActionsClientGetUserAccountInfoProperties>("backend");
  c.actions.add<TARQActionsClientGetPlayerCombinedInfoResultPayloadProperties>("backend");
}

}  // namespace korvel::actions
