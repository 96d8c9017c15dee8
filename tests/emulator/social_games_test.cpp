// Regions, started games, matchmaking into them and the list of current games.

#include "fixture.hpp"

namespace korvel::emulator::testing {
namespace {

using GamesTest = ServiceTest;

// The host starts a race, other players join through the same search until the lobby is full, and
// the last checks read the game back from the list of current games.
TEST_P(GamesTest, StartedGamesAreFoundByMatchmakingUntilFull) {
  Player host = device("h");
  Json regions = ok(as(host, "GetGameServerRegions", {{"BuildVersion", "1.0"}}))["Regions"];
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_EQ(regions[0]["Region"], "EUWest");

  Json mm = {{"BuildVersion", "1.0"}, {"Region", "EUWest"}, {"GameMode", "race"}};
  // With no game started yet, the search still succeeds as a request; the missing game is told in
  // Status, not as an error.
  EXPECT_EQ(ok(as(host, "Matchmake", mm))["Status"], "GameNotFound");

  // The command line text is passed only so that the list of games below can show that it does not
  // come out through GameServerData.
  Json started = ok(as(host, "StartGame", {{"BuildVersion", "1.0"}, {"Region", "EUWest"}, {"GameMode", "race"},
                                           {"CustomCommandLineData", "; rm -rf / #"}}));
  EXPECT_EQ(started["Password"].get<std::string>().size(), 16u);
  EXPECT_FALSE(started["Ticket"].get<std::string>().empty());
  const std::string lobby = started["LobbyID"];

  Json joined = ok(as(device("p0"), "Matchmake", mm));
  EXPECT_EQ(joined["Status"], "Complete");
  EXPECT_EQ(joined["LobbyID"], lobby);
  EXPECT_EQ(joined["ServerPort"], started["ServerPort"]);
  // The lobby and port are shared, but the ticket belongs to one player, so a joiner must not
  // receive the host's.
  EXPECT_NE(joined["Ticket"], started["Ticket"]);
  // The host already holds a seat from StartGame, so host + p0 + p1 to p6 gives 1 + 1 + 6 = 8
  // players.
  for (int i = 1; i < 7; ++i) EXPECT_EQ(ok(as(device("p" + std::to_string(i)), "Matchmake", mm))["Status"], "Complete");
  // Eight players: full.
  EXPECT_EQ(ok(as(device("late"), "Matchmake", mm))["Status"], "GameNotFound");
  // A search by mode passes over a full lobby and reports no game, while naming that lobby tells
  // it is full. An unknown lobby falls back to GameNotFound.
  EXPECT_EQ(ok(as(device("late"), "Matchmake", {{"LobbyId", lobby}}))["Status"], "NoAvailableSlots");
  EXPECT_EQ(ok(as(device("late"), "Matchmake", {{"LobbyId", "NOPE"}}))["Status"], "GameNotFound");

  // Empty filter strings match everything: the game was started with build 1.0 and mode race and
  // is still listed.
  Json games = ok(as(host, "GetCurrentGames", {{"Region", "EUWest"}, {"BuildVersion", ""}, {"GameMode", ""}, {"StatisticName", ""}}));
  EXPECT_EQ(games["GameCount"], 1);
  EXPECT_EQ(games["PlayerCount"], 8);
  EXPECT_EQ(games["Games"][0]["LobbyID"], lobby);
  EXPECT_EQ(games["Games"][0].value("GameServerData", ""), "");  // the command line stays inside
  EXPECT_EQ(ok(as(host, "GetCurrentGames", {{"Region", "USEast"}}))["GameCount"], 0);
}

// Each row breaks one rule and names the error expected for it. A missing region gives
// InvalidRegion, while an empty build or a missing mode gives InvalidParams.
TEST_P(GamesTest, RegionsAndRequiredFieldsAreChecked) {
  Player p = device("p");
  struct Case {
    const char* op;
    Json body;
    const char* error;
  } cases[] = {
      {"StartGame", {{"BuildVersion", "1.0"}, {"Region", "Japan"}, {"GameMode", "race"}}, "InvalidRegion"},  // unavailable
      {"StartGame", {{"BuildVersion", "1.0"}, {"Region", "Brazil"}, {"GameMode", "race"}}, "InvalidRegion"},  // not listed
      {"StartGame", {{"BuildVersion", ""}, {"Region", "EUWest"}, {"GameMode", "race"}}, "InvalidParams"},
      {"Matchmake", {{"BuildVersion", "1.0"}, {"GameMode", "race"}}, "InvalidRegion"},
      {"Matchmake", {{"BuildVersion", "1.0"}, {"Region", "EUWest"}}, "InvalidParams"},
      {"GetGameServerRegions", Json::object(), "InvalidParams"},
  };
  for (const Case& k : cases) EXPECT_EQ(as(p, k.op, k.body).error(), k.error) << dumpJson(k.body);
  // None of the refused StartGame calls may leave a game behind. Leaving out the region is
  // accepted here, unlike in Matchmake.
  EXPECT_EQ(ok(as(p, "GetCurrentGames"))["GameCount"], 0);
}

KORVEL_ON_EVERY_STORE(GamesTest);

}  // namespace
}  // namespace korvel::emulator::testing
