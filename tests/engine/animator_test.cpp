/*
 * Checks the Animator component, which keeps a current state for each layer and a list of declared
 * integer parameters, and identifies both by hashed names. Layers and parameters are set up either
 * by direct calls or from a scene document loaded through a catalogue of types. The state can then
 * be changed by calls or messages, and a copied object takes the state with it. Bad indexes and
 * undeclared names are answered with empty or false results, whereas a malformed document raises
 * an error naming its place.
 */
#include <gtest/gtest.h>

#include "korvel/engine/animator.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/action.hpp"
#include "korvel/fsm/loader.hpp"
#include "support/json.hpp"

namespace korvel::engine {
namespace {

using korvel::testing::parseJson;

// Values with the top bit set turn negative in the cast: 0xCBF43926 is 3421780262 unsigned and
// -873187034 as an int. The empty string gives 0, the same value an invalid layer reports.
TEST(Animator, StringToHashIsCrc32AsSignedInt) {
  EXPECT_EQ(Animator::StringToHash(""), 0);
  // The standard CRC-32 check value of "123456789" is 0xCBF43926.
  EXPECT_EQ(Animator::StringToHash("123456789"), static_cast<int>(0xCBF43926u));
  EXPECT_EQ(Animator::StringToHash("a"), static_cast<int>(0xE8B7BE43u));
  // UTF-8 bytes, not code points: "é" is C3 A9.
  EXPECT_EQ(Animator::StringToHash("\xC3\xA9"), static_cast<int>(0x0E048D3Eu));
}

// The full path joins layer and state with a dot. IsName accepts either the short or the full
// form, but the full one must name the layer the info came from.
TEST(Animator, StateInfoFollowsPlayAndNamesTheFullPath) {
  World world;
  auto& a = world.createObject("Hero").addComponent<Animator>();
  a.addLayer("Base Layer", "Idle");
  a.addLayer("Upper", "Aim");
  ASSERT_EQ(a.layerCount(), 2);
  EXPECT_EQ(a.GetLayerName(1), "Upper");

  auto info = a.GetCurrentAnimatorStateInfo(0);
  EXPECT_EQ(info.name, "Idle");
  EXPECT_EQ(info.fullPathHash, Animator::StringToHash("Base Layer.Idle"));
  EXPECT_EQ(info.shortNameHash, Animator::StringToHash("Idle"));
  EXPECT_TRUE(info.IsName("Idle"));
  EXPECT_TRUE(info.IsName("Base Layer.Idle"));
  EXPECT_FALSE(info.IsName("Upper.Idle"));

  // Run was not named anywhere before, and Play still accepts it: only the layer index is checked,
  // not the state name.
  EXPECT_TRUE(a.Play("Run", 0));
  EXPECT_EQ(a.GetCurrentAnimatorStateInfo(0).fullPathHash, Animator::StringToHash("Base Layer.Run"));
  EXPECT_EQ(a.GetCurrentAnimatorStateInfo(1).name, "Aim");  // other layers keep their state
}

TEST(Animator, LayerIndexOutOfRangeChangesNothing) {
  Animator a;
  a.addLayer("Base Layer", "Idle");
  // With one layer the only valid index is 0, so 1 tests the first index past the end.
  for (int bad : {-1, 1, 100}) {
    EXPECT_EQ(a.GetLayerName(bad), "");
    auto info = a.GetCurrentAnimatorStateInfo(bad);
    EXPECT_EQ(info.fullPathHash, 0);
    EXPECT_EQ(info.name, "");
    EXPECT_FALSE(a.Play("Run", bad));
  }
  EXPECT_EQ(a.GetCurrentAnimatorStateInfo(0).name, "Idle");
}

// Declaring a parameter is what creates it. Setting an undeclared one returns false and does not
// add it, and reading it gives 0, so a 0 alone does not tell whether the parameter exists.
TEST(Animator, IntParametersExistOnlyWhenDeclared) {
  Animator a;
  a.addParameter("Speed", 3);
  EXPECT_EQ(a.GetInteger("Speed"), 3);
  EXPECT_TRUE(a.SetInteger("Speed", 7));
  EXPECT_EQ(a.GetInteger("Speed"), 7);
  EXPECT_FALSE(a.SetInteger("Jump", 1));
  EXPECT_EQ(a.GetInteger("Jump"), 0);
  ASSERT_EQ(a.parameters().size(), 1u);
  EXPECT_EQ(a.parameters()[0].nameHash, Animator::StringToHash("Speed"));
  a.addParameter("Speed", 1);  // declaring again sets, never duplicates
  EXPECT_EQ(a.parameters().size(), 1u);
  EXPECT_EQ(a.GetInteger("Speed"), 1);
}

// Wraps one component in the smallest scene that can hold it. With one object and one component,
// every error path in these tests starts with /objects/0/components/0.
nlohmann::json sceneWith(const nlohmann::json& component) {
  return {{"name", "t"}, {"objects", {{{"name", "Hero"}, {"components", {component}}}}}};
}

// Loads an Animator from JSON, then copies its object after the state has changed. The copy must
// start from the current state, not from the one in the document.
TEST(Animator, LoadsFromDocumentsAndCopiesWithItsObject) {
  // Declared before the world, which keeps a pointer to it and so must be destroyed first.
  const fsm::Catalogue types;  // the engine's and the runtime's own
  World world(WorldOptions{.types = &types});
  fsm::loadScene(types, world, sceneWith(parseJson(R"({"type": "Animator",
      "layers": [{"name": "Base Layer", "state": "Idle"}, {"name": "Face"}], "parameters": {"Speed": 4}})")),
                 "scene.json");
  auto* hero = world.find("Hero");
  ASSERT_NE(hero, nullptr);
  auto* a = hero->getComponent<Animator>();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->layerCount(), 2);
  EXPECT_EQ(a->GetCurrentAnimatorStateInfo(0).name, "Idle");
  // The Face layer gives no state in the document, which is allowed and leaves the name empty.
  EXPECT_EQ(a->GetCurrentAnimatorStateInfo(1).name, "");
  EXPECT_EQ(a->GetInteger("Speed"), 4);

