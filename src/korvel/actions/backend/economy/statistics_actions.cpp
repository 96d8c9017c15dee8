/*
 * Builds the requests of the statistics and leaderboard actions and runs their record readers. An
 * action tied to a backend operation copies its inputs into a request in request(); where there is
 * something to store, the result comes back through a write() defined in the header. The readers
 * have no operation: they look up a holder, stop when the lookup gives none, and spread its record
 * over their outputs through a read() shared by the single and by-index forms. The builder goes
 * the opposite way, from parallel lists to update holders. The last function enters the classes
 * into the catalogue.
 */
#include "korvel/actions/backend/economy/statistics_actions.hpp"

#include "korvel/actions/foundation/holder_reading.hpp"
#include "korvel/actions/backend/economy/store_actions.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/actions/backend/economy/registration.hpp"

namespace korvel::actions {

using namespace economy;

namespace economy {

// As a template defined in a .cpp, this is instantiated implicitly only from here: a fields
// function in another .cpp that called it with a new Owner would compile but fail to link. The
// member pointers name this struct and not the Owner, so an action gets these parameters by
// deriving from it.
template <class Owner>
void StatisticValueProperties::outputs(ParamBuilder<Owner>& p) {
  using P = StatisticValueProperties;
  p.out(kStatisticNameRead, &P::statisticName);
  p.out("value", &P::value).tooltip("The statistic's value");
  p.out("version", &P::version).tooltip("The statistic's version");
  p.out("storeStatistics", &P::storeStatistics).tooltip("The holder that was read");
}

// Dereferences the holder and its record without a check, so callers must pass a holder that has
// one; both run() methods call it only after a lookup that gave a holder. It takes the holder and
// not just the record because the last output hands the holder on.
void StatisticValueProperties::read(const std::shared_ptr<cm::StatisticValue>& h) {
  const auto& s = *h->record();
  statisticName = s.StatisticName;
  value = s.Value;
  version = toInt(s.Version);
  // Hands on the holder that was read, without wrapping its record in a new one.
  storeStatistics = engine::ObjectRef(h);
}

// Registers the inputs as well as the outputs, unlike the outputs templates of the other two
// property structs, because the array and the index are members of this struct and both version
// readers declare them. It is also a template in a .cpp, so the same linking limit applies.
template <class Owner>
void StatisticVersionProperties::params(ParamBuilder<Owner>& p) {
  using P = StatisticVersionProperties;
  p.in("playerStatistics", &P::playerStatistics).tooltip("The statistic versions to read from");
  p.in(kIndex, &P::index);
  p.out(kStatisticNameRead, &P::statisticName);
  p.out("version", &P::version).tooltip("The version");
  p.out("scheduledActivationTime", &P::scheduledActivationTime).tooltip("When the version is to start (empty when not set)");
  p.out("activationTime", &P::activationTime).tooltip("When the version started");
  p.out("scheduledDeactivationTime", &P::scheduledDeactivationTime).tooltip("When the version is to end (empty when not set)");
  p.out("deactivationTime", &P::deactivationTime).tooltip("When the version ended (empty while it runs)");
  p.out("archiveStatus", &P::archiveStatus).tooltip("Not written: versions carry no archive status");
  p.out("archiveDownloadURL", &P::archiveDownloadURL).tooltip("Not written: versions carry no archive");
}

// The four times become text through dateText with the culture the caller passes, so the text
// follows that culture and not a fixed format. All six outputs assigned here are overwritten on
// each read, so a time that is not set does not leave the text of an earlier record behind.
void StatisticVersionProperties::read(const backend::PlayerStatisticVersion& v, const engine::Culture& culture) {
  statisticName = v.StatisticName;
  version = toInt(v.Version);
  scheduledActivationTime = dateText(culture, v.ScheduledActivationTime);
  activationTime = dateText(culture, v.ActivationTime);
  scheduledDeactivationTime = dateText(culture, v.ScheduledDeactivationTime);
  deactivationTime = dateText(culture, v.DeactivationTime);
}

template <class Owner>
void CharacterEntryProperties::outputs(ParamBuilder<Owner>& p) {
  using P = CharacterEntryProperties;
  p.out("backendID", &P::backendID).tooltip("The player who owns the character");
  p.out("characterID", &P::characterID).tooltip("The character");
  p.out("characterName", &P::characterName).tooltip("The character's name");
  p.out("displayName", &P::displayName).tooltip("The owner's display name");
  p.out(kCharacterTypeRead, &P::characterType);
  p.out("statValue", &P::statValue).tooltip("The statistic's value");
  p.out("position", &P::position).tooltip("The rank, from 0");
}

// A plain copy: there are no dates here, so no culture is needed. It takes the bare record, which
// leaves it to the by-index reader to store the holder itself.
void CharacterEntryProperties::read(const backend::CharacterLeaderboardEntry& e) {
  backendID = e.BackendId;
  characterID = e.CharacterId;
  characterName = e.CharacterName;
  displayName = e.DisplayName;
  characterType = e.CharacterType;
  statValue = e.StatValue;
  position = e.Position;
}

}  // namespace economy

// ---- player statistics ----

void TARQActionsClientGetPlayerStatistics::fields(ParamBuilder<Self>& p) {
  p.in("statisticNames", &Self::statisticNames).tooltip("The statistics to read by name");
  p.in("statisticNameVersions", &Self::statisticNameVersions)
      .tooltip("Used when no names are given: the statistics to read at given versions");
  p.out("statistics", &Self::statistics).tooltip("One new holder per statistic");
}

// Fills only one of the two lists. Names win: with the names [kills] and two name-versions set,
// only kills is requested and the name-versions are ignored. With no names and a versions variable
// that is set, the name-versions go out, even if that array is empty. With no names and the
// versions variable none, the else branch sends the name list, which is then empty.
TARQActionsClientGetPlayerStatistics::Request TARQActionsClientGetPlayerStatistics::request() const {
  Request r;
  if (statisticNames.size() == 0 && !statisticNameVersions.isNone()) {
    r.StatisticNameVersions = recordsIn<cm::StatisticNameVersion>(statisticNameVersions);
    // A holder without a record would go out as null, which the service refuses as a whole;
    // it goes as an empty name-version instead, keeping its place.
    for (auto& v : *r.StatisticNameVersions)
      if (!v) v = std::make_shared<backend::StatisticNameVersion>();
  } else {
    r.StatisticNames = textList(statisticNames);
  }
  return r;
}

void TARQActionsClientUpdatePlayerStatistics::fields(ParamBuilder<Self>& p) {
  p.in("statistics", &Self::statistics).tooltip("The updates to send, in order");
}

// A holder without a record is replaced by a default-made update and not dropped, so the number of
// updates and their order stay those of the input array. The substitution is made in the request's
// own list.
TARQActionsClientUpdatePlayerStatistics::Request TARQActionsClientUpdatePlayerStatistics::request() const {
  Request r;
  r.Statistics = recordsIn<cm::StatisticUpdate>(statistics);
  for (auto& s : r.Statistics)
    if (!s) s = std::make_shared<backend::StatisticUpdate>();
  return r;
}

void TARQActionsClientGetPlayerStatisticVersions::fields(ParamBuilder<Self>& p) {
  p.in("statisticName", &Self::statisticName).tooltip("The statistic");
  p.out("statisticVersions", &Self::statisticVersions).tooltip("One new holder per version");
}

// ---- character statistics ----

TARQActionsClientUpdateCharacterStatistics::Request TARQActionsClientUpdateCharacterStatistics::request() const {
  // The names set how many statistics are sent, and values are paired with them by position. Names
  // [a, b, c] with values [5, 7] give a=5, b=7, c=0; with names [a] and the same values, the 7 is
  // ignored.
  Request r;
  r.CharacterId = characterID.value();
  const auto names = textList(CharacterStatistics_Keys);
  const auto& values = CharacterStatistics_Value.value().items;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The bounds test comes first so that a short value list is not read past its end. The pointer
    // is null both for a missing value and for an element that holds no int, and both cases end as
    // 0 below.
    const int* v = i < values.size() ? values[i].as<int>() : nullptr;
    // The request holds a map, so a repeated name does not make a second entry: the later value
    // replaces the earlier one. Names [a, a] with values [1, 2] send a=2.
    r.CharacterStatistics.insert_or_assign(names[i], v ? *v : 0);
  }
  return r;
}

