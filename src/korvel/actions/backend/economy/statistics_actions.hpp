/*
 * Each concrete class passes itself to BackendAction, directly or through a shared base. Those
 * that also name an operation supply request() and, if the result holds something to keep,
 * write(); those that name none do their work in run(). Results are stored as arrays of holders,
 * which the readers further down take as input and spread over single variables. The property
 * structs carry the members and the read() that the single and by-index forms of a reader share,
 * so an output added there reaches both forms.
 */
#pragma once
// Player and character statistics, statistic versions and the player, friend and character
// leaderboards; the builder of statistic updates and the readers of statistic values, versions
// and character leaderboard entries.

#include "korvel/actions/backend/economy/economy_shared.hpp"
#include "korvel/backend/records_operations_competition.hpp"

namespace korvel::actions {

namespace economy {

// A leaderboard action: its statistic, its particular inputs, then `leaderBoard`, an array of
// holders of the entry type H. `MaxResults` is the default of `maxResultsCount`.
template <class Derived, const auto& Op, class H, int MaxResults = 0>
class LeaderboardAction : public BackendAction<Derived, Op> {
 public:
  FsmString statisticName;
  // The count is 0 unless a derived class passes MaxResults; of the leaderboards here only the one
  // around a character does, with 10.
  FsmInt maxResultsCount{MaxResults};
  FsmHolderArray<H> leaderBoard;

