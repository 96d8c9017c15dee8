// The economy of the service: statistics and leaderboards, catalogs and stores, purchases,
// inventory, virtual currencies and containers. This file holds balances and item instances and
// the inventory operations; the store and the statistics have files of their own.

#include <limits>
#include <random>

#include "korvel/emulator/economy_storage.hpp"

namespace korvel::emulator {

// --- Balances ---------------------------------------------------------------------------------

namespace {

constexpr Millis kDay = 24LL * 60 * 60 * 1000;

// Amounts are 64 bits wide so that sums can be checked before they are narrowed to 32.
// rechargeFrom is the moment from which progress towards the next unit counts.
struct Balance {
  std::int64_t amount = 0;
  Millis rechargeFrom = 0;
};

// Milliseconds per recharged unit: a rate of 24 a day gives 86400000 / 24 = 3600000. The rate must
// be above 0, which both callers check first. The lower limit of 1 keeps a rate above 86400000
// from giving a step of 0, by which current would divide.
Millis perUnit(const CurrencyConfig& cur) { return std::max<Millis>(1, kDay / cur.rechargeRate); }

// The balance now: the stored one plus what has recharged since.
Balance current(const CurrencyConfig& cur, std::optional<Balance> stored, Millis now) {
  // A player with nothing stored has the initial amount, with recharge counted from now.
  Balance b = stored.value_or(Balance{cur.initial, now});
  if (cur.rechargeRate <= 0) return b;
  // An amount above rechargeMax, for instance after a grant, is kept as it is; recharge stops at
  // the limit but never takes units away.
  if (b.amount >= cur.rechargeMax) {
    b.rechargeFrom = now;  // a full balance starts counting when it drops
    return b;
  }
  const Millis step = perUnit(cur);
  // A rechargeFrom later than now counts as no time passed, so recharge cannot be negative.
  const std::int64_t units = std::max<Millis>(0, now - b.rechargeFrom) / step;
  b.amount = std::min<std::int64_t>(cur.rechargeMax, b.amount + units);
  // Moves forward by whole units only, keeping the part of a unit already waited for. With a step
  // of 3600000 and 9000000 ms passed, 2 units are added and rechargeFrom advances 7200000, leaving
  // 1800000 towards the next. Setting it to now would lose that half hour on each stored change.
  b.rechargeFrom = b.amount >= cur.rechargeMax ? now : b.rechargeFrom + units * step;
  return b;
}

// An empty result means that no balance was ever stored, which current treats differently from a
// stored 0.
std::optional<Balance> stored(Call& c, const std::string& player, const std::string& code) {
  auto b = c.stores.inventory.balance(player, code);
  if (!b) return std::nullopt;
  return Balance{b->amount, b->rechargeFrom};
}

}  // namespace

// Refuses an unknown code, so callers always get a currency; the reference points into the title's
// parsed economy.
const CurrencyConfig& currencyNamed(Call& c, const std::string& code) {
  const CurrencyConfig* cur = economy(c).currency(required(code, "VirtualCurrency"));
  if (!cur) refuse(ErrorCode::InvalidVirtualCurrency, "the title has no currency " + code);
  return *cur;
}

// Applies a signed change to the balance as it stands now and stores the result, so the recharge
// gained so far is written along with it. Both limits are tested before the write, and a refusal
// leaves the stored balance alone.
std::int32_t changeBalance(Call& c, const std::string& player, const CurrencyConfig& cur, std::int64_t delta) {
  Balance b = current(cur, stored(c, player, cur.code), c.now);
  const std::int64_t next = b.amount + delta;
  if (next < 0)
    refuse(ErrorCode::InsufficientFunds, "the balance of " + cur.code + " is " + std::to_string(b.amount) +
                                             ", " + std::to_string(-delta) + " needed");
  if (next > std::numeric_limits<std::int32_t>::max())
    refuse(ErrorCode::InvalidParams, "the balance of " + cur.code + " would exceed 2147483647");
  // current has already done this for a currency that recharges. With a rate of 0 it returns
  // early, so for such a currency the time is moved up here.
  if (b.amount >= cur.rechargeMax) b.rechargeFrom = c.now;
  c.stores.inventory.setBalance(player, cur.code, {next, b.rechargeFrom});
  return static_cast<std::int32_t>(next);
}

// Computes the recharge without storing it, so reading a balance changes nothing.
OrderedMap<std::int32_t> balances(Call& c, const std::string& player) {
  OrderedMap<std::int32_t> out;
  for (const CurrencyConfig& cur : economy(c).currencies)
    out.insert_or_assign(cur.code, static_cast<std::int32_t>(current(cur, stored(c, player, cur.code), c.now).amount));
  return out;
}

OrderedMap<std::shared_ptr<rec::VirtualCurrencyRechargeTime>> rechargeTimes(Call& c, const std::string& player) {
  OrderedMap<std::shared_ptr<rec::VirtualCurrencyRechargeTime>> out;
  for (const CurrencyConfig& cur : economy(c).currencies) {
    // Also protects perUnit, which divides by the rate.
    if (cur.rechargeRate <= 0) continue;
    const Balance b = current(cur, stored(c, player, cur.code), c.now);
    auto t = std::make_shared<rec::VirtualCurrencyRechargeTime>();
    t->RechargeMax = cur.rechargeMax;
    // A full balance waits for nothing, so it reports now and 0 seconds.
    const Millis next = b.amount >= cur.rechargeMax ? c.now : b.rechargeFrom + perUnit(cur);
    t->RechargeTime = toDate(next);
    // Rounds up to whole seconds, so that a client waiting this long does not ask too early: 1 ms
    // left gives 1, 1500 ms gives 2, and 0 stays 0.
    t->SecondsToRecharge = static_cast<std::int32_t>((next - c.now + 999) / 1000);
    out.insert_or_assign(cur.code, std::move(t));
  }
  return out;
}

// --- Item instances ---------------------------------------------------------------------------

namespace {

// One engine per thread, seeded on first use, since a shared one would need a lock around each
// roll.
std::mt19937_64& random() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

}  // namespace

// An absent or empty character id means the player's own inventory. A character is accepted only
// if it belongs to the calling player.
Owner ownerFor(Call& c, const std::optional<std::string>& characterId) {
  if (!characterId || characterId->empty()) return {c.player(), std::nullopt};
  if (!c.stores.players.ownsCharacter(c.player(), *characterId))
    refuse(ErrorCode::CharacterNotFound, "the player has no character " + *characterId);
  return {c.player(), *characterId};
}

std::vector<std::shared_ptr<rec::ItemInstance>> inventory(Call& c, const std::string& player,
                                                          const std::optional<std::string>& character,
                                                          const std::optional<std::string>& catalogVersion) {
  return c.stores.inventory.held({player, character}, c.now, catalogVersion);
}

// Refuses when the instance is not held, while heldItem below hands back null and leaves the
// choice of error, or of another path, to its caller.
std::shared_ptr<rec::ItemInstance> heldInstance(Call& c, const Owner& owner, const std::string& instanceId) {
  auto item = c.stores.inventory.heldInstance(owner, c.now, instanceId);
  if (!item) refuse(ErrorCode::ItemNotFound, "no item instance " + instanceId + " in the inventory");
  return item;
}

std::shared_ptr<rec::ItemInstance> heldItem(Call& c, const Owner& owner, const std::string& itemId,
                                            const std::string& catalogVersion) {
  return c.stores.inventory.oldestHeld(owner, c.now, itemId, catalogVersion);
}

// Takes count uses from an instance and returns what is left. An instance without a use count is
// worth one use, so spending 1 removes it; this is how a plain key or container is used up. The
// item passed in keeps its old RemainingUses. count must be above 0: consumeItem checks that, and
// unlock passes 1.
std::int32_t spendInstance(Call& c, const rec::ItemInstance& item, std::int32_t count) {
  const std::int32_t uses = item.RemainingUses.value_or(1);
  if (count > uses)
    refuse(ErrorCode::NoRemainingUses, "item instance " + item.ItemInstanceId + " has " + std::to_string(uses) +
                                           " uses left, " + std::to_string(count) + " asked");
  const std::int32_t left = uses - count;
  // The instance goes when its last use does, so none is left behind with 0 uses.
  if (left == 0)
    c.stores.inventory.remove(item.ItemInstanceId);
  else
    c.stores.inventory.setUses(item.ItemInstanceId, left, std::nullopt);
  return left;
}

// Grants one item and, for a bundle, its contents by recursion through this function and
// grantFromTable. Granted instances are appended to out, a bundle before its contents, and bundled
// currency is added up in currency for the caller's answer. Items go to owner, which may be a
// character, but currency is credited to owner.player.
void grantItem(Call& c, const Owner& owner, const CatalogConfig& catalog, const rec::CatalogItem& item,
               const GrantInfo& info, std::vector<std::shared_ptr<rec::ItemInstance>>& out,
               OrderedMap<std::uint32_t>& currency) {
  const rec::CatalogItemConsumableInfo* consumable = item.Consumable.get();
  // Plain values with flags rather than optionals: the compiler's flow analysis reads them
  // without false alarms.
  const bool hasUses = consumable && consumable->UsageCount.has_value();
  const std::uint32_t useCount = hasUses ? *consumable->UsageCount : 0;
  const bool hasPeriod = consumable && consumable->UsagePeriod.has_value();
  // Widened before the multiplication, so that a long period in seconds does not overflow 32 bits.
  const Millis periodMs = hasPeriod ? static_cast<Millis>(*consumable->UsagePeriod) * 1000LL : 0;

  // A stackable item with uses joins the instance the owner already has.
  if (item.IsStackable && hasUses && !item.Bundle && !item.Container) {
    // If nothing is held yet, control falls through and a new instance is made.
    if (auto held = heldItem(c, owner, item.ItemId, catalog.version)) {
      // Added in 64 bits so that the limit can be tested before narrowing.
      const std::int64_t total = static_cast<std::int64_t>(held->RemainingUses.value_or(0)) + useCount;
      if (total > std::numeric_limits<std::int32_t>::max())
        refuse(ErrorCode::InvalidParams, "item " + item.ItemId + " cannot hold more uses");
      std::optional<std::int64_t> expires;
      // Extends from the later of now and the present expiry, so remaining time is not lost: 2
      // days left plus a period of 3 gives 5 days from now.
      if (hasPeriod) expires = std::max(c.now, held->Expiration ? held->Expiration->unixMillis() : c.now) + periodMs;
      c.stores.inventory.setUses(held->ItemInstanceId, static_cast<std::int32_t>(total), expires);
      // The record in hand gets the same values as the store, because it is what the caller
      // returns. The price, annotation and bundle parent in info are not recorded on a joined
      // instance.
      held->RemainingUses = static_cast<std::int32_t>(total);
      held->UsesIncrementedBy = static_cast<std::int32_t>(useCount);
      if (expires) held->Expiration = toDate(*expires);
      out.push_back(std::move(held));
      return;
    }
  }

  auto instance = std::make_shared<rec::ItemInstance>();
  instance->ItemId = item.ItemId;
  instance->ItemInstanceId = newId();
  instance->ItemClass = item.ItemClass;
  instance->PurchaseDate = toDate(c.now);
  if (hasPeriod) instance->Expiration = toDate(c.now + periodMs);
  if (hasUses) {
    // A count of 0 would create an instance with nothing to use, and one above 2147483647 does not
    // fit RemainingUses.
    if (useCount == 0 || useCount > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
      refuse(ErrorCode::InvalidParams, "item " + item.ItemId + " has an unusable UsageCount");
    instance->RemainingUses = static_cast<std::int32_t>(useCount);
    instance->UsesIncrementedBy = static_cast<std::int32_t>(useCount);
  }
  instance->Annotation = info.annotation;
  instance->CatalogVersion = catalog.version;
  instance->DisplayName = item.DisplayName;
  instance->UnitCurrency = info.unitCurrency;
  instance->UnitPrice = info.unitPrice;
  instance->BundleParent = info.bundleParent;
  // A bundle is stored before its contents are granted, with BundleContents still unset; the
  // rewrite at the end completes it.
  c.stores.inventory.add(owner, *instance);
  out.push_back(instance);
  if (!item.Bundle) return;

  // out may already hold items from earlier grants, so only entries from here on are contents of
  // this bundle.
  const std::size_t first = out.size();
  // Contents carry the id of their direct parent: a bundle inside this one builds its own child
  // with its own id.
  const GrantInfo child{{}, 0, {}, instance->ItemInstanceId};
  // The dereference relies on parseEconomy having refused bundles that name an item outside their
  // catalog.
  for (const std::string& id : item.Bundle->BundledItems)
    grantItem(c, owner, catalog, *catalog.find(id), child, out, currency);
  for (const std::string& table : item.Bundle->BundledResultTables)
    grantFromTable(c, owner, table, out, currency, child);
  for (const auto& [code, amount] : item.Bundle->BundledVirtualCurrencies) {
    changeBalance(c, owner.player, currencyNamed(c, code), amount);
    // The first use of a code starts at 0, so amounts from several bundles or nested ones add up.
    currency[code] += amount;
  }
  // The list is flat and includes what nested bundles gave. If B holds X and a bundle C, and C
  // holds Y, out gains B, X, C, Y; C lists Y, and B lists X, C, Y. The instance is shared with
  // out, so the caller's result shows the list too.
  auto& contents = instance->BundleContents.emplace();
  for (std::size_t i = first; i < out.size(); ++i) contents.push_back(out[i]->ItemId);
  c.stores.inventory.rewrite(*instance);
}

void grantFromTable(Call& c, const Owner& owner, const std::string& tableId,
                    std::vector<std::shared_ptr<rec::ItemInstance>>& out, OrderedMap<std::uint32_t>& currency,
                    const GrantInfo& info) {
  const EconomyConfig& e = economy(c);
  const DropTableConfig* table = e.dropTable(tableId);
  if (!table) refuse(ErrorCode::ItemNotFound, "no drop table " + tableId);
  // Both ends of the distribution are inclusive, hence the - 1. A totalWeight of 0 would wrap to
  // the largest value, but parsing demands at least one node with a weight of 1 or more.
  std::uniform_int_distribution<std::uint64_t> pick(0, table->totalWeight - 1);
  std::uint64_t roll = pick(random());
  // Each node owns a stretch of the range as long as its weight. With weights 1, 3 and 6 the roll
  // is 0 to 9; a roll of 5 becomes 4 after the first node and 1 after the second, and 1 < 6 picks
  // the third. The roll is below the total, so some node is always chosen.
  for (const DropNode& node : table->nodes) {
    if (roll >= node.weight) {
      roll -= node.weight;
      continue;
    }
    // A nested table makes a fresh roll with its own weights and passes info on, so the bundle
    // parent is kept. The recursion ends because checkDropTables refuses cycles.
    if (node.table) return grantFromTable(c, owner, node.result, out, currency, info);
    // The table's own catalog is used, which may differ from that of the bundle or container that
    // led here.
    const CatalogConfig& catalog = e.catalog(table->catalogVersion);
    return grantItem(c, owner, catalog, *catalog.find(node.result), info, out, currency);
  }
}

// --- Inventory operations ---------------------------------------------------------------------

namespace {

rec::GetUserInventoryResult userInventory(Call& c, const rec::GetUserInventoryRequest&) {
  return {inventory(c, c.player()), balances(c, c.player()), rechargeTimes(c, c.player())};
}

// Characters hold items; currencies belong to the player alone.
rec::GetCharacterInventoryResult characterInventory(Call& c, const rec::GetCharacterInventoryRequest& r) {
  // required has to turn away an empty id, because ownerFor would answer it with an owner that has
  // no character, and that is dereferenced below.
  const Owner owner = ownerFor(c, required(r.CharacterId, "CharacterId"));
  rec::GetCharacterInventoryResult out;
  out.CharacterId = *owner.character;
  out.Inventory = inventory(c, owner.player, owner.character, r.CatalogVersion);
  return out;
}

// One handler for both directions: 1 adds and -1 subtracts. Only adding needs the title's
// permission.
template <int Sign>
rec::ModifyUserVirtualCurrencyResult modifyCurrency(Call& c, const rec::AddUserVirtualCurrencyRequest& r) {
  if (Sign > 0 && !c.title->clientAddsCurrency)
    refuse(ErrorCode::APINotEnabledForGameClientAccess, "this title does not let clients add virtual currency");
  const CurrencyConfig& cur = currencyNamed(c, r.VirtualCurrency);
  // Without this, a negative amount sent to the subtracting operation would add currency and pass
  // by the permission check above.
  if (r.Amount <= 0) refuse(ErrorCode::InvalidParams, "Amount must be above 0");
  const std::int32_t balance = changeBalance(c, c.player(), cur, Sign * static_cast<std::int64_t>(r.Amount));
  return {c.player(), cur.code, Sign * r.Amount, balance};
}

rec::ConsumeItemResult consumeItem(Call& c, const rec::ConsumeItemRequest& r) {
  const Owner owner = ownerFor(c, r.CharacterId);
  auto item = heldInstance(c, owner, required(r.ItemInstanceId, "ItemInstanceId"));
  if (r.ConsumeCount <= 0) refuse(ErrorCode::InvalidParams, "ConsumeCount must be above 0");
  // Must come before spendInstance, which would take an instance without a use count as having one
  // use and remove it.
  if (!item->RemainingUses) refuse(ErrorCode::ItemNotConsumable, "item " + item->ItemId + " has no uses to consume");
  return {item->ItemInstanceId, spendInstance(c, *item, r.ConsumeCount)};
}

// Opens a held container: uses up the container and its key, grants the contents.
rec::UnlockContainerItemResult unlock(Call& c, const Owner& owner, const rec::ItemInstance& container,
                                      const std::optional<std::string>& keyInstanceId) {
  const EconomyConfig& e = economy(c);
  // Looks in the catalog the instance was granted from, since the same item id may have other
  // contents in another version.
  const CatalogConfig& catalog = e.catalog(container.CatalogVersion);
  const rec::CatalogItem* item = catalog.find(container.ItemId);
  if (!item || !item->Container) refuse(ErrorCode::ItemIsNotContainer, "item " + container.ItemId + " is not a container");
  const rec::CatalogItemContainerInfo& info = *item->Container;

  rec::UnlockContainerItemResult out;
  out.UnlockedItemInstanceId = container.ItemInstanceId;
  if (!info.KeyItemId.empty()) {
    std::shared_ptr<rec::ItemInstance> key;
    // A key named by the client must be held and of the right item; otherwise the oldest matching
    // one is taken. A named key of the wrong item is dropped and ends in the same refusal as
    // having none.
    if (keyInstanceId && !keyInstanceId->empty()) {
      key = c.stores.inventory.heldInstance(owner, c.now, *keyInstanceId);
      if (key && key->ItemId != info.KeyItemId) key.reset();
    } else {
      key = heldItem(c, owner, info.KeyItemId, catalog.version);
    }
    if (!key) refuse(ErrorCode::KeyNotOwned, "opening " + container.ItemId + " needs a " + info.KeyItemId);
    // Runs only after the container and key checks have passed, so a wrong or absent key costs the
    // player nothing. A key with several uses loses one and stays.
    spendInstance(c, *key, 1);
    out.UnlockedWithItemInstanceId = key->ItemInstanceId;
  }
  spendInstance(c, container, 1);

  // The empty info means that contents have no bundle parent and no price. Their ids were checked
  // against the catalog when the title was parsed.
  for (const std::string& id : info.ItemContents)
    grantItem(c, owner, catalog, *catalog.find(id), {}, out.GrantedItems, out.VirtualCurrency);
  for (const std::string& table : info.ResultTableContents)
    grantFromTable(c, owner, table, out.GrantedItems, out.VirtualCurrency);
  if (info.VirtualCurrencyContents)
    for (const auto& [code, amount] : *info.VirtualCurrencyContents) {
      // Credited to the player even when a character opens the container, because characters hold
      // no currency.
      changeBalance(c, owner.player, currencyNamed(c, code), amount);
      out.VirtualCurrency[code] += amount;
    }
  return out;
}

rec::UnlockContainerInstanceResult unlockInstance(Call& c, const rec::UnlockContainerInstanceRequest& r) {
  const Owner owner = ownerFor(c, r.CharacterId);
  auto container = heldInstance(c, owner, required(r.ContainerItemInstanceId, "ContainerItemInstanceId"));
  // The version is optional and only confirms the instance; a mismatch is answered as if the
  // instance were not there.
  if (r.CatalogVersion && !r.CatalogVersion->empty() && *r.CatalogVersion != container->CatalogVersion)
    refuse(ErrorCode::ItemNotFound, "item instance " + container->ItemInstanceId + " is not of catalog " + *r.CatalogVersion);
  return unlock(c, owner, *container, r.KeyItemInstanceId);
}

// Opens a container by item id instead of instance id, taking the oldest one held. An unknown
// item, an item that is not a container and one that is not held are refused separately, in that
// order.
rec::UnlockContainerItemResult unlockItem(Call& c, const rec::UnlockContainerItemRequest& r) {
  const Owner owner = ownerFor(c, r.CharacterId);
  const CatalogConfig& catalog = economy(c).catalog(r.CatalogVersion);
  const std::string& id = required(r.ContainerItemId, "ContainerItemId");
  const rec::CatalogItem* item = catalog.find(id);
  if (!item) refuse(ErrorCode::ItemNotFound, "catalog " + catalog.version + " has no item " + id);
  if (!item->Container) refuse(ErrorCode::ItemIsNotContainer, "item " + id + " is not a container");
  auto container = heldItem(c, owner, id, catalog.version);
  if (!container) refuse(ErrorCode::ItemNotFound, "the inventory holds no " + id);
  // With no key named, unlock picks one from the inventory itself.
  return unlock(c, owner, *container, std::nullopt);
}

}  // namespace

std::vector<Operation> inventoryOperations() {
  using namespace rec;
  return {
      reading(ops::GetUserInventory, userInventory),
      reading(ops::GetCharacterInventory, characterInventory),
      writing(ops::AddUserVirtualCurrency, modifyCurrency<1>),
      writing(ops::SubtractUserVirtualCurrency, modifyCurrency<-1>),
      writing(ops::ConsumeItem, consumeItem),
      writing(ops::UnlockContainerInstance, unlockInstance),
      writing(ops::UnlockContainerItem, unlockItem),
  };
}

std::vector<Operation> economyOperations() {
  std::vector<Operation> all;
  // The temporary vector that group() returns lives until its inner loop ends, so its operations
  // can be moved out instead of copied.
  for (auto group : {inventoryOperations, storeOperations, statisticOperations})
    for (Operation& op : group()) all.push_back(std::move(op));
  return all;
}

}  // namespace korvel::emulator
