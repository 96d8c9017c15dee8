/*
 * Runs the document checker on two files written to a temporary directory and compares its text
 * report, its JSON report and its return values. One file has a misspelt transition event, which
 * is a warning; the other has two misspelt action types, which are errors. Both go through the
 * text format together, then the first goes alone through JSON.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "korvel/runner/check.hpp"
#include "support/catalogue.hpp"

namespace korvel::runner {
namespace {

// check reports every document it is given, a misspelt event with the name it was meant to be,
// and says so once per document; JSON holds the same findings.
TEST(Check, ReportsEachDocumentAndMisspeltEvents) {
  // The process id keeps test processes running at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("korvel-check-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto events = (dir / "events.json").string(), broken = (dir / "broken.json").string();
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // check reads it. Keep the layout of the text: the expected position 4:33 is the opening quote
  // of "GO_NWO" on its fourth line.
  std::ofstream(events) << R"({"name": "ev", "objects": [{"name": "Game", "components": [{"type": "Fsm", "name": "Flow",
    "startState": "A", "events": [{"name": "RPC/Hit", "global": true}],
    "states": [{"name": "A", "actions": [{"type": "SendEvent", "sendEvent": "GO_NOW"}],
                "transitions": {"GO_NWO": "B", "RPC/Hit": "B", "FINISHED": "B", "NET / JOINED": "B"}},
               {"name": "B"}]}]}]})";
  std::ofstream(broken) << R"({"name": "broken", "objects": [{"name": "G", "components": [{"type": "Fsm", "name": "F",
    "states": [{"name": "S", "actions": [{"type": "Wiat"}, {"type": "Lgo"}]}]}]}]})";
  std::ostringstream out;
  // The result is 2 with errors among the findings, and 1 below, where the only finding is a
  // warning.
  EXPECT_EQ(check(testing::catalogue(), {events, broken}, DiagnosticFormat::Text, out), 2);
  const auto text = out.str();
  EXPECT_NE(text.find(events + ":4:33: warning: object \"Game\" \u203a machine \"Flow\" \u203a state \"A\" \u203a transition "
                               "\"GO_NWO\": a transition on event 'GO_NWO', which nothing in the document sends or declares "
                               "(did you mean 'GO_NOW'?)"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("NET / JOINED"), std::string::npos) << "an event with no close name is left alone";
  EXPECT_NE(text.find("unknown action type 'Wiat' (did you mean 'Wait'?)"), std::string::npos) << text;
  EXPECT_NE(text.find("unknown action type 'Lgo' (did you mean 'Log'?)"), std::string::npos) << text;
  // Summaries follow the order of the arguments, one directly after the other.
  EXPECT_NE(text.find(events + ": 1 finding(s)\n" + broken + ": 2 error(s)\n"), std::string::npos) << text;

  std::ostringstream json;
  EXPECT_EQ(check(testing::catalogue(), {events}, DiagnosticFormat::Json, json), 1);
  const auto parsed = nlohmann::json::parse(json.str());
  ASSERT_EQ(parsed["diagnostics"].size(), 1u);
  EXPECT_EQ(parsed["diagnostics"][0]["severity"], "warning");
  EXPECT_EQ(parsed["diagnostics"][0]["pointer"], "/objects/0/components/0/states/0/transitions/GO_NWO");
  EXPECT_EQ(parsed["diagnostics"][0]["suggestion"], "GO_NOW");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvel::runner
