/*
 * Covers the path from a fault in a scene file to the text a user reads. A loading error carries a
 * JSON pointer; locate turns it into a line and column, namedPath into words, and closest finds a
 * likely spelling. The first tests check these three alone, and the DiagnosticsOfFiles fixture
 * then runs them together on real files, through readDocument, loadScene and diagnose. The last
 * two tests cover refusals: numbers outside the float range and reads past a size bound.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "korvel/engine/bounded_read.hpp"
#include "korvel/fsm/diagnostics.hpp"
#include "support/scene.hpp"

namespace korvel::fsm {
namespace {

// A row of the table below; nullopt means that the pointer leads to nothing in the text.
struct Place {
  const char* pointer;
  std::optional<TextPosition> expected;
};

// Members are found at their key, elements at their first character; escapes, nesting and
// skipped siblings of every kind must not throw the scan off.
TEST(Diagnostics, LocatesPointersInTheText) {
  // The string value on the first line holds an escaped quote and a closing brace. If either were
  // taken as structure, the scan would leave the object early and misplace /a/2, whose bracket
  // stands in column 26. In the pointers ~1 stands for a slash and ~0 for a tilde, so /b~1c is the
  // key "b/c" and not a member c of b.
  const std::string text =
      "{\"a\": [1, {\"x\": \"q\\\"}\"}, [2, 3]],\n"
      "  \"b/c\": {\"k~\": true},\n"
      "  \"\u00e9t\u00e9\": 5, \"d\": [ {\"n\": null} ]}";
  for (const auto& [pointer, expected] : std::vector<Place>{
           {"", TextPosition{1, 1}},
           {"/a", TextPosition{1, 2}},
           {"/a/0", TextPosition{1, 8}},
           {"/a/1/x", TextPosition{1, 12}},
           {"/a/2", TextPosition{1, 26}},
           {"/a/2/1", TextPosition{1, 30}},
           {"/b~1c", TextPosition{2, 3}},
           {"/b~1c/k~0", TextPosition{2, 11}},
           {"/d/0/n", TextPosition{3, 21}},
           {"/a/3", std::nullopt},
           {"/zz", std::nullopt},
           {"/a/x", std::nullopt},
       }) {
    SCOPED_TRACE(pointer);
    const auto got = locate(text, pointer);
    // Fatal, so that below a found position also means an expected one, and expected can be
    // dereferenced.
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (got) {
      EXPECT_EQ(got->line, expected->line);
      EXPECT_EQ(got->column, expected->column);
    }
  }
  // Columns count characters: "\u00e9t\u00e9" is two bytes longer than it is wide.
  const auto after = locate(text, "/d");
  ASSERT_TRUE(after);
  // Counted in bytes, the key would be in column 15.
  EXPECT_EQ(after->column, 13u);
  // A text that ends in the middle of the array gives no position, and neither does an empty one.
  EXPECT_FALSE(locate("{\"a\": [1, 2", "/a/5"));
  EXPECT_FALSE(locate("", "/a"));
}

// Pointers count from 0 and the names from 1, so actions/1 reads "action 2" and a missing
// children/7 reads "children 8". An element with a name is shown by it; an action or a plain
// component is shown by its number and type.
TEST(Diagnostics, NamesThePlaceInTheDocumentsOwnTerms) {
  const auto doc = nlohmann::json::parse(R"({"objects": [{"name": "Game", "children": [{"name": "Car", "components": [
      {"type": "Rigidbody"},
      {"type": "Fsm", "name": "Flow", "variables": [{"name": "n", "type": "int"}],
       "states": [{"name": "Count", "actions": [{"type": "Wait"}, {"type": "FormatString"}],
                   "transitions": {"GO": "X"}}]}]}]}],
      "prefabs": [{"name": "Bullet"}]})");
  // The Fsm is the second component of Car, but it appears as machine "Flow", without a component
  // number.
  const std::string base = "/objects/0/children/0/components/1";
  for (const auto& [pointer, expected] : std::vector<std::pair<std::string, std::string>>{
           {base + "/states/0/actions/1/storeResult",
            "object \"Game\" \u203a object \"Car\" \u203a machine \"Flow\" \u203a state \"Count\" \u203a action 2 "
            "(FormatString) \u203a storeResult"},
           {base + "/states/0/transitions/GO",
            "object \"Game\" \u203a object \"Car\" \u203a machine \"Flow\" \u203a state \"Count\" \u203a transition \"GO\""},
           {base + "/variables/0/type",
            "object \"Game\" \u203a object \"Car\" \u203a machine \"Flow\" \u203a variable \"n\" \u203a type"},
           {"/objects/0/children/0/components/0/mass",
            "object \"Game\" \u203a object \"Car\" \u203a component 1 (Rigidbody) \u203a mass"},
           {"/prefabs/0/tag", "template \"Bullet\" \u203a tag"},
           // What the document does not hold is named as the pointer names it.
           {"/objects/0/children/7/name", "object \"Game\" \u203a children 8 \u203a name"},
       }) {
    EXPECT_EQ(namedPath(doc, pointer), expected) << pointer;
  }
}

// An empty result means no suggestion. "Warn" shows that a shared beginning outweighs the number
// of edits: "Wait" is two replaced letters away and "Warning" three added ones, yet "Warning"
// wins. "cont" shows that case still decides between "count" and "Count".
TEST(Diagnostics, SuggestsOnlyCloseNames) {
  const std::vector<std::string> names{"Wait", "SendEvent", "FormatString", "Warning", "count", "Count"};
  for (const auto& [word, expected] : std::vector<std::pair<std::string, std::string>>{
           {"Wiat", "Wait"},             // swapped letters
           {"SendEvnt", "SendEvent"},    // a letter left out
           {"formatstring", "FormatString"},  // case
           {"Warn", "Warning"},          // cut short
           {"cont", "count"},
           {"Elsewhere", ""},            // nothing close
           {"x", ""},
       }) {
    EXPECT_EQ(closest(word, names), expected) << word;
  }
}

// write puts a document into a temporary file, and load takes it through reading and loading and
// returns the diagnostics, or an empty list if the scene loads. TearDown deletes the file, also
// after a fatal assertion has ended the test early.
class DiagnosticsOfFiles : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& text) {
    // The process id keeps test processes running side by side from overwriting each other's file.
    path_ = std::filesystem::temp_directory_path() / ("korvel_diag_" + std::to_string(::getpid()) + ".json");
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before it is read.
    std::ofstream(path_) << text;
    return path_;
  }
  std::vector<Diagnostic> load(const std::filesystem::path& file) {
    try {
      // Reading stands inside the try as well, so that syntax errors come out as diagnostics too.
      auto doc = readDocument(file);
      engine::World world(testing::withCatalogue());
      loadScene(testing::catalogue(), world, doc, file.string());
    } catch (const engine::DocumentError& e) {
      // Caught by reference, so an error that gathers several others reaches diagnose whole.
      return diagnose(e, testing::catalogue());
    }
    return {};
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::filesystem::path path_;
};

// Two mistakes in one file: both are reported in one pass, each placed and with its suggestion.
TEST_F(DiagnosticsOfFiles, ReportsEveryErrorOfAFileAtItsLineAndColumn) {
  const auto file = write(R"({"objects": [{"name": "Game", "components": [{"type": "Fsm", "name": "Flow",
  "variables": [{"name": "text", "type": "string"}],
  "states": [
    {"name": "Start", "actions": [{"type": "Wiat", "time": 1}], "transitions": {"FINISHED": "End"}},
    {"name": "End", "actions": [{"type": "Log", "text": {"var": "txt"}}]}]}]}]})");
  const auto found = load(file);
  ASSERT_EQ(found.size(), 2u);
  // Column 36 is the key "type" and not its value 'Wiat', since members are placed at their key.
  EXPECT_EQ(format(found[0]), file.string() +
                                  ":4:36: error: object \"Game\" \u203a machine \"Flow\" \u203a state \"Start\" \u203a "
                                  "action 1 (Wiat) \u203a type: unknown action type 'Wiat' (did you mean 'Wait'?)");
  EXPECT_EQ(format(found[1]), file.string() +
                                  ":5:49: error: object \"Game\" \u203a machine \"Flow\" \u203a state \"End\" \u203a "
                                  "action 1 (Log) \u203a text: unknown variable 'txt' (did you mean 'text'?)");
  const auto j = toJson(found[1]);
  // The JSON form keeps the pointer with its counting from 0, where the formatted line says
  // "action 1".
  EXPECT_EQ(j["pointer"], "/objects/0/components/0/states/1/actions/0/text");
  EXPECT_EQ(j["line"], 5);
  EXPECT_EQ(j["suggestion"], "text");
}

TEST_F(DiagnosticsOfFiles, SyntaxErrorsArePlacedLikeEveryOtherError) {
  const auto file = write("{\"name\": \"x\",\n  \"objects\": [,]}");
  const auto found = load(file);
  ASSERT_EQ(found.size(), 1u);
  ASSERT_TRUE(found[0].position);
  EXPECT_EQ(found[0].position->line, 2u);
  // Column 15 is the comma straight after the opening bracket.
  EXPECT_EQ(found[0].position->column, 15u);
  // rfind with position 0 tests only the start of the message. The library's own exception tag
  // must not show through.
  EXPECT_EQ(found[0].message.rfind("not valid JSON: syntax error", 0), 0u) << found[0].message;
  EXPECT_EQ(found[0].message.find("json.exception"), std::string::npos);
}

TEST_F(DiagnosticsOfFiles, GatheringStopsAtTheLimit) {
  std::string actions;
  // Fifty faults have to be more than kMaxErrorsPerDocument, or truncated would stay false;
  // raising the limit that far means adding actions here.
  for (int i = 0; i < 50; ++i) actions += std::string(i ? "," : "") + R"({"type":"Nope"})";
  const auto file = write(test::machine(R"([{"name":"S","actions":[)" + actions + "]}]"));
  // Loaded by hand instead of through load, because the test needs the list and the truncated flag
  // of the exception itself.
  try {
    auto doc = readDocument(file);
    engine::World world(testing::withCatalogue());
    loadScene(testing::catalogue(), world, doc, file.string());
    FAIL() << "loaded";
  } catch (const engine::DocumentErrors& e) {
    EXPECT_EQ(e.all.size(), kMaxErrorsPerDocument);
    EXPECT_TRUE(e.truncated);
  }
}

// Loading goes on past a failed part: errors in later parts, and in references resolved once the
// scene exists, are found in the same pass, each once.
TEST_F(DiagnosticsOfFiles, ErrorsAfterAFailedPartAreStillFound) {
  // The reference to 'Nowhere' can be resolved only after the other parts have been read, yet it
  // is reported first, because it stands first in the text.
  const auto file = write(test::machine(
      R"([{"name":"S","actions":[{"type":"GetProperty","gameObject":{"object":"Nowhere"},"component":"Transform","property":"position","storeValue":null},{"type":"Nope"}]},
          {"name":"S"},
          {"name":"T","transitions":{"GO":"Gone"}}])"));
  const auto found = load(file);
  ASSERT_EQ(found.size(), 4u);
  // In the order of the text.
  EXPECT_EQ(found[0].message, "no object 'Nowhere'");
  EXPECT_EQ(found[1].message, "unknown action type 'Nope'");
  EXPECT_EQ(found[2].message, "state 'S' declared twice");
  EXPECT_EQ(found[3].message, "transition to missing state 'Gone'");
}

// A number past the float range is refused wherever a float is read, never converted.
TEST(Loader, NumbersPastTheFloatRangeAreRefused) {
  // These values are valid doubles beyond about 3.4e38. Each row reaches a float by another way: a
  // variable's start value, an action's constant, a vector and an input axis. For the vector the
  // error names the whole position, not the element at fault.
  for (const auto& [document, path] : std::vector<std::pair<std::string, std::string>>{
           {test::machine("[]", R"([{"name":"f","type":"float","value":1e300}])"), "/objects/0/components/0/variables/0/value"},
           {test::machine(R"([{"name":"S","actions":[{"type":"SetValue","variable":{"var":"v"},"value":-1e39}]}])",
                          R"([{"name":"v","type":"float"}])"),
            "/objects/0/components/0/states/0/actions/0/value"},
           {R"({"objects":[{"name":"A","position":[0,1e40,0]}]})", "/objects/0/position"},
           {R"({"input":[{"frame":1,"axes":{"Horizontal":1e300}}]})", "/input/0/axes/Horizontal"},
       }) {
    engine::World world(testing::withCatalogue());
    try {
      loadScene(testing::catalogue(), world, nlohmann::json::parse(document), "scene.json");
      ADD_FAILURE() << document;
    } catch (const engine::DocumentError& e) {
      EXPECT_EQ(std::string(e.what()), "scene.json: " + path + ": number out of the float range");
    }
  }
  // The largest float itself still reads.
  engine::World world(testing::withCatalogue());
  // This double lies just below the largest float and rounds to it.
  EXPECT_NO_THROW(loadScene(testing::catalogue(), world,
                            nlohmann::json::parse(test::machine("[]", R"([{"name":"f","type":"float","value":3.4028234e38}])")),
                            "scene.json"));
}

TEST(BoundedRead, DevicesAndLargeFilesAreRefusedAtTheBound) {
  // The device never reports an end, so only the bound stops the read.
  const auto zero = engine::readBounded("/dev/zero", 1 << 20);
  EXPECT_EQ(zero.fault, engine::BoundedText::Fault::TooLarge);
  EXPECT_EQ(engine::faultText(zero.fault, 1 << 20, "documents"), "larger than 1 MiB (the limit for documents)");
  const auto path = std::filesystem::temp_directory_path() / "korvel_bounded.txt";
  std::ofstream(path) << std::string(100, 'x');
  // The bound is inclusive: 100 bytes are refused at 99 and read whole at 100.
  EXPECT_EQ(engine::readBounded(path, 99).fault, engine::BoundedText::Fault::TooLarge);
  const auto whole = engine::readBounded(path, 100);
  EXPECT_TRUE(whole);
  EXPECT_EQ(whole.text.size(), 100u);
  std::filesystem::remove(path);
  EXPECT_EQ(engine::readBounded(path, 100).fault, engine::BoundedText::Fault::CannotOpen);
  // A directory is reported like a missing file, not as empty text.
  EXPECT_EQ(engine::readBounded(std::filesystem::temp_directory_path(), 100).fault,
            engine::BoundedText::Fault::CannotOpen);
}

}  // namespace
}  // namespace korvel::fsm
