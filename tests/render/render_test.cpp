#include <gtest/gtest.h>

#include <filesystem>

#include "korvel/render/png.hpp"
#include "korvel/render/render.hpp"
#include "support/scene.hpp"

namespace korvel::render {
namespace {

// A camera at (0, 0, -5) looking along +z at whatever `objects` holds, on a black background.
test::Scene view(const std::string& objects, const std::string& clear = "SolidColor") {
  return test::Scene(R"({"name":"r","objects":[{"name":"Cam","position":[0,0,-5],"components":[
      {"type":"Camera","clearFlags":")" + clear + R"(","backgroundColor":[0,0,0,1],"fieldOfView":60}]})" + objects + "]}");
}

Image shoot(test::Scene& s, int w = 64, int h = 48) {
  auto* cam = s.world.find("Cam")->getComponent<Camera>();
  cam->targetTexture = std::make_shared<RenderTexture>(w, h);
  EXPECT_TRUE(cam->Render());
  return toImage(*cam->targetTexture);
}

const std::uint8_t* at(const Image& img, int x, int y) {  // y from the top
  return &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4];
}

TEST(Camera, DrawsACubeWhereItLooks) {
  auto s = view(R"(,{"name":"Box","position":[2,0,0],"components":[{"type":"MeshFilter","mesh":"Cube"},
                  {"type":"MeshRenderer","color":[1,0,0,1]}]})");
  auto img = shoot(s);
  // The box is right of the centre: its middle (2 to the right at distance 5) falls at
  // x = 32 + 24 * (2 / 5) / tan(30°) * (48 / 64)… about x = 44, on the middle row.
  const auto* box = at(img, 44, 24);
  EXPECT_GT(box[0], 100);
  EXPECT_LT(box[1], 40);
  EXPECT_EQ(box[3], 255);
  for (auto [x, y] : {std::pair{4, 4}, {20, 24}, {60, 44}}) {
    const auto* bg = at(img, x, y);
    EXPECT_EQ(bg[0] + bg[1] + bg[2], 0) << x << "," << y;
    EXPECT_EQ(bg[3], 255);
  }
  // Turned to look at it, the camera sees it in the middle.
  s.world.find("Cam")->transform().setPosition({2, 0, -5});
  img = shoot(s);
  EXPECT_GT(at(img, 32, 24)[0], 100);
  EXPECT_EQ(at(img, 4, 24)[0], 0);
}

TEST(Camera, ClearFlagsDecideTheBackground) {
  struct Case {
    const char* clear;
    std::uint8_t alpha;
  } cases[] = {{"SolidColor", 255}, {"Skybox", 255}, {"Depth", 0}, {"Nothing", 0}};
  for (auto& c : cases) {
    auto s = view("", c.clear);
    auto img = shoot(s, 8, 8);
    for (std::size_t i = 3; i < img.rgba.size(); i += 4) ASSERT_EQ(img.rgba[i], c.alpha) << c.clear;
  }
}

TEST(Camera, RefusesATargetWithoutPixels) {
  auto s = view("");
  auto* cam = s.world.find("Cam")->getComponent<Camera>();
  cam->targetTexture = std::make_shared<RenderTexture>(0, 10);
  EXPECT_FALSE(cam->Render());
  ASSERT_EQ(s.lines().size(), 1u);
  EXPECT_EQ(s.lines()[0], "error: Camera 'Cam': cannot render: the target has no pixels");
}

TEST(Png, RoundTripsAndRefusesWhatIsNotPng) {
  Image img{3, 2, {}};
  for (int i = 0; i < 24; ++i) img.rgba.push_back(static_cast<std::uint8_t>(i * 10));
  auto bytes = encodePng(img);
  ASSERT_FALSE(bytes.empty());
  auto back = decodePng(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 3);
  EXPECT_EQ(back->rgba, img.rgba);
  std::string error;
  EXPECT_FALSE(decodePng({1, 2, 3}, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(encodePng(Image{2, 2, {1, 2, 3}}).empty());
}

TEST(Texture, ReadsTheActiveTargetBottomUpAndEncodesTopDown) {
  test::Scene s(R"({"name":"r","objects":[]})");
  auto& r = Renderer::of(s.world);
  r.active = std::make_shared<RenderTexture>(2, 2);
  auto& px = r.active->pixels();
  px[3] = 255;              // bottom left: black, opaque
  px[12] = 255, px[15] = 255;  // top right: red, opaque
  engine::Texture t("t", 2, 2);
  ASSERT_TRUE(readPixels(s.world, t, {0, 0, 2, 2}, 0, 0));
  EXPECT_EQ(t.pixels[0], 0x000000ffu);
  EXPECT_EQ(t.pixels[3], 0xff0000ffu);
  auto img = decodePng(encodeToPNG(t));
  ASSERT_TRUE(img);
  EXPECT_EQ(at(*img, 1, 0)[0], 255);  // the top row comes first in the file
  EXPECT_EQ(at(*img, 0, 1)[3], 255);
}

}  // namespace
}  // namespace korvel::render

namespace korvel::render {
namespace {

// fsmrun run --screenshot: the file holds what the camera saw at that frame.
TEST(FsmrunScreenshot, WritesWhatTheCameraSees) {
  const auto dir = std::filesystem::temp_directory_path() / ("korvel-fsmrun-shot-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto file = dir / "camera.png";
  const std::string command = std::string(KORVEL_BINARY_DIR) + "/fsmrun run " + KORVEL_SOURCE_DIR +
                              "/examples/screenshot.json --frames 3 --data " + (dir / "data").string() +
                              " --screenshot Camera@2:" + file.string() + " > " + (dir / "out.txt").string() + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto img = readPng(file);
  ASSERT_TRUE(img);
  // The device's screen; the crate in the middle, the dark sky at the top, the green floor below.
  EXPECT_EQ(img->width, 1280);
  EXPECT_EQ(img->height, 720);
  const auto* crate = at(*img, 640, 380);
  EXPECT_GT(crate[0], 150);
  EXPECT_LT(crate[2], 80);
  const auto* sky = at(*img, 640, 20);
  EXPECT_LT(sky[0] + sky[1], 100);
  const auto* floor = at(*img, 100, 650);
  EXPECT_GT(floor[1], floor[0]);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvel::render
