/*
 * Tests the drawing of state machines: the SVG, Graphviz text and PNG that renderMachine makes of
 * one machine, the file names derived from object and machine names, and the command that writes a
 * picture per machine of a scene file. The first tests share a fixture whose machine has awkward
 * names; the others build their own scenes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "korvel/runner/graph.hpp"
#include "support/scene.hpp"

namespace korvel::runner {
namespace {

// One machine with awkward names: a state called "start" (the entry marker's own name), markup
// and backslashes in names, two transitions between the same pair, and two global transitions.
const std::string kGraphScene = R"({"name": "g", "objects": [{"name": "A", "components": [{
  "type": "Fsm", "name": "F",
  "events": [{"name": "GO"}, {"name": "BACK"}, {"name": "ALARM <&>", "global": true}, {"name": "RESET", "global": true}],
  "startState": "start",
  "states": [
    {"name": "start", "transitions": {"GO": "b<&\"\\n"}},
    {"name": "b<&\"\\n", "transitions": {"BACK": "start", "GO": "start"}}
  ],
  "globalTransitions": {"ALARM <&>": "b<&\"\\n", "RESET": "start"}
}]}]})";

// Each test gets a fresh scene. `scene` has to be declared before `machine`, since members are
// initialised in that order and the reference points into the scene. The leading `::` is needed
// because `testing` alone would find korvel::testing here.
class GraphTest : public ::testing::Test {
 protected:
  test::Scene scene{kGraphScene};
  fsm::Fsm& machine = scene.fsm("A");
};

TEST_F(GraphTest, SvgCarriesEveryElementUnderItsIdAndNamesAsTheyStand) {
  ASSERT_TRUE(scene.notes.empty()) << scene.notes.front();
  const std::string svg = renderMachine(machine, GraphFormat::Svg, "p_");
  // `p_` is the caller's prefix; after it, s takes a state's index, e a state and its transition,
  // g a global transition, and g0n is the node of global 0. The two transitions from state 1 to
  // state 0 keep an id each, e1_0 and e1_1.
  for (const char* id : {"p_s0", "p_s1", "p_start", "p_startedge", "p_e0_0", "p_e1_0", "p_e1_1", "p_g0", "p_g1", "p_g0n"})
    EXPECT_NE(svg.find(std::string("id=\"") + id + "\""), std::string::npos) << id;
  // Two states, the entry marker and two global event nodes: the state named "start" is not
  // merged with the marker.
  const std::regex node("class=\"node");
  EXPECT_EQ(std::distance(std::sregex_iterator(svg.begin(), svg.end(), node), std::sregex_iterator()), 5);
  // Markup in names is escaped, and a backslash is shown, not read as a line break.
  EXPECT_NE(svg.find("b&lt;&amp;&quot;\\n"), std::string::npos);
  EXPECT_EQ(svg.find("b<&"), std::string::npos);
  EXPECT_NE(svg.find("cluster_global"), std::string::npos) << "global transitions are drawn in their own box";
}

TEST_F(GraphTest, DotIsTextAndPngIsAPicture) {
  const std::string dot = renderMachine(machine, GraphFormat::Dot);
  // rfind with position 0 can match just at the start, which makes this a prefix test.
  EXPECT_EQ(dot.rfind("digraph \"A : F\"", 0), 0u) << dot.substr(0, 40);
  EXPECT_NE(dot.find("cluster_global"), std::string::npos);
  const std::string png = renderMachine(machine, GraphFormat::Png);
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(GraphNames, PictureNamesAreSafeFileNames) {
  // Object and machine names are joined by `_`. Characters that are not kept become `_` and a run
  // of them shrinks to one, so the ï and the joining `_` of the last case give a single one. A
  // name starting with a dot gets `fsm` in front.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"name": "Game", "components": [{"type": "Fsm", "name": "Flow"}]})", "Game_Flow"},
      {R"({"name": "..", "components": [{"type": "Fsm", "name": "x/../y"}]})", "fsm.._x_.._y"},
      {R"({"name": "Ünï", "components": [{"type": "Fsm", "name": "a b"}]})", "_n_a_b"},
  };
  for (auto& [object, expected] : cases) {
    test::Scene s(R"({"name": "n", "objects": [)" + object + "]}");
    auto machines = machinesOf(s.world);
    ASSERT_EQ(machines.size(), 1u) << object;
    EXPECT_EQ(pictureName(*machines[0]), expected) << object;
  }
  EXPECT_THROW(parseGraphFormat("gif"), std::invalid_argument);
}

TEST(GraphCommand, OneFilePerMachineEvenWhenLabelsRepeat) {
  const auto dir = std::filesystem::temp_directory_path() / ("graph-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto scene = dir / "scene.json";
  std::ofstream(scene) << R"({"name": "n", "objects": [{"name": "A", "components": [
    {"type": "Fsm", "name": "F", "startState": "x", "states": [{"name": "x"}]},
    {"type": "Fsm", "name": "F", "startState": "y", "states": [{"name": "y"}]}],
    "children": [{"name": "B", "components": [{"type": "Fsm", "name": "G", "startState": "z", "states": [{"name": "z"}]}]}]}]})";
  ::testing::internal::CaptureStdout();
  const int rc = graphCommand(korvel::testing::catalogue(), scene.string(), GraphFormat::Svg, (dir / "out").string());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  // Two machines labelled alike would share A_F.svg, so the second takes `_2`. The child's machine
  // is named by its object path, A then B.
  for (const char* name : {"A_F.svg", "A_F_2.svg", "A_B_G.svg"})
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / name)) << name << "\n" << printed;
  ::testing::internal::CaptureStderr();
  // PNG with no output folder is refused with exit code 1, and the message points to the option.
  EXPECT_EQ(graphCommand(korvel::testing::catalogue(), scene.string(), GraphFormat::Png, ""), 1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("--out"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvel::runner
