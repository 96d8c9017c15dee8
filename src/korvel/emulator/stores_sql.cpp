// The stores over sql::Connection: the only SQL of the operations, in the words SQLite and
// PostgreSQL share (storage.hpp), every value bound.

#include <nlohmann/json.hpp>

#include "korvel/backend/codec.hpp"
#include "korvel/backend/records.hpp"
#include "korvel/emulator/storage.hpp"
#include "korvel/emulator/stores.hpp"

namespace korvel::emulator {

namespace {

// A list of texts kept in one column as a JSON array.
std::string packList(const std::vector<std::string>& items) {
  return nlohmann::json(items).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> unpackList(const std::string& text) {
  std::vector<std::string> out;
  const auto list = nlohmann::json::parse(text, nullptr, false);
  if (!list.is_array()) return out;
  for (const auto& item : list)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace

// --- Key/value data -------------------------------------------------------------------------

namespace {
DataStore::Row dataRow(sql::Query& q) {
  return {q.text(0), q.text(1), q.i64(2) == 1 ? 1 : 0, q.i64(3), q.text(4)};
}
}  // namespace

std::uint32_t SqlDataStore::version(const std::string& owner, std::string_view scope) {
  auto q = db_.query("SELECT version FROM data_versions WHERE owner = ? AND scope = ?", owner, scope);
  return q.next() ? static_cast<std::uint32_t>(q.i64(0)) : 0;
}

std::vector<DataStore::Row> SqlDataStore::all(const std::string& owner, std::string_view scope) {
  std::vector<Row> out;
  auto q = db_.query(
      "SELECT key, value, permission, updated, updated_by FROM data WHERE owner = ? AND scope = ? ORDER BY rowid",
      owner, scope);
  while (q.next()) out.push_back(dataRow(q));
  return out;
}

std::optional<DataStore::Row> SqlDataStore::find(const std::string& owner, std::string_view scope,
                                                  const std::string& key) {
  auto q = db_.query(
      "SELECT key, value, permission, updated, updated_by FROM data WHERE owner = ? AND scope = ? AND key = ?", owner,
      scope, key);
  if (!q.next()) return std::nullopt;
  return dataRow(q);
}

bool SqlDataStore::put(const std::string& owner, std::string_view scope, const std::string& key,
                       const std::string& value, std::optional<int> permission, Millis now,
                       const std::optional<std::string>& updatedBy) {
  const char* upsert = permission
                           ? "INSERT INTO data (owner, scope, key, value, permission, updated, updated_by) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (owner, scope, key) DO UPDATE SET "
                             "value = excluded.value, permission = excluded.permission, updated = excluded.updated, "
                             "updated_by = excluded.updated_by"
                           : "INSERT INTO data (owner, scope, key, value, permission, updated, updated_by) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (owner, scope, key) DO UPDATE SET "
                             "value = excluded.value, updated = excluded.updated, updated_by = excluded.updated_by";
  return db_.exec(upsert, owner, scope, key, value, permission.value_or(0), now, updatedBy) > 0;
}

bool SqlDataStore::remove(const std::string& owner, std::string_view scope, const std::string& key) {
  return db_.exec("DELETE FROM data WHERE owner = ? AND scope = ? AND key = ?", owner, scope, key) > 0;
}

std::uint32_t SqlDataStore::nextVersion(const std::string& owner, std::string_view scope) {
  auto q = db_.query(
      "INSERT INTO data_versions (owner, scope, version) VALUES (?, ?, 1) "
      "ON CONFLICT (owner, scope) DO UPDATE SET version = data_versions.version + 1 RETURNING version",
      owner, scope);
  q.next();
  return static_cast<std::uint32_t>(q.i64(0));
}

DataStore::Usage SqlDataStore::usage(const std::string& owner, std::string_view scope) {
  // Bytes, not characters: the two engines name the byte length differently.
  auto q = db_.query(db_.dialect() == sql::Dialect::PostgreSQL
                         ? "SELECT COUNT(*), COALESCE(SUM(OCTET_LENGTH(key) + OCTET_LENGTH(value)), 0) FROM data "
                           "WHERE owner = ? AND scope = ?"
                         : "SELECT COUNT(*), COALESCE(SUM(LENGTH(CAST(key AS BLOB)) + LENGTH(CAST(value AS BLOB))), 0) "
                           "FROM data WHERE owner = ? AND scope = ?",
                     owner, scope);
  q.next();
  return {q.i64(0), q.i64(1)};
}

void SqlDataStore::drop(const std::string& owner, std::string_view scope) {
  db_.exec("DELETE FROM data WHERE owner = ? AND scope = ?", owner, scope);
  db_.exec("DELETE FROM data_versions WHERE owner = ? AND scope = ?", owner, scope);
}

// --- Shared groups --------------------------------------------------------------------------

std::optional<std::int64_t> SqlGroupStore::find(const std::string& titleId, const std::string& groupId) {
  auto q = db_.query("SELECT id FROM shared_groups WHERE title_id = ? AND group_id = ?", titleId, groupId);
  if (!q.next()) return std::nullopt;
  return q.i64(0);
}

std::int64_t SqlGroupStore::create(const std::string& titleId, const std::string& groupId, const std::string& creator,
                                   Millis now) {
  auto q = db_.query("INSERT INTO shared_groups (title_id, group_id, created, created_by) VALUES (?, ?, ?, ?) RETURNING id",
                     titleId, groupId, now, creator);
  q.next();
  const std::int64_t id = q.i64(0);
  add(id, creator, now);
  return id;
}

bool SqlGroupStore::isMember(std::int64_t group, const std::string& player) {
  auto q = db_.query("SELECT 1 FROM shared_group_members WHERE group_ref = ? AND player_id = ?", group, player);
  return q.next();
}

std::vector<std::string> SqlGroupStore::members(std::int64_t group) {
  std::vector<std::string> out;
  auto q = db_.query("SELECT player_id FROM shared_group_members WHERE group_ref = ? ORDER BY rowid", group);
  while (q.next()) out.push_back(q.text(0));
  return out;
}

void SqlGroupStore::add(std::int64_t group, const std::string& player, Millis now) {
  db_.exec("INSERT INTO shared_group_members (group_ref, player_id, joined) VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
           group, player, now);
}

void SqlGroupStore::remove(std::int64_t group, const std::string& player) {
  db_.exec("DELETE FROM shared_group_members WHERE group_ref = ? AND player_id = ?", group, player);
}

void SqlGroupStore::drop(std::int64_t group) { db_.exec("DELETE FROM shared_groups WHERE id = ?", group); }

std::int64_t SqlGroupStore::createdBy(const std::string& titleId, const std::string& player) {
  auto q = db_.query("SELECT COUNT(*) FROM shared_groups WHERE title_id = ? AND created_by = ?", titleId, player);
  q.next();
  return q.i64(0);
}

// --- Balances and items ---------------------------------------------------------------------

std::optional<InventoryStore::Balance> SqlInventoryStore::balance(const std::string& player, const std::string& code) {
  auto q = db_.query("SELECT balance, recharge_from FROM balances WHERE player_id = ? AND code = ?", player, code);
  if (!q.next()) return std::nullopt;
  return Balance{q.i64(0), q.i64(1)};
}

void SqlInventoryStore::setBalance(const std::string& player, const std::string& code, const Balance& b) {
  db_.exec(
      "INSERT INTO balances (player_id, code, balance, recharge_from) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (player_id, code) DO UPDATE SET balance = excluded.balance, recharge_from = excluded.recharge_from",
      player, code, b.amount, b.rechargeFrom);
}

namespace {

constexpr std::string_view kHeld =
    "SELECT record, remaining_uses, expiration FROM items WHERE player_id = ? AND character_id IS NOT DISTINCT FROM ? "
    "AND (expiration IS NULL OR expiration > ?)";

InventoryStore::Item instanceFrom(sql::Query& q) {
  auto decoded = backend::decode<backend::ItemInstance>(q.text(0));
  if (!decoded) throw std::runtime_error("a stored item instance does not decode: " + decoded.error().message());
  auto item = std::make_shared<backend::ItemInstance>(std::move(decoded).value());
  item->RemainingUses = q.isNull(1) ? std::nullopt : std::optional<std::int32_t>(q.i64(1));
  item->Expiration = q.isNull(2) ? std::nullopt : std::optional(backend::DateTime::fromUnixMillis(q.i64(2)));
  return item;
}

// The stored wire form: uses and expiry have columns of their own, and the increment belongs to
// one answer only.
std::string recordText(const backend::ItemInstance& item) {
  backend::ItemInstance kept = item;
  kept.RemainingUses.reset();
  kept.Expiration.reset();
  kept.UsesIncrementedBy.reset();
  return backend::encode(kept);
}

}  // namespace

std::vector<InventoryStore::Item> SqlInventoryStore::held(const Owner& owner, Millis now,
                                                          const std::optional<std::string>& catalogVersion) {
  std::vector<Item> out;
  const std::string version = catalogVersion.value_or("");
  auto q = db_.query(std::string(kHeld) + " AND (? = '' OR catalog_version = ?) ORDER BY rowid", owner.player,
                     owner.character, now, version, version);
  while (q.next()) out.push_back(instanceFrom(q));
  return out;
}

InventoryStore::Item SqlInventoryStore::heldInstance(const Owner& owner, Millis now, const std::string& instanceId) {
  auto q = db_.query(std::string(kHeld) + " AND instance_id = ?", owner.player, owner.character, now, instanceId);
  return q.next() ? instanceFrom(q) : nullptr;
}

InventoryStore::Item SqlInventoryStore::oldestHeld(const Owner& owner, Millis now, const std::string& itemId,
                                                   const std::string& catalogVersion) {
  auto q = db_.query(std::string(kHeld) + " AND item_id = ? AND (? = '' OR catalog_version = ?) ORDER BY rowid LIMIT 1",
                     owner.player, owner.character, now, itemId, catalogVersion, catalogVersion);
  return q.next() ? instanceFrom(q) : nullptr;
}

void SqlInventoryStore::add(const Owner& owner, const backend::ItemInstance& item) {
  db_.exec(
      "INSERT INTO items (instance_id, player_id, character_id, item_id, catalog_version, remaining_uses, "
      "expiration, record) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      item.ItemInstanceId, owner.player, owner.character, item.ItemId, item.CatalogVersion, item.RemainingUses,
      item.Expiration ? std::optional<std::int64_t>(item.Expiration->unixMillis()) : std::nullopt, recordText(item));
}

void SqlInventoryStore::setUses(const std::string& instanceId, std::int32_t uses, std::optional<Millis> expiration) {
  db_.exec("UPDATE items SET remaining_uses = ?, expiration = COALESCE(?, expiration) WHERE instance_id = ?", uses,
           expiration, instanceId);
}

void SqlInventoryStore::rewrite(const backend::ItemInstance& item) {
  db_.exec("UPDATE items SET record = ? WHERE instance_id = ?", recordText(item), item.ItemInstanceId);
}

void SqlInventoryStore::remove(const std::string& instanceId) {
  db_.exec("DELETE FROM items WHERE instance_id = ?", instanceId);
}

void SqlInventoryStore::move(const std::string& instanceId, const Owner& to) {
  db_.exec("UPDATE items SET player_id = ?, character_id = ? WHERE instance_id = ?", to.player, to.character,
           instanceId);
}

bool SqlInventoryStore::isIn(const std::string& instanceId, const std::string& place) {
  auto q = db_.query("SELECT 1 FROM items WHERE instance_id = ? AND character_id = ?", instanceId, place);
  return q.next();
}

void SqlInventoryStore::release(const std::string& place) {
  db_.exec("UPDATE items SET character_id = NULL WHERE character_id = ?", place);
}

// --- Orders and coupons ---------------------------------------------------------------------

std::optional<OrderStore::Order> SqlOrderStore::find(const std::string& orderId, const std::string& player) {
  auto q = db_.query(
      "SELECT catalog_version, store_id, lines, status, provider, currency, price, transaction_id, created, paid, "
      "confirmed FROM orders WHERE order_id = ? AND player_id = ?",
      orderId, player);
  if (!q.next()) return std::nullopt;
  return Order{orderId,        player,         q.text(0),      q.optText(1), q.text(2),   q.text(3),  q.optText(4),
               q.optText(5),   q.optText(7),   q.optI64(6),    q.i64(8),     q.optI64(9), q.optI64(10)};
}

void SqlOrderStore::create(const Order& o) {
  db_.exec(
      "INSERT INTO orders (order_id, player_id, catalog_version, store_id, lines, status, created) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      o.id, o.player, o.catalogVersion, o.storeId, o.lines, o.status, o.created);
}

void SqlOrderStore::paid(const std::string& orderId, const std::string& provider, const std::string& currency,
                         std::int64_t price, const std::string& transactionId, Millis when) {
  db_.exec(
      "UPDATE orders SET status = 'Succeeded', provider = ?, currency = ?, price = ?, transaction_id = ?, paid = ? "
      "WHERE order_id = ?",
      provider, currency, price, transactionId, when, orderId);
}

void SqlOrderStore::confirmed(const std::string& orderId, Millis when) {
  db_.exec("UPDATE orders SET confirmed = ? WHERE order_id = ?", when, orderId);
}

bool SqlOrderStore::redeemed(const std::string& titleId, const std::string& code, const std::string& player) {
  auto q = db_.query("SELECT 1 FROM coupon_redemptions WHERE title_id = ? AND code = ? AND player_id = ?", titleId,
                     code, player);
  return q.next();
}

std::int64_t SqlOrderStore::redemptions(const std::string& titleId, const std::string& code) {
  auto q = db_.query("SELECT COUNT(*) FROM coupon_redemptions WHERE title_id = ? AND code = ?", titleId, code);
  q.next();
  return q.i64(0);
}

void SqlOrderStore::redeem(const std::string& titleId, const std::string& code, const std::string& player,
                           Millis when) {
  db_.exec("INSERT INTO coupon_redemptions (title_id, code, player_id, redeemed) VALUES (?, ?, ?, ?)", titleId, code,
           player, when);
}

// --- Trades ---------------------------------------------------------------------------------

namespace {

constexpr const char* kTradeColumns =
    "id, offering_player, status, allowed_players, offered_instances, offered_items, requested_items, "
    "COALESCE(accepted_player, ''), accepted_instances, opened, filled, cancelled";

TradeStore::Trade tradeFrom(sql::Query& q) {
  TradeStore::Trade t;
  t.id = q.text(0);
  t.offering = q.text(1);
  t.status = backend::enumFromNumber<backend::TradeStatus>(q.i64(2)).value_or(backend::TradeStatus::Invalid);
  if (auto allowed = q.optText(3)) t.allowed = unpackList(*allowed);
  t.offeredInstances = unpackList(q.text(4));
  t.offeredItems = unpackList(q.text(5));
  t.requested = unpackList(q.text(6));
  t.accepted = q.text(7);
  t.acceptedInstances = unpackList(q.text(8));
  t.opened = q.i64(9);
  t.filled = q.optI64(10);
  t.cancelled = q.optI64(11);
  return t;
}

}  // namespace

std::optional<TradeStore::Trade> SqlTradeStore::find(const std::string& titleId, const std::string& tradeId) {
  auto q = db_.query(std::string("SELECT ") + kTradeColumns + " FROM trades WHERE id = ? AND title_id = ?", tradeId,
                     titleId);
  if (!q.next()) return std::nullopt;
  return tradeFrom(q);
}

void SqlTradeStore::open(const std::string& titleId, const Trade& t) {
  db_.exec(
      "INSERT INTO trades (id, title_id, offering_player, status, allowed_players, offered_instances, offered_items, "
      "requested_items, opened) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      t.id, titleId, t.offering, static_cast<std::int64_t>(t.status),
      t.allowed ? std::optional<std::string>(packList(*t.allowed)) : std::nullopt, packList(t.offeredInstances),
      packList(t.offeredItems), packList(t.requested), t.opened);
  for (const std::string& id : t.offeredInstances)
    db_.exec("INSERT INTO trade_holds (instance_id, trade_id) VALUES (?, ?)", id, t.id);
}

void SqlTradeStore::close(const Trade& t) {
  db_.exec("DELETE FROM trade_holds WHERE trade_id = ?", t.id);
  db_.exec(
      "UPDATE trades SET status = ?, accepted_player = ?, accepted_instances = ?, filled = ?, cancelled = ? "
      "WHERE id = ?",
      static_cast<std::int64_t>(t.status), t.accepted.empty() ? std::nullopt : std::optional<std::string>(t.accepted),
      packList(t.acceptedInstances), t.filled, t.cancelled, t.id);
}

std::vector<TradeStore::Trade> SqlTradeStore::ofPlayer(const std::string& titleId, const std::string& player, Side side,
                                                       std::optional<backend::TradeStatus> status) {
  std::vector<Trade> out;
  const std::int64_t wanted = status ? static_cast<std::int64_t>(*status) : 0;
  auto q = db_.query(std::string("SELECT ") + kTradeColumns + " FROM trades WHERE title_id = ? AND " +
                         (side == Side::Offered ? "offering_player" : "accepted_player") +
                         " = ? AND (? = 0 OR status = ?) ORDER BY opened, rowid",
                     titleId, player, status.has_value(), wanted);
  while (q.next()) out.push_back(tradeFrom(q));
  return out;
}

// --- Players --------------------------------------------------------------------------------

bool SqlPlayerStore::exists(const std::string& playerId, const std::string& titleId) {
  auto q = db_.query("SELECT 1 FROM players WHERE id = ? AND title_id = ?", playerId, titleId);
  return q.next();
}

bool SqlPlayerStore::ownsCharacter(const std::string& playerId, const std::string& characterId) {
  auto q = db_.query("SELECT 1 FROM characters WHERE id = ? AND player_id = ?", characterId, playerId);
  return q.next();
}

}  // namespace korvel::emulator
