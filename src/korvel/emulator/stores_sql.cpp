// The stores over sql::Connection: the only SQL of the operations, in the words SQLite and
// PostgreSQL share (storage.hpp), every value bound.

#include <nlohmann/json.hpp>

#include "korvel/backend/codec.hpp"
#include "korvel/backend/records.hpp"
#include "korvel/emulator/storage.hpp"
#include "korvel/emulator/stores_sql.hpp"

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

DataStore::Written SqlDataStore::nextVersion(const std::string& owner, std::string_view scope) {
  // One statement for the write's version and the store's size, as every write asks both. Bytes,
  // not characters: the two engines name the byte length differently.
  auto q = db_.query(
      db_.dialect() == sql::Dialect::PostgreSQL
          ? "INSERT INTO data_versions (owner, scope, version) VALUES (?1, ?2, 1) "
            "ON CONFLICT (owner, scope) DO UPDATE SET version = data_versions.version + 1 RETURNING version, "
            "(SELECT COUNT(*) FROM data WHERE owner = ?1 AND scope = ?2), "
            "(SELECT COALESCE(SUM(OCTET_LENGTH(key) + OCTET_LENGTH(value)), 0) FROM data WHERE owner = ?1 AND scope = ?2)"
          : "INSERT INTO data_versions (owner, scope, version) VALUES (?1, ?2, 1) "
            "ON CONFLICT (owner, scope) DO UPDATE SET version = data_versions.version + 1 RETURNING version, "
            "(SELECT COUNT(*) FROM data WHERE owner = ?1 AND scope = ?2), "
            "(SELECT COALESCE(SUM(LENGTH(CAST(key AS BLOB)) + LENGTH(CAST(value AS BLOB))), 0) FROM data "
            "WHERE owner = ?1 AND scope = ?2)",
      owner, scope);
  q.next();
  return {static_cast<std::uint32_t>(q.i64(0)), {q.i64(1), q.i64(2)}};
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

// --- Players ---------------------------------------------------------------------------------

bool SqlPlayerStore::exists(const std::string& playerId, const std::string& titleId) {
  auto q = db_.query("SELECT 1 FROM players WHERE id = ? AND title_id = ?", playerId, titleId);
  return q.next();
}

std::optional<PlayerStore::Account> SqlPlayerStore::account(const std::string& playerId) {
  auto q = db_.query(
      "SELECT title_id, entity_id, origination, created, username, email, password_hash, display_name, avatar_url, "
      "language, profile_version, first_login, last_login, attributed, banned FROM players WHERE id = ?",
      playerId);
  if (!q.next()) return std::nullopt;
  Account a;
  a.id = playerId;
  a.titleId = q.text(0);
  a.entityId = q.text(1);
  a.origination = q.text(2);
  a.created = q.i64(3);
  a.username = q.optText(4);
  a.email = q.optText(5);
  a.passwordHash = q.optText(6);
  a.displayName = q.optText(7);
  a.avatarUrl = q.optText(8);
  a.language = q.optText(9);
  a.profileVersion = static_cast<std::int32_t>(q.i64(10));
  a.firstLogin = q.optI64(11);
  a.lastLogin = q.optI64(12);
  a.attributed = q.optI64(13);
  a.banned = q.i64(14) != 0;
  return a;
}

std::optional<std::string> SqlPlayerStore::find(const std::string& titleId, Key key, const std::string& value) {
  // One statement per name: the column is chosen here, never pasted from a request.
  static constexpr const char* kBy[] = {
      "SELECT id FROM players WHERE title_id = ? AND id = ?",
      "SELECT id FROM players WHERE title_id = ? AND username_key = ?",
      "SELECT id FROM players WHERE title_id = ? AND email_key = ?",
      "SELECT id FROM players WHERE title_id = ? AND display_name_key = ?",
  };
  auto q = db_.query(kBy[static_cast<int>(key)], titleId, value);
  if (!q.next()) return std::nullopt;
  return q.text(0);
}

void SqlPlayerStore::create(const std::string& playerId, const std::string& titleId, const std::string& entityId,
                            const std::string& origination, Millis now) {
  db_.exec("INSERT INTO players (id, title_id, entity_id, created, origination) VALUES (?, ?, ?, ?, ?)", playerId,
           titleId, entityId, now, origination);
}

void SqlPlayerStore::loggedIn(const std::string& playerId, Millis now) {
  db_.exec("UPDATE players SET first_login = COALESCE(first_login, ?1), last_login = ?1 WHERE id = ?2", now, playerId);
}

void SqlPlayerStore::setLogin(const std::string& playerId, const std::optional<std::string>& username,
                              const std::optional<std::string>& usernameKey, const std::optional<std::string>& email,
                              const std::optional<std::string>& emailKey, const std::string& passwordHash) {
  db_.exec(
      "UPDATE players SET username = ?, username_key = ?, email = ?, email_key = ?, password_hash = ? WHERE id = ?",
      username, usernameKey, email, emailKey, passwordHash, playerId);
}

void SqlPlayerStore::setDisplayName(const std::string& playerId, const std::optional<std::string>& name,
                                    const std::optional<std::string>& key) {
  db_.exec("UPDATE players SET display_name = ?, display_name_key = ? WHERE id = ?", name, key, playerId);
}

void SqlPlayerStore::setAvatarUrl(const std::string& playerId, const std::string& url) {
  db_.exec("UPDATE players SET avatar_url = ? WHERE id = ?", url, playerId);
}

void SqlPlayerStore::setLanguage(const std::string& playerId, const std::string& language, std::int32_t version) {
  db_.exec("UPDATE players SET language = ?, profile_version = ? WHERE id = ?", language, version, playerId);
}

void SqlPlayerStore::attribute(const std::string& playerId, const std::optional<std::string>& idfa,
                               const std::optional<std::string>& adid, Millis now) {
  db_.exec(
      "UPDATE players SET attribution_idfa = COALESCE(?, attribution_idfa), "
      "attribution_adid = COALESCE(?, attribution_adid), attributed = ? WHERE id = ?",
      idfa, adid, now, playerId);
}

bool SqlPlayerStore::ownsCharacter(const std::string& playerId, const std::string& characterId) {
  auto q = db_.query("SELECT 1 FROM characters WHERE id = ? AND player_id = ?", characterId, playerId);
  return q.next();
}

std::vector<PlayerStore::Character> SqlPlayerStore::characters(const std::string& playerId) {
  std::vector<Character> out;
  auto q = db_.query("SELECT id, name, type FROM characters WHERE player_id = ? ORDER BY created, rowid", playerId);
  while (q.next()) out.push_back({q.text(0), playerId, q.text(1), q.text(2)});
  return out;
}

std::optional<PlayerStore::Character> SqlPlayerStore::character(const std::string& characterId) {
  auto q = db_.query("SELECT player_id, name, type FROM characters WHERE id = ?", characterId);
  if (!q.next()) return std::nullopt;
  return Character{characterId, q.text(0), q.text(1), q.text(2)};
}

void SqlPlayerStore::createCharacter(const Character& ch, Millis now) {
  db_.exec("INSERT INTO characters (id, player_id, name, type, created) VALUES (?, ?, ?, ?, ?)", ch.id, ch.player,
           ch.name, ch.type, now);
}

// --- Credentials ----------------------------------------------------------------------------

std::optional<std::string> SqlCredentialStore::player(const std::string& titleId, std::string_view kind,
                                                      const std::string& external) {
  auto q = db_.query("SELECT player_id FROM credentials WHERE title_id = ? AND kind = ? AND external_id = ?", titleId,
                     kind, external);
  if (!q.next()) return std::nullopt;
  return q.text(0);
}

std::optional<std::string> SqlCredentialStore::ofPlayer(const std::string& playerId, std::string_view kind) {
  auto q = db_.query("SELECT external_id FROM credentials WHERE player_id = ? AND kind = ?", playerId, kind);
  if (!q.next()) return std::nullopt;
  return q.text(0);
}

std::vector<std::string> SqlCredentialStore::kinds(const std::string& playerId) {
  std::vector<std::string> out;
  auto q = db_.query("SELECT kind FROM credentials WHERE player_id = ?", playerId);
  while (q.next()) out.push_back(q.text(0));
  return out;
}

void SqlCredentialStore::add(const std::string& titleId, std::string_view kind, const std::string& external,
                             const std::string& playerId, const std::string& info, Millis now) {
  db_.exec(
      "INSERT INTO credentials (title_id, kind, external_id, player_id, info, created) VALUES (?, ?, ?, ?, ?, ?)",
      titleId, kind, external, playerId, info, now);
}

void SqlCredentialStore::setInfo(const std::string& titleId, std::string_view kind, const std::string& external,
                                 const std::string& info) {
  db_.exec("UPDATE credentials SET info = ? WHERE title_id = ? AND kind = ? AND external_id = ?", info, titleId, kind,
           external);
}

void SqlCredentialStore::remove(const std::string& titleId, std::string_view kind, const std::string& external) {
  db_.exec("DELETE FROM credentials WHERE title_id = ? AND kind = ? AND external_id = ?", titleId, kind, external);
}

void SqlCredentialStore::removeOf(const std::string& playerId, std::string_view kind) {
  db_.exec("DELETE FROM credentials WHERE player_id = ? AND kind = ?", playerId, kind);
}

// --- Sessions -------------------------------------------------------------------------------

std::optional<SessionStore::Live> SqlSessionStore::byTicket(const std::string& ticketHash) {
  auto q = db_.query(
      "SELECT s.player_id, p.entity_id, s.expires, p.title_id FROM sessions s "
      "JOIN players p ON p.id = s.player_id WHERE s.ticket_hash = ?",
      ticketHash);
  if (!q.next()) return std::nullopt;
  return Live{q.text(0), q.text(1), q.text(3), q.i64(2)};
}

std::optional<SessionStore::Live> SqlSessionStore::byEntityToken(const std::string& tokenHash) {
  auto q = db_.query(
      "SELECT s.player_id, p.entity_id, s.expires, p.title_id FROM sessions s "
      "JOIN players p ON p.id = s.player_id WHERE s.entity_hash = ?",
      tokenHash);
  if (!q.next()) return std::nullopt;
  return Live{q.text(0), q.text(1), q.text(3), q.i64(2)};
}

void SqlSessionStore::create(const std::string& ticketHash, const std::string& entityHash, const std::string& playerId,
                             Millis now, Millis expires) {
  db_.exec("INSERT INTO sessions (ticket_hash, entity_hash, player_id, created, expires) VALUES (?, ?, ?, ?, ?)",
           ticketHash, entityHash, playerId, now, expires);
}

void SqlSessionStore::forgetExpired(Millis before) { db_.exec("DELETE FROM sessions WHERE expires <= ?", before); }

void SqlSessionStore::addNetToken(const std::string& tokenHash, const std::string& playerId, const std::string& appId,
                                  Millis now, Millis expires) {
  db_.exec("INSERT INTO net_tokens (token_hash, player_id, app_id, created, expires) VALUES (?, ?, ?, ?, ?)",
           tokenHash, playerId, appId, now, expires);
}

void SqlSessionStore::forgetExpiredNetTokens(Millis now) { db_.exec("DELETE FROM net_tokens WHERE expires <= ?", now); }

std::optional<std::string> SqlSessionStore::netTokenPlayer(const std::string& tokenHash, const std::string& appId,
                                                           Millis now) {
  auto q = db_.query("SELECT player_id FROM net_tokens WHERE token_hash = ? AND app_id = ? AND expires > ?", tokenHash,
                     appId, now);
  if (!q.next()) return std::nullopt;
  return q.text(0);
}

// --- Messages -------------------------------------------------------------------------------

void SqlMessageStore::send(const Message& m) {
  db_.exec(
      "INSERT INTO outbox (title_id, channel, recipient, player_id, subject, body, created) VALUES (?, ?, ?, ?, ?, ?, ?)",
      m.titleId, m.channel, m.recipient, m.player, m.subject, m.body, m.created);
}

std::vector<MessageStore::Message> SqlMessageStore::sent() {
  std::vector<Message> out;
  auto q = db_.query("SELECT channel, title_id, recipient, player_id, subject, body, created FROM outbox ORDER BY id");
  while (q.next()) out.push_back({q.text(0), q.text(1), q.text(2), q.text(3), q.text(4), q.text(5), q.i64(6)});
  return out;
}

void SqlMessageStore::registerPush(const std::string& playerId, std::string_view platform,
                                   const std::string& deviceToken, Millis now) {
  db_.exec(
      "INSERT INTO push_registrations (player_id, platform, device_token, created) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (player_id, platform) DO UPDATE SET device_token = excluded.device_token, created = excluded.created",
      playerId, platform, deviceToken, now);
}

std::optional<std::string> SqlMessageStore::pushToken(const std::string& playerId) {
  auto q = db_.query("SELECT device_token FROM push_registrations WHERE player_id = ? ORDER BY created DESC", playerId);
  if (!q.next()) return std::nullopt;
  return q.text(0);
}

// --- Friends, tags, reports, events --------------------------------------------------------

std::vector<SocialStore::Friend> SqlSocialStore::friends(const std::string& playerId) {
  std::vector<Friend> out;
  auto q = db_.query("SELECT friend_id, tags FROM friends WHERE player_id = ? ORDER BY created, rowid", playerId);
  while (q.next()) out.push_back({q.text(0), unpackList(q.text(1))});
  return out;
}

bool SqlSocialStore::isFriend(const std::string& playerId, const std::string& friendId) {
  auto q = db_.query("SELECT 1 FROM friends WHERE player_id = ? AND friend_id = ?", playerId, friendId);
  return q.next();
}

bool SqlSocialStore::befriend(const std::string& playerId, const std::string& friendId, Millis now) {
  return db_.exec("INSERT INTO friends (player_id, friend_id, created) VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
                  playerId, friendId, now) > 0;
}

void SqlSocialStore::unfriend(const std::string& playerId, const std::string& friendId) {
  db_.exec("DELETE FROM friends WHERE player_id = ? AND friend_id = ?", playerId, friendId);
}

void SqlSocialStore::setFriendTags(const std::string& playerId, const std::string& friendId,
                                   const std::vector<std::string>& tags) {
  db_.exec("UPDATE friends SET tags = ? WHERE player_id = ? AND friend_id = ?", packList(tags), playerId, friendId);
}

std::vector<std::string> SqlSocialStore::tags(const std::string& playerId) {
  std::vector<std::string> out;
  auto q = db_.query("SELECT tag FROM player_tags WHERE player_id = ? ORDER BY created, rowid", playerId);
  while (q.next()) out.push_back(q.text(0));
  return out;
}

void SqlSocialStore::tag(const std::string& playerId, const std::string& tag, bool add, Millis now) {
  if (add)
    db_.exec("INSERT INTO player_tags (player_id, tag, created) VALUES (?, ?, ?) ON CONFLICT DO NOTHING", playerId, tag,
             now);
  else
    db_.exec("DELETE FROM player_tags WHERE player_id = ? AND tag = ?", playerId, tag);
}

std::int64_t SqlSocialStore::reportsSince(const std::string& reporter, Millis since) {
  auto q = db_.query("SELECT COUNT(*) FROM reports WHERE reporter = ? AND created > ?", reporter, since);
  q.next();
  return q.i64(0);
}

void SqlSocialStore::report(const std::string& titleId, const std::string& reporter, const std::string& reportee,
                            const std::string& comment, Millis now) {
  db_.exec("INSERT INTO reports (title_id, reporter, reportee, comment, created) VALUES (?, ?, ?, ?, ?)", titleId,
           reporter, reportee, comment, now);
}

void SqlSocialStore::recordEvent(const Event& e) {
  db_.exec(
      "INSERT INTO telemetry_events (id, title_id, kind, player_id, character_id, name, timestamp, body, received) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      e.id, e.titleId, e.kind, e.player, e.character, e.name, e.timestamp, e.body, e.received);
}

// --- Games ----------------------------------------------------------------------------------

namespace {

constexpr const char* kGameColumns =
    "g.lobby_id, g.title_id, g.build, g.region, g.mode, g.statistic, g.started_by, g.character_id, g.command_line, "
    "g.password_hash, g.host, g.port, g.max_players, g.state, g.created, "
    "(SELECT COUNT(*) FROM game_players p WHERE p.lobby_id = g.lobby_id)";

GameStore::Game gameFrom(sql::Query& q) {
  GameStore::Game g;
  g.lobby = q.text(0);
  g.titleId = q.text(1);
  g.build = q.text(2);
  g.region = q.i64(3);
  g.mode = q.text(4);
  g.statistic = q.text(5);
  g.startedBy = q.text(6);
  g.character = q.optText(7);
  g.commandLine = q.text(8);
  g.passwordHash = q.text(9);
  g.host = q.text(10);
  g.port = static_cast<std::int32_t>(q.i64(11));
  g.maxPlayers = static_cast<std::int32_t>(q.i64(12));
  g.open = q.i64(13) == 0;
  g.created = q.i64(14);
  g.players = static_cast<std::int32_t>(q.i64(15));
  return g;
}

}  // namespace

std::int64_t SqlGameStore::count(const std::string& titleId) {
  auto q = db_.query("SELECT COUNT(*) FROM games WHERE title_id = ?", titleId);
  q.next();
  return q.i64(0);
}

void SqlGameStore::start(const Game& g) {
  db_.exec(
      "INSERT INTO games (lobby_id, title_id, build, region, mode, statistic, started_by, character_id, command_line, "
      "password_hash, host, port, max_players, state, created) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      g.lobby, g.titleId, g.build, g.region, g.mode, g.statistic, g.startedBy, g.character, g.commandLine,
      g.passwordHash, g.host, g.port, g.maxPlayers, g.open ? 0 : 1, g.created);
}

std::optional<GameStore::Game> SqlGameStore::find(const std::string& titleId, const std::string& lobby) {
  auto q = db_.query(std::string("SELECT ") + kGameColumns + " FROM games g WHERE g.lobby_id = ? AND g.title_id = ?",
                     lobby, titleId);
  if (!q.next()) return std::nullopt;
  return gameFrom(q);
}

std::optional<GameStore::Game> SqlGameStore::fullestWithRoom(const std::string& titleId, const std::string& build,
                                                            std::int64_t region, const std::string& mode) {
  auto q = db_.query(std::string("SELECT ") + kGameColumns +
                         " FROM games g WHERE g.title_id = ? AND g.build = ? AND g.region = ? AND g.mode = ? "
                         "AND g.state = 0 AND (SELECT COUNT(*) FROM game_players p WHERE p.lobby_id = g.lobby_id) "
                         "< g.max_players ORDER BY 16 DESC, g.created LIMIT 1",
                     titleId, build, region, mode);
  if (!q.next()) return std::nullopt;
  return gameFrom(q);
}

std::vector<GameStore::Game> SqlGameStore::open(const std::string& titleId, const Search& s) {
  std::vector<Game> out;
  const std::int64_t region = s.region.value_or(-1);
  auto q = db_.query(std::string("SELECT ") + kGameColumns +
                         " FROM games g WHERE g.title_id = ? AND g.state = 0 AND (? = '' OR g.build = ?) "
                         "AND (? = '' OR g.mode = ?) AND (? = '' OR g.statistic = ?) AND (? < 0 OR g.region = ?) "
                         "ORDER BY g.created, g.rowid",
                     titleId, s.build, s.build, s.mode, s.mode, s.statistic, s.statistic, region, region);
  while (q.next()) out.push_back(gameFrom(q));
  return out;
}

bool SqlGameStore::isIn(const std::string& lobby, const std::string& playerId) {
  auto q = db_.query("SELECT 1 FROM game_players WHERE lobby_id = ? AND player_id = ?", lobby, playerId);
  return q.next();
}

std::vector<std::string> SqlGameStore::players(const std::string& lobby) {
  std::vector<std::string> out;
  auto q = db_.query("SELECT player_id FROM game_players WHERE lobby_id = ? ORDER BY joined, rowid", lobby);
  while (q.next()) out.push_back(q.text(0));
  return out;
}

void SqlGameStore::admit(const std::string& lobby, const std::string& playerId, const std::string& ticketHash,
                         Millis expires, Millis now) {
  db_.exec(
      "INSERT INTO game_players (lobby_id, player_id, ticket_hash, expires, joined) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT (lobby_id, player_id) DO UPDATE SET ticket_hash = excluded.ticket_hash, expires = excluded.expires",
      lobby, playerId, ticketHash, expires, now);
}

// --- Statistics -----------------------------------------------------------------------------

std::optional<std::int64_t> SqlStatisticStore::value(std::string_view kind, const std::string& owner,
                                                     const std::string& name, std::uint32_t version) {
  auto q = db_.query("SELECT value FROM statistics WHERE kind = ? AND owner = ? AND name = ? AND version = ?", kind,
                     owner, name, static_cast<std::int64_t>(version));
  if (!q.next()) return std::nullopt;
  return q.i64(0);
}

void SqlStatisticStore::put(std::string_view kind, const std::string& owner, const std::string& titleId,
                            const std::string& name, std::uint32_t version, std::int64_t value, Millis now) {
  db_.exec(
      "INSERT INTO statistics (kind, owner, title_id, name, version, value, updated) VALUES (?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (kind, owner, name, version) DO UPDATE SET value = excluded.value, updated = excluded.updated",
      kind, owner, titleId, name, static_cast<std::int64_t>(version), value, now);
}

std::vector<StatisticStore::Value> SqlStatisticStore::ofOwner(std::string_view kind, const std::string& owner) {
  std::vector<Value> out;
  auto q = db_.query("SELECT name, version, value FROM statistics WHERE kind = ? AND owner = ? ORDER BY name", kind,
                     owner);
  while (q.next()) out.push_back({q.text(0), static_cast<std::uint32_t>(q.i64(1)), q.i64(2)});
  return out;
}

std::vector<std::string> SqlStatisticStore::names(std::string_view kind, const std::string& owner) {
  std::vector<std::string> out;
  auto q = db_.query("SELECT DISTINCT name FROM statistics WHERE kind = ? AND owner = ? ORDER BY name", kind, owner);
  while (q.next()) out.push_back(q.text(0));
  return out;
}

std::vector<StatisticStore::Ranked> SqlStatisticStore::ranking(const std::string& titleId, std::string_view kind,
                                                               const std::string& name, std::uint32_t version) {
  std::vector<Ranked> out;
  auto q = db_.query(
      "SELECT owner, value FROM statistics WHERE title_id = ? AND kind = ? AND name = ? AND version = ? "
      "ORDER BY value DESC, updated ASC, owner ASC",
      titleId, kind, name, static_cast<std::int64_t>(version));
  while (q.next()) out.push_back({q.text(0), q.i64(1)});
  return out;
}

}  // namespace korvel::emulator
