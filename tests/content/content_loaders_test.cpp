// The content actions and components on the keyed content service and bundles of a real
// content folder.

#include <gtest/gtest.h>

#include "korvel/content/content_loaders.hpp"
#include "devices/content/content_fixture.hpp"
#include "support/scene.hpp"
#include "korvel/utilities/csv_reader.hpp"

namespace korvel::content {
namespace {

using nlohmann::json;
using test::ContentFolder;
using test::sceneMachineObject;

// Works on its own copy and overwrites both event names. The defaults match the OK and FAIL
// transitions of the scene builders below; a test that listens for other names passes its own.
json withEvents(json action, const char* ok = "OK", const char* failed = "FAIL") {
  action["successEvent"] = ok;
  action["failureEvent"] = failed;
  return action;
}

// Gives null when the value holds no object reference or the object is gone. The lock ends with
// the function, so the returned pointer owns nothing and is valid only while the scene keeps the
// object.
engine::GameObject* objectOf(const engine::Value& v) {
  auto* ref = v.as<engine::GameObjectRef>();
  auto go = ref ? ref->lock() : nullptr;
  return go.get();
}

// Opens the folder's bundle, then runs `take` (an AssetLoad) once or twice.
struct BundleScene {
  // Builds a chain of states and runs it at once. With runs = 2, Open leads to Take1, OK leads
  // from there to Take2 and from there to Ok, while FAIL in either one leads to Failed.
  BundleScene(const ContentFolder& folder, json take, json variables = json::array(), int runs = 1) {
    variables.push_back({{"name", "bundle"}, {"type", "object"}});
    json states = json::array(
        {{{"name", "Open"},
          {"actions", json::array({{{"type", "AssetBundleLoadFromFile"}, {"path", "bundle.zip"},
                                    {"storeBundle", {{"var", "bundle"}}}, {"successEvent", "OPENED"}}})},
          {"transitions", {{"OPENED", "Take1"}}}}});
    // Only an absent key is filled in. A test that passes "bundle" as null keeps the null, which
    // is how a load without a bundle is set up.
    if (!take.contains("bundle")) take["bundle"] = {{"var", "bundle"}};
    for (int i = 1; i <= runs; ++i)
      states.push_back({{"name", "Take" + std::to_string(i)},
                        {"actions", json::array({withEvents(take)})},
                        {"transitions", {{"OK", i == runs ? "Ok" : "Take" + std::to_string(i + 1)}, {"FAIL", "Failed"}}}});
    states.push_back({{"name", "Ok"}});
    states.push_back({{"name", "Failed"}});
    scene = std::make_unique<test::Scene>(folder.scene(json::array({sceneMachineObject(states, variables)})));
    // Drops what building the scene logged, so lines() shows only what the step below produces.
    scene->world.log.clear();
    // One step is expected to carry the machine from Open to its last state, so tests read the
    // state right after construction.
    scene->step();
  }
  std::unique_ptr<test::Scene> scene;
  std::string state() { return scene->state("A"); }
  engine::Value var(const char* name) { return scene->var("A", name); }
};

TEST(AssetLoad, SpawnsACopyOfTheTemplateEachRun) {
  ContentFolder folder;
  BundleScene s(folder, {{"type", "AssetLoad"}, {"assetName", "Truck"}, {"storeAsset", {{"var", "go"}}}},
                json::array({{{"name", "go"}, {"type", "gameObject"}}}), 2);
  EXPECT_EQ(s.state(), "Ok");
  std::vector<engine::GameObject*> copies;
  for (auto& root : s.scene->world.roots())
    if (root->name == "Truck(Clone)") copies.push_back(root.get());
  ASSERT_EQ(copies.size(), 2u);
  // The second run overwrites the variable, so it refers to the later of the two copies while the
  // first one stays in the world.
  EXPECT_EQ(objectOf(s.var("go")), copies[1]);
  EXPECT_EQ(copies[1]->transform().localPosition, (engine::Vector3{5, 0, 0}));
}

TEST(AssetLoad, WithoutSpawningStoresTheTemplateItself) {
  ContentFolder folder;
  BundleScene s(folder,
                {{"type", "AssetLoad"}, {"assetName", "Truck"}, {"storeAsset", {{"var", "go"}}}, {"doNotSpawn", true}},
                json::array({{{"name", "go"}, {"type", "gameObject"}}}));
  EXPECT_EQ(s.state(), "Ok");
  // The variable refers to the template held by the bundle, so there must be no "(Clone)" object
  // in the world.
  auto* go = objectOf(s.var("go"));
  ASSERT_TRUE(go);
  EXPECT_TRUE(go->isTemplate());
  EXPECT_EQ(s.scene->world.find("Truck(Clone)"), nullptr);
}

TEST(AssetLoad, StoresByTheKindOfTheStore) {
  ContentFolder folder;
  struct Case {
    const char* what;
    const char* asset;
    json variable;
    const char* state;
  };
  // The variable's declared type selects what is accepted. The same texture "badge" is stored in a
  // texture variable or in an object variable declared Texture2D, but fails for one declared
  // Object, for one with no class and for a material. A damaged asset and a missing one end in the
  // same Failed state.
  const std::vector<Case> cases = {
      {"the whole text of a text asset", "notes", {{"type", "string"}}, "Ok"},
      {"a material", "paint", {{"type", "material"}}, "Ok"},
      {"a texture", "badge", {{"type", "texture"}}, "Ok"},
      {"an object of exactly the declared class", "badge", {{"type", "object"}, {"objectType", "Texture2D"}}, "Ok"},
      {"an object declared as any object", "badge", {{"type", "object"}, {"objectType", "Object"}}, "Failed"},
      {"an object of no declared class", "badge", {{"type", "object"}}, "Failed"},
      {"an asset of another kind", "badge", {{"type", "material"}}, "Failed"},
      {"no such asset", "nothing", {{"type", "texture"}}, "Failed"},
      {"a damaged asset (the engine's error)", "damaged", {{"type", "texture"}}, "Failed"},
      {"an unsupported kind", "notes", {{"type", "float"}}, "Failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, because the table is const and the variable still needs the name that storeAsset
    // refers to.
    json variable = c.variable;
    variable["name"] = "store";
    BundleScene s(folder, {{"type", "AssetLoad"}, {"assetName", c.asset}, {"storeAsset", {{"var", "store"}}}},
                  json::array({variable}));
    EXPECT_EQ(s.state(), c.state);
    const auto value = s.var("store");
    // Three outcomes are checked: a stored string must equal the file's text with its mixed line
    // endings intact, any other stored asset must be a reference that is not empty, and a failed
    // load into an object variable must leave an empty reference. Failures with other variable
    // types are checked by state alone.
    if (std::string(c.state) == "Ok" && variable["type"] == "string") {
      EXPECT_EQ(value, engine::Value("line one\r\nline, two \"quoted\"\n"));
    } else if (std::string(c.state) == "Ok") {
      EXPECT_TRUE(value.as<engine::ObjectRef>() && *value.as<engine::ObjectRef>());
    } else if (variable["type"] == "object") {
      EXPECT_FALSE(*value.as<engine::ObjectRef>());  // set back to nothing
    }
    // The bundle itself did open in each case, so the message about a bad bundle must not appear
    // even where the asset load fails.
    for (const auto& line : s.scene->lines()) EXPECT_EQ(line.find("Failed to load AssetBundle!"), std::string::npos);
  }
}

TEST(AssetLoad, AMissingAssetEmptiesTheObjectVariable) {
  // The object kind stores whatever the bundle gives, nothing included: an earlier asset does
  // not stay behind as if this load had found it.
  ContentFolder folder;
  // The declared class matches "badge", so the first load can fill the variable and the second has
  // something to clear.
  const json vars = json::array({{{"name", "store"}, {"type", "object"}, {"objectType", "Texture2D"}},
                                 {{"name", "bundle"}, {"type", "object"}}});
  // Written out by hand because BundleScene repeats one load, while two different asset names have
  // to go into the same variable here: "badge" in First, then "nothing" in Second.
  json states = json::array(
      {{{"name", "Open"},
        {"actions", json::array({{{"type", "AssetBundleLoadFromFile"}, {"path", "bundle.zip"},
                                  {"storeBundle", {{"var", "bundle"}}}, {"successEvent", "OPENED"}}})},
        {"transitions", {{"OPENED", "First"}}}},
       {{"name", "First"},
        {"actions", json::array({withEvents({{"type", "AssetLoad"}, {"assetName", "badge"}, {"bundle", {{"var", "bundle"}}},
                                             {"storeAsset", {{"var", "store"}}}})})},
        {"transitions", {{"OK", "Second"}, {"FAIL", "Failed"}}}},
       {{"name", "Second"},
        {"actions", json::array({withEvents({{"type", "AssetLoad"}, {"assetName", "nothing"}, {"bundle", {{"var", "bundle"}}},
                                             {"storeAsset", {{"var", "store"}}}})})},
        {"transitions", {{"OK", "Ok"}, {"FAIL", "Failed"}}}},
       {{"name", "Ok"}},
       {{"name", "Failed"}}});
  test::Scene s(folder.scene(json::array({sceneMachineObject(states, vars)})));
  s.step();
  EXPECT_EQ(s.state("A"), "Failed");
  // The variable still holds a value of the object kind; it is the reference inside it that must
  // be empty.
  EXPECT_FALSE(*s.var("A", "store").as<engine::ObjectRef>()) << "the first load's texture is gone";
}

TEST(AssetLoad, TheEditorCheckNamesTheSupportedKinds) {
  ContentFolder folder;
  BundleScene s(folder, {{"type", "AssetLoad"}, {"assetName", "notes"}, {"storeAsset", {{"var", "f"}}}},
                json::array({{{"name", "f"}, {"type", "float"}}}));
  // The check reports through the scene's notes rather than its log, and just once although the
  // state also runs.
  ASSERT_EQ(s.scene->notes.size(), 1u);
  EXPECT_NE(s.scene->notes[0].find("AssetLoad: Only GameObject, Texture, Sprites, AudioClip and Material are supported"),
            std::string::npos)
      << s.scene->notes[0];
}

TEST(AssetLoad, WhatIsNotABundleIsLogged) {
  ContentFolder folder;
  // Declared without a value, so an action bound to it finds an object variable that holds
  // nothing.
  const json holdsTexture = {{"name", "bundle2"}, {"type", "object"}};
  struct Case {
    const char* what;
    json assetName;
    json bundle;
    bool logged;
  };
  // All four loads fail, and the log tells them apart: an empty or null name fails silently, while
  // a real name without a usable bundle logs one line.
  const std::vector<Case> cases = {
      {"no name and no bundle: nothing is touched", "", nullptr, false},
      {"an unbound name", nullptr, nullptr, false},
      {"no bundle", "Truck", nullptr, true},
      {"an empty object variable", "Truck", {{"var", "bundle2"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The "bundle" key is present even when its value is null, so BundleScene does not put in the
    // bundle it has just opened.
    BundleScene s(folder, {{"type", "AssetLoad"}, {"assetName", c.assetName}, {"bundle", c.bundle},
                           {"storeAsset", {{"kind", "gameObject"}}}},
                  json::array({holdsTexture}));
    EXPECT_EQ(s.state(), "Failed");
    EXPECT_EQ(s.scene->lines(), c.logged ? std::vector<std::string>{"info: Failed to load AssetBundle!"}
                                         : std::vector<std::string>{});
  }
}

// ---- ResourcesLoad ----

struct KeyScene {
  // Unlike BundleScene this does not step, so a test can check the state frame by frame. The load
  // time goes to the folder's scene and is 0 unless a test asks for a slower load.
  KeyScene(const ContentFolder& folder, json load, json variables, double loadTime = 0) {
    load["type"] = "ResourcesLoad";
    json states = json::array({{{"name", "Load"},
                                {"actions", json::array({withEvents(load)})},
                                {"transitions", {{"OK", "Ok"}, {"FAIL", "Failed"}}}},
                               {{"name", "Ok"}},
                               {{"name", "Failed"}}});
    scene = std::make_unique<test::Scene>(folder.scene(json::array({sceneMachineObject(states, variables)}), loadTime));
  }
  std::unique_ptr<test::Scene> scene;
  std::string state() { return scene->state("A"); }
  engine::Value var(const char* name) { return scene->var("A", name); }
};

// "done" starts as true and "folder" as a non-empty text, so the test can see the action reset
// both.
const json kProgressVars = json::array({{{"name", "tex"}, {"type", "texture"}},
                                        {{"name", "done"}, {"type", "bool"}, {"value", true}},
                                        {{"name", "progress"}, {"type", "float"}},
                                        {{"name", "folder"}, {"type", "string"}, {"value", "textures/"}}});

TEST(ResourcesLoad, EmptiesTheFolderAndReportsProgressUntilStored) {
  ContentFolder folder;
  KeyScene s(folder,
             {{"assetPath", "icon"}, {"assetFolder", {{"var", "folder"}}}, {"storeAsset", {{"var", "tex"}}},
              {"isDone", {{"var", "done"}}}, {"progress", {{"var", "progress"}}}},
             kProgressVars, 0.05);
  s.scene->step();
  // The folder variable is emptied and "done" is cleared in the entering step, before the load has
  // finished.
  EXPECT_EQ(s.var("folder"), engine::Value(""));
  EXPECT_EQ(s.var("done"), engine::Value(false));
  std::vector<float> seen;
  // Stops at the step that leaves Load, or after six. The last sample is therefore the progress
  // written in the step that sent the event.
  for (int i = 0; i < 6 && s.state() == "Load"; ++i) {
    s.scene->step();
    seen.push_back(*s.var("progress").as<float>());
  }
  EXPECT_EQ(s.state(), "Ok");
  // With two samples or more, the fraction below 1 and the final 1 come from different steps.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_LT(seen.front(), 1.0f);
  EXPECT_EQ(seen.back(), 1.0f);  // the final fraction, written before the event
  EXPECT_EQ(s.var("done"), engine::Value(true));
  EXPECT_EQ((*s.var("tex").as<engine::ObjectRef>())->className(), "Texture2D");
}

TEST(ResourcesLoad, WhenTheOutcomeIsKnown) {
  ContentFolder folder;
  struct Case {
    const char* what;
    json load;
    const char* afterEntry;  // the state after the entering frame
    const char* afterNext;
  };
  // Even with a load time of 0, a load that can start is settled in the second step, and an asset
  // of the wrong kind is noticed only then. An unknown key, an empty key or a store of an
  // unsupported kind fails already in the entering step.
  const std::vector<Case> cases = {
      {"a load done in its first frame is stored the next", {{"assetPath", "icon"}, {"storeAsset", {{"var", "tex"}}}},
       "Load", "Ok"},
      {"no texture under the key fails once complete", {{"assetPath", "Languages_qavi"}, {"storeAsset", {{"var", "tex"}}}},
       "Load", "Failed"},
      {"a text into a string", {{"assetPath", "Languages_qavi"}, {"storeAsset", {{"var", "text"}}}}, "Load", "Ok"},
      {"an unknown key fails at once", {{"assetPath", "nothing"}, {"storeAsset", {{"var", "tex"}}}}, "Failed", "Failed"},
      {"an empty key fails at once", {{"assetPath", ""}, {"storeAsset", {{"var", "tex"}}}}, "Failed", "Failed"},
      {"an unsupported kind fails at once", {{"assetPath", "icon"}, {"storeAsset", {{"var", "n"}}}}, "Failed", "Failed"},
  };
  // One variable for each kind the cases store into; the int is the unsupported one.
  const json vars = json::array(
      {{{"name", "tex"}, {"type", "texture"}}, {{"name", "text"}, {"type", "string"}}, {{"name", "n"}, {"type", "int"}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KeyScene s(folder, c.load, vars);
    s.scene->step();
    EXPECT_EQ(s.state(), c.afterEntry);
    // For the cases that failed at once, this second step checks that the machine stays in Failed.
    s.scene->step();
    EXPECT_EQ(s.state(), c.afterNext);
  }
}

TEST(ResourcesLoad, GameObjectsAreSpawnedUnlessAskedNotTo) {
  ContentFolder folder;
  const json vars = json::array({{{"name", "go"}, {"type", "gameObject"}}});
  KeyScene spawned(folder, {{"assetPath", "Crate"}, {"storeAsset", {{"var", "go"}}}}, vars);
  // Two steps: the load starts in the first and is stored in the second.
  spawned.scene->step(2);
  ASSERT_EQ(spawned.state(), "Ok");
  // The path has no parent part, so the copy was spawned as a root object.
  EXPECT_EQ(objectOf(spawned.var("go"))->path(), "Crate(Clone)");
  KeyScene kept(folder, {{"assetPath", "Crate"}, {"storeAsset", {{"var", "go"}}}, {"doNotSpawn", true}}, vars);
  kept.scene->step(2);
  // With doNotSpawn the variable gets the template itself instead of a copy.
  EXPECT_TRUE(objectOf(kept.var("go"))->isTemplate());
}

// ---- lookup and release ----

TEST(AddressableRemoteLoad, FinishesAtOnceAndReportsTheFirstLocationLater) {
  ContentFolder folder;
  for (const char* key : {"icon", "nothing"}) {
    SCOPED_TRACE(key);
    // The action finishes before its answer is known, so Ask leaves on FINISHED and the FOUND and
    // NOWHERE transitions belong to Asked. The answer must still reach the machine after the state
    // that asked has been left.
    json states = json::array({{{"name", "Ask"},
                                {"actions", json::array({withEvents({{"type", "AddressableRemoteLoad"},
                                                                     {"name", key},
                                                                     {"result", {{"var", "where"}}}},
                                                                    "FOUND", "NOWHERE")})},
                                {"transitions", {{"FINISHED", "Asked"}}}},
                               {{"name", "Asked"}, {"transitions", {{"FOUND", "Found"}, {"NOWHERE", "Nowhere"}}}},
                               {{"name", "Found"}},
                               {{"name", "Nowhere"}}});
    test::Scene s(folder.scene(json::array({sceneMachineObject(states, json::array({{{"name", "where"}, {"type", "string"}}}))})));
    s.step();
    EXPECT_EQ(s.state("A"), "Asked");
    s.step();
    if (std::string(key) == "icon") {
      EXPECT_EQ(s.state("A"), "Found");
      // The location is the file's path with forward slashes on each platform, hence
      // generic_string().
      EXPECT_EQ(s.var("A", "where"), engine::Value((folder.root() / "icon.png").generic_string()));
    } else {
      EXPECT_EQ(s.state("A"), "Nowhere");
      // A key without a location leaves the variable as an empty string.
      EXPECT_EQ(s.var("A", "where"), engine::Value(""));
    }
  }
}

TEST(AddressableUnloadAsset, ReleasesSpritesGameObjectsAndMaterialsAndStaysActive) {
  ContentFolder folder;
  const json vars = json::array({{{"name", "sprite"}, {"type", "object"}, {"objectType", "Sprite"}},
                                 {{"name", "tex"}, {"type", "texture"}},
                                 {{"name", "mat"}, {"type", "material"}}});
  // Sets no failure event, so a load that failed would leave the machine waiting in its loading
  // state and the check for "Texture" would catch it.
  auto load = [](const char* key, const char* var) {
    return json{{"type", "ResourcesLoad"}, {"assetPath", key}, {"storeAsset", {{"var", var}}}, {"successEvent", "OK"}};
  };
  // L1 to L3 each take one reference. The three states after them have a FINISHED transition to
  // Finished, so an unload action that ended its state would show up there. Nothing therefore
  // needs NextFrameEvent to move on, and Texture waits for a GO sent by the test.
  json states = json::array(
      {{{"name", "L1"}, {"actions", json::array({load("icon_sprite", "sprite")})}, {"transitions", {{"OK", "L2"}}}},
       {{"name", "L2"}, {"actions", json::array({load("icon", "tex")})}, {"transitions", {{"OK", "L3"}}}},
       {{"name", "L3"}, {"actions", json::array({load("red", "mat")})}, {"transitions", {{"OK", "Nothing"}}}},
       {{"name", "Nothing"},
        {"actions", json::array({{{"type", "AddressableUnloadAsset"}}, {{"type", "NextFrameEvent"}, {"sendEvent", "GO"}}})},
        {"transitions", {{"FINISHED", "Finished"}, {"GO", "Texture"}}}},
       {{"name", "Texture"},
        {"actions", json::array({{{"type", "AddressableUnloadAsset"}, {"asset", {{"var", "tex"}}}}})},
        {"transitions", {{"FINISHED", "Finished"}, {"GO", "Release"}}}},
       {{"name", "Release"},
        {"actions", json::array({{{"type", "AddressableUnloadAsset"}, {"asset", {{"var", "sprite"}}},
                                  {"material", {{"var", "mat"}}}}})},
        {"transitions", {{"FINISHED", "Finished"}}}},
       {{"name", "Finished"}}});
  test::Scene s(folder.scene(json::array({sceneMachineObject(states, vars)})));
  // More steps than the chain needs; the machine then rests in Texture, where nothing sends GO.
  s.step(8);
  ASSERT_EQ(s.state("A"), "Texture");
  // The single warning comes from the unload with nothing bound. Entering Texture with a bound
  // texture adds no line.
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"warning: Keyed content: release of nothing; nothing released"}));
  s.world.log.clear();
  // The event is handled inside the call, so Release has been entered and its actions have run
  // without another step.
  s.fsm("A").sendEvent("GO");
  EXPECT_EQ(s.state("A"), "Release");
  // One action releases both bound assets, the sprite before the material. Each was loaded once,
  // so each count falls to 0.
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"info: Keyed content: released 'icon_sprite', 0 reference(s) left",
                                                 "info: Keyed content: released 'red', 0 reference(s) left"}));
  // The texture keeps the reference from L2: a texture bound to "asset" is not released.
  EXPECT_EQ(devices::ContentService::of(s.world).referenceCount("icon"), 1);
}

// ---- components ----

TEST(LoadAddressableLanguage, PublishesTheTableForTheReader) {
  ContentFolder folder;
  // Starts inactive so that its load can be triggered later, after the first table has been
  // published.
  json late = {{"name", "Late"}, {"active", false}, {"components", json::array({{{"type", "LoadAddressableLanguage"}}})}};
  test::Scene s(folder.scene(
      json::array({{{"name", "L"}, {"components", json::array({{{"type", "LoadAddressableLanguage"}}})}}, late})));
  s.step(2);
  auto first = utilities::csvReader::data(s.world);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "id,en,ru\n1,Play,Играть\n2,Quit,Выйти\n");
  // A single completion line shows that the component on the inactive object has not loaded yet.
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"info: Загрузка завершилась"}));
  // A later completed load replaces the source.
  auto& service = devices::ContentService::of(s.world);
  // Gives back the reference to the first table before the file is rewritten. The load that Late
  // starts then has to deliver the new text.
  service.release(engine::ObjectRef(first));
  folder.write("languages.csv", "id,en\n1,Again\n");
  for (auto& root : s.world.roots())
    if (root->name == "Late") root->setActive(true);
  s.step(2);
  ASSERT_TRUE(utilities::csvReader::data(s.world));
  EXPECT_EQ(utilities::csvReader::data(s.world)->text, "id,en\n1,Again\n");
}

