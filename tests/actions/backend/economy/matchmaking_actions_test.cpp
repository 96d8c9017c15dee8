// Game servers and matchmaking: parameters, regions by number, outputs in order, answers that
// lack optional numbers, failures that leave outputs, and the region readers.

#include "korvel/actions/backend/economy/matchmaking_actions.hpp"

#include <gtest/gtest.h>

#include "social_support.hpp"

namespace korvel::actions {
namespace {

using korvel::testing::Lines;
using korvel::testing::Machine;
using korvel::testing::SocialFixture;
using nlohmann::json;
namespace cm = KorvelAssets::ClientModels;
using korvel::testing::parseJson;

// Runs the matchmaking actions against scripted answers and checks what they send, write and log.
// Tests use start when inputs are given as JSON, and machine when the action's members are set
// directly in a callback. Regions are the common thread: a state machine holds them as numbers,
// requests send them as names, and the readers turn them back into numbers. Replies scripted for
// one operation are used up in order, so a test can send a machine back into "Run" to meet the
// next one.
class MatchmakingActions : public SocialFixture {};

TEST_F(MatchmakingActions, EachActionDeclaresItsParametersInOrder) {
  using korvel::testing::withClosing;
  // The outputs both region readers share. Each reader's list is built around them: its inputs go
  // in front, and the reader with an index adds its store output at the end.
  const Lines regionOut = {"region:enum:out", "name:string:out", "available:bool:out", "pingURL:string:out"};
  Lines fromObject = {"regionFound:object:in<RegionInfo>"};
  fromObject.insert(fromObject.end(), regionOut.begin(), regionOut.end());
  Lines fromIndex = {"regions:array:in<RegionInfo>", "index:int:in"};
  fromIndex.insert(fromIndex.end(), regionOut.begin(), regionOut.end());
  fromIndex.push_back("storeRegionInfo:object:out<RegionInfo>");
  const std::pair<const char*, Lines> cases[] = {
      {"TARQActionsClientGetGameServerRegions",
       {"buildVersion:string:in", "titleID:string:in", "regions:array:out<RegionInfo>"}},
      {"TARQActionsClientGetCurrentGames",
       {"region:enum:in", "buildVersion:string:in", "gameMode:string:in", "statisticName:string:in",
        "games:array:out<GameInfo>", "playerCount:int:out", "gameCount:int:out"}},
      {"TARQActionsClientMatchmake",
       {"buildVersion:string:in", "region:enum:in", "gameMode:string:in", "lobbyID:string:in",
        "statisticName:string:in", "characterID:string:in", "lobbyIDMatched:string:out", "serverHostName:string:out",
        "serverPort:int:out", "ticket:string:out", "expires:string:out", "pollWaitTime:int:out", "status:string:out"}},
      {"TARQActionsClientStartGame",
       {"buildVersion:string:in", "region:enum:in", "gameMode:string:in", "statisticName:string:in",
        "characterID:string:in", "customCommandLine:string:in", "lobbyID:string:out", "serverHostName:string:out",
        "serverPort:int:out", "ticket:string:out", "expires:string:out", "password:string:out"}},
      {"TARQActionsClientGetRegionInfoProperties", fromObject},
      {"TARQActionsClientGetRegionInfoPropertiesFromIndex", fromIndex},
  };
  for (const auto& [name, expected] : cases) {
    const auto* type = korvel::testing::catalogue().actions.find(name);
    // Stops the test at an unknown name, since the next line dereferences the type.
    ASSERT_NE(type, nullptr) << name;
    EXPECT_EQ(korvel::testing::describeParameters(*type), withClosing(expected)) << name;
  }
}

TEST_F(MatchmakingActions, RequestsSendTheRegionByItsNumberAndNothingUnlisted) {
  // Each case holds a function rather than a finished body, so the requests run one after another
  // inside the loop below. Comparing parsed JSON makes spacing and key order irrelevant, but a
  // missing or extra field still fails.
  const std::pair<std::function<json()>, const char*> cases[] = {
      {[&] {
         return requestOf<TARQActionsClientGetGameServerRegions>("GetGameServerRegions",
                                                                 {{"buildVersion", "1.4"}, {"titleID", "T1"}});
       },
       R"({"BuildVersion":"1.4","TitleId":"T1"})"},
      {[&] {
         // Region number 4 must go out as the name "Japan". The unset statisticName is sent as an
         // empty text.
         return requestOf<TARQActionsClientGetCurrentGames>(
             "GetCurrentGames", {{"region", 4}, {"buildVersion", "1.4"}, {"gameMode", "race"}});
       },
       R"({"Region":"Japan","BuildVersion":"1.4","GameMode":"race","StatisticName":""})"},
      {[&] {
         // No region is given here, and the request names USCentral: an untouched region input
         // still sends a region and is not left out.
         return requestOf<TARQActionsClientMatchmake>(
             "Matchmake", {{"buildVersion", "1.4"}, {"gameMode", "race"}, {"lobbyID", "L1"}, {"characterID", "C1"}});
       },
       R"({"BuildVersion":"1.4","Region":"USCentral","GameMode":"race","LobbyId":"L1","StatisticName":"",
           "CharacterId":"C1"})"},
      {[&] {
         return requestOf<TARQActionsClientStartGame>(
             "StartGame", {{"buildVersion", "1.4"}, {"region", 2}, {"gameMode", "race"}, {"customCommandLine", "-x"}});
       },
       R"({"BuildVersion":"1.4","Region":"EUWest","GameMode":"race","StatisticName":"","CharacterId":"",
           "CustomCommandLineData":"-x"})"},
  };
  for (const auto& [run, body] : cases) EXPECT_EQ(run(), parseJson(body));
}

