/*
 * Exercises the world and what it runs: object lifecycle, messages, delayed calls, routines, time,
 * input, transforms, saved preferences, culture formatting and copying from templates. A recording
 * component writes its callbacks to a journal, and the lifecycle tests compare that journal's
 * exact order. Time moves only when a test calls step, so results depend on the number of steps
 * and not on the real clock. The fixture connects the journal before each test and disconnects it
 * afterwards, while the world is still alive.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::engine {
namespace {

// A component that records its lifecycle and answers one message.
class LifecycleRecorder final : public Component {
 public:
  LifecycleRecorder() { useHooks(kHookUpdate); }
  std::string label;
  // Shared by all recorders because the world creates and copies them itself, which leaves no
  // chance to hand each one a journal.
  static std::vector<std::string>* journal;
  // The journal is null once TearDown has run, yet components may still be destroyed with the
  // fixture's world after that. Without the check those late callbacks would write through a null
  // pointer.
  void note(const std::string& what) {
    if (journal) journal->push_back(label + ":" + what);
  }
  void awake() override { note("awake"); }
  void onEnable() override { note("enable"); }
  void start() override { note("start"); }
  void update() override { note("update"); }
  void onDisable() override { note("disable"); }
  void onDestroy() override { note("destroy"); }
  void Ping(std::string text) { note("ping " + text); }
  // Makes the label and Ping known by name. Messages find Ping through this, and copying a
  // template carries the label over as a described field.
  static void describe(ComponentBuilder<LifecycleRecorder>& b) {
    b.field("label", &LifecycleRecorder::label);
    b.method("Ping", &LifecycleRecorder::Ping);
  }
};
std::vector<std::string>* LifecycleRecorder::journal = nullptr;

// The engine's types and this test's component: a registry of the test's own.
struct TestTypes : TypeRegistry {
  TestTypes() {
    registerEngineTypes(*this);
    component<LifecycleRecorder>();
  }
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { LifecycleRecorder::journal = &journal; }
  void TearDown() override { LifecycleRecorder::journal = nullptr; }
  // The component is attached before its label is set, so callbacks that run during addComponent
  // are noted with an empty label. Tests clear the journal after calling this.
  LifecycleRecorder& add(GameObject& go, std::string label) {
    auto& r = go.addComponent<LifecycleRecorder>();
    r.label = std::move(label);
    return r;
  }
  // Order matters here: members are destroyed in reverse, so the world goes first, while the types
  // it points to still exist.
  std::vector<std::string> journal;
  TestTypes types;
  World world{WorldOptions{.types = &types}};
};

// The recorder sits on the child, and only the parent is switched off or destroyed, so each later
// entry shows an effect passed down the hierarchy. Start appears once, even though the object is
// enabled a second time.
TEST_F(EngineTest, LifecycleFollowsActivityAndStartsBeforeTheFirstUpdate) {
  auto& parent = world.createObject("P");
  auto& child = world.createObject("C", &parent);
  auto& r = add(child, "c");
  journal.clear();  // awake ran before the label was set
  r.onEnable();     // (already enabled once; keep the journal to what follows)
  journal.clear();
  world.step();
  parent.setActive(false);
  EXPECT_FALSE(child.activeInHierarchy());
  EXPECT_TRUE(child.activeSelf());
  world.step();  // no update while inactive
  parent.setActive(true);
  // Destruction is put off: the journal shows one more update in the next step before disable and
  // destroy.
  world.destroy(parent);
  world.step();
  EXPECT_EQ(journal, (std::vector<std::string>{"c:start", "c:update", "c:disable", "c:enable", "c:update",
                                               "c:disable", "c:destroy"}));
  EXPECT_EQ(world.find("P"), nullptr);
}

// sendMessage reaches only the object's own components, while broadcastMessage also visits the
// children. The hidden child is inactive and is passed over.
TEST_F(EngineTest, MessagesReachComponentsOrWholeSubtrees) {
  auto& root = world.createObject("Root");
  auto& kid = world.createObject("Kid", &root);
  auto& hidden = world.createObject("Hidden", &root);
  add(root, "root");
  add(kid, "kid");
  add(hidden, "hidden");
  hidden.setActive(false);
  journal.clear();
  EXPECT_TRUE(root.sendMessage("Ping", Value("a")));
  root.broadcastMessage("Ping", Value("b"));
  EXPECT_EQ(journal, (std::vector<std::string>{"root:ping a", "root:ping b", "kid:ping b"}));
  // The last argument demands a receiver, so a message nobody handles is written to the log as an
  // error besides returning false.
  EXPECT_FALSE(root.sendMessage("Missing", {}, true));
  ASSERT_FALSE(world.log.lines().empty());
  EXPECT_EQ(world.log.lines().back(), "error: SendMessage Missing has no receiver!");
}

TEST_F(EngineTest, DelayedCallsAndRoutinesRunOnTheClockAndDieWithTheirOwner) {
  auto& go = world.createObject("Owner");
  int calls = 0, orphan = 0;
  // The first step runs at time 0, so the delay of 0.05 s, or 3/60 s, is reached only in the
  // fourth step. The owner is passed along so the call is tied to its life.
  world.invoke(0.05, [&] { ++calls; }, go.shared_from_this());
  world.invoke(0.05, [&] { ++orphan; }, go.shared_from_this());
  for (int i = 0; i < 3; ++i) world.step();
  EXPECT_EQ(calls, 0);  // 2/60 s so far
  world.step();
  EXPECT_EQ(calls, 1);

  // Asks to wait 0.1 s after its first step and would finish in the second. The counter lives
  // outside because the world owns the routine and may delete it.
  struct Twice : Routine {
    int* steps;
    explicit Twice(int* s) : steps(s) {}
    Yield step(World&) override { return ++*steps < 2 ? Yield::wait(0.1) : Yield::done(); }
  };
  int steps = 0;
  world.startRoutine(std::make_unique<Twice>(&steps), go.shared_from_this());
  world.step();
  EXPECT_EQ(steps, 1);
  world.destroy(go);
  // 20 steps are about 0.33 s, well past the 0.1 s wait, so a routine that outlived its owner
  // would have raised the count to 2.
  for (int i = 0; i < 20; ++i) world.step();
  EXPECT_EQ(steps, 1);
}

// The first step is at time 0, so 51 steps at 50 frames per second advance the clock 50 times by
// 0.02 s, which gives 1.0.
TEST_F(EngineTest, TimeAdvancesByTheFixedFrameRate) {
  World w(WorldOptions{.fps = 50});
  for (int i = 0; i < 51; ++i) w.step();
  EXPECT_EQ(w.time.frameCount, 51);
  EXPECT_NEAR(w.time.time, 1.0, 1e-9);
  EXPECT_FLOAT_EQ(w.time.deltaTime, 0.02f);
  EXPECT_FLOAT_EQ(w.time.fixedDeltaTime, 0.02f);
}

// Frames are counted from 1. The key goes down on frame 2, is merely held on frame 3 and comes up
// on frame 4; the down and up signals last for their own frame only.
TEST_F(EngineTest, ScriptedInputGoesDownOnItsFrameAndStaysHeld) {
  world.input.script({{.frame = 2, .keysDown = {"space"}, .axes = {{"Horizontal", 1.0f}}},
                      {.frame = 4, .keysUp = {"space"}}});
  world.step();
  EXPECT_FALSE(world.input.getKey("space"));
  world.step();
  EXPECT_TRUE(world.input.getKeyDown("space"));
  EXPECT_FLOAT_EQ(world.input.getAxis("Horizontal"), 1.0f);
  world.step();
  EXPECT_TRUE(world.input.getKey("space"));
  EXPECT_FALSE(world.input.getKeyDown("space"));
  world.step();
  EXPECT_TRUE(world.input.getKeyUp("space"));
  EXPECT_FALSE(world.input.getKey("space"));
}

// Scale applies first, then rotation, then translation: (0, 0, 1) doubles to (0, 0, 2), a quarter
// turn about y makes it (2, 0, 0), and adding the parent's 10 gives x = 12.
TEST(Transform, WorldPositionFollowsParentRotationAndScale) {
  World world;
  auto& parent = world.createObject("P");
  parent.transform().localPosition = {10, 0, 0};
  parent.transform().localRotation = Quaternion::euler({0, 90, 0});
  parent.transform().localScale = {2, 2, 2};
  auto& child = world.createObject("C", &parent);
  child.transform().localPosition = {0, 0, 1};
  const auto p = child.transform().position();
  EXPECT_NEAR(p.x, 12, 1e-5);
  EXPECT_NEAR(p.z, 0, 1e-5);
  // Setting a world position has to undo the parent's pose to find the local one; reading it back
  // checks that both directions agree.
  child.transform().setPosition({0, 0, 0});
  EXPECT_NEAR(child.transform().position().x, 0, 1e-5);
  const auto e = Quaternion::euler({30, 45, 60}).eulerAngles();
  EXPECT_NEAR(e.x, 30, 1e-3);
  EXPECT_NEAR(e.y, 45, 1e-3);
  EXPECT_NEAR(e.z, 60, 1e-3);
}

// With b at world x = 1 and its new parent at 5, the local x must become 1 - 5 = -4. The object
// also leaves the list of roots and is found by its path.
TEST(Transform, ReparentingKeepsTheWorldPose) {
  World world;
  auto& a = world.createObject("A");
  a.transform().localPosition = {5, 0, 0};
  auto& b = world.createObject("B");
  b.transform().localPosition = {1, 2, 3};
  b.setParent(&a);
  EXPECT_EQ(a.children().size(), 1u);
  EXPECT_NEAR(b.transform().localPosition.x, -4, 1e-5);
  EXPECT_EQ(world.find("A/B"), &b);
  EXPECT_EQ(world.roots().size(), 1u);
  a.setParent(&b);  // would make a cycle: ignored
  EXPECT_EQ(a.parent(), nullptr);
}

// Stores one value of each kind in one world and reads them in a second that uses the same
// directory.
TEST(Prefs, ValuesSurviveSaveAndReloadWithTheirKinds) {
  const auto dir = std::filesystem::temp_directory_path() / "korvel_prefs_test";
  // Clears what an interrupted earlier run may have left, which could otherwise make the values
  // appear saved.
  std::filesystem::remove_all(dir);
  {
    World w(WorldOptions{.device = {.dataPath = dir}});
    w.prefs.setInt("level", 3);
    w.prefs.setFloat("volume", 0.5f);
    w.prefs.setString("app_push_register", "yes");
  }  // saved when the device shuts down
  World w(WorldOptions{.device = {.dataPath = dir}});
  EXPECT_EQ(w.prefs.getInt("level"), 3);
  EXPECT_FLOAT_EQ(w.prefs.getFloat("volume"), 0.5f);
  EXPECT_EQ(w.prefs.getString("app_push_register"), "yes");
  // Asking for a stored value as the wrong kind gives the caller's default instead of a
  // conversion.
  EXPECT_EQ(w.prefs.getInt("volume", -1), -1);  // a float is not an int
  std::filesystem::remove_all(dir);
}

// Formats and parses the same kinds of value in several cultures. Parsing must use up the whole
// text apart from surrounding spaces, so "4x2" yields nothing, not 4.
TEST(Culture, GeneralDateTimeAndNumbers) {
  using namespace std::chrono;
  const auto t = sys_days{year{2026} / 12 / 1} + hours{15} + minutes{4} + seconds{5};
  const sys_time<milliseconds> ms = time_point_cast<milliseconds>(t);
  EXPECT_EQ(Culture::invariant().formatDateTime(ms), "12/01/2026 15:04:05");
  EXPECT_EQ(Culture::find("en-US")->formatDateTime(ms), "12/1/2026 3:04:05 PM");
  EXPECT_EQ(Culture::find("ru-RU")->formatDateTime(ms), "01.12.2026 15:04:05");
  EXPECT_EQ(Culture::find("ru-RU")->formatNumber(1.5), "1,5");
  EXPECT_EQ(Culture::find("ru-RU")->parseNumber("1,5"), 1.5);
  EXPECT_EQ(Culture::find("en-US")->parseNumber("1,000.25"), 1000.25);
  EXPECT_EQ(Culture::invariant().parseInteger(" -42 "), -42);
  EXPECT_FALSE(Culture::invariant().parseInteger("4x2").has_value());
  // An unknown culture gives null, so callers have to check before using the result.
  EXPECT_EQ(Culture::find("xx-XX"), nullptr);
  // Comparing by character code would put capital B (66) before a (97). Here letters are compared
  // without case first, and case only breaks ties, with the lower-case form first.
  EXPECT_LT(Culture::invariant().compare("apple", "Banana"), 0);
  EXPECT_LT(Culture::invariant().compare("a", "A"), 0);
}

// The copy gets the children and component fields of the template, and its name gains a suffix
// that tells it apart.
TEST_F(EngineTest, InstantiateCopiesTheTemplateWithItsFields) {
  auto& tmpl = world.createTemplate("Car");
  add(tmpl, "template");
  world.createObject("Wheel", &tmpl);
  journal.clear();
  world.step();
  EXPECT_TRUE(journal.empty());  // templates never run
  auto& copy = world.instantiate(tmpl);
  EXPECT_EQ(copy.name, "Car(Clone)");
  ASSERT_NE(copy.getComponent<LifecycleRecorder>(), nullptr);
  // The label was set after the component was added, so finding it here shows that current field
  // values are copied, not the defaults of a new component.
  EXPECT_EQ(copy.getComponent<LifecycleRecorder>()->label, "template");
  EXPECT_NE(copy.findChild("Wheel"), nullptr);
}

}  // namespace
}  // namespace korvel::engine
