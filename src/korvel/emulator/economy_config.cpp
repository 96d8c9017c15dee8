/*
 * Turns the economy sections of a title's JSON into an EconomyConfig and answers lookups on it.
 * parseEconomies runs parseEconomy for the titles of a title file and keeps the results in
 * state.economies, where economy() finds them by the call's title. Sections are read in dependency
 * order: catalogs and the default catalog come before the stores, drop tables and coupons that are
 * checked against them. Drop tables and catalog items can name each other, so those references are
 * checked once both lists are full. A bad value throws with its JSON path, while the lookups made
 * for requests return null or refuse with an error code.
 */
#include "korvel/emulator/economy_config.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>

namespace korvel::emulator {

namespace {

using Json = nlohmann::ordered_json;

// Typed reads that report the place of a bad value. Paths given to fail are relative to the title
// entry, because fail itself puts base in front: "/titles/0" and "/currencies/1/code" give
// "/titles/0/currencies/1/code". The file name is held by reference, so its string must outlive
// the Reader.
struct Reader {
  const std::string& file;
  std::string base;  // the title entry's path, e.g. "/titles/0"
  [[noreturn]] void fail(const std::string& path, const std::string& why) const {
    throw TitleFileError(file + ": " + base + path + ": " + why);
  }
  const Json& array(const Json& v, const std::string& path) const {
    if (!v.is_array()) fail(path, "expected an array");
    return v;
  }
  const Json& object(const Json& v, const std::string& path) const {
    if (!v.is_object()) fail(path, "expected an object");
    return v;
  }
  // An optional key that is absent reads as an empty string, the same as one given as "". A
  // required key only has to be present, so callers that need a non-empty value test for that
  // themselves.
  std::string string(const Json& obj, const std::string& key, const std::string& path, bool need) const {
    // The key must be tested first, since operator[] on a const JSON object is undefined for a key
    // that is not there.
    if (!obj.contains(key)) {
      if (need) fail(path, "missing \"" + key + "\"");
      return {};
    }
    if (!obj[key].is_string()) fail(path + "/" + key, "expected a string");
    return obj[key].get<std::string>();
  }
  // Both bounds are inclusive. The fallback is returned without a range check, and a number such
  // as 1.0 is refused because JSON stores it as a float.
  std::int64_t integer(const Json& obj, const std::string& key, const std::string& path, std::int64_t fallback,
                       std::int64_t lo, std::int64_t hi) const {
    if (!obj.contains(key)) return fallback;
    const Json& v = obj[key];
    if (!v.is_number_integer()) fail(path + "/" + key, "expected an integer");
    // An unsigned value above the signed 64-bit range turns negative here, and the range check
    // then refuses it as long as lo is 0 or more.
    const std::int64_t n = v.get<std::int64_t>();
    if (n < lo || n > hi) fail(path + "/" + key, "must be between " + std::to_string(lo) + " and " + std::to_string(hi));
    return n;
  }
  // Calls fn(entry, path) for each object of an optional list section.
  template <class Fn>
  void each(const TitleConfig& t, const std::string& key, const std::string& base, Fn fn) const {
    // An absent section counts as an empty one; a section of the wrong type still fails in
    // array().
    if (!t.raw.contains(key)) return;
    const Json& list = array(t.raw[key], base + "/" + key);
    for (std::size_t i = 0; i < list.size(); ++i) {
      // This base is the parameter, which hides the member of the same name. With an empty base
      // the second store gets "/stores/1", and fail adds the title's part.
      const std::string at = base + "/" + key + "/" + std::to_string(i);
      fn(object(list[i], at), at);
    }
  }
};

// Upper bound for settings that are narrowed to 32 bits after reading, so the casts cannot lose
// bits.
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// The key is a pointer to a string member, such as &CatalogConfig::version, which lets one search
// serve lists of different structs.
template <class List, class Key>
bool has(const List& list, Key key, const std::string& id) {
  return std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.*key == id; });
}

// The empty name stands for an absent setting and gives Last. Names are case-sensitive, and no
// return follows fail because it is declared noreturn.
Aggregation aggregationNamed(const Reader& r, const std::string& name, const std::string& path) {
  if (name.empty() || name == "Last") return Aggregation::Last;
  if (name == "Min") return Aggregation::Min;
  if (name == "Max") return Aggregation::Max;
  if (name == "Sum") return Aggregation::Sum;
  r.fail(path, "unknown aggregation '" + name + "' (expected Last, Min, Max or Sum)");
}