// ---- leaderboards ----

void TARQActionsClientGetLeaderboard::fields(ParamBuilder<Self>& p) {
  p.in(kRankStatistic, &Self::statisticName);
  p.in(kStartPosition, &Self::startPosition);
  p.in(kMaxResultsCount, &Self::maxResultsCount);
  leaderBoardOutput(p);
}
// A maxResultsCount left at its default goes into the request as 0, since this class passes no
// default of its own to LeaderboardAction.
TARQActionsClientGetLeaderboard::Request TARQActionsClientGetLeaderboard::request() const {
  Request r;
  r.StatisticName = statisticName.value();
  r.StartPosition = startPosition.value();
  r.MaxResultsCount = maxResultsCount.value();
  return r;
}

void TARQActionsClientGetLeaderboardAroundPlayer::fields(ParamBuilder<Self>& p) {
  p.in(kRankStatistic, &Self::statisticName);
  p.in(kCentrePlayer, &Self::backendID);
  p.in(kMaxResultsCount, &Self::maxResultsCount);
  leaderBoardOutput(p);
}
// There is no start position here: the player to centre on takes its place. The ID is copied as it
// stands, an empty one included.
TARQActionsClientGetLeaderboardAroundPlayer::Request TARQActionsClientGetLeaderboardAroundPlayer::request() const {
  Request r;
  r.BackendId = backendID.value();
  r.StatisticName = statisticName.value();
  r.MaxResultsCount = maxResultsCount.value();
  return r;
}

