// Statistics and leaderboards: the two request forms of the statistics read, the character
// statistics as parallel arrays, the leaderboard requests with their defaults, the update
// builder and the readers.

#include "korvel/actions/backend/economy/statistics_actions.hpp"

#include "economy_support.hpp"

namespace korvel::actions {
namespace {

using korvel::testing::Lines;
using korvel::testing::Machine;
using korvel::testing::economy::EconomyFixture;
using nlohmann::json;
namespace cm = KorvelAssets::ClientModels;
using korvel::testing::parseJson;

// Runs the statistics and leaderboard actions in small state machines against scripted backend
// replies. A test scripts a reply or failure, builds a machine with start, binds the action's
// outputs to named variables and drives it with frames or answer, then compares the request body,
// the variables, the state or the log. Where just the request matters, sent does this in one call.
// A machine's variables outlive a run, so earlier contents show what a second run or a failure did
// to them.
class StatisticsActions : public EconomyFixture {};

// The action sends one of two forms. A filled name list wins even when versions are bound too;
// without names the version list is sent if it is set, even empty, and a version list of None
// falls back to an empty name list. The rows cover these choices in that order.
TEST_F(StatisticsActions, PlayerStatisticsAskByNameOrByVersion) {
  struct Case {
    json names;     // constant of statisticNames
    json versions;  // constant of statisticNameVersions (null: None)
    // Matters just when versions is not null: true binds a list with one entry, score at version
    // 2.
    bool withHolder;
    const char* body;
  };
  const Case cases[] = {
      {json::array({"score"}), json::array(), true, R"({"StatisticNames":["score"]})"},
      {json::array(), json::array(), true, R"({"StatisticNameVersions":[{"StatisticName":"score","Version":2}]})"},
      {json::array(), json::array(), false, R"({"StatisticNameVersions":[]})"},
      {json::array(), nullptr, false, R"({"StatisticNames":[]})"},
  };
  for (const auto& c : cases) {
    script->clearRequests();
    start<TARQActionsClientGetPlayerStatistics>({{"statisticNames", c.names}}, [&](auto& a, Machine& m) {
      // The array in versions is not loaded into the action; it just tells None from a list that
      // is set, and withHolder supplies the contents.
      if (c.versions.is_null()) {
        a.statisticNameVersions.setNone();
      } else if (c.withHolder) {
        m.bind(a.statisticNameVersions, "versions");
        set(m, "versions", holderArray<cm::StatisticNameVersion>({R"({"StatisticName":"score","Version":2})"}));
      }
    });
    frames(1);
    EXPECT_EQ(lastBody(), parseJson(c.body)) << c.body;
  }
}

// Both replies are queued up front and taken in order: the first puts one entry in stats, the
// second must empty it. An action that skipped the write for an empty list would fail here.
TEST_F(StatisticsActions, ResultListsReplaceTheirOutputs) {
  script->reply("GetPlayerStatistics", R"({"Statistics":[{"StatisticName":"score","Value":10,"Version":1}]})");
  script->reply("GetPlayerStatistics", R"({"Statistics":[]})");
  auto m = start<TARQActionsClientGetPlayerStatistics>({{"log", true}},
                                                       [](auto& a, Machine& m) { m.bind(a.statistics, "stats"); });
  answer();
  EXPECT_EQ(m.items("stats").size(), 1u);
  // Entering Run again restarts the action on the same machine, so stats still holds the entry
  // from the first run.
  m.fsm().setState(*m.fsm().findState("Run"));
  frames(1);
  EXPECT_TRUE(m.items("stats").empty());
  EXPECT_EQ(infoLines(), (Lines{"TARQLog - Getting Player Statistics was successful (Client)!",
                                "TARQLog - Getting Player Statistics was successful (Client)!"}));
}

// A map from name to number is split into two arrays matched by position, so neither may be sorted
// or filtered alone. The order is that of the reply; sorted by name, deaths would come first.
TEST_F(StatisticsActions, CharacterStatisticsTravelAsNamesBesideValues) {
  script->reply("GetCharacterStatistics", R"({"CharacterStatistics":{"kills":3,"deaths":1,"wins":2}})");
  auto read = start<TARQActionsClientGetCharacterStatistics>({{"characterID", "C1"}}, [](auto& a, Machine& m) {
    m.bind(a.CharacterStatistics_Keys, "names");
    m.bind(a.CharacterStatistics_Value, "values");
  });
  answer();
  EXPECT_EQ(lastBody(), parseJson(R"({"CharacterId":"C1"})"));
  EXPECT_EQ(read.texts("names"), (Lines{"kills", "deaths", "wins"}));
  EXPECT_EQ(read.texts("values"), (Lines{"3", "1", "2"}));

  // Pairs are formed by position on the way out too: kills takes 4 and wins takes 5.
  EXPECT_EQ(sent<TARQActionsClientUpdateCharacterStatistics>(
                {{"characterID", "C1"}, {"CharacterStatistics_Keys", json::array({"kills", "wins"})},
                 {"CharacterStatistics_Value", json::array({4, 5})}}),
            parseJson(R"({"CharacterId":"C1","CharacterStatistics":{"kills":4,"wins":5}})"));
}

// Parameters not given still travel, as empty strings, zeros or the action's own defaults, and the
// bodies must match in full. A field absent from an expected body is one that action must not
// send, such as StartPosition in the around-player requests.
TEST_F(StatisticsActions, LeaderboardRequestsSendTheirFieldsAndDefaults) {
  EXPECT_EQ(sent<TARQActionsClientGetLeaderboard>({{"statisticName", "score"}, {"startPosition", 5}}),
            parseJson(R"({"StatisticName":"score","StartPosition":5,"MaxResultsCount":0})"));
  EXPECT_EQ(sent<TARQActionsClientGetLeaderboardAroundPlayer>({{"statisticName", "score"}, {"maxResultsCount", 3}}),
            parseJson(R"({"BackendId":"","StatisticName":"score","MaxResultsCount":3})"));
  // Placed fresh, the friend leaderboards count Steam and Facebook friends.
  EXPECT_EQ(sent<TARQActionsClientGetFriendLeaderboard>({{"statisticName", "score"}}),
            parseJson(R"({"StatisticName":"score","StartPosition":0,"MaxResultsCount":0,
                            "IncludeSteamFriends":true,"IncludeFacebookFriends":true})"));
  // Switching one friend source off leaves the other at its default of true.
  EXPECT_EQ(sent<TARQActionsClientGetFriendLeaderboardAroundPlayer>(
                {{"statisticName", "score"}, {"backendID", "P2"}, {"includeSteamFriends", false}}),
            parseJson(R"({"StatisticName":"score","MaxResultsCount":0,"BackendId":"P2",
                            "IncludeSteamFriends":false,"IncludeFacebookFriends":true})"));
  EXPECT_EQ(sent<TARQActionsClientGetCharacterLeaderboard>({{"statisticName", "score"}, {"characterType", "pilot"}}),
            parseJson(R"({"StatisticName":"score","StartPosition":0,"MaxResultsCount":0,"CharacterType":"pilot"})"));
  EXPECT_EQ(sent<TARQActionsClientGetLeaderboardForUserCharacters>({{"statisticName", "score"}}),
            parseJson(R"({"StatisticName":"score","MaxResultsCount":0})"));

  script->clearRequests();
  // The result limit starts at 10 here, where the requests above send 0 when none is given.
  start<TARQActionsClientGetLeaderboardAroundCharacter>({{"statisticName", "score"}, {"characterID", "C1"}});
  frames(1);
  EXPECT_EQ(lastBody(), parseJson(R"({"StatisticName":"score","CharacterId":"C1","CharacterType":"",
                                        "MaxResultsCount":10})"));
}

// The friend leaderboard around a player logs its phrase without the word friend, and the
// character one says Leader. Whole lines are compared, so changing either wording breaks this
// test.
TEST_F(StatisticsActions, LeaderboardPhrasesIncludingTheSharedOne) {
  script->always("GetFriendLeaderboardAroundPlayer", R"({"Leaderboard":[{"BackendId":"P1","Position":0}]})");
  script->always("GetLeaderboardAroundCharacter", R"({"Leaderboard":[]})");
  auto friends = start<TARQActionsClientGetFriendLeaderboardAroundPlayer>(
      {{"log", true}}, [](auto& a, Machine& m) { m.bind(a.leaderBoard, "board"); });
  answer();
  start<TARQActionsClientGetLeaderboardAroundCharacter>({{"log", true}});
  answer();
  EXPECT_EQ(friends.items("board").size(), 1u);
  EXPECT_EQ(infoLines(), (Lines{"TARQLog - Getting Leaderboard Around Player was successful (Client)!",
                                "TARQLog - Getting Leader Around Character was successful (Client)!"}));
}

// The builder joins three parallel lists into one array of updates: position 0 gives score, 3, 0
// and position 1 gives wins, 1, 0. It has to run its frame before the second machine can take over
// the array.
TEST_F(StatisticsActions, TheUpdateBuilderFeedsUpdatePlayerStatistics) {
  auto built = start<TARQActionsClientSetStatisticUpdateProperties>(
      {{"statisticNames", json::array({"score", "wins"})},
       {"values", json::array({3, 1})},
       {"versions", json::array({0, 0})}},
      [](auto& a, Machine& m) { m.bind(a.statistics, "updates"); });
  frames(1);
  EXPECT_EQ(built.state(), "FINISHED");
  ASSERT_EQ(built.items("updates").size(), 2u);

  script->reply("UpdatePlayerStatistics", "{}");
  auto update = start<TARQActionsClientUpdatePlayerStatistics>({}, [&](auto& a, Machine& m) {
    m.bind(a.statistics, "updates");
    set(m, "updates", built.value("updates"));
  });
  answer();
  EXPECT_EQ(lastBody(), parseJson(R"({"Statistics":[{"StatisticName":"score","Value":3,"Version":0},
                                                       {"StatisticName":"wins","Value":1,"Version":0}]})"));
  EXPECT_EQ(update.state(), "FINISHED");
}

// Four independent machines share the single frame below, as the readers wait for no reply. Some
// outputs are filled beforehand, so that leaving a variable alone can be told from writing an
// empty value to it.
TEST_F(StatisticsActions, ReadersCopyValuesVersionsAndEntries) {
  // With no statistics list bound there is nothing to read: the output keeps its old text and the
  // action still finishes.
  auto empty = start<TARQActionsClientGetStatisticValuePropertiesFromIndex>({}, [](auto& a, Machine& m) {
    m.bind(a.statisticName, "name");
    set(m, "name", std::string("before"));
  });
  auto value = start<TARQActionsClientGetStatisticValuePropertiesFromIndex>({{"index", 1}}, [](auto& a, Machine& m) {
    m.bind(a.statistics, "stats");
    set(m, "stats", holderArray<cm::StatisticValue>({R"({"StatisticName":"a"})",
                                                     R"({"StatisticName":"score","Value":-4,"Version":7})"}));
    m.bind(a.statisticName, "name");
    m.bind(a.value, "value");
    m.bind(a.version, "version");
    m.bind(a.storeStatistics, "stored");
  });
  // The one entry has no scheduled time and no archive status, and the two are treated
  // differently: the time output is overwritten with an empty text, the status output stays as it
  // was.
  auto version = start<TARQActionsClientGetPlayerStatisticVersionProperties>({{"index", 5}}, [](auto& a, Machine& m) {
    m.bind(a.playerStatistics, "versions");
    set(m, "versions", holderArray<cm::PlayerStatisticVersion>(
                           {R"({"StatisticName":"score","Version":3,"ActivationTime":"2026-12-01T10:00:00Z"})"}));
    m.bind(a.version, "version");
    m.bind(a.activationTime, "active");
    m.bind(a.scheduledActivationTime, "scheduled");
    m.bind(a.archiveStatus, "archive");
    set(m, "scheduled", std::string("before"));
    set(m, "archive", std::string("untouched"));
  });
  auto entry = start<TARQActionsClientGetCharacterLeaderboardEntryProperties>({}, [](auto& a, Machine& m) {
    m.bind(a.leaderboard, "entry");
    set(m, "entry", holderValue<cm::CharacterLeaderboardEntry>(
                        R"({"CharacterId":"C1","CharacterName":"Red","BackendId":"P1","Position":2,"StatValue":90})"));
    m.bind(a.characterName, "name");
    m.bind(a.position, "position");
    m.bind(a.statValue, "value");
  });
  frames(1);
  EXPECT_EQ(empty.text("name"), "before");
  EXPECT_EQ(empty.state(), "FINISHED");
  EXPECT_EQ(value.text("name"), "score");
  EXPECT_EQ(value.number("value"), -4);
  EXPECT_EQ(value.number("version"), 7);
  // The stored output is the very object in the list, not a copy, so a change made through one is
  // seen through the other.
  EXPECT_EQ(value.object("stored").get(), value.items("stats")[1].as<engine::ObjectRef>()->get());
  EXPECT_EQ(version.number("version"), 3);  // the first element, whatever the index
  EXPECT_EQ(version.text("active"), "12/1/2026 10:00:00 AM");
  EXPECT_EQ(version.text("scheduled"), "");
  EXPECT_EQ(version.text("archive"), "untouched");
  EXPECT_EQ(entry.text("name"), "Red");
  EXPECT_EQ(entry.number("position"), 2);
  EXPECT_EQ(entry.number("value"), 90);
  EXPECT_TRUE(world->log.entries().empty());
}

// A failure must not look like an empty result: the board keeps its entry, the action does not
// finish, and one line names the error. That line is written although the parameters here do not
// set log.
TEST_F(StatisticsActions, AFailureLeavesTheLeaderboardAndTheActionUnfinished) {
  script->fail("GetLeaderboard", "StatisticNotFound");
  auto m = start<TARQActionsClientGetLeaderboard>({{"errorEvent", "ERR"}}, [](auto& a, Machine& m) {
    m.bind(a.leaderBoard, "board");
    set(m, "board", holderArray<cm::PlayerLeaderboardEntry>({R"({"BackendId":"P1"})"}));
  });
  answer();
  EXPECT_EQ(m.items("board").size(), 1u);
  EXPECT_FALSE(m.finished());
  EXPECT_EQ(infoLines(),
            Lines{"TARQLog - There was an error Getting Leaderboard (Client)! The error is: 'StatisticNotFound'!"});
}

}  // namespace
}  // namespace korvel::actions
