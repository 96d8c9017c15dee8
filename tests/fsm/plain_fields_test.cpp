/*
 * Checks that an action can declare ordinary C++ members as parameters and have them filled from
 * scene JSON. The catalogue registers one action type, the scene builder wraps a parameter
 * fragment into a complete document, and each test loads that document against the catalogue. One
 * test follows good values into the members and back to JSON; the other expects loading to throw.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "korvel/engine/document.hpp"
#include "korvel/fsm/action.hpp"
#include "korvel/fsm/param_traits.hpp"
#include "support/scene.hpp"

namespace korvel::fsm {
namespace {

// Plain fields of every kind a component field takes, beside the ones actions always had.
class AllPlainKinds final : public Action {
 public:
  std::vector<int> counts{1, 2};
  std::vector<float> weights;
  Vector3 offset{};
  Color tint{};
  Rect area{};
  engine::GameObjectRef target;
  std::vector<engine::GameObjectRef> targets;
  std::string label;
  static void parameters(ParamBuilder<AllPlainKinds>& p) {
    p.param("counts", &AllPlainKinds::counts);
    p.param("weights", &AllPlainKinds::weights);
    p.param("offset", &AllPlainKinds::offset);
    p.param("tint", &AllPlainKinds::tint);
    p.param("area", &AllPlainKinds::area);
    p.param("target", &AllPlainKinds::target);
    p.param("targets", &AllPlainKinds::targets);
    p.param("label", &AllPlainKinds::label);
  }
  void onEnter() override { finish(); }
};

const Catalogue& withPlainKinds() {
  // Built on first use and never deleted, so the reference and the type pointers found through it
  // stay valid for both tests.
  static const Catalogue* c = [] {
    auto* made = new Catalogue;
    made->actions.add<AllPlainKinds>("test");
    return made;
  }();
  return *c;
}

// The fragment is raw JSON members without a leading comma: "offset": 4 yields {"type":
// "AllPlainKinds", "offset": 4}, and an empty one adds nothing.
std::string sceneWith(const std::string& params) {
  return R"({"name": "t", "objects": [{"name": "B"}, {"name": "A", "components": [{"type": "Fsm", "name": "F",
    "startState": "S", "states": [{"name": "S", "actions": [{"type": "AllPlainKinds")" +
         (params.empty() ? "" : ", " + params) + "}]}]}]}]}";
}

TEST(PlainFields, EveryComponentFieldKindLoadsListsAndWritesBack) {
  const auto* type = withPlainKinds().actions.find("AllPlainKinds");
  ASSERT_NE(type, nullptr);
  std::vector<std::string> kinds;
  // Kinds are compared in order, so this list must follow the order of the p.param calls.
  for (auto& p : type->params) kinds.push_back(p.kind());
  EXPECT_EQ(kinds, (std::vector<std::string>{"plain int array", "plain float array", "plain vector3", "plain color",
                                             "plain rect", "plain gameObject", "plain gameObject array",
                                             "plain string"}));

  test::Scene scene(sceneWith(R"("counts": [4, 5, 6], "weights": [0.5], "offset": [1, 2, 3],
    "target": "B", "targets": ["B", "A"], "label": "x")"), withPlainKinds());
  ASSERT_TRUE(scene.notes.empty()) << scene.notes.front();
  // The cast is unchecked; it holds because the scene's only state has this one action.
  auto& action = static_cast<AllPlainKinds&>(*scene.fsm("A").states().front()->actions().front());
  // The loaded list replaces the default {1, 2} rather than extending it.
  EXPECT_EQ(action.counts, (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(action.weights, (std::vector<float>{0.5f}));
  EXPECT_EQ(action.offset.z, 3.0f);
  // Fatal on failure, because the next line dereferences the locked pointer.
  ASSERT_FALSE(action.target.expired());
  EXPECT_EQ(action.target.lock()->name, "B");
  EXPECT_EQ(action.targets.size(), 2u);
  EXPECT_EQ(type->param("counts")->toJson(&action), nlohmann::json::parse("[4, 5, 6]"));
}

TEST(PlainFields, AVariableOrAWrongValueIsADocumentErrorNamingTheField) {
  for (const char* params : {R"("counts": {"var": "n"})", R"("counts": "three")", R"("offset": 4)"}) {
    try {
      // Loading happens in the constructor, so reaching the next line means the bad value was
      // accepted.
      test::Scene scene(sceneWith(params), withPlainKinds());
      ADD_FAILURE() << params << " loaded";
    } catch (const engine::DocumentError& e) {
      EXPECT_NE(std::string(e.what()).find("/actions/0/"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace korvel::fsm
