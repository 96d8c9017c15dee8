// An action that reports an error where it cannot do its work must not raise its state's
// FINISHED: the flow would move on as if the work were done. Those whose errors do not stop the
// work finish as usual.

#include <gtest/gtest.h>

#include "support/scene.hpp"

namespace korvel::utilities {
namespace {

TEST(ActionErrors, AFailedStepNeverRaisesFinished) {
  struct Case {
    const char* what;
    const char* action;
    const char* variables;
    bool finishes;  // the state moves on through FINISHED
    const char* said;
  } cases[] = {
      {"GetJsonValue without a first event", R"({"type":"GetJsonValue","jsonVariable":"{\"events\":[]}","stringValue":{"var":"v"}})",
       R"([{"name":"v","type":"string"}])", false, "the events array is empty"},
      {"GetJsonValue on text that is no JSON", R"({"type":"GetJsonValue","jsonVariable":"not json","stringValue":{"var":"v"}})",
       R"([{"name":"v","type":"string"}])", false, "not a JSON object"},
      {"GetJsonValue with its first event", R"({"type":"GetJsonValue","jsonVariable":"{\"events\":[{\"id\":1,\"name\":\"a\"}]}","stringValue":{"var":"v"}})",
       R"([{"name":"v","type":"string"}])", true, nullptr},
      {"WheelPlayerControl without a wheel", R"({"type":"WheelPlayerControl","motorTorque":300,"move":true})", "[]", false,
       "no wheel collider"},
      {"WheelPlayerControl every step without a wheel", R"({"type":"WheelPlayerControl","move":true,"everyFrame":true})", "[]",
       false, "no wheel collider"},
      {"DateConvert of text that is no date", R"({"type":"DateConvert","timeString":"soon","storeString":{"var":"v"}})",
       R"([{"name":"v","type":"string"}])", false, "is not a date"},
      {"ArrayTransTop outside the array", R"({"type":"ArrayTransTop","array":{"var":"a"},"index":3})",
       R"([{"name":"a","type":"array","elementType":"int","value":[1]}])", false, "outside the array"},
      // Errors that the work goes on after: the action finishes.
      {"ArrayOperator on empty arrays", R"({"type":"ArrayOperator","firstArray":{"var":"a"},"secondArray":{"var":"a"},"result":{"var":"a"}})",
       R"([{"name":"a","type":"array","elementType":"int"}])", true, "The first array is empty!"},
  };
  for (auto& c : cases) {
    test::Scene s(test::machine(std::string(R"([{"name":"S","actions":[)") + c.action +
                                    R"(],"transitions":{"FINISHED":"Done"}},{"name":"Done","actions":[]}])",
                                c.variables));
    s.step(4);
    EXPECT_EQ(s.state("A"), c.finishes ? "Done" : "S") << c.what;
    const auto lines = s.lines();
    if (!c.said) {
      EXPECT_TRUE(lines.empty()) << c.what;
      continue;
    }
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_NE(lines[0].find(c.said), std::string::npos) << c.what << ": " << lines[0];
    // Said once: a state that stays does not repeat a one-shot action's work every frame.
    if (!c.finishes) EXPECT_EQ(lines.size(), 1u) << c.what;
  }
}

TEST(ActionErrors, AnEveryFrameReadKeepsTryingUntilItSucceeds) {
  test::Scene s(test::machine(
      R"([{"name":"S","actions":[{"type":"GetJsonValue","jsonVariable":{"var":"j"},"stringValue":{"var":"v"},"everyFrame":true}]}])",
      R"([{"name":"j","type":"string","value":"{}"},{"name":"v","type":"string"}])"));
  s.step(3);
  const auto reported = s.lines().size();
  EXPECT_GE(reported, 3u) << "reported in every frame it fails";
  s.fsm("A").findVariable("j")->set(engine::Value(std::string(R"({"events":[{"id":1,"name":"Cup"}]})")));
  s.step(2);
  EXPECT_EQ(*s.var("A", "v").as<std::string>(), "Cup");
  EXPECT_EQ(s.lines().size(), reported) << "nothing more to report once it reads";
}

}  // namespace
}  // namespace korvel::utilities