TEST_F(MatchmakingActions, ARegionVariableOfAnyEnumerationGoesByItsNumberAndKeepsItsEnumeration) {
  script->reply("StartGame", "{}");
  // The "var" form points the input at a variable instead of giving a value. That variable belongs
  // to the LogLevel enumeration and holds 2; only the number counts, so the request names EUWest,
  // just as a plain 2 does above.
  auto m = start<TARQActionsClientStartGame>({{"region", {{"var", "level"}}}}, [](Machine& m) {
    m.fsm().addVariable("level", VarType::Enum, engine::EnumValue{2}, VarType::None,
                        &engine::enumInfo<engine::LogLevel>());
  });
  answer();
  // Checked first because lastBody needs a request to read.
  ASSERT_EQ(script->requests().size(), 1u);
  EXPECT_EQ(lastBody().value("Region", ""), "EUWest");
  EXPECT_EQ(m.state(), "FINISHED");
  EXPECT_EQ(m.fsm().findVariable("level")->enumType(), "LogLevel");
}

TEST_F(MatchmakingActions, ARegionNumberWithoutARegionIsRefusedBeforeSending) {
  // No region has the number 9. The action has to notice this before it builds the request, as the
  // empty request list shows, and then fails like any other error: through the error event and
  // with the usual error line, here with the code InvalidRegion.
  auto m = start<TARQActionsClientStartGame>({{"region", 9}, {"errorEvent", "ERR"}});
  answer();
  EXPECT_TRUE(script->requests().empty());
  EXPECT_EQ(m.visited(), Lines{"ERR"});
  EXPECT_EQ(infoLines(), Lines{korvel::testing::errorLine("Starting Game", "InvalidRegion")});
}