// Every node of every table leads to items of its catalog or to tables that end; a cycle would
// never stop rolling.
void checkDropTables(const Reader& r, const EconomyConfig& e, const std::string& base) {
  for (std::size_t i = 0; i < e.dropTables.size(); ++i) {
    // Holds the chain of tables from the starting one to the current one, not all tables seen. Two
    // tables may therefore share a third: A to B to D and A to C to D passes, while A to B to A
    // fails because A is still on the chain.
    std::vector<std::string> path{e.dropTables[i].tableId};
    std::function<void(const DropTableConfig&)> walk = [&](const DropTableConfig& t) {
      for (const DropNode& n : t.nodes) {
        if (!n.table) continue;
        if (std::find(path.begin(), path.end(), n.result) != path.end())
          r.fail(base + "/dropTables/" + std::to_string(i), "drop table \"" + n.result + "\" contains itself");
        path.push_back(n.result);
        // The dereference needs every named table to exist, so the references must be checked
        // before this function runs.
        walk(*e.dropTable(n.result));
        path.pop_back();
      }
    };
    walk(e.dropTables[i]);
  }
}

}  // namespace

// Gives null for an unknown id. The items live behind shared pointers, so a returned pointer stays
// valid when the list grows.
const rec::CatalogItem* CatalogConfig::find(const std::string& itemId) const {
  for (const auto& item : items)
    if (item->ItemId == itemId) return item.get();
  return nullptr;
}

// Parsing does not refuse a store that lists an item twice; the first entry in file order is the
// one found here.
const rec::StoreItem* StoreConfig::find(const std::string& itemId) const {
  for (const auto& item : items)
    if (item->ItemId == itemId) return item.get();
  return nullptr;
}

// Counts the whole reset periods since start; times before start belong to version 0. With start 0
// and resetSeconds 60, t = 125000 gives 125000 / 60000 = 2, and activation(2) is 120000. The first
// test also keeps a statistic that never resets from dividing by zero.
std::uint32_t StatisticConfig::versionAt(Millis t) const {
  if (resetSeconds <= 0 || t < start) return 0;
  return static_cast<std::uint32_t>((t - start) / (resetSeconds * 1000));
}

const CurrencyConfig* EconomyConfig::currency(const std::string& code) const {
  for (const auto& cur : currencies)
    if (cur.code == code) return &cur;
  return nullptr;
}

// The pointer refers to an element of the vector, so it must not be kept while tables are still
// being added.
const DropTableConfig* EconomyConfig::dropTable(const std::string& id) const {
  for (const auto& t : dropTables)
    if (t.tableId == id) return &t;
  return nullptr;
}

const CatalogConfig& EconomyConfig::catalog(const std::optional<std::string>& version) const {
  // An absent and an empty version both mean the default catalog. After parsing, v can only be
  // empty when the title has no catalogs, which picks the first message below.
  const std::string& v = version && !version->empty() ? *version : defaultCatalog;
  for (const auto& cat : catalogs)
    if (cat.version == v) return cat;
  refuse(ErrorCode::CatalogNotFound, v.empty() ? "the title has no catalog" : "no catalog version " + v);
}

const StoreConfig& EconomyConfig::store(const std::string& storeId, const std::optional<std::string>& version) const {
  // The version is resolved first, so an unknown catalog is refused as such before the store is
  // looked for. The same storeId may exist in several catalogs, and only the one of this version
  // matches.
  const CatalogConfig& cat = catalog(version);
  for (const auto& s : stores)
    if (s.storeId == storeId && s.catalogVersion == cat.version) return s;
  refuse(ErrorCode::StoreNotFound, "no store " + storeId + " in catalog " + cat.version);
}

// Returns by value because an undeclared statistic has no stored entry: when any name is accepted,
// one is built here with the default aggregation and no reset.
StatisticConfig EconomyConfig::statistic(const std::string& name) const {
  if (name.empty()) refuse(ErrorCode::InvalidParams, "StatisticName is required");
  for (const auto& s : statistics)
    if (s.name == name) return s;
  if (!anyStatistic) refuse(ErrorCode::StatisticNotFound, "no statistic " + name);
  StatisticConfig any;
  any.name = name;
  return any;
}