TEST(LoadAddressableLanguage, WithoutTheTableKeepsTheEarlierSource) {
  ContentFolder folder;
  // An empty catalog, so the component's key cannot be found.
  folder.catalog(json::array());
  test::Scene s(folder.scene(json::array({{{"name", "L"}, {"components", json::array({{{"type", "LoadAddressableLanguage"}}})}}})));
  auto earlier = std::make_shared<devices::TextAsset>("earlier", "h\nx\n");
  // Set before the first step, so it is in place when the failing load reports back.
  utilities::csvReader::setData(s.world, earlier);
  s.step(2);
  // Compares pointers: the very same source object must still be set, not one with equal text.
  EXPECT_EQ(utilities::csvReader::data(s.world), earlier);
  // The order matters: the service warns first, then the component logs that loading has ended,
  // which it does for a failed load too, and only then that there is no file.
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"warning: Keyed content: no asset has the key 'Languages_qavi'",
                                                 "info: Загрузка завершилась", "info: Загрузка нет файла"}));
}

TEST(AddresableIntanceObject, TheInstanceArrivesWhenTheServiceFinishes) {
  ContentFolder folder;
  test::Scene s(folder.scene(
      json::array({{{"name", "S"}, {"components", json::array({{{"type", "AddresableIntanceObject"}, {"objectAddres", "Crate"}}})}}}),
      0.05));
  s.step();
  // The load time of 0.05 outlasts the first step, so there must be no instance yet.
  EXPECT_EQ(s.world.find("Crate(Clone)"), nullptr);
  s.step(4);
  auto* crate = s.world.find("Crate(Clone)");
  ASSERT_TRUE(crate);
  // The instance is a root object and not a child of the object that carries the component.
  EXPECT_EQ(crate->parent(), nullptr);
  // The spawned instance accounts for exactly one reference to the key.
  EXPECT_EQ(devices::ContentService::of(s.world).referenceCount("Crate"), 1);
}

}  // namespace
}  // namespace korvel::content
