/*
 * Loads small JSON scenes, steps them frame by frame and checks what the screenshot, DEL, Sliders
 * and Example components leave behind in files, fields and log lines; parseUtc is called directly.
 * The screenshot tests declare a Folder first and the scene second, so the directory is removed
 * only after the scene is gone. deviceIn points the device's data path at that folder, and
 * shotScene fixes the clock so file names can be predicted. Key presses are scripted with pressOn
 * before the steps that reach them.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "korvel/devices/network_time/network_time.hpp"
#include "korvel/render/png.hpp"
#include "korvel/render/render.hpp"
#include "support/scene.hpp"
#include "korvel/utilities/network_time_example.hpp"
#include "korvel/utilities/screenshots.hpp"

namespace korvel::utilities {
namespace {

namespace fs = std::filesystem;

// The process id keeps parallel test processes apart, and n keeps folders within one process
// apart.
struct Folder {
  Folder() : path(fs::temp_directory_path() / ("korvel-shots-" + std::to_string(::getpid()) + "-" + std::to_string(n++))) {
    // Clears what an earlier process with the same id may have left. The directory is not created
    // here, so a test can tell whether the component made it.
    fs::remove_all(path);
  }
  ~Folder() { fs::remove_all(path); }
  static inline int n = 0;
  fs::path path;
};

// Scripts the key to go down on the given frames (and up on the next).
void pressOn(engine::World& w, std::initializer_list<long long> frames) {
  std::vector<engine::Input::FrameInput> script;
  for (auto f : frames) {
    // Frames {1, 11} give down on 1, up on 2, down on 11 and up on 12. Adjacent frames such as {1,
    // 2} would put a release and a press on frame 2.
    script.push_back({f, {"F12"}, {}, {}});
    script.push_back({f + 1, {}, {"F12"}, {}});
  }
  w.input.script(std::move(script));
}

engine::WorldOptions deviceIn(const fs::path& folder) {
  engine::WorldOptions o;
  o.device.dataPath = folder;
  // Matches the "name" of the scenes loaded with these options.
  o.device.sceneName = "s";
  return o;
}

std::string shotScene(const std::string& screenshot, const std::string& more = "") {
  // Both arguments are pasted into the JSON, so when not empty they start with a comma:
  // `screenshot` adds fields after "key", `more` adds objects after Cam. The background is opaque
  // white, which makes both a transparent and an opaque shot easy to recognise.
  return R"({"name":"s","objects":[
    {"name":"Clock","components":[{"type":"DeviceClockSettings","utc":"2024-05-01T14:03:59Z"}]},
    {"name":"Cam","components":[{"type":"Camera","clearFlags":"SolidColor","backgroundColor":[1,1,1,1]},
      {"type":"TransparentScreenshot","_camera":"Cam","key":"F12")" + screenshot + R"(}]})" + more + "]}";
}

TEST(TransparentScreenshot, AnEmptySceneIsFullyTransparent) {
  Folder f;
  test::Scene s(shotScene(R"(,"width":40,"height":30)"), deviceIn(f.path));
  pressOn(s.world, {2});
  s.step(2);
  const auto file = f.path / "screen_40x30_2024-05-01_14-03-59.png";
  ASSERT_EQ(s.lines(), (std::vector<std::string>{"info: Создан скриншот: " + file.string()}));
  auto img = render::readPng(file);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 40);
  EXPECT_EQ(img->height, 30);
  // Byte 3 of each four-byte RGBA pixel is its alpha. The camera's own background has alpha 1, so
  // zeros show that it was not used for the shot.
  for (std::size_t i = 3; i < img->rgba.size(); i += 4) ASSERT_EQ(img->rgba[i], 0) << i;
  // The camera keeps clearing depth only afterwards; the buffer is emptied.
  auto& shot = *s.world.find("Cam")->getComponent<TransparentScreenshot>();
  EXPECT_EQ(s.world.find("Cam")->getComponent<render::Camera>()->clearFlags, render::CameraClearFlags::Depth);
  EXPECT_TRUE(shot.bytes.empty());
  EXPECT_EQ(s.world.find("Cam")->getComponent<render::Camera>()->targetTexture, nullptr);
  // Scripts see the buffer itself (as bytes), not its size.
  const auto* bytes = s.world.types().find(shot)->field("bytes");
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes->kind, "byte array");
  // 0x89 is above 127: it has to come out as 137, where a signed reading would give -119.
  shot.bytes = {0x89, 'P', 'N', 'G'};
  EXPECT_EQ(bytes->get(shot), engine::Value(engine::ArrayValue{engine::VarType::Int, {0x89, 'P', 'N', 'G'}}));
  shot.bytes.clear();
}

TEST(TransparentScreenshot, AnOpaqueShotShowsTheCubeInFront) {
  Folder f;
  test::Scene s(shotScene(R"(,"width":20,"height":20,"isTransparent":false)",
                          R"(,{"name":"Box","position":[0,0,3],"components":[{"type":"MeshFilter","mesh":"Cube"},
                              {"type":"MeshRenderer","color":[0,0,1,1]}]})"),
                deviceIn(f.path));
  // Called directly, so no key script or step is needed; the returned path is the file to read.
  auto path = s.world.find("Cam")->getComponent<TransparentScreenshot>()->Screenshot();
  auto img = render::readPng(path);
  ASSERT_TRUE(img);
  // Row 10, column 10 of an image 20 pixels wide: (10 * 20 + 10) * 4 = byte 840.
  const auto* centre = &img->rgba[(10 * 20 + 10) * 4];
  // The bounds are loose to leave room for shading, yet white would fail the red check with 255.
  EXPECT_GT(centre[2], 100);
  EXPECT_LT(centre[0], 50);
  const auto* corner = &img->rgba[0];
  EXPECT_EQ(corner[0], 255);  // the white background
  EXPECT_EQ(corner[3], 255);
}

TEST(TransparentScreenshot, NameCarriesSizeAndTimeAndTwoShotsInASecondShareIt) {
  Folder f;
  test::Scene s(shotScene(R"(,"width":1920,"height":1080)"), deviceIn(f.path));
  auto& shot = *s.world.find("Cam")->getComponent<TransparentScreenshot>();
  EXPECT_EQ(shot.ScreenShotName(), f.path.string() + "/screen_1920x1080_2024-05-01_14-03-59.png");
  // Lowered only after the name check, so the two real shots below render 64 pixels each.
  shot.width = shot.height = 8;
  pressOn(s.world, {1, 11});
  s.step(12);
  EXPECT_EQ(s.lines().size(), 2u);
  // Two log lines but one file: the name is only as fine as a second, so the later shot replaces
  // the earlier one.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.path), fs::directory_iterator()), 1);
}

TEST(TransparentScreenshot, WithoutACameraNothingIsWritten) {
  Folder f;
  test::Scene s(R"({"name":"s","objects":[{"name":"X","components":[{"type":"TransparentScreenshot","key":"F12"}]}]})",
                deviceIn(f.path));
  pressOn(s.world, {1});
  s.step();
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"error: TransparentScreenshot 'X': no camera set"}));
  // The missing camera is reported before the data folder is even created.
  EXPECT_FALSE(fs::exists(f.path));
}

TEST(DEL, ARunFromZeroToThreeMakesFourSteps) {
  test::Scene s(R"({"name":"s","objects":[{"name":"D","components":[{"type":"DEL","indexFinish":3}]}]})");
  auto& d = *s.world.find("D")->getComponent<DEL>();
  s.step(5);
  // Five frames with startTask still false leave the index alone.
  EXPECT_EQ(d.indexReal2, 0);  // nothing until a run starts
  d.startTask = true;
  int raised = 0;
  for (int i = 0; i < 120; ++i) {
    s.step();
    // The flag adds 0 or 1, so this counts the frames on which it is up.
    raised += d.takeScreenShot;
  }
  EXPECT_FALSE(d.startTask);
  // Indexes 0, 1, 2 and 3 are all processed, so the index ends one past indexFinish.
  EXPECT_EQ(d.indexReal2, 4);
  EXPECT_EQ(d.indexReal, 4);
  // Each step holds the flag for just over a tenth of a second of frames.
  EXPECT_EQ(raised, 4 * 6);
}

TEST(Sliders, SetTheMainCamerasFocus) {
  test::Scene s(R"({"name":"s","objects":[{"name":"Main","tag":"MainCamera","components":[{"type":"Camera"},{"type":"DepthOfField"}]},
                    {"name":"UI","components":[{"type":"Sliders"}]}]})");
  s.step();
  // The UI object names no camera, so the effect has to be found through the MainCamera tag.
  s.world.find("UI")->getComponent<Sliders>()->Focus(2.5f);
  EXPECT_EQ(s.world.find("Main")->getComponent<render::DepthOfField>()->Focus, 2.5f);
}

TEST(Example, ShowsTheNetworkTimeOrTheError) {
  struct Case {
    const char* server;
    std::string shown;
    const char* connection;
  } cases[] = {
      {R"({"type":"NetworkTimeServer","utc":"2024-05-01T11:00:00Z"})",
       "Network time (UTC+0) = 5/1/2024 11:00:00 AM\nLocal time = 5/1/2024 2:00:00 PM", "info: Connection: True"},
      {R"({"type":"NetworkTimeServer","error":"timed out","connected":false})", "timed out", "info: Connection: False"},
  };
  for (auto& c : cases) {
    engine::WorldOptions o;
    o.culture = "en-US";
    test::Scene s(std::string(R"({"name":"s","objects":[{"name":"Net","components":[)") + c.server +
                      R"(,{"type":"DeviceClockSettings","utcOffsetMinutes":180}]},
                      {"name":"Demo","components":[{"type":"Example"}]}]})",
                  o);
    s.step();
    auto& e = *s.world.find("Demo")->getComponent<Example>();
    EXPECT_EQ(e.shownText(), "");  // answers come on a later frame
    s.step();
    EXPECT_EQ(e.shownText(), c.shown);
    EXPECT_EQ(s.lines(), (std::vector<std::string>{c.connection}));
  }
}

TEST(NetworkTime, ParsesUtcTimes) {
  using namespace std::chrono;
  EXPECT_EQ(devices::parseUtc("2024-05-01T11:00:00Z"), devices::UtcTime{sys_days{2024y / 5 / 1} + 11h});
  EXPECT_EQ(devices::parseUtc("2024-05-01T11:00:00.25"), devices::UtcTime{sys_days{2024y / 5 / 1} + 11h + 250ms});
  // Refused are an empty text, month 13, a date without a time, a numeric offset and 30 February.
  // The trailing Z may be absent, as the case above shows.
  for (const char* bad : {"", "2024-13-01T00:00:00Z", "2024-05-01", "2024-05-01T11:00:00+02", "2024-02-30T00:00Z"})
    EXPECT_FALSE(devices::parseUtc(bad)) << bad;
}

}  // namespace
}  // namespace korvel::utilities
