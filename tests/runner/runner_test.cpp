/*
 * Uses a Runner as a game's program would: an action type defined here is added to the catalogue,
 * and the runner's commands are called on scene files written to gtest's temporary folder. A
 * finding makes check return 1, while a document that does not parse or names an unregistered type
 * throws DocumentError. The last test starts the built programs to read their --version line, so
 * they must be in the build folder first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "korvel/engine/document.hpp"
#include "korvel/fsm/action.hpp"
#include "korvel/fsm/param_traits.hpp"
#include "korvel/host/host.hpp"
#include "korvel/runner/runner.hpp"
#include "korvel/version.hpp"

namespace korvel::runner {
namespace {

// A game's own action, registered into the runner's catalogue as a game would.
class GameScore final : public fsm::EveryFrameAction {
 public:
  fsm::FsmInt points;
  fsm::FsmString player;
  static void parameters(fsm::ParamBuilder<GameScore>& p) {
    p.param("points", &GameScore::points);
    // Leaving the player out is a finding of check because of required(); the points may be left
    // out, as the clean scene does.
    p.param("player", &GameScore::player).required();
  }

 protected:
  void doWork() override {}
};

// The text goes between the brackets of the actions array as it is, so it must be JSON objects
// separated by commas.
std::string writeScene(const std::string& name, const std::string& actions) {
  const auto path = std::filesystem::path(::testing::TempDir()) / name;
  std::ofstream(path) << R"({"name": "game", "objects": [{"name": "A", "components": [{"type": "Fsm", "name": "F",
    "startState": "S", "states": [{"name": "S", "actions": [)" << actions << "]}]}]}]}";
  return path.string();
}

TEST(Runner, SeesTheGamesOwnTypesInEveryCommand) {
  Runner runner;
  runner.catalogue().actions.add<GameScore>("game");
  const auto clean = writeScene("runner_clean.json", R"({"type": "GameScore", "player": "ana"})");
  const auto unset = writeScene("runner_unset.json", R"({"type": "GameScore", "points": 3})");

  std::ostringstream out;
  EXPECT_EQ(runner.check(clean, out), 0);
  EXPECT_EQ(out.str(), clean + ": ok\n");
  out.str("");
  EXPECT_EQ(runner.check(unset, out), 1) << "a required parameter left unset is a finding";
  EXPECT_NE(out.str().find(unset + ": 1 finding(s)"), std::string::npos) << out.str();

  out.str("");
  EXPECT_EQ(runner.actions(false, out), 0);
  EXPECT_NE(out.str().find("GameScore(points: int, player: string (required))\n"), std::string::npos);
  out.str("");
  runner.actions(true, out);
  EXPECT_NE(out.str().find("\"name\": \"GameScore\""), std::string::npos);

  RunOptions run;
  run.scenes = {clean};
  // The scene has no Quit action, so the frame count is what ends this run.
  run.frames = 2;
  run.dataRoot.clear();
  EXPECT_EQ(runner.run(run), 0);
}

TEST(Runner, AnUnknownTypeOrABrokenDocumentIsADocumentError) {
  Runner runner;  // GameScore not registered here
  const auto scene = writeScene("runner_unknown.json", R"({"type": "GameScore", "points": 3})");
  std::ostringstream out;
  EXPECT_THROW(runner.check(scene, out), engine::DocumentError);
  const auto broken = (std::filesystem::path(::testing::TempDir()) / "runner_broken.json").string();
  std::ofstream(broken) << "{\"name\": ";
  EXPECT_THROW(runner.check(broken, out), engine::DocumentError);
  EXPECT_THROW(runner.graph(broken, GraphFormat::Dot), engine::DocumentError);
}

TEST(Version, EveryProgramNamesItsVersionAndExitsZero) {
  const std::regex line(R"(\d+\.\d+\.\d+( \(commit [0-9a-f]+\))?\n)");
  for (const char* program : {"fsmrun", "backend-server", "net-relay"}) {
    FILE* p = popen((std::string(KORVEL_BINARY_DIR) + "/" + program + " --version").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    // pclose() gives the wait status, which is 0 only if the program exited normally with code 0.
    EXPECT_EQ(pclose(p), 0) << program;
    EXPECT_EQ(out, versionLine(program) + "\n");
    // Drops the name up to the first space. regex_match must cover all that is left, so a second
    // line of output would fail here.
    EXPECT_TRUE(std::regex_match(out.substr(out.find(' ') + 1), line)) << out;
  }
}

}  // namespace
}  // namespace korvel::runner
