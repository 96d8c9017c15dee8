#pragma once
// The economy sections of a title (currencies, catalogs, stores, drop tables, coupons,
// statistics) in parsed form, and the storage helpers that more than one operation group uses:
// balances, inventories and statistic values.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/emulator/operations.hpp"

namespace korvel::emulator {

struct CurrencyConfig {
  std::string code;
  std::int32_t initial = 0;
  std::int32_t rechargeRate = 0;  // units per day while the balance is below rechargeMax
  std::int32_t rechargeMax = 0;
};

struct CatalogConfig {
  std::string version;
  std::vector<std::shared_ptr<rec::CatalogItem>> items;  // file order
  const rec::CatalogItem* find(const std::string& itemId) const;
};

struct StoreConfig {
  std::string storeId;
  std::string catalogVersion;
  std::optional<rec::StoreMarketingModel> marketing;
  // Prices already resolved: the store's own where it gives them, else the catalog's.
  std::vector<std::shared_ptr<rec::StoreItem>> items;
  const rec::StoreItem* find(const std::string& itemId) const;
};

struct DropNode {
  bool table = false;  // ResultItem names another drop table, not an item
  std::string result;
  std::uint32_t weight = 1;
};
struct DropTableConfig {
  std::string tableId;
  std::string catalogVersion;
  std::vector<DropNode> nodes;
  std::uint64_t totalWeight = 0;
};

struct CouponConfig {
  std::string code;
  std::string catalogVersion;
  std::vector<std::string> grants;
  std::int64_t uses = 1;  // redemptions in all; each player redeems a code once
};

enum class Aggregation { Last, Min, Max, Sum };
struct StatisticConfig {
  std::string name;
  Aggregation aggregation = Aggregation::Last;
  std::int64_t resetSeconds = 0;  // 0: one version for ever
  Millis start = 0;               // when version 0 begins
  std::uint32_t versionAt(Millis t) const;
  Millis activation(std::uint32_t version) const { return start + static_cast<Millis>(version) * resetSeconds * 1000; }
};

struct EconomyConfig {
  std::vector<CurrencyConfig> currencies;
  std::vector<CatalogConfig> catalogs;
  std::string defaultCatalog;
  std::vector<StoreConfig> stores;
  std::vector<DropTableConfig> dropTables;
  std::vector<CouponConfig> coupons;
  // Without a statistics section any name is accepted (kept as last value, never reset).
  bool anyStatistic = true;
  std::vector<StatisticConfig> statistics;

  const CurrencyConfig* currency(const std::string& code) const;
  const DropTableConfig* dropTable(const std::string& id) const;
  // Refusals: CatalogNotFound, StoreNotFound, CouponCodeNotFound, StatisticNotFound.
  const CatalogConfig& catalog(const std::optional<std::string>& version) const;
  const StoreConfig& store(const std::string& storeId, const std::optional<std::string>& version) const;
  StatisticConfig statistic(const std::string& name) const;
};

// Parses the economy sections of `title`, found at `entryPath` ("/titles/0") of `file`; throws
// TitleFileError naming the file and the JSON path.
EconomyConfig parseEconomy(const TitleConfig& title, const std::string& file, const std::string& entryPath);
// The parsed economy of the call's title.
const EconomyConfig& economy(Call& c);
// Parses the economy of every title of the service's title file, when the service starts, so
// that a bad value stops the start naming its place instead of failing the requests that use it.
void parseEconomies(State& state);

// --- Storage shared with the combined player information -------------------------------------

// Every currency of the title with the player's balance now (recharge included).
OrderedMap<std::int32_t> balances(Call& c, const std::string& player);
// The currencies that recharge, with the time of their next unit.
OrderedMap<std::shared_ptr<rec::VirtualCurrencyRechargeTime>> rechargeTimes(Call& c, const std::string& player);
// The items held by the player (no character) or by one of their characters, oldest first;
// expired items are left out.
std::vector<std::shared_ptr<rec::ItemInstance>> inventory(Call& c, const std::string& player,
                                                          const std::optional<std::string>& character = std::nullopt,
                                                          const std::optional<std::string>& catalogVersion = std::nullopt);
// The current-version values of the player's statistics, in name order.
std::vector<std::shared_ptr<rec::StatisticValue>> currentStatistics(Call& c, const std::string& player);

std::vector<Operation> storeOperations();       // catalogs, stores, purchases, coupons
std::vector<Operation> inventoryOperations();   // inventory, currencies, consumption, containers
std::vector<Operation> statisticOperations();   // statistics and leaderboards

}  // namespace korvel::emulator
