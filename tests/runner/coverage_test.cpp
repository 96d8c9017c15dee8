/*
 * Tests how runs of state machines are counted, merged, totalled, saved and drawn. Some tests
 * drive a live scene: a Collector is attached to the world, the scene is stepped, and finish()
 * yields the Report whose counts, table and pictures are checked. Others start from hand-written
 * JSON read by Report::fromJson, so that merging, refusal and graph text can be tested with chosen
 * counts. Tests that write files use a temporary folder that is cleared before use and removed at
 * the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "korvel/runner/coverage.hpp"
#include "support/scene.hpp"

namespace korvel::runner::coverage {
namespace {

using nlohmann::json;

// Finds a state by name and hands back a reference into `m`, so the report must outlive the
// result. A missing name throws, which fails the test with that name instead of passing for a
// count of zero.
const StateCount& stateOf(const Machine& m, const std::string& name) {
  for (auto& s : m.states)
    if (s.name == name) return s;
  throw std::runtime_error("no state " + name);
}
// Rebuilds the text that describes a transition and compares it whole: from Loop, event NEVER, to
// Never becomes "Loop -NEVER-> Never", while a global one has no source and reads "global RESET ->
// Boot".
long long takenOf(const Machine& m, const std::string& described) {
  for (auto& t : m.transitions)
    if ((t.global ? "global " + t.event + " -> " + t.to : t.from + " -" + t.event + "-> " + t.to) == described)
      return t.taken;
  throw std::runtime_error("no transition " + described);
}

// Start state, a FINISHED transition, a self-loop taken twice, a transition and a global one
// never taken, a state never entered, and a machine on an inactive object that never starts.
const char* kScene = R"({"name":"cov","objects":[
  {"name":"A","components":[{"type":"Fsm","name":"Flow","startState":"Boot",
    "variables":[{"name":"n","type":"int","value":0}],
    "events":[{"name":"RESET","global":true}],
    "states":[
      {"name":"Boot","transitions":{"FINISHED":"Loop"}},
      {"name":"Loop","actions":[{"type":"NextFrameEvent","sendEvent":"AGAIN"}],
       "transitions":{"AGAIN":"Loop","NEVER":"Never"}},
      {"name":"Never"}],
    "globalTransitions":{"RESET":"Boot"}}]},
  {"name":"Idle","active":false,"components":[{"type":"Fsm","name":"Sleeper","states":[{"name":"Z"}]}]}
]})";

TEST(Coverage, CountsEntriesAndTakenTransitionsAndListsWhatNeverRan) {
  engine::WorldOptions options;
  options.device.sceneName = "cov";
  test::Scene s(kScene, options);
  ASSERT_TRUE(s.notes.empty()) << s.notes.front();
  Collector c;
  // Attached before the first step, because the entry of Boot and its FINISHED transition are
  // expected among the counts.
  c.attach(s.world);
  s.step(3);
  // A switch without an event enters a state but takes no transition.
  s.fsm("A").setState(*s.fsm("A").findState("Never"));
  const auto& r = c.finish();
  ASSERT_EQ(r.machines().size(), 2u);
  const auto& m = r.machines()[0];
  EXPECT_EQ(m.device, "cov");
  EXPECT_EQ(m.label, "A : Flow");
  EXPECT_EQ(stateOf(m, "Boot").entered, 1);
  EXPECT_EQ(stateOf(m, "Never").entered, 1);
  EXPECT_EQ(takenOf(m, "Boot -FINISHED-> Loop"), 1);
  // Loop is entered once from Boot and once more per self-loop, so two AGAIN transitions mean
  // three entries. Stating the relation leaves the exact number of self-loops in three steps open.
  EXPECT_EQ(stateOf(m, "Loop").entered, 1 + takenOf(m, "Loop -AGAIN-> Loop"));
  EXPECT_GE(takenOf(m, "Loop -AGAIN-> Loop"), 2);
  EXPECT_EQ(takenOf(m, "Loop -NEVER-> Never"), 0);
  EXPECT_EQ(takenOf(m, "global RESET -> Boot"), 0);
  EXPECT_EQ(m.transitions.size(), 4u);
  const auto& idle = r.machines()[1];
  EXPECT_EQ(idle.label, "Idle : Sleeper");
  EXPECT_EQ(stateOf(idle, "Z").entered, 0);

  std::ostringstream table;
  printTable(r, table);
  EXPECT_NE(table.str().find("Loop -NEVER-> Never, global RESET -> Boot"), std::string::npos) << table.str();
  EXPECT_NE(table.str().find("Idle : Sleeper"), std::string::npos);
}

// Wraps two JSON array texts into a report with one device `d` and one machine `O : M`. The pieces
// are spliced in as text, so each must be valid JSON or the parse throws here, before
// Report::fromJson is reached.
json run(const std::string& states, const std::string& transitions) {
  return json::parse(R"({"format":"korvel-coverage","version":1,"devices":[{"name":"d","machines":[
    {"machine":"O : M","states":)" + states + R"(,"transitions":)" + transitions + "}]}]}");
}

TEST(Coverage, MergeAddsCountsAndKeepsWhatOnlyOneRunKnew) {
  auto a = Report::fromJson(run(R"([{"name":"S","entered":1},{"name":"T","entered":0}])",
                                R"([{"from":"S","event":"GO","to":"T","taken":0},{"global":true,"event":"X","to":"S","taken":2}])"),
                            "a.json");
  auto b = Report::fromJson(run(R"([{"name":"T","entered":3},{"name":"U","entered":0}])",
                                R"([{"from":"S","event":"GO","to":"T","taken":3},{"from":"T","event":"GO","to":"U","taken":0}])"),
                            "b.json");
  // Same machine label and state name as in a.json, but on device `e`: its 5 must not be added to
  // the 1 counted for S on `d`.
  auto other = Report::fromJson(json::parse(R"({"format":"korvel-coverage","version":1,"devices":[
    {"name":"e","machines":[{"machine":"O : M","states":[{"name":"S","entered":5}],"transitions":[]}]}]})"), "c.json");
  a.merge(b);
  a.merge(other);
  ASSERT_EQ(a.machines().size(), 2u);  // the same label on another device stays apart
  const auto& m = a.machines()[0];
  ASSERT_EQ(m.states.size(), 3u);
  EXPECT_EQ(stateOf(m, "S").entered, 1);
  EXPECT_EQ(stateOf(m, "T").entered, 3);
  EXPECT_EQ(stateOf(m, "U").entered, 0);
  EXPECT_EQ(takenOf(m, "S -GO-> T"), 3);
  EXPECT_EQ(takenOf(m, "global X -> S"), 2);
  EXPECT_EQ(takenOf(m, "T -GO-> U"), 0);
  // Both devices count: three states on `d` plus one on `e` make 4, of which U alone was not
  // entered; of three transitions, T -GO-> U was not taken. That gives 3 + 2 covered out of 4 + 3,
  // about 71.4 percent.
  const auto t = totals(a);
  EXPECT_EQ(t.states, 4);
  EXPECT_EQ(t.statesCovered, 3);
  EXPECT_EQ(t.transitions, 3);
  EXPECT_EQ(t.transitionsCovered, 2);
  EXPECT_DOUBLE_EQ(t.percent(), 100.0 * 5 / 7);
  // What a merge writes reads back the same.
  EXPECT_EQ(Report::fromJson(a.toJson(), "merged").toJson(), a.toJson());
  // With no states and no transitions the ratio would be 0 / 0; an empty report has to read as
  // fully covered.
  EXPECT_DOUBLE_EQ(totals(Report{}).percent(), 100.0);
}

// Each case is well-formed JSON with wrong content, paired with a fragment the error must contain.
// Counts have to be whole and not negative, and the last case fails because its transition has
// neither `from` nor `global`.
TEST(Coverage, BadFilesAreRefusedNamingTheFile) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"[]", "not a coverage file"},
      {R"({"format":"other","version":1})", "not a coverage file"},
      {R"({"format":"korvel-coverage","version":2,"devices":[]})", "version 2 is not supported"},
      {R"({"format":"korvel-coverage","version":1})", "malformed"},
      {run(R"([{"name":"S","entered":-1}])", "[]").dump(), "'entered' must be a count"},
      {run(R"([{"name":"S","entered":1.5}])", "[]").dump(), "'entered' must be a count"},
      {run("[]", R"([{"event":"GO","to":"T","taken":1}])").dump(), "malformed"},
  };
  for (auto& [text, message] : cases) {
    try {
      // nlohmann's own exceptions do not derive from std::runtime_error, so a library error passed
      // on unchanged would miss the catch below and fail the test.
      Report::fromJson(json::parse(text), "x.json");
      ADD_FAILURE() << "accepted " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("x.json: "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

// The device name would climb out of the folder, and the two labels differ only in characters that
// become `_`, so both the path and the uniqueness of the file names are tested. No catalogue is
// passed, and the output is Graphviz text.
TEST(Coverage, GraphsMarkWhatNeverRanAndStayInsideTheFolder) {
  auto r = Report::fromJson(json::parse(R"({"format":"korvel-coverage","version":1,"devices":[{"name":"../up","machines":[
    {"machine":"a/b : \"M\"","states":[{"name":"S","entered":1},{"name":"T","entered":0}],
     "transitions":[{"from":"S","event":"GO","to":"T","taken":0}]},
    {"machine":"a_b : _M_","states":[],"transitions":[]}]}]})"), "g.json");
  const auto dir = std::filesystem::temp_directory_path() / ("korvel-cov-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto files = writeGraphs(r, dir.string());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0], files[1]);  // names that sanitise alike do not overwrite each other
  for (auto& f : files) EXPECT_EQ(std::filesystem::path(f).parent_path(), dir);
  std::ifstream in(files[0]);
  std::string dot((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(dot.find(R"x("T" [shape=box, label="T\nnever entered", style=dashed, color=red)x"), std::string::npos) << dot;
  // The delimiter `x` is needed: the text contains `)"` after `never`, which would end a plain raw
  // string.
  EXPECT_NE(dot.find(R"x("S" -> "T" [label="GO (never)", style=dashed)x"), std::string::npos) << dot;
  EXPECT_NE(dot.find(R"x(\"M\")x"), std::string::npos) << dot;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvel::runner::coverage

namespace korvel::runner::coverage {
namespace {

TEST(Coverage, PicturesOfTheDocumentMarkWhatNeverRan) {
  const auto dir = std::filesystem::temp_directory_path() / ("korvel-cov-svg-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto document = (dir / "cov.json").string();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before anything reads it.
  std::ofstream(document) << kScene;
  engine::WorldOptions options;
  options.device.sceneName = "cov";
  test::Scene s(kScene, options);
  Collector c;
  c.attach(s.world, document);
  s.step(3);
  auto files = writeGraphs(c.finish(), (dir / "pictures").string(), &testing::catalogue());
  ASSERT_EQ(files.size(), 2u);
  ASSERT_EQ(std::filesystem::path(files[0]).extension(), ".svg");
  std::ifstream in(files[0]);
  std::string svg((std::istreambuf_iterator<char>(in)), {});
  // The marks are style rules selected by id, so the style block is cut out first; a search of the
  // whole picture could also hit ids elsewhere.
  const auto style = svg.substr(svg.find("<style>"), svg.find("</style>") - svg.find("<style>"));
  // Never (state 2), Loop -NEVER-> Never (transition 1 of state 1) and the global one are marked.
  for (const char* id : {"#cs2 ", "#ce1_1 ", "#cg0 "}) EXPECT_NE(style.find(id), std::string::npos) << id << style;
  // The trailing space ends the id, so that `#cs1 ` cannot match a longer one such as `#cs10 `.
  // What ran must not be named in the block: Boot, Loop, FINISHED and AGAIN.
  for (const char* id : {"#cs0 ", "#cs1 ", "#ce0_0 ", "#ce1_0 "}) EXPECT_EQ(style.find(id), std::string::npos) << id << style;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvel::runner::coverage

namespace korvel::runner::coverage {
namespace {

// The pictures carry the counts, take the names `fsmrun graph` gives, find their document from
// another folder (the run recorded where it was), and say why when they cannot be drawn from it.
TEST(Coverage, PicturesCarryCountsAndFindTheirDocumentFromAnyFolder) {
  const auto dir = std::filesystem::temp_directory_path() / ("korvel-cov-any-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "project");
  const auto original = std::filesystem::current_path();
  std::filesystem::current_path(dir / "project");
  std::ofstream("cov.json") << kScene;
  engine::WorldOptions options;
  options.device.sceneName = "cov";
  test::Scene s(kScene, options);
  Collector c;
  c.attach(s.world, "cov.json");  // relative, as a run names it
  s.step(4);
  // Going through JSON shows that the place of the document is part of the saved report and not
  // just of the live collector.
  const auto report = Report::fromJson(c.finish().toJson(), "run.json");
  std::filesystem::current_path(dir);  // elsewhere: "cov.json" is not here
  std::ostringstream notes;
  auto files = writeGraphs(report, "pictures", &testing::catalogue(), &notes);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], "pictures/A_Flow.svg");
  EXPECT_EQ(notes.str(), "");
  std::ifstream in(files[0]);
  std::string svg((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(svg.find("entered \u00d7"), std::string::npos);
  EXPECT_NE(svg.find("never entered"), std::string::npos);
  // With the document gone, the text form is written and the reason said.
  std::filesystem::remove(dir / "project" / "cov.json");
  files = writeGraphs(report, "again", &testing::catalogue(), &notes);
  EXPECT_EQ(files[0], "again/A_Flow.dot");
  EXPECT_NE(notes.str().find("cov A : Flow: drawn as Graphviz text, not SVG: its document "), std::string::npos) << notes.str();
  EXPECT_NE(notes.str().find("is not there"), std::string::npos) << notes.str();
  // Left before the removal, since `dir` is the current directory here and the setting belongs to
  // the whole process, later tests included.
  std::filesystem::current_path(original);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvel::runner::coverage
