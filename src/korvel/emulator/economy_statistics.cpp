// Statistics of players and characters, in versions, and the leaderboards ranked by them.

#include <algorithm>
#include <limits>

#include "korvel/emulator/economy_storage.hpp"

namespace korvel::emulator {

namespace {

// Takes statistic values posted for players and characters, reads them back, and builds
// leaderboard pages from them. A write passes the title's posting switch, is tied to the version
// of the statistic current at the request time, and is aggregated with the value already held in
// that version. A board reads the ranked holders of one version, filters them by friends or
// character type if asked, and then cuts a page, so a position counts within the filtered list.
// Players and characters share one statistics store and are kept apart by the two kind strings,
// which must be the same on write and read.
constexpr std::string_view kPlayer = "p";
constexpr std::string_view kCharacter = "c";

// Sums are made in 64 bits and saturate here instead of wrapping: 2147483600 + 100 gives
// 2147483700, which is stored as 2147483647.
std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max()));
}

// Without an earlier value the posted one is taken as it is, not compared with zero: under Min a
// first post of 5 stays 5, where min(0, 5) would have left 0 for good. Last ignores the old value
// and falls through to the plain return.
std::int32_t aggregate(const StatisticConfig& s, std::optional<std::int64_t> old, std::int32_t value) {
  if (!old) return value;
  switch (s.aggregation) {
    case Aggregation::Min: return clamp32(std::min<std::int64_t>(*old, value));
    case Aggregation::Max: return clamp32(std::max<std::int64_t>(*old, value));
    case Aggregation::Sum: return clamp32(*old + value);
    case Aggregation::Last: break;
  }
  return value;
}

// Every statistic a client posts, of a player or a character, goes through here, and so obeys
// the title's switch.
void requireClientPosting(Call& c) {
  if (!c.title->clientPostsStatistics)
    refuse(ErrorCode::APINotEnabledForGameClientAccess, "this title does not let clients post statistics");
}

// The old value is looked up in the current version only, so after a reset the first post starts
// afresh whatever the previous version held. The steps are read, aggregate, put, and they rely on
// nothing else writing the same key in between.
void writeStatistic(Call& c, std::string_view kind, const std::string& owner, const StatisticConfig& s,
                    std::int32_t value, std::optional<std::uint32_t> version) {
  requireClientPosting(c);
  const std::uint32_t now = s.versionAt(c.now);
  // Naming a version lets a client guard against a reset between its own read and write: if it
  // expects 4 and the clock has moved to 5, the post is refused instead of landing in the new
  // version. Without a version the post goes to the current one.
  if (version && *version != now)
    refuse(ErrorCode::InvalidParams, "version " + std::to_string(*version) + " of " + s.name +
                                         " is closed; the current version is " + std::to_string(now));
  StatisticStore& statistics = c.stores.statistics;
  const std::optional<std::int64_t> old = statistics.value(kind, owner, s.name, now);
  statistics.put(kind, owner, c.titleId, s.name, now, aggregate(s, old, value), c.now);
}

// Null means the owner has no value in that version, which callers leave out of their reply
// instead of reporting zero. The store hands back 64 bits, but writeStatistic puts only clamped
// 32-bit values, so the cast does not change them.
std::shared_ptr<rec::StatisticValue> readStatistic(Call& c, std::string_view kind, const std::string& owner,
                                                   const std::string& name, std::uint32_t version) {
  const auto value = c.stores.statistics.value(kind, owner, name, version);
  if (!value) return nullptr;
  return std::make_shared<rec::StatisticValue>(rec::StatisticValue{name, static_cast<std::int32_t>(*value), version});
}