  // Derived classes call this at the end of their own fields(), after their inputs. It is a
  // separate function because those inputs differ from one leaderboard to the next while the
  // output is the same.
  static void leaderBoardOutput(ParamBuilder<Derived>& p) {
    p.out("leaderBoard", &LeaderboardAction::leaderBoard).tooltip("One new holder per entry, in rank order");
  }
  // A template because each operation has its own result type: any result with a Leaderboard
  // member whose entries fit H will do. Derived classes need no write() of their own.
  template <class R>
  void write(const R& r) {
    wrapAll(leaderBoard, r.Leaderboard);
  }
};

// Mixed into both statistic value readers as a second base. It holds only what they have in
// common; the input, a single holder or an array with an index, is declared by each action.
struct StatisticValueProperties {
  FsmString statisticName;
  FsmInt value;
  FsmInt version;
  FsmHolder<cm::StatisticValue> storeStatistics;
  template <class Owner>
  static void outputs(ParamBuilder<Owner>& p);
  // Needs a non-null holder that has a record, as neither is checked inside. The holder is asked
  // for, and not the bare record, because storeStatistics passes it on.
  void read(const std::shared_ptr<cm::StatisticValue>& h);
};

// Unlike the other two property structs this one also holds the inputs, so both version readers
// have an index, including the one that does not use it.
struct StatisticVersionProperties {
  FsmHolderArray<cm::PlayerStatisticVersion> playerStatistics;
  FsmInt index;
  FsmString statisticName;
  FsmInt version;
  FsmString scheduledActivationTime;
  FsmString activationTime;
  FsmString scheduledDeactivationTime;
  FsmString deactivationTime;
  FsmString archiveStatus;       // never written: the version record has no such field
  FsmString archiveDownloadURL;  // never written
  template <class Owner>
  static void params(ParamBuilder<Owner>& p);
  // The culture is a parameter because this struct is not an action itself; the actions pass their
  // own culture() for turning the dates into text.
  void read(const backend::PlayerStatisticVersion& v, const engine::Culture& culture);
};

// Shared by both readers of character leaderboard entries. It has no member for the holder, since
// only the by-index reader stores one.
struct CharacterEntryProperties {
  FsmString backendID;
  FsmString characterID;
  FsmString characterName;
  FsmString displayName;
  FsmString characterType;
  FsmInt statValue;
  FsmInt position;
  template <class Owner>
  static void outputs(ParamBuilder<Owner>& p);
  void read(const backend::CharacterLeaderboardEntry& e);
};

}  // namespace economy

// Two request forms: by name when `statisticNames` has elements, else by name and version.
class TARQActionsClientGetPlayerStatistics final
    : public BackendAction<TARQActionsClientGetPlayerStatistics, backend::ops::GetPlayerStatistics> {
 public:
  FsmArray statisticNames{VarType::String};
  // Looked at only while statisticNames is empty. A variable that is none differs from an empty
  // array here: none makes the request fall back to the name list.
  FsmHolderArray<economy::cm::StatisticNameVersion> statisticNameVersions;
  FsmHolderArray<economy::cm::StatisticValue> statistics;
  static constexpr BackendOptions options{.phrase = "Getting Player Statistics"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
  void write(const Result& r) { wrapAll(statistics, r.Statistics); }
};

// Sends the updates and declares no write(), so nothing from the result is stored by this class.
// The holders it takes are of the type that TARQActionsClientSetStatisticUpdateProperties builds.
class TARQActionsClientUpdatePlayerStatistics final
    : public BackendAction<TARQActionsClientUpdatePlayerStatistics, backend::ops::UpdatePlayerStatistics> {
 public:
  FsmHolderArray<economy::cm::StatisticUpdate> statistics;
  static constexpr BackendOptions options{.phrase = "Updating Player Statistics"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientGetPlayerStatisticVersions final
    : public BackendAction<TARQActionsClientGetPlayerStatisticVersions, backend::ops::GetPlayerStatisticVersions> {
 public:
  FsmString statisticName;
  FsmHolderArray<economy::cm::PlayerStatisticVersion> statisticVersions;
  static constexpr BackendOptions options{.phrase = "Getting Player Statistics Versions"};
  static void fields(ParamBuilder<Self>& p);
  // The statistic name is the only value given to the request.
  Request request() const { return {statisticName.value()}; }
  void write(const Result& r) { wrapAll(statisticVersions, r.StatisticVersions); }
};

// The character statistics travel as names beside values, in both directions.
template <class Derived, const auto& Op>
class CharacterStatisticsAction : public BackendAction<Derived, Op> {
 public:
  FsmString characterID;
  // Element i of the names belongs to element i of the values, so both arrays must be filled,
  // sorted or cut together.
  FsmArray CharacterStatistics_Keys{VarType::String};
  FsmArray CharacterStatistics_Value{VarType::Int};
  // Both derived actions inherit this as their fields(). The arrays are registered with param()
  // and not with in() or out(), because the same members are outputs when reading statistics and
  // inputs when updating them.
  static void fields(ParamBuilder<Derived>& p) {
    p.in(economy::kCharacterId, &CharacterStatisticsAction::characterID);
    p.param("CharacterStatistics_Keys", &CharacterStatisticsAction::CharacterStatistics_Keys)
        .tooltip("The statistic names");
    p.param("CharacterStatistics_Value", &CharacterStatisticsAction::CharacterStatistics_Value)
        .tooltip("The value of each name, in the order of the names");
  }
};

class TARQActionsClientGetCharacterStatistics final
    : public CharacterStatisticsAction<TARQActionsClientGetCharacterStatistics, backend::ops::GetCharacterStatistics> {
 public:
  static constexpr BackendOptions options{.phrase = "Getting Character Statistics"};
  Request request() const { return {characterID.value()}; }
  // Splits the result's map over the two arrays, the names in one and the values in the other,
  // which is the pairing the update action reads back.
  void write(const Result& r) { splitMap(r.CharacterStatistics, CharacterStatistics_Keys, CharacterStatistics_Value); }
};

// Takes the same parameters as the reading action, so the arrays filled by that one can be changed
// and sent from here. There is no write(), so the arrays are not changed by the result.
class TARQActionsClientUpdateCharacterStatistics final
    : public CharacterStatisticsAction<TARQActionsClientUpdateCharacterStatistics,
                                       backend::ops::UpdateCharacterStatistics> {
 public:
  static constexpr BackendOptions options{.phrase = "Updating Character Statistics"};
  Request request() const;
};

class TARQActionsClientGetLeaderboard final
    : public economy::LeaderboardAction<TARQActionsClientGetLeaderboard, backend::ops::GetLeaderboard,
                                        economy::cm::PlayerLeaderboardEntry> {
 public:
  FsmInt startPosition;
  static constexpr BackendOptions options{.phrase = "Getting Leaderboard"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientGetLeaderboardAroundPlayer final
    : public economy::LeaderboardAction<TARQActionsClientGetLeaderboardAroundPlayer,
                                        backend::ops::GetLeaderboardAroundPlayer, economy::cm::PlayerLeaderboardEntry> {
 public:
  // The player to centre on; it stands where the plain leaderboard has a start position.
  FsmString backendID;
  static constexpr BackendOptions options{.phrase = "Getting Leaderboard Around Player"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientGetFriendLeaderboard final
    : public economy::LeaderboardAction<TARQActionsClientGetFriendLeaderboard, backend::ops::GetFriendLeaderboard,
                                        economy::cm::PlayerLeaderboardEntry> {
 public:
  FsmInt startPosition;
  // Both friend switches are plain bools that start as true, so an untouched action asks for Steam
  // and Facebook friends as well.
  bool includeSteamFriends = true;
  bool includeFacebookFriends = true;
  static constexpr BackendOptions options{.phrase = "Getting Friend Leaderboard"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientGetFriendLeaderboardAroundPlayer final
    : public economy::LeaderboardAction<TARQActionsClientGetFriendLeaderboardAroundPlayer,
                                        backend::ops::GetFriendLeaderboardAroundPlayer,
                                        economy::cm::PlayerLeaderboardEntry> {
 public:
  FsmString backendID;
  bool includeSteamFriends = true;
  bool includeFacebookFriends = true;
  // The same phrase as the leaderboard around a player, as the game's logs have it.
  static constexpr BackendOptions options{.phrase = "Getting Leaderboard Around Player"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientGetCharacterLeaderboard final
    : public economy::LeaderboardAction<TARQActionsClientGetCharacterLeaderboard,
                                        backend::ops::GetCharacterLeaderboard, economy::cm::CharacterLeaderboardEntry> {
 public:
  FsmInt startPosition;
  // Limits the ranking to a character type; it is copied into the request as it stands, even when
  // empty.
  FsmString characterType;
  static constexpr BackendOptions options{.phrase = "Getting Character Leaderboard"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

// The last template argument makes 10 the default count here, where the other leaderboards in this
// file start at 0.
class TARQActionsClientGetLeaderboardAroundCharacter final
    : public economy::LeaderboardAction<TARQActionsClientGetLeaderboardAroundCharacter,
                                        backend::ops::GetLeaderboardAroundCharacter,
                                        economy::cm::CharacterLeaderboardEntry, 10> {
 public:
  FsmString characterID;
  FsmString characterType;
  static constexpr BackendOptions options{.phrase = "Getting Leader Around Character"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
};

class TARQActionsClientGetLeaderboardForUserCharacters final
    : public economy::LeaderboardAction<TARQActionsClientGetLeaderboardForUserCharacters,
                                        backend::ops::GetLeaderboardForUserCharacters,
                                        economy::cm::CharacterLeaderboardEntry> {
 public:
  static constexpr BackendOptions options{.phrase = "Getting Leader For User Characters"};
  static void fields(ParamBuilder<Self>& p);
  // Filled by position, the statistic and then the count. No player or character is named, so this
  // action has no input for one.
  Request request() const { return {statisticName.value(), maxResultsCount.value()}; }
};

// Builds updates from three parallel lists without sending anything. The names set the number of
// updates; a value or version missing from a shorter list becomes 0.
class TARQActionsClientSetStatisticUpdateProperties final
    : public BackendAction<TARQActionsClientSetStatisticUpdateProperties> {
 public:
  fsm::FsmVarList statisticNames;
  fsm::FsmVarList values;
  fsm::FsmVarList versions;
  FsmHolderArray<economy::cm::StatisticUpdate> statistics;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetStatisticValueProperties final
    : public BackendAction<TARQActionsClientGetStatisticValueProperties>, public economy::StatisticValueProperties {
 public:
  // The input holder; the inherited storeStatistics is set to this same holder after a read, not
  // to a new one.
  FsmHolder<economy::cm::StatisticValue> statistics;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

// An empty array writes nothing and still finishes.
class TARQActionsClientGetStatisticValuePropertiesFromIndex final
    : public BackendAction<TARQActionsClientGetStatisticValuePropertiesFromIndex>,
      public economy::StatisticValueProperties {
 public:
  FsmHolderArray<economy::cm::StatisticValue> statistics;
  // Has no effect while the array is empty, because run() returns before it uses the index.
  FsmInt index;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

// Reads the first element whatever `index` holds.
class TARQActionsClientGetPlayerStatisticVersionProperties final
    : public BackendAction<TARQActionsClientGetPlayerStatisticVersionProperties>,
      public economy::StatisticVersionProperties {
 public:
  static void fields(ParamBuilder<Self>& p) { params(p); }
  void run();
};

class TARQActionsClientGetPlayerStatisticVersionPropertiesFromIndex final
    : public BackendAction<TARQActionsClientGetPlayerStatisticVersionPropertiesFromIndex>,
      public economy::StatisticVersionProperties {
 public:
  // Set only when an element was found; otherwise it keeps its earlier holder. The statistic value
  // readers have a member of the same name, but there it holds a StatisticValue.
  FsmHolder<economy::cm::PlayerStatisticVersion> storeStatistics;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

// Reads one entry that is already at hand, so it needs no index and has no output for the holder,
// which the caller has anyway.
class TARQActionsClientGetCharacterLeaderboardEntryProperties final
    : public BackendAction<TARQActionsClientGetCharacterLeaderboardEntryProperties>,
      public economy::CharacterEntryProperties {
 public:
  FsmHolder<economy::cm::CharacterLeaderboardEntry> leaderboard;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientGetCharacterLeaderboardEntryPropertiesFromIndex final
    : public BackendAction<TARQActionsClientGetCharacterLeaderboardEntryPropertiesFromIndex>,
      public economy::CharacterEntryProperties {
 public:
  FsmHolderArray<economy::cm::CharacterLeaderboardEntry> leaderboard;
  FsmInt index;
  // The holder found at the index, stored after its fields are copied, so a later action can use
  // the entry without the array and the index.
  FsmHolder<economy::cm::CharacterLeaderboardEntry> storeLeaderboard;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

}  // namespace korvel::actions