void TARQActionsClientGetFriendLeaderboard::fields(ParamBuilder<Self>& p) {
  p.in(kRankStatistic, &Self::statisticName);
  p.in(kStartPosition, &Self::startPosition);
  p.in(kMaxResultsCount, &Self::maxResultsCount);
  p.in(kIncludeSteamFriends, &Self::includeSteamFriends);
  p.in(kIncludeFacebookFriends, &Self::includeFacebookFriends);
  leaderBoardOutput(p);
}
TARQActionsClientGetFriendLeaderboard::Request TARQActionsClientGetFriendLeaderboard::request() const {
  Request r;
  r.StatisticName = statisticName.value();
  r.StartPosition = startPosition.value();
  r.MaxResultsCount = maxResultsCount.value();
  // The two friend switches are plain bools and not state machine variables, so they are copied
  // directly, without value().
  r.IncludeSteamFriends = includeSteamFriends;
  r.IncludeFacebookFriends = includeFacebookFriends;
  return r;
}

void TARQActionsClientGetFriendLeaderboardAroundPlayer::fields(ParamBuilder<Self>& p) {
  p.in(kRankStatistic, &Self::statisticName);
  p.in(kCentrePlayer, &Self::backendID);
  p.in(kMaxResultsCount, &Self::maxResultsCount);
  p.in(kIncludeSteamFriends, &Self::includeSteamFriends);
  p.in(kIncludeFacebookFriends, &Self::includeFacebookFriends);
  leaderBoardOutput(p);
}
// Combines the two requests above: the centre player instead of a start position, plus the friend
// switches.
TARQActionsClientGetFriendLeaderboardAroundPlayer::Request
TARQActionsClientGetFriendLeaderboardAroundPlayer::request() const {
  Request r;
  r.StatisticName = statisticName.value();
  r.MaxResultsCount = maxResultsCount.value();
  r.BackendId = backendID.value();
  r.IncludeSteamFriends = includeSteamFriends;
  r.IncludeFacebookFriends = includeFacebookFriends;
  return r;
}

void TARQActionsClientGetCharacterLeaderboard::fields(ParamBuilder<Self>& p) {
  p.in(kRankStatistic, &Self::statisticName);
  p.in(kStartPosition, &Self::startPosition);
  p.in(kMaxResultsCount, &Self::maxResultsCount);
  p.in(kRankedCharacterType, &Self::characterType);
  leaderBoardOutput(p);
}
// The request is filled by position, so this order must match the order of the request type's
// members. The start position and the count are both ints, and swapping them would still compile.
TARQActionsClientGetCharacterLeaderboard::Request TARQActionsClientGetCharacterLeaderboard::request() const {
  return {statisticName.value(), startPosition.value(), maxResultsCount.value(), characterType.value()};
}