rec::GetPlayerStatisticsResult getStatistics(Call& c, const rec::GetPlayerStatisticsRequest& r) {
  const EconomyConfig& e = economy(c);
  rec::GetPlayerStatisticsResult out;
  // A statistic without a value adds nothing, so the reply can be shorter than the list asked for
  // and must be matched by name, not by index.
  auto add = [&](const std::string& name, std::optional<std::uint32_t> version) {
    const StatisticConfig s = e.statistic(name);
    if (auto v = readStatistic(c, kPlayer, c.player(), s.name, version.value_or(s.versionAt(c.now))))
      out.Statistics.push_back(std::move(v));
  };
  // The first non-empty list wins: when names are given, the name and version pairs are ignored.
  // An empty list counts as absent, so a request with two empty lists gets the current value of
  // each known statistic the player has.
  if (r.StatisticNames && !r.StatisticNames->empty()) {
    for (const std::string& name : *r.StatisticNames) add(name, std::nullopt);
  } else if (r.StatisticNameVersions && !r.StatisticNameVersions->empty()) {
    // An empty pair is skipped here, while updateStatistics refuses an empty update. A pair
    // without a version reads the current one.
    for (const auto& nv : *r.StatisticNameVersions)
      if (nv) add(nv->StatisticName, nv->Version);
  } else {
    out.Statistics = currentStatistics(c, c.player());
  }
  return out;
}

rec::EmptyRecord updateStatistics(Call& c, const rec::UpdatePlayerStatisticsRequest& r) {
  // writeStatistic checks the switch again for each value. Asking here first makes a closed title
  // answer with that refusal even when the list is empty or its first entry is bad.
  requireClientPosting(c);
  const EconomyConfig& e = economy(c);
  if (r.Statistics.empty()) refuse(ErrorCode::InvalidParams, "Statistics must hold at least one update");
  // Updates are applied in list order, one write each. A bad entry late in the list is found after
  // earlier ones were written, so all-or-nothing depends on the transaction around the request.
  for (const auto& u : r.Statistics) {
    if (!u) refuse(ErrorCode::InvalidParams, "Statistics holds an empty update");
    writeStatistic(c, kPlayer, c.player(), e.statistic(u->StatisticName), u->Value, u->Version);
  }
  return {};
}

rec::GetPlayerStatisticVersionsResult statisticVersions(Call& c, const rec::GetPlayerStatisticVersionsRequest& r) {
  const StatisticConfig s = economy(c).statistic(required(r.StatisticName, "StatisticName"));
  const std::uint32_t now = s.versionAt(c.now);
  rec::GetPlayerStatisticVersionsResult out;
  // Only the latest versions: a statistic that resets hourly would list thousands.
  const std::uint32_t first = now > 99 ? now - 99 : 0;
  // At most 100 versions come out, oldest first: with version 150 current the loop runs from 51 to
  // 150, and with version 20 current from 0 to 20. The subtraction is guarded because the numbers
  // are unsigned.
  for (std::uint32_t v = first; v <= now; ++v) {
    auto pv = std::make_shared<rec::PlayerStatisticVersion>();
    pv->StatisticName = s.name;
    pv->Version = v;
    pv->ActivationTime = toDate(s.activation(v));
    // A version ends at the moment the next one starts. With version 3 current, version 2 gets the
    // activation of 3 as its end, while version 3 gets only a scheduled end, and only when the
    // statistic resets at all.
    if (v < now) pv->DeactivationTime = toDate(s.activation(v + 1));
    if (v == now && s.resetSeconds > 0) pv->ScheduledDeactivationTime = toDate(s.activation(v + 1));
    out.StatisticVersions.push_back(std::move(pv));
  }
  return out;
}

