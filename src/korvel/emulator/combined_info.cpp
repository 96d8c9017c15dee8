// The combined-information payload: one section per request flag. The economy operations add
// their sections (inventory, currencies, statistics) to this table.

#include <algorithm>

#include "korvel/emulator/economy_config.hpp"
#include "korvel/emulator/operations.hpp"

namespace korvel::emulator {

namespace {

using Params = rec::GetPlayerCombinedInfoRequestParams;
using Payload = rec::GetPlayerCombinedInfoResultPayload;

struct Section {
  bool Params::*flag;
  // `self`: the caller asks about their own account; another player's shows only public parts.
  void (*fill)(Call& c, const std::string& player, bool self, const Params& params, Payload& out);
};

std::vector<std::shared_ptr<rec::CharacterResult>> characterList(Call& c, const std::string& player) {
  std::vector<std::shared_ptr<rec::CharacterResult>> list;
  for (auto& ch : c.stores.players.characters(player))
    list.push_back(std::make_shared<rec::CharacterResult>(
        rec::CharacterResult{std::move(ch.id), std::move(ch.name), std::move(ch.type)}));
  return list;
}

constexpr Section kSections[] = {
    {&Params::GetUserAccountInfo, [](Call& c, const std::string& player, bool self, const Params&,
                                     Payload& out) { out.AccountInfo = accountInfo(c, player, self); }},
    // Another player's belongings are theirs alone: those sections stay empty.
    {&Params::GetUserInventory,
     [](Call& c, const std::string& player, bool self, const Params&, Payload& out) {
       out.UserInventory = self ? inventory(c, player) : decltype(out.UserInventory)::value_type{};
     }},
    {&Params::GetUserVirtualCurrency,
     [](Call& c, const std::string& player, bool self, const Params&, Payload& out) {
       out.UserVirtualCurrency.emplace();
       out.UserVirtualCurrencyRechargeTimes.emplace();
       if (!self) return;
       out.UserVirtualCurrency = balances(c, player);
       out.UserVirtualCurrencyRechargeTimes = rechargeTimes(c, player);
     }},
    {&Params::GetUserData,
     [](Call& c, const std::string& player, bool self, const Params& p, Payload& out) {
       auto d = readData<rec::UserDataRecord>(c, player, "user", p.UserDataKeys, std::nullopt, !self);
       out.UserData = std::move(d.data);
       out.UserDataVersion = d.version;
     }},
    {&Params::GetUserReadOnlyData,
     [](Call& c, const std::string& player, bool self, const Params& p, Payload& out) {
       auto d = readData<rec::UserDataRecord>(c, player, "readonly", p.UserReadOnlyDataKeys, std::nullopt, !self);
       out.UserReadOnlyData = std::move(d.data);
       out.UserReadOnlyDataVersion = d.version;
     }},
    {&Params::GetCharacterList, [](Call& c, const std::string& player, bool, const Params&,
                                   Payload& out) { out.CharacterList = characterList(c, player); }},
    {&Params::GetCharacterInventories,
     [](Call& c, const std::string& player, bool self, const Params&, Payload& out) {
       auto& list = out.CharacterInventories.emplace();
       for (const auto& ch : characterList(c, player))
         list.push_back(std::make_shared<rec::CharacterInventory>(
             rec::CharacterInventory{ch->CharacterId, self ? inventory(c, player, ch->CharacterId)
                                                            : std::vector<std::shared_ptr<rec::ItemInstance>>{}}));
     }},
    {&Params::GetTitleData,
     [](Call& c, const std::string&, bool, const Params& p, Payload& out) {
       const std::vector<std::string> keys = p.TitleDataKeys.value_or(std::vector<std::string>{});
       auto& data = out.TitleData.emplace();
       for (const auto& [k, v] : c.title->titleData)
         if (keys.empty() || std::find(keys.begin(), keys.end(), k) != keys.end()) data.insert_or_assign(k, v);
     }},
    {&Params::GetPlayerStatistics,
     [](Call& c, const std::string& player, bool, const Params& p, Payload& out) {
       auto& list = out.PlayerStatistics.emplace(currentStatistics(c, player));
       if (p.PlayerStatisticNames && !p.PlayerStatisticNames->empty())
         std::erase_if(list, [&](const auto& s) {
           return std::find(p.PlayerStatisticNames->begin(), p.PlayerStatisticNames->end(), s->StatisticName) ==
                  p.PlayerStatisticNames->end();
         });
     }},
    {&Params::GetPlayerProfile,
     [](Call& c, const std::string& player, bool, const Params&, Payload& out) {
       const auto account = c.stores.players.account(player);
       if (!account) refuse(ErrorCode::AccountNotFound);
       rec::PlayerProfileModel& p = out.PlayerProfile.emplace();
       p.PlayerId = player;
       p.TitleId = c.titleId;
       p.DisplayName = account->displayName;
       p.AvatarUrl = account->avatarUrl;
       p.Created = toDate(account->created);
       if (account->lastLogin) p.LastLogin = toDate(*account->lastLogin);
       p.Origination = rec::enumFromName<rec::UserOrigination>(account->origination);
     }},
};

}  // namespace

Payload combinedInfo(Call& c, const std::string& playerId, const Params& params) {
  const bool self = c.session && playerId == c.player();
  Payload payload;
  for (const Section& s : kSections)
    if (params.*(s.flag)) s.fill(c, playerId, self, params, payload);
  return payload;
}

}  // namespace korvel::emulator