void TARQActionsClientGetLeaderboardAroundCharacter::fields(ParamBuilder<Self>& p) {
  p.in(kRankStatistic, &Self::statisticName);
  p.in("characterID", &Self::characterID).tooltip("The character to centre on");
  p.in(kRankedCharacterType, &Self::characterType);
  p.in(kMaxResultsCount, &Self::maxResultsCount);
  leaderBoardOutput(p);
}
// Also filled by position, but in another order than the character leaderboard: the count comes
// last, after the type. The first three values are all text, so the compiler would not notice if
// two of them changed places.
TARQActionsClientGetLeaderboardAroundCharacter::Request TARQActionsClientGetLeaderboardAroundCharacter::request() const {
  return {statisticName.value(), characterID.value(), characterType.value(), maxResultsCount.value()};
}

void TARQActionsClientGetLeaderboardForUserCharacters::fields(ParamBuilder<Self>& p) {
  p.in(kRankStatistic, &Self::statisticName);
  p.in(kMaxResultsCount, &Self::maxResultsCount);
  leaderBoardOutput(p);
}

// ---- the builder and the readers ----

void TARQActionsClientSetStatisticUpdateProperties::fields(ParamBuilder<Self>& p) {
  p.in("statisticNames", &Self::statisticNames).tooltip("One statistic per update; its length sets how many are built");
  p.in("values", &Self::values).tooltip("The value of update i");
  p.in("versions", &Self::versions).tooltip("The version of update i");
  p.out("statistics", &Self::statistics).tooltip("One new holder per update");
}

// Walks the names and takes value i and version i for each. Names [kills, deaths] with values [10]
// and versions [3, -1] build kills with value 10 and version 3, then deaths with value 0 and
// version 0. Values or versions beyond the last name are ignored, and a repeated name gives a
// second update, since nothing is merged here.
void TARQActionsClientSetStatisticUpdateProperties::run() {
  std::vector<engine::Value> out;
  out.reserve(statisticNames.size());
  for (std::size_t i = 0; i < statisticNames.size(); ++i) {
    auto u = std::make_shared<backend::StatisticUpdate>();
    u->StatisticName = economy::textOf(statisticNames[i]);
    // Shorter lists give 0 rather than reading past their end; a negative version is 0.
    u->Value = i < values.size() ? economy::intOf(values[i]) : 0;
    // The clamp has to happen before the cast: converting -1 straight to a 32-bit unsigned number
    // would give 4294967295 instead of 0.
    u->Version = static_cast<std::uint32_t>(std::max(0, i < versions.size() ? economy::intOf(versions[i]) : 0));
    // The update is moved into its holder here, so its fields must all be set before this line and
    // u must not be used after it.
    out.emplace_back(wrapObject(std::move(u)));
  }
  // The array is assigned once, after the loop, so it goes from its old content to the full new
  // list. With no names the loop does not run and an empty list is assigned, which drops the
  // updates of an earlier run.
  statistics.assign(std::move(out));
}

void TARQActionsClientGetStatisticValueProperties::fields(ParamBuilder<Self>& p) {
  p.in("statistics", &Self::statistics).tooltip("The statistic to read");
  outputs(p);
}
// When the lookup gives no holder, read() is skipped and the outputs keep what they held before.
void TARQActionsClientGetStatisticValueProperties::run() {
  if (auto h = reading::holderFrom<cm::StatisticValue>(*this, statistics, "statistics")) read(h);
}

void TARQActionsClientGetStatisticValuePropertiesFromIndex::fields(ParamBuilder<Self>& p) {
  p.in("statistics", &Self::statistics).tooltip("The statistics to read from");
  p.in(kIndex, &Self::index);
  outputs(p);
}
void TARQActionsClientGetStatisticValuePropertiesFromIndex::run() {
  // Returns before the lookup, so an empty array counts as nothing to read and the index is not
  // looked at. The by-index readers of versions and leaderboard entries have no such test and hand
  // an empty array to holderAt.
  if (statistics.size() == 0) return;
  if (auto h = reading::holderAt<cm::StatisticValue>(*this, statistics, index.value(), "statistics")) read(h);
}

// The position is the constant 0, so the index that params() declares has no effect on this
// action. Without a holder the outputs stay as they were.
void TARQActionsClientGetPlayerStatisticVersionProperties::run() {
  if (auto h = reading::holderAt<cm::PlayerStatisticVersion>(*this, playerStatistics, 0, "playerStatistics"))
    read(*h->record(), culture());
}