TEST_F(MatchmakingActions, MatchmakingWritesItsOutputsAndKeepsNumbersAWaitingAnswerLacks) {
  // Three answers for three runs: a complete one, one with nothing but a status, and one with
  // nothing but a lobby. Some answer fields are spelt unlike those of the request, such as LobbyID
  // here against LobbyId there.
  script->reply("Matchmake", R"({"LobbyID":"L7","ServerHostname":"eu1.example","ServerPort":7777,"Ticket":"tk",
                                 "Expires":"2026-12-01T10:05:00Z","PollWaitTimeMS":1500,"Status":"Complete"})")
      .reply("Matchmake", R"({"Status":"Waiting"})")
      .reply("Matchmake", R"({"LobbyID":"L8"})");
  auto m = machine<TARQActionsClientMatchmake>([](TARQActionsClientMatchmake& a, Machine& m) {
    m.bind(a.lobbyIDMatched, "lobby");
    m.bind(a.serverHostName, "host");
    m.bind(a.serverPort, "port");
    m.bind(a.ticket, "ticket");
    m.bind(a.expires, "expires");
    m.bind(a.pollWaitTime, "wait");
    m.bind(a.status, "status");
  });
  answer();
  EXPECT_EQ(m.text("lobby"), "L7");
  EXPECT_EQ(m.text("host"), "eu1.example");
  EXPECT_EQ(m.number("port"), 7777);
  EXPECT_EQ(m.text("ticket"), "tk");
  // The time is passed on exactly as the service wrote it, unlike the item reader's dates, which
  // are reformatted.
  EXPECT_EQ(m.text("expires"), "2026-12-01T10:05:00Z");
  // The wait stays in milliseconds: 1500 goes in and 1500 comes out.
  EXPECT_EQ(m.number("wait"), 1500);
  EXPECT_EQ(m.text("status"), "Complete");

  // Runs the action again while the variables still hold the first answer, which is what makes a
  // kept number visible.
  m.fsm().setState(*m.fsm().findState("Run"));
  frames(1);
  EXPECT_EQ(m.state(), "FINISHED");
  EXPECT_EQ(m.text("status"), "Waiting");
  EXPECT_EQ(m.number("port"), 7777);  // absent from the answer: kept
  EXPECT_EQ(m.number("wait"), 1500);

  m.fsm().setState(*m.fsm().findState("Run"));
  frames(1);
  // Texts and numbers differ on absence. A missing text is written as empty, so "Waiting"
  // disappears, while a missing number leaves its variable as it was.
  EXPECT_EQ(m.text("status"), "");  // no status at all
}

TEST_F(MatchmakingActions, StartGameAndCurrentGamesWriteTheirOutputsAndAFailureLeavesThem) {
  // The first run gets this answer and the second gets the failure, so the values checked after
  // the failure are those of the successful run.
  script->reply("StartGame", R"({"LobbyID":"L1","ServerHostname":"h","ServerPort":30000,"Ticket":"t","Expires":"e",
                                 "Password":"pw"})")
      .fail("StartGame", "BuildNotFound");
  auto s = machine<TARQActionsClientStartGame>([](TARQActionsClientStartGame& a, Machine& m) {
    a.errorEvent = m.event("ERR");
    m.bind(a.lobbyID, "lobby");
    m.bind(a.serverPort, "port");
    m.bind(a.ticket, "ticket");
    m.bind(a.password, "password");
  });
  answer();
  EXPECT_EQ(s.text("lobby"), "L1");
  EXPECT_EQ(s.number("port"), 30000);
  EXPECT_EQ(s.text("password"), "pw");
  s.fsm().setState(*s.fsm().findState("Run"));
  frames(1);
  EXPECT_EQ(s.state(), "ERR");
  EXPECT_EQ(s.text("password"), "pw");
  EXPECT_EQ(s.text("ticket"), "t");

  script->reply("GetCurrentGames", R"({"Games":[],"PlayerCount":3,"GameCount":0})");
  auto g = machine<TARQActionsClientGetCurrentGames>([](TARQActionsClientGetCurrentGames& a, Machine& m) {
    // Starts with one empty object in the array, and with 9 in the count below, so that an empty
    // list and a zero can be told apart from outputs that were not written.
    m.bind(a.games, "games").set(engine::ArrayValue{engine::VarType::Object, {engine::Value(engine::ObjectRef())}});
    m.bind(a.playerCount, "players");
    m.bind(a.gameCount, "count").set(9);
  });
  answer();
  EXPECT_TRUE(g.items("games").empty());
  EXPECT_EQ(g.number("players"), 3);
  // A zero that is present in the answer is a value like any other and replaces the 9; only an
  // absent number is skipped.
  EXPECT_EQ(g.number("count"), 0);

  using korvel::testing::errorLine;
  using korvel::testing::successLine;
  // The last argument is the error code the script fails with, and it must match the one in the
  // expected error line. Calls that leave it out expect InvalidParams.
  expectLines<TARQActionsClientGetGameServerRegions>("GetGameServerRegions", "{}",
                                                     successLine("Getting Game Server Regions"),
                                                     errorLine("Getting Game Server Regions", "BuildNotFound"),
                                                     "BuildNotFound");
  expectLines<TARQActionsClientGetCurrentGames>("GetCurrentGames", "{}", successLine("Getting Current Games"),
                                                errorLine("Getting Current Games", "InvalidParams"));
  expectLines<TARQActionsClientMatchmake>("Matchmake", "{}", successLine("Matchmaking"),
                                          errorLine("Matchmaking", "GameModeNotFound"), "GameModeNotFound");
  expectLines<TARQActionsClientStartGame>("StartGame", "{}", successLine("Starting Game"),
                                          errorLine("Starting Game", "InvalidParams"));
}