EconomyConfig parseEconomy(const TitleConfig& t, const std::string& file, const std::string& entryPath) {
  const Reader r{file, entryPath};
  const std::string base;  // paths below are inside the title entry
  EconomyConfig e;

  r.each(t, "currencies", base, [&](const Json& c, const std::string& at) {
    CurrencyConfig cur;
    cur.code = r.string(c, "code", at, true);
    if (cur.code.empty()) r.fail(at + "/code", "must not be empty");
    if (e.currency(cur.code)) r.fail(at + "/code", "currency \"" + cur.code + "\" appears twice");
    // Absent numbers become 0, which means an empty starting balance and no recharge.
    cur.initial = static_cast<std::int32_t>(r.integer(c, "initial", at, 0, 0, kInt32Max));
    cur.rechargeRate = static_cast<std::int32_t>(r.integer(c, "rechargeRate", at, 0, 0, kInt32Max));
    cur.rechargeMax = static_cast<std::int32_t>(r.integer(c, "rechargeMax", at, 0, 0, kInt32Max));
    e.currencies.push_back(cur);
  });

  r.each(t, "catalogs", base, [&](const Json& c, const std::string& at) {
    CatalogConfig cat;
    cat.version = r.string(c, "version", at, true);
    if (cat.version.empty()) r.fail(at + "/version", "must not be empty");
    if (has(e.catalogs, &CatalogConfig::version, cat.version))
      r.fail(at + "/version", "catalog \"" + cat.version + "\" appears twice");
    if (c.contains("items")) {
      const Json& items = r.array(c["items"], at + "/items");
      for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string ip = at + "/items/" + std::to_string(i);
        // titleRecord is handed the path with base already in front, unlike fail, which adds it.
        auto item = std::make_shared<rec::CatalogItem>(titleRecord<rec::CatalogItem>(items[i], file, r.base + ip));
        if (item->ItemId.empty()) r.fail(ip, "a catalog item needs an ItemId");
        if (cat.find(item->ItemId)) r.fail(ip + "/ItemId", "item \"" + item->ItemId + "\" appears twice");
        // An item without a version takes its catalog's. This must come before the comparison,
        // which would otherwise refuse such items.
        if (item->CatalogVersion.empty()) item->CatalogVersion = cat.version;
        if (item->CatalogVersion != cat.version) r.fail(ip + "/CatalogVersion", "differs from the catalog's version");
        cat.items.push_back(std::move(item));
      }
    }
    e.catalogs.push_back(std::move(cat));
  });
  e.defaultCatalog = r.string(t.raw, "defaultCatalog", "/defaultCatalog", false);
  // Without a named default, the first catalog in file order is used. This has to follow the
  // catalogs section and precede the sections that resolve an empty version through it.
  if (e.defaultCatalog.empty() && !e.catalogs.empty()) e.defaultCatalog = e.catalogs.front().version;
  if (!e.defaultCatalog.empty() && !has(e.catalogs, &CatalogConfig::version, e.defaultCatalog))
    r.fail("/defaultCatalog", "no catalog \"" + e.defaultCatalog + "\"");

  // The parsing counterpart of EconomyConfig::catalog, failing with a path instead of refusing a
  // request. In a title without catalogs nothing matches, so its stores, drop tables and coupons
  // fail here. The returned reference holds because the catalog list no longer grows.
  auto catalogAt = [&](const std::string& version, const std::string& at) -> const CatalogConfig& {
    const std::string& v = version.empty() ? e.defaultCatalog : version;
    for (const auto& cat : e.catalogs)
      if (cat.version == v) return cat;
    r.fail(at, "no catalog \"" + v + "\"");
  };
  // Every item a section names must be in its catalog.
  auto needItem = [&](const CatalogConfig& cat, const std::string& id, const std::string& at) {
    if (!cat.find(id)) r.fail(at, "catalog \"" + cat.version + "\" has no item \"" + id + "\"");
  };

  r.each(t, "stores", base, [&](const Json& s, const std::string& at) {
    StoreConfig store;
    store.storeId = r.string(s, "storeId", at, true);
    if (store.storeId.empty()) r.fail(at + "/storeId", "must not be empty");
    const CatalogConfig& cat = catalogAt(r.string(s, "catalogVersion", at, false), at + "/catalogVersion");
    // Stores the resolved version, never the empty default, because EconomyConfig::store compares
    // it exactly.
    store.catalogVersion = cat.version;
    // A store is identified by its id and catalog version together.
    for (const auto& other : e.stores)
      if (other.storeId == store.storeId && other.catalogVersion == store.catalogVersion)
        r.fail(at + "/storeId", "store \"" + store.storeId + "\" appears twice");
    if (s.contains("marketingData"))
      store.marketing = titleRecord<rec::StoreMarketingModel>(s["marketingData"], file, r.base + at + "/marketingData");
    if (s.contains("items")) {
      const Json& items = r.array(s["items"], at + "/items");
      for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string ip = at + "/items/" + std::to_string(i);
        auto item = std::make_shared<rec::StoreItem>(titleRecord<rec::StoreItem>(items[i], file, r.base + ip));
        // Must run before the next line, which dereferences the result of find.
        needItem(cat, item->ItemId, ip + "/ItemId");
        const rec::CatalogItem& source = *cat.find(item->ItemId);
        // Asks the JSON, not the parsed record, so that a store can give an empty price map on
        // purpose; only an absent key takes the catalog's prices.
        if (!items[i].contains("VirtualCurrencyPrices")) item->VirtualCurrencyPrices = source.VirtualCurrencyPrices;
        if (!items[i].contains("RealCurrencyPrices")) item->RealCurrencyPrices = source.RealCurrencyPrices;
        store.items.push_back(std::move(item));
      }
    }
    e.stores.push_back(std::move(store));
  });

  r.each(t, "dropTables", base, [&](const Json& d, const std::string& at) {
    DropTableConfig table;
    table.tableId = r.string(d, "TableId", at, true);
    if (table.tableId.empty()) r.fail(at + "/TableId", "must not be empty");
    // Table ids are unique in the whole title, not per catalog, because nodes and items name a
    // table by id alone.
    if (e.dropTable(table.tableId)) r.fail(at + "/TableId", "drop table \"" + table.tableId + "\" appears twice");
    table.catalogVersion = catalogAt(r.string(d, "catalogVersion", at, false), at + "/catalogVersion").version;
    if (!d.contains("Nodes")) r.fail(at, "missing \"Nodes\"");
    const Json& nodes = r.array(d["Nodes"], at + "/Nodes");
    // With weights of at least 1, one node is enough to keep totalWeight above 0, which
    // grantFromTable needs when it rolls up to totalWeight - 1.
    if (nodes.empty()) r.fail(at + "/Nodes", "a drop table needs at least one node");
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const std::string np = at + "/Nodes/" + std::to_string(i);
      const Json& n = r.object(nodes[i], np);
      DropNode node;
      const std::string type = r.string(n, "ResultItemType", np, true);
      if (type != "ItemId" && type != "TableId") r.fail(np + "/ResultItemType", "expected \"ItemId\" or \"TableId\"");
      node.table = type == "TableId";
      node.result = r.string(n, "ResultItem", np, true);
      node.weight = static_cast<std::uint32_t>(r.integer(n, "Weight", np, 1, 1, kInt32Max));
      // The sum is 64 bits wide, as two weights near the 32-bit limit already need more than 31
      // bits.
      table.totalWeight += node.weight;
      table.nodes.push_back(std::move(node));
    }
    e.dropTables.push_back(std::move(table));
  });
  // A second pass, because a node may name a table that comes later in the file.
  for (std::size_t i = 0; i < e.dropTables.size(); ++i) {
    const DropTableConfig& table = e.dropTables[i];
    const std::string at = "/dropTables/" + std::to_string(i);
    for (std::size_t n = 0; n < table.nodes.size(); ++n) {
      const std::string np = at + "/Nodes/" + std::to_string(n) + "/ResultItem";
      if (table.nodes[n].table) {
        if (!e.dropTable(table.nodes[n].result)) r.fail(np, "no drop table \"" + table.nodes[n].result + "\"");
      } else {
        needItem(catalogAt(table.catalogVersion, at), table.nodes[n].result, np);
      }
    }
  }
  // Comes after the loop above, which proves that each table named by a node exists.
  checkDropTables(r, e, base);

  // Catalog items name drop tables and items in their bundles and containers.
  for (std::size_t ci = 0; ci < e.catalogs.size(); ++ci) {
    const CatalogConfig& cat = e.catalogs[ci];
    for (std::size_t ii = 0; ii < cat.items.size(); ++ii) {
      const rec::CatalogItem& item = *cat.items[ii];
      const std::string at = "/catalogs/" + std::to_string(ci) + "/items/" + std::to_string(ii);
      auto needTable = [&](const std::string& id, const std::string& p) {
        if (!e.dropTable(id)) r.fail(p, "no drop table \"" + id + "\"");
      };
      auto needCurrency = [&](const std::string& code, const std::string& p) {
        if (!e.currency(code)) r.fail(p, "no currency \"" + code + "\"");
      };
      if (item.Bundle) {
        for (const auto& id : item.Bundle->BundledItems) needItem(cat, id, at + "/Bundle/BundledItems");
        for (const auto& id : item.Bundle->BundledResultTables) needTable(id, at + "/Bundle/BundledResultTables");
        for (const auto& [code, n] : item.Bundle->BundledVirtualCurrencies)
          needCurrency(code, at + "/Bundle/BundledVirtualCurrencies");
      }
      if (item.Container) {
        for (const auto& id : item.Container->ItemContents) needItem(cat, id, at + "/Container/ItemContents");
        for (const auto& id : item.Container->ResultTableContents) needTable(id, at + "/Container/ResultTableContents");
        // An empty KeyItemId means that the container opens without a key.
        if (!item.Container->KeyItemId.empty()) needItem(cat, item.Container->KeyItemId, at + "/Container/KeyItemId");
        if (item.Container->VirtualCurrencyContents)
          for (const auto& [code, n] : *item.Container->VirtualCurrencyContents)
            needCurrency(code, at + "/Container/VirtualCurrencyContents");
      }
    }
  }

  r.each(t, "coupons", base, [&](const Json& c, const std::string& at) {
    CouponConfig coupon;
    coupon.code = r.string(c, "code", at, true);
    if (coupon.code.empty()) r.fail(at + "/code", "must not be empty");
    // Codes are unique across the title, even between catalogs.
    if (has(e.coupons, &CouponConfig::code, coupon.code)) r.fail(at + "/code", "coupon \"" + coupon.code + "\" appears twice");
    const CatalogConfig& cat = catalogAt(r.string(c, "catalogVersion", at, false), at + "/catalogVersion");
    coupon.catalogVersion = cat.version;
    if (c.contains("grants")) {
      const Json& grants = r.array(c["grants"], at + "/grants");
      for (std::size_t i = 0; i < grants.size(); ++i) {
        const std::string gp = at + "/grants/" + std::to_string(i);
        if (!grants[i].is_string()) r.fail(gp, "expected a string");
        needItem(cat, grants[i].get<std::string>(), gp);
        coupon.grants.push_back(grants[i].get<std::string>());
      }
    }
    coupon.uses = r.integer(c, "uses", at, 1, 1, std::numeric_limits<std::int64_t>::max());
    e.coupons.push_back(std::move(coupon));
  });

  // The presence of the section decides, not its length: an empty list makes statistic() refuse
  // every name.
  if (t.raw.contains("statistics")) e.anyStatistic = false;
  r.each(t, "statistics", base, [&](const Json& s, const std::string& at) {
    StatisticConfig stat;
    stat.name = r.string(s, "name", at, true);
    if (stat.name.empty()) r.fail(at + "/name", "must not be empty");
    if (has(e.statistics, &StatisticConfig::name, stat.name))
      r.fail(at + "/name", "statistic \"" + stat.name + "\" appears twice");
    stat.aggregation = aggregationNamed(r, r.string(s, "aggregation", at, false), at + "/aggregation");
    // The cap keeps the conversion to milliseconds in range: 2^40 seconds times 1000 is about
    // 1.1e15, far below the 64-bit limit.
    stat.resetSeconds = r.integer(s, "resetSeconds", at, 0, 0, std::int64_t{1} << 40);
    // A statistic that resets must have this key, since versionAt counts its periods from there;
    // otherwise it is optional and start stays 0.
    const std::string start = r.string(s, "start", at, stat.resetSeconds > 0);
    if (!start.empty()) {
      auto when = rec::DateTime::parse(start);
      if (!when) r.fail(at + "/start", "invalid date '" + start + "'");
      stat.start = when->unixMillis();
    }
    e.statistics.push_back(std::move(stat));
  });
  return e;
}

// A title with no entry gets one shared empty economy: no currencies, catalogs or stores, but any
// statistic name is accepted. Entries are keyed by the title's address, so c.title must point to
// the same object that parseEconomies saw.
const EconomyConfig& economy(Call& c) {
  static const EconomyConfig none;
  auto it = c.state.economies.find(c.title);
  return it == c.state.economies.end() ? none : *it->second;
}

void parseEconomies(State& state) {
  if (!state.titles->fromFile()) return;
  const std::string file = state.options.titleFile ? state.options.titleFile->string() : std::string("title file");
  const auto& titles = state.titles->titles();
  // The index becomes part of the error path, so titles() has to keep the order of the file for
  // the path to be right.
  for (std::size_t i = 0; i < titles.size(); ++i)
    state.economies[titles[i].get()] =
        std::make_shared<const EconomyConfig>(parseEconomy(*titles[i], file, "/titles/" + std::to_string(i)));
}

}  // namespace korvel::emulator