rec::GetCharacterStatisticsResult characterStatistics(Call& c, const rec::GetCharacterStatisticsRequest& r) {
  const Owner owner = ownerFor(c, required(r.CharacterId, "CharacterId"));
  const EconomyConfig& e = economy(c);
  rec::GetCharacterStatisticsResult out;
  // The owner's values may span several versions, so each is matched against the version current
  // for its name and the older ones are dropped.
  for (const auto& v : c.stores.statistics.ofOwner(kCharacter, *owner.character)) {
    // A title that accepts any statistic may hold names its config does not list. Those count as
    // known and are read at version 0; a listed name gets its version from the clock.
    // currentStatistics follows the same rule for players, so change both together.
    bool known = e.anyStatistic;
    std::uint32_t current = 0;
    for (const auto& s : e.statistics)
      if (s.name == v.name) known = true, current = s.versionAt(c.now);
    if (known && v.version == current)
      out.CharacterStatistics.insert_or_assign(v.name, static_cast<std::int32_t>(v.value));
  }
  return out;
}

rec::EmptyRecord updateCharacterStatistics(Call& c, const rec::UpdateCharacterStatisticsRequest& r) {
  // Checked before the character is looked up, and also for an empty map, which would never reach
  // the check in writeStatistic.
  requireClientPosting(c);
  const Owner owner = ownerFor(c, required(r.CharacterId, "CharacterId"));
  const EconomyConfig& e = economy(c);
  // Characters cannot name an expected version, so each value goes to whichever version is
  // current.
  for (const auto& [name, value] : r.CharacterStatistics)
    writeStatistic(c, kCharacter, *owner.character, e.statistic(name), value, std::nullopt);
  return {};
}

// --- Leaderboards -----------------------------------------------------------------------------

struct Ranked {
  std::string owner;
  std::int32_t value = 0;
};

// Every holder of a version of the statistic (the current one when absent), best first; ties go
// to who got there first.
std::vector<Ranked> ranking(Call& c, std::string_view kind, const StatisticConfig& s,
                            std::optional<std::int32_t> version = std::nullopt) {
  // Versions from 0 up to the current one may be asked for: with 7 current, 7 passes and 8 is
  // refused. The negative test comes first because the cast would turn -1 into 4294967295, and the
  // message should follow from the number the client sent.
  if (version && (*version < 0 || static_cast<std::uint32_t>(*version) > s.versionAt(c.now)))
    refuse(ErrorCode::InvalidParams, s.name + " has no version " + std::to_string(*version));
  std::vector<Ranked> out;
  const std::uint32_t which = version ? static_cast<std::uint32_t>(*version) : s.versionAt(c.now);
  // The order is the store's and is not sorted again here. Later steps derive positions from the
  // index, so they must keep that order.
  for (auto& r : c.stores.statistics.ranking(c.titleId, kind, s.name, which))
    out.push_back({std::move(r.owner), static_cast<std::int32_t>(r.value)});
  return out;
}

// Absent means 10. Zero is accepted and gives an empty page. Callers convert the result to an
// unsigned size, which is sound only because negatives are refused here.
std::int32_t maxResults(const std::optional<std::int32_t>& n) {
  const std::int32_t count = n.value_or(10);
  if (count < 0 || count > 100) refuse(ErrorCode::InvalidParams, "MaxResultsCount must be between 0 and 100");
  return count;
}

// The window of `count` entries centred on position `at`, kept inside the list.
std::pair<std::size_t, std::size_t> around(std::size_t at, std::size_t total, std::size_t count) {
  if (count == 0 || total == 0) return {0, 0};
  // The start is pulled up to 0 near the top and back from the end near the bottom, so the page
  // stays full while the list is long enough. With 20 entries and a count of 5, position 10 gives
  // 8 to 13, position 1 gives 0 to 5, and position 18 gives 15 to 20. The end is exclusive. An
  // even count shows one more entry above the centre than below.
  std::size_t start = at >= count / 2 ? at - count / 2 : 0;
  if (start + count > total) start = total > count ? total - count : 0;
  return {start, std::min(total, start + count)};
}