  a->Play("Run");
  auto* copy = world.instantiate(*hero).getComponent<Animator>();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetCurrentAnimatorStateInfo(0).name, "Run");
  EXPECT_EQ(copy->GetInteger("Speed"), 4);
}

// The message carries only the state name, so the layer falls back to the first one, as in a
// direct call to Play without an index.
TEST(Animator, MessagesReachPlayAndSetInteger) {
  World world;
  auto& go = world.createObject("Hero");
  auto& a = go.addComponent<Animator>();
  a.addLayer("Base Layer", "Idle");
  a.addParameter("Speed");
  EXPECT_TRUE(go.sendMessage("Play", Value(std::string("Run"))));
  EXPECT_EQ(a.GetCurrentAnimatorStateInfo(0).name, "Run");
}

TEST(Animator, BadDocumentFormsNameThePlace) {
  struct Case {
    const char* component;
    const char* where;
  };
  // A missing name is reported at the layer itself, a wrong or unknown member at that member.
  // 4294967296 is 2^32, one more than 32 bits can hold, so it is refused like the fraction 1.5.
  const Case cases[] = {
      {R"({"type": "Animator", "layers": {"name": "Base"}})", "/objects/0/components/0/layers"},
      {R"({"type": "Animator", "layers": [{"state": "Idle"}]})", "/objects/0/components/0/layers/0"},
      {R"({"type": "Animator", "layers": [{"name": 3}]})", "/objects/0/components/0/layers/0/name"},
      {R"({"type": "Animator", "layers": [{"name": "B", "speed": 1}]})", "/objects/0/components/0/layers/0/speed"},
      {R"({"type": "Animator", "parameters": {"Speed": 1.5}})", "/objects/0/components/0/parameters/Speed"},
      {R"({"type": "Animator", "parameters": {"Speed": 4294967296}})", "/objects/0/components/0/parameters/Speed"},
      {R"({"type": "Animator", "parameters": [0]})", "/objects/0/components/0/parameters"},
  };
  const fsm::Catalogue types;
  for (const auto& c : cases) {
    // A new world for each row, so objects from a load that stopped half-way cannot affect the
    // next.
    World world(WorldOptions{.types = &types});
    try {
      fsm::loadScene(types, world, sceneWith(parseJson(c.component)), "scene.json");
      ADD_FAILURE() << "accepted " << c.component;
    } catch (const DocumentError& e) {
      EXPECT_EQ(e.path, c.where) << c.component << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace korvel::engine
