// Key/value data of players, characters, the title, the publisher and shared groups, and the
// title's news.

#include "platform/emulator/operations.hpp"

namespace korvel::emulator {

namespace {
const char* permissionName(std::int64_t p) { return p == 1 ? "Public" : "Private"; }

std::int64_t storeVersion(Call& c, const std::string& owner, std::string_view scope) {
  auto q = c.db.query("SELECT version FROM data_versions WHERE owner = ? AND scope = ?", owner, scope);
  return q.next() ? q.i64(0) : 0;
}
}  // namespace

DataRead readData(Call& c, const std::string& owner, std::string_view scope,
                  const std::vector<std::string>& keys, std::optional<std::int64_t> ifChangedFrom,
                  bool publicOnly, bool withUpdatedBy) {
  DataRead out;
  out.version = storeVersion(c, owner, scope);
  if (ifChangedFrom && out.version <= *ifChangedFrom) return out;  // the caller is up to date

  auto add = [&](sql::Query& q) {
    if (publicOnly && q.i64(2) != 1) return;
    Json record = Json::object();
    record["Value"] = q.text(1);
    record["LastUpdated"] = isoTime(q.i64(3));
    if (withUpdatedBy) record["LastUpdatedBy"] = q.text(4);
    record["Permission"] = permissionName(q.i64(2));
    out.data[q.text(0)] = std::move(record);
  };
  if (keys.empty()) {
    auto q = c.db.query("SELECT key, value, permission, updated, updated_by FROM data "
                        "WHERE owner = ? AND scope = ? ORDER BY rowid",
                        owner, scope);
    while (q.next()) add(q);
  } else {
    for (const std::string& key : keys) {
      auto q = c.db.query("SELECT key, value, permission, updated, updated_by FROM data "
                          "WHERE owner = ? AND scope = ? AND key = ?",
                          owner, scope, key);
      if (q.next()) add(q);
    }
  }
  return out;
}

std::int64_t writeData(Call& c, const std::string& owner, std::string_view scope,
                       const std::optional<std::string>& updatedBy) {
  const auto data = c.request.stringMap("Data");
  const auto removals = c.request.strings("KeysToRemove");
  const auto permission = c.request.permission("Permission");
  const std::optional<std::int64_t> perm =
      permission ? std::optional<std::int64_t>(static_cast<std::int64_t>(*permission)) : std::nullopt;
  for (const auto& [key, value] : data)
    if (key.empty()) refuse(ErrorCode::InvalidParams, "Data keys must not be empty");

  int changed = 0;
  for (const auto& [key, value] : data) {
    if (!value) {
      changed += c.db.exec("DELETE FROM data WHERE owner = ? AND scope = ? AND key = ?", owner, scope, key);
      continue;
    }
    // A write without a permission keeps the permission a key already has; new keys are private.
    changed += c.db.exec(
        "INSERT INTO data (owner, scope, key, value, permission, updated, updated_by) "
        "VALUES (?1, ?2, ?3, ?4, COALESCE(?5, 0), ?6, ?7) "
        "ON CONFLICT (owner, scope, key) DO UPDATE SET value = excluded.value, "
        "permission = COALESCE(?5, permission), updated = excluded.updated, updated_by = excluded.updated_by",
        owner, scope, key, *value, perm, c.now, updatedBy);
  }
  for (const std::string& key : removals)
    changed += c.db.exec("DELETE FROM data WHERE owner = ? AND scope = ? AND key = ?", owner, scope, key);

  if (changed == 0) return storeVersion(c, owner, scope);
  auto q = c.db.query(
      "INSERT INTO data_versions (owner, scope, version) VALUES (?, ?, 1) "
      "ON CONFLICT (owner, scope) DO UPDATE SET version = version + 1 RETURNING version",
      owner, scope);
  q.next();
  return q.i64(0);
}

namespace {

// The player whose data is read: the request's BackendId, or the caller. Another player's
// stores show only their public keys.
std::pair<std::string, bool> subject(Call& c) {
  std::string player = c.request.string("BackendId");
  if (player.empty() || player == c.player()) return {c.player(), true};
  requirePlayer(c, player);
  return {player, false};
}

std::optional<std::int64_t> ifChangedFrom(Call& c) {
  auto v = c.request.optInteger("IfChangedFromDataVersion");
  if (v && *v < 0) refuse(ErrorCode::InvalidParams, "IfChangedFromDataVersion must not be negative");
  return v;
}

Json getPlayerData(Call& c, std::string_view scope) {
  auto [player, self] = subject(c);
  DataRead d = readData(c, player, scope, c.request.strings("Keys"), ifChangedFrom(c), !self);
  return {{"Data", std::move(d.data)}, {"DataVersion", d.version}};
}

Json updatePlayerData(Call& c, std::string_view scope) {
  return {{"DataVersion", writeData(c, c.player(), scope)}};
}

// The character, checked to belong to `player` of this title.
std::string character(Call& c, const std::string& player) {
  const std::string id = c.request.required("CharacterId");
  auto q = c.db.query("SELECT 1 FROM characters WHERE id = ? AND player_id = ?", id, player);
  if (!q.next()) refuse(ErrorCode::CharacterNotFound, "the player has no character " + id);
  return id;
}

Json getCharacterData(Call& c, std::string_view scope) {
  auto [player, self] = subject(c);
  const std::string id = character(c, player);
  DataRead d = readData(c, id, scope, c.request.strings("Keys"), ifChangedFrom(c), !self);
  return {{"CharacterId", id}, {"Data", std::move(d.data)}, {"DataVersion", d.version}};
}

Json updateCharacterData(Call& c) {
  const std::string id = character(c, c.player());
  return {{"DataVersion", writeData(c, id, "character")}};
}

Json titleStrings(Call& c, const OrderedStrings& all) {
  const auto keys = c.request.strings("Keys");
  Json data = Json::object();
  if (keys.empty()) {
    for (const auto& [k, v] : all) data[k] = v;
  } else {
    for (const std::string& key : keys)
      for (const auto& [k, v] : all)
        if (k == key) data[k] = v;
  }
  return {{"Data", std::move(data)}};
}

Json titleNews(Call& c) {
  const auto count = c.request.optInteger("Count").value_or(10);
  if (count < 0) refuse(ErrorCode::InvalidParams, "Count must not be negative");
  Json news = Json::array();
  for (const NewsItem& n : c.title.news) {
    if (static_cast<std::int64_t>(news.size()) >= count) break;
    news.push_back({{"Timestamp", isoTime(n.timestamp)}, {"NewsId", n.newsId}, {"Title", n.title}, {"Body", n.body}});
  }
  return {{"News", std::move(news)}};
}

// --- Shared groups ----------------------------------------------------------------------------

struct Group {
  std::int64_t ref;
  std::string owner;  // the key of its data store
};

Group group(Call& c) {
  const std::string id = c.request.required("SharedGroupId");
  auto q = c.db.query("SELECT id FROM shared_groups WHERE title_id = ? AND group_id = ?", c.titleId, id);
  if (!q.next()) refuse(ErrorCode::InvalidSharedGroupId, "no shared group " + id);
  return {q.i64(0), "group:" + std::to_string(q.i64(0))};
}

bool isMember(Call& c, const Group& g, const std::string& player) {
  auto q = c.db.query("SELECT 1 FROM shared_group_members WHERE group_ref = ? AND player_id = ?", g.ref, player);
  return q.next();
}

Group memberGroup(Call& c) {
  Group g = group(c);
  if (!isMember(c, g, c.player()))
    refuse(ErrorCode::NotMemberOfGroup, "only members may change a shared group");
  return g;
}

Json createSharedGroup(Call& c) {
  std::string id = c.request.string("SharedGroupId");
  if (id.empty()) id = newId();
  auto q = c.db.query("SELECT 1 FROM shared_groups WHERE title_id = ? AND group_id = ?", c.titleId, id);
  if (q.next()) refuse(ErrorCode::SharedGroupIdInUse, "shared group " + id + " exists");
  auto ins = c.db.query("INSERT INTO shared_groups (title_id, group_id, created, created_by) VALUES (?, ?, ?, ?) "
                        "RETURNING id",
                        c.titleId, id, c.now, c.player());
  ins.next();
  c.db.exec("INSERT INTO shared_group_members (group_ref, player_id, joined) VALUES (?, ?, ?)", ins.i64(0),
            c.player(), c.now);
  return {{"SharedGroupId", id}};
}

Json getSharedGroupData(Call& c) {
  const Group g = group(c);
  const bool member = isMember(c, g, c.player());
  DataRead d = readData(c, g.owner, "group", c.request.strings("Keys"), std::nullopt, !member, true);
  Json out = {{"Data", std::move(d.data)}};
  if (c.request.flag("GetMembers", false)) {
    Json members = Json::array();
    auto q = c.db.query("SELECT player_id FROM shared_group_members WHERE group_ref = ? ORDER BY rowid", g.ref);
    while (q.next()) members.push_back(q.text(0));
    out["Members"] = std::move(members);
  }
  return out;
}

Json updateSharedGroupData(Call& c) {
  const Group g = memberGroup(c);
  writeData(c, g.owner, "group", c.player());
  return Json::object();
}

Json addMembers(Call& c) {
  const Group g = memberGroup(c);
  for (const std::string& player : c.request.strings("BackendIds")) {
    requirePlayer(c, player);
    c.db.exec("INSERT OR IGNORE INTO shared_group_members (group_ref, player_id, joined) VALUES (?, ?, ?)", g.ref,
              player, c.now);
  }
  return Json::object();
}

Json removeMembers(Call& c) {
  const Group g = memberGroup(c);
  for (const std::string& player : c.request.strings("BackendIds")) {
    requirePlayer(c, player);
    c.db.exec("DELETE FROM shared_group_members WHERE group_ref = ? AND player_id = ?", g.ref, player);
  }
  // A group nobody belongs to can never be changed again; it goes, with its data.
  auto q = c.db.query("SELECT 1 FROM shared_group_members WHERE group_ref = ?", g.ref);
  if (!q.next()) {
    c.db.exec("DELETE FROM data WHERE owner = ? AND scope = 'group'", g.owner);
    c.db.exec("DELETE FROM data_versions WHERE owner = ? AND scope = 'group'", g.owner);
    c.db.exec("DELETE FROM shared_groups WHERE id = ?", g.ref);
  }
  return Json::object();
}

}  // namespace

std::vector<Operation> dataOperations() {
  auto getter = [](std::string_view scope) { return [scope](Call& c) { return getPlayerData(c, scope); }; };
  auto setter = [](std::string_view scope) { return [scope](Call& c) { return updatePlayerData(c, scope); }; };
  return {
      {"Client", "GetUserData", Access::Session, false, getter("user")},
      {"Client", "GetUserReadOnlyData", Access::Session, false, getter("readonly")},
      {"Client", "GetUserPublisherData", Access::Session, false, getter("publisher")},
      {"Client", "GetUserPublisherReadOnlyData", Access::Session, false, getter("publisherReadonly")},
      {"Client", "UpdateUserData", Access::Session, true, setter("user")},
      {"Client", "UpdateUserPublisherData", Access::Session, true, setter("publisher")},
      {"Client", "GetCharacterData", Access::Session, false, [](Call& c) { return getCharacterData(c, "character"); }},
      {"Client", "GetCharacterReadOnlyData", Access::Session, false,
       [](Call& c) { return getCharacterData(c, "characterReadonly"); }},
      {"Client", "UpdateCharacterData", Access::Session, true, updateCharacterData},
      {"Client", "GetTitleData", Access::Session, false, [](Call& c) { return titleStrings(c, c.title.titleData); }},
      {"Client", "GetPublisherData", Access::Session, false,
       [](Call& c) { return titleStrings(c, c.title.publisherData); }},
      {"Client", "GetTitleNews", Access::Session, false, titleNews},
      {"Client", "CreateSharedGroup", Access::Session, true, createSharedGroup},
      {"Client", "GetSharedGroupData", Access::Session, false, getSharedGroupData},
      {"Client", "UpdateSharedGroupData", Access::Session, true, updateSharedGroupData},
      {"Client", "AddSharedGroupMembers", Access::Session, true, addMembers},
      {"Client", "RemoveSharedGroupMembers", Access::Session, true, removeMembers},
  };
}

}  // namespace korvel::emulator
