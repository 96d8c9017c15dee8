// The stores over sql::Connection: the only SQL of the operations, in the words SQLite and
// PostgreSQL share (storage.hpp), every value bound.

#include "korvel/emulator/storage.hpp"
#include "korvel/emulator/stores.hpp"

namespace korvel::emulator {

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
