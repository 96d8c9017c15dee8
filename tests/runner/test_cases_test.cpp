/*
 * Checks how a test case, a JSON object of expectations, is compared with the results of a run,
 * and how case results are written as JUnit XML. Each table entry pairs a case with the exact
 * problem texts it must give, and they all run against the same output, error text, exit code 0
 * and dump. An empty list of problems means that the case holds. The JUnit test fills in its
 * results by hand and looks for pieces of the XML.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "korvel/runner/test_cases.hpp"

namespace korvel::runner {
namespace {

using nlohmann::json;

// Game has two machines and Car has one, so "Game" alone is ambiguous while "bob Car" settles on a
// single machine.
const json kDump = json::parse(R"({"devices": [
  {"name": "alice", "fsms": [{"object": "Game", "name": "Flow", "activeState": "Done",
                              "variables": {"count": 3, "speed": 1.5, "tint": [1, 0.5, 0, 1]}},
                             {"object": "Game", "name": "Side", "activeState": "Idle", "variables": {}}]},
  {"name": "bob", "fsms": [{"object": "Car", "name": "Driver", "activeState": "Braking", "variables": {"hp": 10}}]}]})");

struct Expectation {
  // Becomes part of the gtest name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  const char* testCase;
  // For states, variables and dump fields that order is the sorted order of the keys, as
  // nlohmann::json stores objects sorted: "Nowhere" comes before "bob Car" because capitals sort
  // first.
  std::vector<std::string> problems;  // what the check must report, in order
};

class Expectations : public ::testing::TestWithParam<Expectation> {};

TEST_P(Expectations, ReportExpectedAndActual) {
  const std::string out = "info: booting\ninfo: count is 1\ninfo: count is 2\nwarning: done\n";
  // Numbers are compared with some tolerance: a speed of 1.5 passes for the expected 1.5000001,
  // while an hp of 10 against 11 is reported.
  EXPECT_EQ(checkExpectations(json::parse(GetParam().testCase), out, "fsmrun: a note\n", 0, &kDump, "/tmp/x"),
            GetParam().problems);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Expectations,
    ::testing::Values(
        Expectation{"LinesInOrder", R"({"expect": ["info: booting", "warning: done"]})", {}},
        // The missing line is shown with the output line most like it.
        Expectation{"MissingLineShowsTheLikeliest",
                    R"({"expect": ["info: booting", "info: count is 3"]})",
                    {"expected line (after line 1) not found:\n    expected: info: count is 3\n"
                     "    actual:   info: count is 1  (line 2)"}},
        Expectation{"LinesOutOfOrder", R"({"expect": ["warning: done", "info: booting"]})",
                    {"expected line (after line 4) not found:\n    expected: info: booting\n"
                     "    actual:   the output ended (4 lines)"}},
        Expectation{"NothingAlike", R"({"expect": ["error: the reactor melted down completely"]})",
                    {"expected line not found:\n    expected: error: the reactor melted down completely\n"
                     "    actual:   no line like it after line 0"}},
        Expectation{"ForbiddenLine", R"({"forbid": ["warning: done", "error: x"]})",
                    {"forbidden line present (line 4): warning: done"}},
        Expectation{"ExitCode", R"({"exit": 3})", {"exit code: expected 3, actual 0; standard error:\n    fsmrun: a note"}},
        Expectation{"StandardError", R"({"stderr": ["a note", "a warning"]})", {"standard error lacks: a warning"}},
        Expectation{"States",
                    R"({"states": {"Game:Flow": "Done", "bob Car": "Driving", "Game": "Done", "Nowhere": "X"}})",
                    {"state of Game: Game names 2 machines: add the machine's name (OBJECT:MACHINE) or the device's "
                     "(DEVICE OBJECT)",
                     "state of Nowhere: no machine Nowhere in the run", "state of bob Car: expected Driving, actual Braking"}},
        Expectation{"Variables",
                    R"({"variables": {"Game:Flow.count": 3, "Game:Flow.speed": 1.5000001, "Game:Flow.tint": [1, 0.5, 0, 1],
                                      "bob Car.hp": 11, "Game:Flow.missing": 1, "count": 1}})",
                    {"variable Game:Flow.missing: the machine has no variable 'missing'",
                     "variable bob Car.hp: expected 11, actual 10", "variable count: write OBJECT[:MACHINE].VARIABLE"}},
        Expectation{"DumpFields", R"({"dump": {"/devices/1/name": "bob", "/devices/0/name": "carol", "/devices/5": 1}})",
                    {"dump /devices/0/name: expected \"carol\", actual \"alice\"", "dump /devices/5: not in the dump"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Expectations, ScratchFolderIsSubstituted) {
  EXPECT_TRUE(checkExpectations(json::parse(R"({"expect": ["info: wrote {tmp}/a.png"]})"), "info: wrote /tmp/x/a.png\n", "", 0,
                                nullptr, "/tmp/x")
                  .empty());
  // A null dump is accepted as long as nothing asks for it, as in the call above; a state
  // expectation then becomes a problem of its own.
  EXPECT_EQ(checkExpectations(json::parse(R"({"states": {"A": "B"}})"), "", "", 0, nullptr, "/tmp/x"),
            std::vector<std::string>{"state of A: the run wrote no dump"});
}

TEST(JUnit, CountsAndEscapes) {
  std::vector<CaseResult> results(4);
  results[0].name = "passes";
  results[1].name = "fails <badly> & \"loudly\"";
  // The first line of a problem becomes the message attribute. The byte 0x01 is not allowed in XML
  // 1.0, not even as a character reference, so escaping cannot keep it.
  results[1].problems = {"expected line not found:\n    expected: a\x01"};
  results[1].output = "info: <x>\n";
  results[2].name = "skipped";
  results[2].skipped = "needs a GPU";
  results[3].name = "malformed";
  results[3].malformed = true;
  results[3].problems = {"cannot read the case"};
  const auto xml = junitXml(results, 1.5);
  // One case of each outcome: the malformed one counts as an error and not as a failure, although
  // it carries a problem text too. The passing case appears only in the total of 4.
  EXPECT_NE(xml.find("<testsuites tests=\"4\" failures=\"1\" errors=\"1\" skipped=\"1\" time=\"1.500\">"), std::string::npos);
  EXPECT_NE(xml.find("name=\"fails &lt;badly&gt; &amp; &quot;loudly&quot;\""), std::string::npos);
  EXPECT_NE(xml.find("<failure message=\"expected line not found:\">"), std::string::npos);
  EXPECT_NE(xml.find("expected: a?"), std::string::npos);  // no control characters in XML
  EXPECT_NE(xml.find("<skipped message=\"needs a GPU\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<error message=\"cannot read the case\">"), std::string::npos);
  EXPECT_NE(xml.find("<system-out>info: &lt;x&gt;\n</system-out>"), std::string::npos);
}

}  // namespace
}  // namespace korvel::runner