// Positions count from 0. An owner without an account or without a name still gets an entry: the
// entry's own name becomes an empty string, while the one in the profile stays absent.
std::shared_ptr<rec::PlayerLeaderboardEntry> playerEntry(Call& c, const Ranked& r, std::int32_t position) {
  const auto account = c.stores.players.account(r.owner);
  const std::optional<std::string> name = account ? account->displayName : std::nullopt;
  auto e = std::make_shared<rec::PlayerLeaderboardEntry>();
  e->DisplayName = name.value_or("");
  e->BackendId = r.owner;
  e->Position = position;
  e->StatValue = r.value;
  auto& profile = e->Profile.emplace();
  profile.PlayerId = r.owner;
  profile.TitleId = c.titleId;
  profile.DisplayName = name;
  return e;
}

// The friends of a player, where the service keeps friendships; a player always sees themself.
std::vector<std::string> circle(Call& c, const std::string& player) {
  std::vector<std::string> out{player};
  for (auto& f : c.stores.social.friends(player)) out.push_back(std::move(f.id));
  return out;
}

// `ranked` is taken by value because a centred player without a value is appended to it. With a
// centre, `start` is ignored; without one the page begins at `start`. The list must already belong
// to `version`, since that number is only echoed here.
rec::PlayerLeaderboardResult playerBoard(Call& c, const std::string& statistic, std::vector<Ranked> ranked,
                                         std::optional<std::string> centre, std::int32_t start, std::int32_t count,
                                         std::optional<std::int32_t> version) {
  const StatisticConfig s = economy(c).statistic(statistic);
  rec::PlayerLeaderboardResult out;
  out.Version = version.value_or(static_cast<std::int32_t>(s.versionAt(c.now)));
  // The next reset is that of the running version, even when the board shown is an older one.
  if (s.resetSeconds > 0) out.NextReset = toDate(s.activation(s.versionAt(c.now) + 1));
  std::size_t from = 0, to = 0;
  if (centre) {
    auto it = std::find_if(ranked.begin(), ranked.end(), [&](const Ranked& r) { return r.owner == *centre; });
    // The added player stands last with value 0. With three ranked players they get position 3,
    // and the window is placed around that.
    if (it == ranked.end()) it = ranked.insert(ranked.end(), Ranked{*centre, 0});  // not yet on the board
    std::tie(from, to) = around(static_cast<std::size_t>(it - ranked.begin()), ranked.size(), count);
  } else {
    if (start < 0) refuse(ErrorCode::InvalidParams, "StartPosition must not be negative");
    // A start beyond the end is cut to the list size, so the page is empty and not an error.
    from = std::min<std::size_t>(start, ranked.size());
    to = std::min<std::size_t>(ranked.size(), from + count);
  }
  for (std::size_t i = from; i < to; ++i) out.Leaderboard.push_back(playerEntry(c, ranked[i], static_cast<std::int32_t>(i)));
  return out;
}

// Removal keeps the order of those left, so positions turn into ranks within the group: friends
// placed 2, 7 and 9 overall come out as 0, 1 and 2.
std::vector<Ranked> only(std::vector<Ranked> ranked, const std::vector<std::string>& who) {
  std::erase_if(ranked, [&](const Ranked& r) { return std::find(who.begin(), who.end(), r.owner) == who.end(); });
  return ranked;
}

// An absent or empty id means the caller. Another id has to pass requirePlayer before it is used
// as the centre of a board.
std::string subject(Call& c, const std::optional<std::string>& backendId) {
  if (!backendId || backendId->empty()) return c.player();
  requirePlayer(c, *backendId);
  return *backendId;
}

rec::PlayerLeaderboardResult leaderboard(Call& c, const rec::GetLeaderboardRequest& r) {
  const StatisticConfig s = economy(c).statistic(r.StatisticName);
  return playerBoard(c, s.name, ranking(c, kPlayer, s, r.Version), std::nullopt, r.StartPosition,
                     maxResults(r.MaxResultsCount), r.Version);
}

