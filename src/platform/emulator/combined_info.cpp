// The combined-information payload: one section per request flag. The economy operations add
// their sections (inventory, currencies, statistics) to this table.

#include "platform/emulator/operations.hpp"

namespace korvel::emulator {

namespace {

struct Section {
  std::string_view flag;
  void (*fill)(Call& c, const std::string& player, bool self, const Request& params, Json& payload);
};

void userData(Call& c, const std::string& player, bool self, const Request& params, Json& out,
              std::string_view scope, std::string_view keysField, const char* dataField, const char* versionField) {
  DataRead d = readData(c, player, scope, params.strings(keysField), std::nullopt, !self);
  out[dataField] = std::move(d.data);
  out[versionField] = d.version;
}

Json characterList(Call& c, const std::string& player) {
  Json list = Json::array();
  auto q = c.db.query("SELECT id, name, type FROM characters WHERE player_id = ? ORDER BY rowid", player);
  while (q.next())
    list.push_back({{"CharacterId", q.text(0)}, {"CharacterName", q.text(1)}, {"CharacterType", q.text(2)}});
  return list;
}

constexpr Section kSections[] = {
    {"GetUserAccountInfo",
     [](Call& c, const std::string& player, bool self, const Request&, Json& out) {
       out["AccountInfo"] = accountInfo(c, player, self);
     }},
    {"GetUserInventory", [](Call&, const std::string&, bool, const Request&, Json& out) {
       out["UserInventory"] = Json::array();
     }},
    {"GetUserVirtualCurrency", [](Call&, const std::string&, bool, const Request&, Json& out) {
       out["UserVirtualCurrency"] = Json::object();
       out["UserVirtualCurrencyRechargeTimes"] = Json::object();
     }},
    {"GetUserData",
     [](Call& c, const std::string& player, bool self, const Request& params, Json& out) {
       userData(c, player, self, params, out, "user", "UserDataKeys", "UserData", "UserDataVersion");
     }},
    {"GetUserReadOnlyData",
     [](Call& c, const std::string& player, bool self, const Request& params, Json& out) {
       userData(c, player, self, params, out, "readonly", "UserReadOnlyDataKeys", "UserReadOnlyData",
                "UserReadOnlyDataVersion");
     }},
    {"GetCharacterList", [](Call& c, const std::string& player, bool, const Request&, Json& out) {
       out["CharacterList"] = characterList(c, player);
     }},
    {"GetCharacterInventories", [](Call& c, const std::string& player, bool, const Request&, Json& out) {
       Json list = Json::array();
       for (const auto& ch : characterList(c, player))
         list.push_back({{"CharacterId", ch["CharacterId"]}, {"Inventory", Json::array()}});
       out["CharacterInventories"] = std::move(list);
     }},
    {"GetTitleData", [](Call& c, const std::string&, bool, const Request& params, Json& out) {
       const auto keys = params.strings("TitleDataKeys");
       Json data = Json::object();
       for (const auto& [k, v] : c.title.titleData)
         if (keys.empty() || std::find(keys.begin(), keys.end(), k) != keys.end()) data[k] = v;
       out["TitleData"] = std::move(data);
     }},
    {"GetPlayerStatistics", [](Call&, const std::string&, bool, const Request&, Json& out) {
       out["PlayerStatistics"] = Json::array();
     }},
    {"GetPlayerProfile", [](Call& c, const std::string& player, bool, const Request&, Json& out) {
       auto q = c.db.query("SELECT display_name, avatar_url, created, last_login, origination FROM players "
                           "WHERE id = ?",
                           player);
       q.next();
       Json p = {{"BackendId", player}, {"TitleId", c.titleId}};
       if (auto v = q.optText(0)) p["DisplayName"] = *v;
       if (auto v = q.optText(1)) p["AvatarUrl"] = *v;
       p["Created"] = isoTime(q.i64(2));
       if (auto v = q.optI64(3)) p["LastLogin"] = isoTime(*v);
       p["Origination"] = q.text(4);
       out["PlayerProfile"] = std::move(p);
     }},
};

}  // namespace

Json combinedInfo(Call& c, const std::string& playerId, const Request& params) {
  const bool self = c.session && playerId == c.player();
  Json payload = Json::object();
  for (const Section& s : kSections)
    if (params.flag(s.flag, false)) s.fill(c, playerId, self, params, payload);
  return payload;
}

}  // namespace korvel::emulator