TEST_F(MatchmakingActions, RegionsArriveInHoldersThatTheReadersRead) {
  script->reply("GetGameServerRegions", R"({"Regions":[
      {"Available":true,"Name":"Frankfurt","PingUrl":"http://ping/eu","Region":"EUWest"},
      {"Available":false,"Name":"Tokyo","PingUrl":"http://ping/jp","Region":"Japan"}]})");
  auto list = machine<TARQActionsClientGetGameServerRegions>(
      [](TARQActionsClientGetGameServerRegions& a, Machine& m) { m.bind(a.regions, "regions"); });
  answer();
  ASSERT_EQ(list.items("regions").size(), 2u);

  auto m = machine<TARQActionsClientGetRegionInfoPropertiesFromIndex>(
      [&](TARQActionsClientGetRegionInfoPropertiesFromIndex& a, Machine& m) {
        // Takes over the array the first action wrote, holders included, so the test covers the
        // whole way from the answer to the reader.
        m.bind(a.regions, "regions").set(list.value("regions"));
        a.index = 1;
        // A variable of another enumeration: the reader writes the region's number and the
        // variable keeps its enumeration.
        m.fsm().addVariable("region", VarType::Enum, engine::EnumValue{0}, VarType::None,
                            &engine::enumInfo<engine::LogLevel>());
        // Comes after addVariable, so the binding uses the variable of the other enumeration that
        // already has this name.
        m.bind(a.region, "region");
        m.bind(a.name, "name");
        // Set to true first, because Tokyo is not available: a false afterwards proves that the
        // reader wrote it.
        m.bind(a.available, "available").set(true);
        m.bind(a.pingURL, "ping");
        m.bind(a.storeRegionInfo, "store");
      });
  auto one = machine<TARQActionsClientGetRegionInfoProperties>([&](TARQActionsClientGetRegionInfoProperties& a,
                                                                   Machine& m) {
    m.bind(a.regionFound, "found").set(*list.items("regions")[0].as<engine::ObjectRef>());
    m.bind(a.region, "region");
    m.bind(a.name, "name");
  });
  frames(1);
  EXPECT_EQ(m.state(), "FINISHED");
  // Japan comes back as 4, the same number that sends Japan in the request test, so a region read
  // here can be fed into another action unchanged.
  EXPECT_EQ(std::get<engine::EnumValue>(m.value("region")).value, 4);
  EXPECT_EQ(m.fsm().findVariable("region")->enumType(), "LogLevel");
  EXPECT_EQ(m.text("name"), "Tokyo");
  EXPECT_FALSE(m.flag("available"));
  EXPECT_EQ(m.text("ping"), "http://ping/jp");
  // The store output refers to the same object as the second element of the original list, not to
  // a copy.
  EXPECT_EQ(m.object("store"), *list.items("regions")[1].as<engine::ObjectRef>());
  EXPECT_EQ(std::get<engine::EnumValue>(one.value("region")).value, 2);
  EXPECT_EQ(one.text("name"), "Frankfurt");
  EXPECT_TRUE(world->log.entries().empty());
}

}  // namespace
}  // namespace korvel::actions
