// Key/value data of players, characters, the title, the publisher and shared groups, and the
// title's news.

#include "korvel/emulator/operations.hpp"

namespace korvel::emulator {

template <class Record>
DataRead<Record> readData(Call& c, const std::string& owner, std::string_view scope,
                          const std::optional<std::vector<std::string>>& keys,
                          std::optional<std::uint32_t> ifChangedFrom, bool publicOnly) {
  DataStore& store = c.stores.data;
  DataRead<Record> out;
  out.version = store.version(owner, scope);
  if (ifChangedFrom && out.version <= *ifChangedFrom) return out;  // the caller is up to date

  auto add = [&](DataStore::Row& row) {
    const auto permission = static_cast<rec::UserDataPermission>(row.permission);
    if (publicOnly && permission != rec::UserDataPermission::Public) return;
    auto r = std::make_shared<Record>();
    r->Value = std::move(row.value);
    r->LastUpdated = toDate(row.updated);
    r->Permission = permission;
    if constexpr (requires { r->LastUpdatedBy; }) r->LastUpdatedBy = std::move(row.updatedBy);
    out.data.insert_or_assign(std::move(row.key), std::move(r));
  };
  // No keys, or an empty list, means every key, in the order they were first written.
  if (!keys || keys->empty()) {
    for (DataStore::Row& row : store.all(owner, scope)) add(row);
  } else {
    for (const std::string& key : *keys)
      if (auto row = store.find(owner, scope, key)) add(*row);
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

  DataStore& store = c.stores.data;
  const std::optional<int> permission =
      w.permission ? std::optional<int>(static_cast<int>(*w.permission)) : std::nullopt;
  bool changed = false;
  if (w.data)
    for (const auto& [key, value] : *w.data) changed |= store.put(owner, scope, key, value, permission, c.now, updatedBy);
  if (w.keysToRemove)
    for (const std::string& key : *w.keysToRemove) changed |= store.remove(owner, scope, key);
  if (!changed) return store.version(owner, scope);

  // Checked after the write, inside its transaction: a write past a limit is undone whole. The
  // service's own writes (no title: not a client's request) are not limited.
  const DataStore::Written written = store.nextVersion(owner, scope);
  if (c.title && w.data && !w.data->empty()) {
    const auto& limits = c.title->dataLimits;
    const DataStore::Usage& used = written.usage;
    if (used.keys > limits.keysPerStore)
      refuse(ErrorCode::DataLimitExceeded, "a data store holds at most " + std::to_string(limits.keysPerStore) +
                                               " keys; this write would make " + std::to_string(used.keys));
    if (used.bytes > limits.bytesPerStore)
      refuse(ErrorCode::DataLimitExceeded, "a data store holds at most " + std::to_string(limits.bytesPerStore) +
                                               " bytes of keys and values; this write would make " +
                                               std::to_string(used.bytes));
  }
  return written.version;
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
  if (!c.stores.players.ownsCharacter(player, required(id, "CharacterId")))
    refuse(ErrorCode::CharacterNotFound, "the player has no character " + id);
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
  const auto ref = c.stores.groups.find(c.titleId, required(id, "SharedGroupId"));
  if (!ref) refuse(ErrorCode::InvalidSharedGroupId, "no shared group " + id);
  return {*ref, "group:" + std::to_string(*ref)};
}

Group memberGroup(Call& c, const std::string& id) {
  Group g = group(c, id);
  if (!c.stores.groups.isMember(g.ref, c.player()))
    refuse(ErrorCode::NotMemberOfGroup, "only members may change a shared group");
  return g;
}

rec::CreateSharedGroupResult createSharedGroup(Call& c, const rec::CreateSharedGroupRequest& r) {
  GroupStore& groups = c.stores.groups;
  const std::string id = r.SharedGroupId.value_or("").empty() ? newId() : *r.SharedGroupId;
  if (groups.find(c.titleId, id)) refuse(ErrorCode::SharedGroupIdInUse, "shared group " + id + " exists");
  // Each group is a data store of its own: without a bound one player could make endless room.
  const std::int64_t most = c.title->dataLimits.groupsPerPlayer;
  if (groups.createdBy(c.titleId, c.player()) >= most)
    refuse(ErrorCode::DataLimitExceeded, "a player may create at most " + std::to_string(most) + " shared groups");
  groups.create(c.titleId, id, c.player(), c.now);
  return {id};
}

// Anyone may read a group; those outside it see only its public keys.
rec::GetSharedGroupDataResult getSharedGroupData(Call& c, const rec::GetSharedGroupDataRequest& r) {
  const Group g = group(c, r.SharedGroupId);
  const bool member = c.stores.groups.isMember(g.ref, c.player());
  rec::GetSharedGroupDataResult out;
  out.Data = readData<rec::SharedGroupDataRecord>(c, g.owner, "group", r.Keys, std::nullopt, !member).data;
  if (r.GetMembers.value_or(false)) out.Members = c.stores.groups.members(g.ref);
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
    c.stores.groups.add(g.ref, player, c.now);
  }
  return {};
}

rec::EmptyRecord removeMembers(Call& c, const rec::RemoveSharedGroupMembersRequest& r) {
  GroupStore& groups = c.stores.groups;
  const Group g = memberGroup(c, r.SharedGroupId);
  for (const std::string& player : r.BackendIds) {
    requirePlayer(c, player);
    groups.remove(g.ref, player);
  }
  // A group nobody belongs to can never be changed again; it goes, with its data.
  if (groups.members(g.ref).empty()) {
    c.stores.data.drop(g.owner, "group");
    groups.drop(g.ref);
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