rec::PlayerLeaderboardResult aroundPlayer(Call& c, const rec::GetLeaderboardAroundPlayerRequest& r) {
  const StatisticConfig s = economy(c).statistic(r.StatisticName);
  return playerBoard(c, s.name, ranking(c, kPlayer, s, r.Version), subject(c, r.BackendId), 0,
                     maxResults(r.MaxResultsCount), r.Version);
}

rec::PlayerLeaderboardResult friendBoard(Call& c, const rec::GetFriendLeaderboardRequest& r) {
  const StatisticConfig s = economy(c).statistic(r.StatisticName);
  return playerBoard(c, s.name, only(ranking(c, kPlayer, s, r.Version), circle(c, c.player())), std::nullopt,
                     r.StartPosition, maxResults(r.MaxResultsCount), r.Version);
}

rec::PlayerLeaderboardResult friendsAroundPlayer(Call& c, const rec::GetFriendLeaderboardAroundPlayerRequest& r) {
  const StatisticConfig s = economy(c).statistic(r.StatisticName);
  const std::string centre = subject(c, r.BackendId);
  // The circle is the caller's, also when the board is centred on someone else. The centre must be
  // in it, or playerBoard would append a stranger to the friends' board with value 0. The caller
  // passes, being part of their own circle.
  std::vector<std::string> who = circle(c, c.player());
  if (std::find(who.begin(), who.end(), centre) == who.end())
    refuse(ErrorCode::FriendNotFound, "player " + centre + " is not on the friends list");
  return playerBoard(c, s.name, only(ranking(c, kPlayer, s, r.Version), who), centre, 0, maxResults(r.MaxResultsCount),
                     r.Version);
}

struct CharacterRanked {
  Ranked r;
  std::string player, name, type, displayName;
};

// Ranks the current version only. Characters that no longer resolve to a character and an account
// are dropped, and the type filter is applied here too, before positions are given out. Position 0
// of a filtered board is thus the best of that type. An absent or empty type keeps them all.
std::vector<CharacterRanked> characterRanking(Call& c, const StatisticConfig& s, const std::optional<std::string>& type) {
  std::vector<CharacterRanked> out;
  for (Ranked& r : ranking(c, kCharacter, s)) {
    const auto ch = c.stores.players.character(r.owner);
    const auto account = ch ? c.stores.players.account(ch->player) : std::nullopt;
    if (!account) continue;
    CharacterRanked cr{std::move(r), ch->player, ch->name, ch->type, account->displayName.value_or("")};
    if (type && !type->empty() && cr.type != *type) continue;
    out.push_back(std::move(cr));
  }
  return out;
}

std::shared_ptr<rec::CharacterLeaderboardEntry> characterEntry(const CharacterRanked& cr, std::size_t position) {
  return std::make_shared<rec::CharacterLeaderboardEntry>(rec::CharacterLeaderboardEntry{
      cr.r.owner, cr.name, cr.type, cr.displayName, cr.player, static_cast<std::int32_t>(position), cr.r.value});
}

rec::CharacterLeaderboardResult characterBoard(Call& c, const rec::GetCharacterLeaderboardRequest& r) {
  const StatisticConfig s = economy(c).statistic(r.StatisticName);
  if (r.StartPosition < 0) refuse(ErrorCode::InvalidParams, "StartPosition must not be negative");
  const auto ranked = characterRanking(c, s, r.CharacterType);
  const std::size_t count = static_cast<std::size_t>(maxResults(r.MaxResultsCount));
  rec::CharacterLeaderboardResult out;
  // The index doubles as the position, so a page starting at 20 numbers its first entry 20. A
  // start past the end gives an empty board.
  for (std::size_t i = static_cast<std::size_t>(r.StartPosition); i < ranked.size() && out.Leaderboard.size() < count; ++i)
    out.Leaderboard.push_back(characterEntry(ranked[i], i));
  return out;
}

