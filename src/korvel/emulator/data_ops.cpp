// Key/value data of players, characters, the title, the publisher and shared groups, and the
// title's news.

#include "korvel/emulator/operations.hpp"

namespace korvel::emulator {

namespace {
std::uint32_t storeVersion(Call& c, const std::string& owner, std::string_view scope) {
  auto q = c.db.query("SELECT version FROM data_versions WHERE owner = ? AND scope = ?", owner, scope);
  return q.next() ? static_cast<std::uint32_t>(q.i64(0)) : 0;
}
}  // namespace

template <class Record>
DataRead<Record> readData(Call& c, const std::string& owner, std::string_view scope,
                          const std::optional<std::vector<std::string>>& keys,
                          std::optional<std::uint32_t> ifChangedFrom, bool publicOnly) {
  DataRead<Record> out;
  out.version = storeVersion(c, owner, scope);
  if (ifChangedFrom && out.version <= *ifChangedFrom) return out;  // the caller is up to date

  auto add = [&](sql::Query& q) {
    const auto permission = static_cast<rec::UserDataPermission>(q.i64(2) == 1 ? 1 : 0);
    if (publicOnly && permission != rec::UserDataPermission::Public) return;
    auto r = std::make_shared<Record>();
    r->Value = q.text(1);
    r->LastUpdated = toDate(q.i64(3));
    r->Permission = permission;
    if constexpr (requires { r->LastUpdatedBy; }) r->LastUpdatedBy = q.text(4);
    out.data.insert_or_assign(q.text(0), std::move(r));
  };
  // No keys, or an empty list, means every key, in the order they were first written.
  if (!keys || keys->empty()) {
    auto q = c.db.query(
        "SELECT key, value, permission, updated, updated_by FROM data "
        "WHERE owner = ? AND scope = ? ORDER BY rowid",
        owner, scope);
    while (q.next()) add(q);
  } else {
    for (const std::string& key : *keys) {
      auto q = c.db.query(
          "SELECT key, value, permission, updated, updated_by FROM data "
          "WHERE owner = ? AND scope = ? AND key = ?",
          owner, scope, key);
      if (q.next()) add(q);
    }
  }
  return out;
}
template DataRead<rec::UserDataRecord> readData(Call&, const std::string&, std::string_view,
                                                const std::optional<std::vector<std::string>>&,
                                                std::optional<std::uint32_t>, bool);

std::uint32_t writeData(Call& c, const std::string& owner, std::string_view scope, const DataWrite& w,
                        const std::optional<std::string>& updatedBy) {
  if (w.data)
    for (const auto& [key, value] : *w.data)
      if (key.empty()) refuse(ErrorCode::InvalidParams, "Data: keys must not be empty");

  // A write without a permission keeps the permission a key already has; new keys are private.
  const std::int64_t permission = w.permission ? static_cast<std::int64_t>(*w.permission) : 0;
  const char* upsert = w.permission
                           ? "INSERT INTO data (owner, scope, key, value, permission, updated, updated_by) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (owner, scope, key) DO UPDATE SET "
                             "value = excluded.value, permission = excluded.permission, updated = excluded.updated, "
                             "updated_by = excluded.updated_by"
                           : "INSERT INTO data (owner, scope, key, value, permission, updated, updated_by) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (owner, scope, key) DO UPDATE SET "
                             "value = excluded.value, updated = excluded.updated, updated_by = excluded.updated_by";
  int changed = 0;
  if (w.data)
    for (const auto& [key, value] : *w.data)
      changed += c.db.exec(upsert, owner, scope, key, value, permission, c.now, updatedBy);
  if (w.keysToRemove)
    for (const std::string& key : *w.keysToRemove)
      changed += c.db.exec("DELETE FROM data WHERE owner = ? AND scope = ? AND key = ?", owner, scope, key);

  if (changed == 0) return storeVersion(c, owner, scope);
  auto q = c.db.query(
      "INSERT INTO data_versions (owner, scope, version) VALUES (?, ?, 1) "
      "ON CONFLICT (owner, scope) DO UPDATE SET version = data_versions.version + 1 RETURNING version",
      owner, scope);
  q.next();
  return static_cast<std::uint32_t>(q.i64(0));
}

namespace {

// The player whose stores are read: the request's BackendId, or the caller. Another player's
// stores show only their public keys.
std::pair<std::string, bool> storeOwner(Call& c, const std::optional<std::string>& backendId) {
  if (!backendId || backendId->empty() || *backendId == c.player()) return {c.player(), true};
  requirePlayer(c, *backendId);
  return {*backendId, false};
}

template <class Req, class Res>
Operation getPlayerData(const backend::Operation<Req, Res>& op, std::string_view scope) {
  return reading(op, [scope](Call& c, const auto& r) {
            auto [player, self] = storeOwner(c, r.BackendId);
            auto d = readData<rec::UserDataRecord>(c, player, scope, r.Keys, r.IfChangedFromDataVersion, !self);
            return rec::GetUserDataResult{player, std::move(d.data), d.version};
          });
}

template <class Req, class Res>
Operation updatePlayerData(const backend::Operation<Req, Res>& op, std::string_view scope) {
  return writing(op, [scope](Call& c, const auto& r) {
            return rec::UpdateUserDataResult{writeData(c, c.player(), scope, {r.Data, r.KeysToRemove, r.Permission})};
          });
}

// The character, checked to belong to `player`.
const std::string& character(Call& c, const std::string& id, const std::string& player) {
  auto q = c.db.query("SELECT 1 FROM characters WHERE id = ? AND player_id = ?", required(id, "CharacterId"), player);
  if (!q.next()) refuse(ErrorCode::CharacterNotFound, "the player has no character " + id);
  return id;
}

template <class Req, class Res>
Operation getCharacterData(const backend::Operation<Req, Res>& op, std::string_view scope) {
  return reading(op, [scope](Call& c, const auto& r) {
            auto [player, self] = storeOwner(c, r.BackendId);
            const std::string& id = character(c, r.CharacterId, player);
            auto d = readData<rec::UserDataRecord>(c, id, scope, r.Keys, r.IfChangedFromDataVersion, !self);
            return rec::GetCharacterDataResult{id, std::move(d.data), d.version};
          });
}

rec::UpdateCharacterDataResult updateCharacterData(Call& c, const rec::UpdateCharacterDataRequest& r) {
  const std::string& id = character(c, r.CharacterId, c.player());
  return {writeData(c, id, "character", {r.Data, r.KeysToRemove, r.Permission})};
}

// Title and publisher data come from the title file.
template <class Req, class Res>
Operation titleStrings(const backend::Operation<Req, Res>& op, OrderedStrings TitleConfig::*which) {
  return reading(op, [which](Call& c, const auto& r) {
            const OrderedStrings& all = c.title->*which;
            rec::GetTitleDataResult out;
            if (!r.Keys || r.Keys->empty()) {
              for (const auto& [k, v] : all) out.Data.insert_or_assign(k, v);
            } else {
              for (const std::string& key : *r.Keys)
                for (const auto& [k, v] : all)
                  if (k == key) out.Data.insert_or_assign(k, v);
            }
            return out;
          });
}

rec::GetTitleNewsResult titleNews(Call& c, const rec::GetTitleNewsRequest& r) {
  const std::int32_t count = r.Count.value_or(10);
  if (count < 0) refuse(ErrorCode::InvalidParams, "Count must not be negative");
  rec::GetTitleNewsResult out;
  for (const auto& item : c.title->news) {
    if (static_cast<std::int32_t>(out.News.size()) >= count) break;
    out.News.push_back(item);
  }
  return out;
}

// --- Shared groups ----------------------------------------------------------------------------

struct Group {
  std::int64_t ref;
  std::string owner;  // the key of its data store
};

Group group(Call& c, const std::string& id) {
  auto q = c.db.query("SELECT id FROM shared_groups WHERE title_id = ? AND group_id = ?", c.titleId,
                      required(id, "SharedGroupId"));
  if (!q.next()) refuse(ErrorCode::InvalidSharedGroupId, "no shared group " + id);
  return {q.i64(0), "group:" + std::to_string(q.i64(0))};
}

bool isMember(Call& c, const Group& g, const std::string& player) {
  auto q = c.db.query("SELECT 1 FROM shared_group_members WHERE group_ref = ? AND player_id = ?", g.ref, player);
  return q.next();
}

Group memberGroup(Call& c, const std::string& id) {
  Group g = group(c, id);
  if (!isMember(c, g, c.player())) refuse(ErrorCode::NotMemberOfGroup, "only members may change a shared group");
  return g;
}

rec::CreateSharedGroupResult createSharedGroup(Call& c, const rec::CreateSharedGroupRequest& r) {
  const std::string id = r.SharedGroupId.value_or("").empty() ? newId() : *r.SharedGroupId;
  auto q = c.db.query("SELECT 1 FROM shared_groups WHERE title_id = ? AND group_id = ?", c.titleId, id);
  if (q.next()) refuse(ErrorCode::SharedGroupIdInUse, "shared group " + id + " exists");
  auto ins =
      c.db.query("INSERT INTO shared_groups (title_id, group_id, created, created_by) VALUES (?, ?, ?, ?) RETURNING id",
                 c.titleId, id, c.now, c.player());
  ins.next();
  c.db.exec("INSERT INTO shared_group_members (group_ref, player_id, joined) VALUES (?, ?, ?)", ins.i64(0), c.player(),
            c.now);
  return {id};
}

// Anyone may read a group; those outside it see only its public keys.
rec::GetSharedGroupDataResult getSharedGroupData(Call& c, const rec::GetSharedGroupDataRequest& r) {
  const Group g = group(c, r.SharedGroupId);
  const bool member = isMember(c, g, c.player());
  rec::GetSharedGroupDataResult out;
  out.Data = readData<rec::SharedGroupDataRecord>(c, g.owner, "group", r.Keys, std::nullopt, !member).data;
  if (r.GetMembers.value_or(false)) {
    auto& members = out.Members.emplace();
    auto q = c.db.query("SELECT player_id FROM shared_group_members WHERE group_ref = ? ORDER BY rowid", g.ref);
    while (q.next()) members.push_back(q.text(0));
  }
  return out;
}

rec::EmptyRecord updateSharedGroupData(Call& c, const rec::UpdateSharedGroupDataRequest& r) {
  const Group g = memberGroup(c, r.SharedGroupId);
  writeData(c, g.owner, "group", {r.Data, r.KeysToRemove, r.Permission}, c.player());
  return {};
}

rec::EmptyRecord addMembers(Call& c, const rec::AddSharedGroupMembersRequest& r) {
  const Group g = memberGroup(c, r.SharedGroupId);
  for (const std::string& player : r.BackendIds) {
    requirePlayer(c, player);
    c.db.exec(
        "INSERT INTO shared_group_members (group_ref, player_id, joined) VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
        g.ref, player, c.now);
  }
  return {};
}

rec::EmptyRecord removeMembers(Call& c, const rec::RemoveSharedGroupMembersRequest& r) {
  const Group g = memberGroup(c, r.SharedGroupId);
  for (const std::string& player : r.BackendIds) {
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
  return {};
}

}  // namespace

std::vector<Operation> dataOperations() {
  using namespace rec;
  return {
      getPlayerData(ops::GetUserData, "user"),
      getPlayerData(ops::GetUserReadOnlyData, "readonly"),
      getPlayerData(ops::GetUserPublisherData, "publisher"),
      getPlayerData(ops::GetUserPublisherReadOnlyData, "publisherReadonly"),
      updatePlayerData(ops::UpdateUserData, "user"),
      updatePlayerData(ops::UpdateUserPublisherData, "publisher"),
      getCharacterData(ops::GetCharacterData, "character"),
      getCharacterData(ops::GetCharacterReadOnlyData, "characterReadonly"),
      writing(ops::UpdateCharacterData, updateCharacterData),
      titleStrings(ops::GetTitleData, &TitleConfig::titleData),
      titleStrings(ops::GetPublisherData, &TitleConfig::publisherData),
      reading(ops::GetTitleNews, titleNews),
      writing(ops::CreateSharedGroup, createSharedGroup),
      reading(ops::GetSharedGroupData, getSharedGroupData),
      writing(ops::UpdateSharedGroupData, updateSharedGroupData),
      writing(ops::AddSharedGroupMembers, addMembers),
      writing(ops::RemoveSharedGroupMembers, removeMembers),
  };
}

}  // namespace korvel::emulator