// The extra output is added here and not in params(), because the reader of the first version
// shares params() but has no such member.
void TARQActionsClientGetPlayerStatisticVersionPropertiesFromIndex::fields(ParamBuilder<Self>& p) {
  params(p);
  p.out("storeStatistics", &Self::storeStatistics).tooltip(kFoundAtIndex);
}
void TARQActionsClientGetPlayerStatisticVersionPropertiesFromIndex::run() {
  auto h = reading::holderAt<cm::PlayerStatisticVersion>(*this, playerStatistics, index.value(), "playerStatistics");
  // Leaving here keeps the outputs and the stored holder together: either both come from the
  // element at the index, or both remain from an earlier read.
  if (!h) return;
  read(*h->record(), culture());
  storeStatistics = engine::ObjectRef(h);
}

void TARQActionsClientGetCharacterLeaderboardEntryProperties::fields(ParamBuilder<Self>& p) {
  p.in("leaderboard", &Self::leaderboard).tooltip("The entry to read");
  outputs(p);
}
// The record is dereferenced only inside the if, so read() can take it by reference and needs no
// check of its own.
void TARQActionsClientGetCharacterLeaderboardEntryProperties::run() {
  if (auto h = reading::holderFrom<cm::CharacterLeaderboardEntry>(*this, leaderboard, "leaderboard")) read(*h->record());
}

void TARQActionsClientGetCharacterLeaderboardEntryPropertiesFromIndex::fields(ParamBuilder<Self>& p) {
  p.in("leaderboard", &Self::leaderboard).tooltip("The entries to read from");
  p.in(kIndex, &Self::index);
  outputs(p);
  p.out("storeLeaderboard", &Self::storeLeaderboard).tooltip(kFoundAtIndex);
}
// Works like the by-index version reader: look up, stop without a holder, copy the fields, then
// store the holder. The store comes after the early return, so a failed lookup does not replace
// the holder found earlier.
void TARQActionsClientGetCharacterLeaderboardEntryPropertiesFromIndex::run() {
  auto h = reading::holderAt<cm::CharacterLeaderboardEntry>(*this, leaderboard, index.value(), "leaderboard");
  if (!h) return;
  read(*h->record());
  storeLeaderboard = engine::ObjectRef(h);
}

// Enters the concrete action classes of the header under the "backend" category text. The shared
// bases are not listed, as they are only there to be derived from. A new action class needs its
// own line here, or this function will not put it in the catalogue.
void registerStatisticsActions(fsm::Catalogue& c) {
  c.actions.add<TARQActionsClientGetPlayerStatistics>("backend");
  c.actions.add<TARQActionsClientUpdatePlayerStatistics>("backend");
  c.actions.add<TARQActionsClientGetPlayerStatisticVersions>("backend");
  c.actions.add<TARQActionsClientGetCharacterStatistics>("backend");
  c.actions.add<TARQActionsClientUpdateCharacterStatistics>("backend");
  c.actions.add<TARQActionsClientGetLeaderboard>("backend");
  c.actions.add<TARQActionsClientGetLeaderboardAroundPlayer>("backend");
  c.actions.add<TARQActionsClientGetFriendLeaderboard>("backend");
  c.actions.add<TARQActionsClientGetFriendLeaderboardAroundPlayer>("backend");
  c.actions.add<TARQActionsClientGetCharacterLeaderboard>("backend");
  c.actions.add<TARQActionsClientGetLeaderboardAroundCharacter>("backend");
  c.actions.add<TARQActionsClientGetLeaderboardForUserCharacters>("backend");
  c.actions.add<TARQActionsClientSetStatisticUpdateProperties>("backend");
  c.actions.add<TARQActionsClientGetStatisticValueProperties>("backend");
  c.actions.add<TARQActionsClientGetStatisticValuePropertiesFromIndex>("backend");
  c.actions.add<TARQActionsClientGetPlayerStatisticVersionProperties>("backend");
  c.actions.add<TARQActionsClientGetPlayerStatisticVersionPropertiesFromIndex>("backend");
  c.actions.add<TARQActionsClientGetCharacterLeaderboardEntryProperties>("backend");
  c.actions.add<TARQActionsClientGetCharacterLeaderboardEntryPropertiesFromIndex>("backend");
}

}  // namespace korvel::actions