rec::CharacterLeaderboardResult aroundCharacter(Call& c, const rec::GetLeaderboardAroundCharacterRequest& r) {
  const StatisticConfig s = economy(c).statistic(r.StatisticName);
  const std::string& id = required(r.CharacterId, "CharacterId");
  const auto ch = c.stores.players.character(id);
  // A character whose player is not in this title is reported exactly like one that does not
  // exist.
  if (!ch || !c.stores.players.exists(ch->player, c.titleId)) refuse(ErrorCode::CharacterNotFound, "no character " + id);
  const auto ranked = characterRanking(c, s, r.CharacterType);
  rec::CharacterLeaderboardResult out;
  auto it = std::find_if(ranked.begin(), ranked.end(), [&](const CharacterRanked& cr) { return cr.r.owner == id; });
  if (it == ranked.end()) return out;  // the character has no value yet, or is of another type
  auto [from, to] = around(static_cast<std::size_t>(it - ranked.begin()), ranked.size(),
                           static_cast<std::size_t>(maxResults(r.MaxResultsCount)));
  for (std::size_t i = from; i < to; ++i) out.Leaderboard.push_back(characterEntry(ranked[i], i));
  return out;
}

rec::CharacterLeaderboardResult userCharacters(Call& c, const rec::GetLeaderboardForUserCharactersRequest& r) {
  const StatisticConfig s = economy(c).statistic(r.StatisticName);
  const std::size_t count = static_cast<std::size_t>(maxResults(r.MaxResultsCount));
  const auto ranked = characterRanking(c, s, std::nullopt);
  rec::CharacterLeaderboardResult out;
  // The whole ranking is walked and only the caller's characters are kept, but each keeps its
  // place among all characters: two of them at 4 and 17 are reported as 4 and 17, not 0 and 1. The
  // count limits the characters found, not the entries walked.
  for (std::size_t i = 0; i < ranked.size() && out.Leaderboard.size() < count; ++i)
    if (ranked[i].player == c.player()) out.Leaderboard.push_back(characterEntry(ranked[i], i));
  return out;
}

}  // namespace

std::vector<std::shared_ptr<rec::StatisticValue>> currentStatistics(Call& c, const std::string& player) {
  const EconomyConfig& e = economy(c);
  std::vector<std::shared_ptr<rec::StatisticValue>> out;
  for (const std::string& name : c.stores.statistics.names(kPlayer, player)) {
    // Names left in the store but no longer in the config are skipped, unless the title accepts
    // any statistic; then they are read at version 0.
    bool known = e.anyStatistic;
    std::uint32_t version = 0;
    for (const auto& s : e.statistics)
      if (s.name == name) known = true, version = s.versionAt(c.now);
    if (!known) continue;
    if (auto v = readStatistic(c, kPlayer, player, name, version)) out.push_back(std::move(v));
  }
  return out;
}

std::vector<Operation> statisticOperations() {
  using namespace rec;
  // The two updates are the handlers that put values in the store, and so are registered as
  // writing; the others only read.
  return {
      reading(ops::GetPlayerStatistics, getStatistics),
      writing(ops::UpdatePlayerStatistics, updateStatistics),
      reading(ops::GetPlayerStatisticVersions, statisticVersions),
      reading(ops::GetCharacterStatistics, characterStatistics),
      writing(ops::UpdateCharacterStatistics, updateCharacterStatistics),
      reading(ops::GetLeaderboard, leaderboard),
      reading(ops::GetLeaderboardAroundPlayer, aroundPlayer),
      reading(ops::GetFriendLeaderboard, friendBoard),
      reading(ops::GetFriendLeaderboardAroundPlayer, friendsAroundPlayer),
      reading(ops::GetCharacterLeaderboard, characterBoard),
      reading(ops::GetLeaderboardAroundCharacter, aroundCharacter),
      reading(ops::GetLeaderboardForUserCharacters, userCharacters),
  };
}

}  // namespace korvel::emulator
