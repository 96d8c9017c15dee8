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
  engine::World world(testing::withCatalogue());
  try {
    loadScene(testing::catalogue(), world, parseJson(GetParam().json), "scene.json");
    FAIL() << "loaded";
  } catch (const engine::DocumentError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().expected);
  }
}

const std::string kOk = R"({"type":"Log","text":"x"})";
std::string withAction(const std::string& action, const std::string& vars = "[]") {
  return test::machine(R"([{"name":"S","actions":[)" + action + R"(]}])", vars);
}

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
        BadDocument{"MissingObjectPath", withAction(R"({"type":"GetProperty","gameObject":{"object":"No/Where"},"component":"Transform","property":"position","storeValue":null})"),
                    "scene.json: /objects/0/components/0/states/0/actions/0/gameObject: no object 'No/Where'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Loader, MalformedJsonFileIsADocumentError) {
  const auto path = std::filesystem::temp_directory_path() / "korvel_bad.json";
  {
    std::ofstream(path) << "{\"objects\": [";
  }
  EXPECT_THROW(readDocument(path), engine::DocumentError);
  std::filesystem::remove(path);
}

TEST(Loader, CheckReportsUnsetRequiredParameters) {
  test::Scene s(withAction(R"({"type":"FormatString","storeResult":null})"));
  ASSERT_EQ(s.notes.size(), 2u);
  EXPECT_EQ(s.notes[0],
            "scene.json: /objects/0/components/0/states/0/actions/0/format: required parameter 'format' of FormatString is not set");
}

TEST(Loader, OmittedParameterKeepsItsResetDefault) {
  test::Scene s(test::machine(R"([{"name":"S","actions":[{"type":"Wait"}],"transitions":{"FINISHED":"T"}},{"name":"T"}])"));
  s.step(60);
  EXPECT_EQ(s.state("A"), "S");
  s.step(2);
  EXPECT_EQ(s.state("A"), "T");
}

}  // namespace
}  // namespace korvel::fsm
