/*
 * Checks how scene documents become worlds and state machines, and how bad ones are refused. A
 * table of faulty documents runs through one parameterised test that compares the whole error
 * message, so wording and JSON path are both fixed by it. Other tests go through files on disk,
 * for syntax and nesting depth, or build a Scene and step it to see defaults, transitions and
 * copied machines at work. The file tests close what they write before reading it back, and remove
 * it afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/scene.hpp"

namespace korvel::fsm {
namespace {

using korvel::testing::parseJson;

struct BadDocument {
  const char* name;
  std::string json;
  std::string expected;  // the whole message: file, JSON path, reason
};

class LoaderErrors : public ::testing::TestWithParam<BadDocument> {};

TEST_P(LoaderErrors, NameFilePathAndReason) {
  // Each document gets a fresh world, so a load that stops halfway cannot disturb another case.
  engine::World world(testing::withCatalogue());
  try {
    loadScene(testing::catalogue(), world, parseJson(GetParam().json), "scene.json");
    // Reached only when the load did not throw; without it a document wrongly accepted would pass.
    FAIL() << "loaded";
  } catch (const engine::DocumentError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().expected);
  }
}

const std::string kOk = R"({"type":"Log","text":"x"})";
// Puts one action into a machine with the single state S, which is why the expected paths begin
// with states/0/actions/0. The second argument is a JSON array of variable declarations.
std::string withAction(const std::string& action, const std::string& vars = "[]") {
  return test::machine(R"([{"name":"S","actions":[)" + action + R"(]}])", vars);
}

// The first member of each case becomes the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Documents, LoaderErrors,
    ::testing::Values(
        BadDocument{"UnknownActionType", withAction(R"({"type":"Nope"})"),
                    "scene.json: /objects/0/components/0/states/0/actions/0/type: unknown action type 'Nope'"},
        BadDocument{"UnknownParameter", withAction(R"({"type":"Log","txt":"x"})"),
                    "scene.json: /objects/0/components/0/states/0/actions/0/txt: unknown parameter 'txt'"},
        BadDocument{"MistypedParameter", withAction(R"({"type":"Wait","time":"soon"})"),
                    "scene.json: /objects/0/components/0/states/0/actions/0/time: expected a number"},
        BadDocument{"UndeclaredVariable", withAction(R"({"type":"Log","text":{"var":"Message"}})"),
                    "scene.json: /objects/0/components/0/states/0/actions/0/text: unknown variable 'Message'"},
        BadDocument{"VariableOfWrongKind",
                    withAction(R"({"type":"Log","text":{"var":"n"}})", R"([{"name":"n","type":"int"}])"),
                    "scene.json: /objects/0/components/0/states/0/actions/0/text: variable 'n' is int, 'text' needs string"},
        BadDocument{"ConstantWhereOnlyAVariableFits", withAction(R"({"type":"ArrayLength","array":[1]})"),
                    "scene.json: /objects/0/components/0/states/0/actions/0/array: 'array' accepts only a variable "
                    "({\"var\": name}) or null"},
        BadDocument{"UnknownPlainEnumValue", withAction(R"({"type":"Log","logLevel":"Loud"})"),
                    "scene.json: /objects/0/components/0/states/0/actions/0/logLevel: unknown LogLevel value 'Loud'"},
        BadDocument{"TransitionToMissingState",
                    test::machine(R"([{"name":"S","transitions":{"GO":"Gone"}}])"),
                    "scene.json: /objects/0/components/0/states/0/transitions/GO: transition to missing state 'Gone'"},
        BadDocument{"UnknownComponent", R"({"objects":[{"name":"A","components":[{"type":"Nope"}]}]})",
                    "scene.json: /objects/0/components/0/type: unknown component type 'Nope'"},
        BadDocument{"ObjectWithoutName", R"({"objects":[{"tag":"x"}]})", "scene.json: /objects/0/name: missing 'name'"},
        BadDocument{"BadVariableType", test::machine("[]", R"([{"name":"v","type":"complex"}])"),
                    "scene.json: /objects/0/components/0/variables/0/type: unknown variable type 'complex'"},
        BadDocument{"EventGlobalNotABool", test::machine("[]", "[]", R"(,"events":[{"name":"E","global":0}])"),
                    "scene.json: /objects/0/components/0/events/0/global: expected true or false"},
        BadDocument{"DeepValue",
                    test::machine("[]", R"([{"name":"v","type":"array","elementType":"int","value":)" +
                                            std::string(60000, '[') + std::string(60000, ']') + "}]"),
                    "scene.json: /: nested deeper than 512 levels"},
        BadDocument{"DeepChildren",
                    [] {
                      std::string open, close;
                      // Each round opens an object and an array, so 12500 rounds nest about 25000
                      // levels, far past the bound of 512.
                      for (int i = 0; i < 12500; ++i) {
                        open += R"({"name":"c","children":[)";
                        close += "]}";
                      }
                      return R"({"objects":[)" + open + close + "]}";
                    }(),
                    "scene.json: /: nested deeper than 512 levels"},
        BadDocument{"MissingObjectPath", withAction(R"({"type":"GetProperty","gameObject":{"object":"No/Where"},"component":"Transform","property":"position","storeValue":null})"),
                    "scene.json: /objects/0/components/0/states/0/actions/0/gameObject: no object 'No/Where'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Loader, MalformedJsonFileIsADocumentError) {
  const auto path = std::filesystem::temp_directory_path() / "korvel_bad.json";
  {
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before it is read.
    std::ofstream(path) << "{\"objects\": [";
  }
  EXPECT_THROW(readDocument(path), engine::DocumentError);
  std::filesystem::remove(path);
}

// A file nested past the bound is refused before it is parsed, with the place it goes too deep.
TEST(Loader, DeepFilesAreRefusedWithFileAndDepth) {
  const auto path = std::filesystem::temp_directory_path() / "korvel_deep.json";
  {
    std::ofstream(path) << "{\"objects\":\n" << std::string(600, '[') << std::string(600, ']') << "}";
  }
  try {
    readDocument(path);
    ADD_FAILURE() << "accepted";
  } catch (const engine::DocumentError& e) {
    EXPECT_EQ(std::string(e.what()), path.string() + ": /: nested deeper than 512 levels (line 2, column 512)");
  }
  // At the bound itself the document reads.
  {
    // 512 arrays and nothing around them: exactly the deepest nesting allowed.
    std::ofstream(path) << std::string(512, '[') << std::string(512, ']');
  }
  EXPECT_NO_THROW(readDocument(path));
  std::filesystem::remove(path);
}

// States are found by name through an index: a machine of many states loads in linear time.
TEST(Loader, ManyStatesLoadAndResolveTheirTransitions) {
  // The states form a ring: state i goes to i + 1 on its own event, and the last one wraps round
  // to S0. This gives as many distinct events as states, and transitions that point both ahead and
  // back.
  const int n = 50000;
  std::string states = "[";
  for (int i = 0; i < n; ++i)
    states += (i ? "," : "") + std::string(R"({"name":"S)") + std::to_string(i) + R"(","transitions":{"E)" +
              std::to_string(i) + R"(":"S)" + std::to_string((i + 1) % n) + R"("}})";
  states += "]";
  test::Scene s(test::machine(states));
  auto* fsm = s.world.find("A")->getComponent<Fsm>();
  ASSERT_NE(fsm, nullptr);
  ASSERT_EQ(fsm->states().size(), static_cast<std::size_t>(n));
  // The target must be the very state object that the lookup returns, not an equal one.
  EXPECT_EQ(fsm->findState("S49999")->transitions.front().target, fsm->findState("S0"));
  EXPECT_EQ(fsm->events().size(), static_cast<std::size_t>(n));
}

// A device's data folder under a common root is one path component of its scene name.
TEST(Loader, SceneNamesCannotPlaceDataOutsideTheRoot) {
  // Separators become underscores, while names that are empty or consist only of dots get one in
  // front, so no result can climb out of its parent folder.
  const std::pair<const char*, const char*> cases[] = {
      {"Lobby", "Lobby"},        {"Player One", "Player One"}, {"../../x", ".._.._x"}, {"/tmp/x", "_tmp_x"},
      {"a\\b", "a_b"},          {"..", "_.."},                {".", "_."},            {"", "_"},
  };
  for (const auto& [name, folder] : cases) EXPECT_EQ(engine::dataFolderName(name), folder) << name;
}

TEST(Loader, CheckReportsUnsetRequiredParameters) {
  // The format is left out and the result has nowhere to go. The scene still loads: an unset
  // required parameter gives a note, not an exception.
  test::Scene s(withAction(R"({"type":"FormatString","storeResult":null})"));
  ASSERT_EQ(s.notes.size(), 2u);
  EXPECT_EQ(s.notes[0],
            "scene.json: /objects/0/components/0/states/0/actions/0/format: required parameter 'format' of FormatString is not set");
}

TEST(Loader, OmittedParameterKeepsItsResetDefault) {
  test::Scene s(test::machine(R"([{"name":"S","actions":[{"type":"Wait"}],"transitions":{"FINISHED":"T"}},{"name":"T"}])"));
  // The wait has no time given. After 60 frames it has not finished and after 62 it has, which
  // places the default at about one second.
  s.step(60);
  EXPECT_EQ(s.state("A"), "S");
  s.step(2);
  EXPECT_EQ(s.state("A"), "T");
}

// Copies load their machine from the form kept at load time, after the document itself is
// gone; a copy of a copy is the same machine too. Machines of one form in a row share what is kept.
TEST(Loader, CopiesOfCopiesRunTheSameMachine) {
  // The start state moves to T on the event sent by its action, so ending in T proves that a copy
  // runs its action and transition, not just that it holds the data.
  const std::string bot =
      R"({"type":"Fsm","name":"Bot","variables":[{"name":"hp","type":"int","value":7}],"startState":"S",)"
      R"("states":[{"name":"S","actions":[{"type":"NextFrameEvent","sendEvent":"GO"}],"transitions":{"GO":"T"}},{"name":"T"}]})";
  test::Scene s(R"({"objects":[{"name":"A","components":[)" + bot + R"(]},{"name":"B","components":[)" + bot +
                R"(]},{"name":"C","components":[{"type":"Fsm","name":"Other"}]}],"prefabs":[{"name":"P","components":[)" +
                bot + "]}]}");
  auto* a = s.world.find("A")->getComponent<Fsm>();
  auto* b = s.world.find("B")->getComponent<Fsm>();
  auto* c = s.world.find("C")->getComponent<Fsm>();
  ASSERT_NE(a->source(), nullptr);
  // Compares pointers: A and B come from the same text and share one kept form, while C's differs.
  EXPECT_EQ(a->source(), b->source());
  EXPECT_NE(a->source(), c->source());

  auto& copy = s.world.instantiate(*s.world.findTemplate("P"));
  // The second copy is made from the first before any step, so both still have to start from S.
  auto& copyOfCopy = s.world.instantiate(copy);
  s.step(3);
  for (auto* go : {&copy, &copyOfCopy}) {
    auto* f = go->getComponent<Fsm>();
    ASSERT_NE(f, nullptr) << go->name;
    EXPECT_EQ(f->name, "Bot") << go->name;
    EXPECT_EQ(f->activeStateName(), "T") << go->name;
    // The value 7 comes from the declaration, so variables must have been carried through both
    // rounds of copying.
    EXPECT_EQ(*f->findVariable("hp")->valueIf<int>(), 7) << go->name;
  }
}

}  // namespace
}  // namespace korvel::fsm
