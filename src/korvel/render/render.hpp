#pragma once
// Cameras and pictures. A Camera renders the active MeshRenderers of its World through Mesa's
// software OpenGL, off-screen (no display, no window): into its target texture, or into the
// device's screen. Textures read the active render target back; PNG files come from them.
//
//   {"type": "Camera", "clearFlags": "SolidColor", "backgroundColor": [0, 0, 0, 0], "fieldOfView": 60}
//
// The camera looks along its object's z axis, y up; the field of view is vertical, in degrees.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvel/engine/enums.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/render/png.hpp"

namespace korvel::render {

KORVEL_ENUM(CameraClearFlags, Skybox, SolidColor, Depth, Nothing)

// An off-screen colour and depth target. Its colour starts fully transparent black.
class RenderTexture final : public engine::Object {
 public:
  RenderTexture(int width, int height, int depth = 24);
  std::string className() const override { return "RenderTexture"; }
  int width() const { return width_; }
  int height() const { return height_; }
  int depth() const { return depth_; }
  // RGBA8, rows from the bottom, as OpenGL writes them.
  std::vector<std::uint8_t>& pixels() { return pixels_; }
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }

 private:
  int width_, height_, depth_;
  std::vector<std::uint8_t> pixels_;
};

// The largest side of a render target.
inline constexpr int kMaxTextureSize = 8192;

class Camera final : public engine::Component {
 public:
  CameraClearFlags clearFlags = CameraClearFlags::Skybox;
  engine::Color backgroundColor{0.192f, 0.302f, 0.475f, 0};
  float fieldOfView = 60;
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000;
  std::shared_ptr<RenderTexture> targetTexture;

  int pixelWidth() const;
  int pixelHeight() const;
  // Renders once into the target texture, or the screen; false (with the reason logged) when
  // it cannot.
  bool Render();
  static void describe(engine::ComponentBuilder<Camera>& b);
};

// The colour painted behind everything when a camera clears to its sky.
inline constexpr engine::Color kSkyColor{0.55f, 0.70f, 0.90f, 1};

// A depth-of-field image effect on a camera: only its focus distance is modelled.
class DepthOfField final : public engine::Component {
 public:
  float Focus = 10;
  static void describe(engine::ComponentBuilder<DepthOfField>& b);
};

// The device's rendering: its screen, the active render target, and the GL context.
class Renderer {
 public:
  explicit Renderer(engine::World& world);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  static Renderer& of(engine::World& world) { return world.state<Renderer>(); }

  int screenWidth = 1280, screenHeight = 720;
  std::shared_ptr<RenderTexture> active;  // RenderTexture.active; none = the screen
  RenderTexture& screen();

  // Draws what `camera` sees into `target`; false with the reason when the picture cannot be made.
  bool render(const Camera& camera, RenderTexture& target, std::string* error);

 private:
  engine::World& world_;
  void* context_ = nullptr;
  std::shared_ptr<RenderTexture> screen_;
};

// Reads the active render target's rectangle (x, y from the bottom left) into `texture` at
// (destX, destY); the texture is sized to fit when it is empty. Pixels are packed as
// R << 24 | G << 16 | B << 8 | A, rows from the bottom. False when nothing can be read.
bool readPixels(engine::World& world, engine::Texture& texture, const engine::Rect& source, int destX, int destY);
// The texture as PNG bytes (top row first in the file).
std::vector<std::uint8_t> encodeToPNG(const engine::Texture& texture);
// The render texture's pixels as a picture, top row first.
Image toImage(const RenderTexture& target);

void registerRenderTypes(engine::TypeRegistry& types);

}  // namespace korvel::render
