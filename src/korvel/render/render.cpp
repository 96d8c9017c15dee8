/*
 * Draws a World's meshes with fixed-function OpenGL into plain memory and moves the resulting
 * pixels on to textures and PNG pictures. Camera::Render picks a target and hands it to
 * Renderer::render, which loads the library and creates the context on first use, binds the
 * target's pixels, clears, sets projection, view and light, and lets drawScene walk the object
 * tree. One context per Renderer serves all its targets, so each render sets the state it relies
 * on again. Render targets keep their bottom row first; the rows are turned over only when a
 * picture is made from them.
 */
#include "korvel/render/render.hpp"

#include <GL/osmesa.h>
#include <GL/gl.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "korvel/mesh/geometry.hpp"
#include "korvel/mesh/mesh_components.hpp"
#include "korvel/render/registration.hpp"

namespace korvel::render {

namespace {

// Mesa's off-screen OpenGL brings its shader compiler's back end with it, hundreds of thousands
// of relocations that every program linking it would pay for at start-up. It is opened when the
// first picture is drawn instead: in this file the names below are pointers to the library's
// own functions, and runs that draw nothing never map it.
#define KORVEL_GL_FUNCTIONS(X) \
  X(OSMesaCreateContextExt) \
  X(OSMesaDestroyContext) \
  X(OSMesaMakeCurrent) \
  X(glClear) \
  X(glClearColor) \
  X(glColor4f) \
  X(glColorMaterial) \
  X(glDepthFunc) \
  X(glDepthMask) \
  X(glDisable) \
  X(glDisableClientState) \
  X(glDrawElements) \
  X(glEnable) \
  X(glEnableClientState) \
  X(glFinish) \
  X(glFrontFace) \
  X(glFrustum) \
  X(glLightModeli) \
  X(glLightfv) \
  X(glLoadIdentity) \
  X(glLoadMatrixf) \
  X(glMatrixMode) \
  X(glNormalPointer) \
  X(glVertexPointer) \
  X(glViewport)
// Each pointer takes its type from the library's own header. Standing in the unnamed namespace, it
// is found before the global function of the same name, so the calls below read like ordinary GL
// calls.
#define KORVEL_GL_POINTER(name) decltype(&::name) name = nullptr;
KORVEL_GL_FUNCTIONS(KORVEL_GL_POINTER)
#undef KORVEL_GL_POINTER

bool openGl() {
  // The static runs the loading once per process and keeps the outcome, so a failed load is not
  // tried again. The library is never closed, because the pointers stay in use.
  static const bool opened = [] {
    void* library = ::dlopen("libOSMesa.so.8", RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    bool all = true;
// The && chain stops at the first name that is not found; the names after it stay null, and openGl
// then reports false, so no caller may use any of them.
#define KORVEL_GL_FIND(name) all = all && (name = reinterpret_cast<decltype(name)>(::dlsym(library, #name))) != nullptr;
    KORVEL_GL_FUNCTIONS(KORVEL_GL_FIND)
#undef KORVEL_GL_FIND
    return all;
  }();
  return opened;
}

}  // namespace

// The sides are clamped before the pixels are sized from them, which relies on width_ and height_
// being declared ahead of pixels_. A negative side becomes 0 and gives a target that
// Renderer::render refuses; 10000 becomes 8192.
RenderTexture::RenderTexture(int width, int height, int depth)
    : width_(std::clamp(width, 0, kMaxTextureSize)),
      height_(std::clamp(height, 0, kMaxTextureSize)),
      depth_(depth),
      pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4, 0) {}

// ---- camera ----

int Camera::pixelWidth() const { return targetTexture ? targetTexture->width() : Renderer::of(world()).screenWidth; }
int Camera::pixelHeight() const { return targetTexture ? targetTexture->height() : Renderer::of(world()).screenHeight; }

bool Camera::Render() {
  auto& r = Renderer::of(world());
  std::string error;
  auto target = targetTexture;  // kept alive while it is drawn into
  if (r.render(*this, target ? *target : r.screen(), &error)) return true;
  world().log.error("Camera '" + gameObject().name + "': cannot render: " + error);
  return false;
}

void Camera::describe(engine::ComponentBuilder<Camera>& b) {
  b.field("clearFlags", &Camera::clearFlags);
  b.field("backgroundColor", &Camera::backgroundColor);
  b.field("fieldOfView", &Camera::fieldOfView);
  b.field("nearClipPlane", &Camera::nearClipPlane);
  b.field("farClipPlane", &Camera::farClipPlane);
  // Scripts see the texture as a plain object reference. Assigning an object of another type fails
  // the cast and leaves null, which sends the camera back to the screen.
  b.property("targetTexture", [](const Camera& c) { return engine::ObjectRef(c.targetTexture); },
             [](Camera& c, engine::ObjectRef o) { c.targetTexture = std::dynamic_pointer_cast<RenderTexture>(o); });
  b.property("pixelWidth", [](const Camera& c) { return c.pixelWidth(); });
  b.property("pixelHeight", [](const Camera& c) { return c.pixelHeight(); });
  b.method("Render", &Camera::Render);
}

void DepthOfField::describe(engine::ComponentBuilder<DepthOfField>& b) { b.field("Focus", &DepthOfField::Focus); }

// ---- renderer ----

Renderer::Renderer(engine::World& world) : world_(world) {}

// A context exists only if openGl succeeded, so the function pointer called here is set whenever
// context_ is.
Renderer::~Renderer() {
  if (context_) OSMesaDestroyContext(static_cast<OSMesaContext>(context_));
}

// The screen is made on first use and replaced when screenWidth or screenHeight has changed. The
// new one starts blank, and a reference from an earlier call may no longer be valid after that.
RenderTexture& Renderer::screen() {
  if (!screen_ || screen_->width() != screenWidth || screen_->height() != screenHeight)
    screen_ = std::make_shared<RenderTexture>(screenWidth, screenHeight);
  return *screen_;
}

namespace {

// Walks the tree depth first with its own stack. Roots and children are pushed in reverse so that
// they are popped in their listed order: for roots A and B, where A has children A1 and A2, the
// order is A, A1, A2, B.
void drawScene(engine::World& world, const mesh::Matrix4x4& view) {
  std::vector<engine::GameObject*> stack;
  for (auto it = world.roots().rbegin(); it != world.roots().rend(); ++it) stack.push_back(it->get());
  std::vector<engine::Vector3> normals;
  while (!stack.empty()) {
    auto* o = stack.back();
    stack.pop_back();
    // Leaving before the children are pushed drops the whole subtree of an inactive object.
    if (!o->alive() || !o->activeInHierarchy()) continue;
    // Children are pushed before the mesh checks, so an object without anything to draw still has
    // its children visited.
    for (auto it = o->children().rbegin(); it != o->children().rend(); ++it) stack.push_back(it->get());
    auto* renderer = o->getComponent<mesh::MeshRenderer>();
    auto* filter = o->getComponent<mesh::MeshFilter>();
    if (!renderer || !renderer->enabled() || !filter || !filter->mesh) continue;
    const auto& m = *filter->mesh;
    if (m.vertices.empty()) continue;
    const mesh::Matrix4x4 modelView = view * mesh::localToWorldMatrix(o->transform());
    const auto gl = modelView.transpose();  // OpenGL reads columns first
    glLoadMatrixf(&gl.m[0][0]);
    const auto* n = &m.normals;
    // Without one normal per vertex, OpenGL would read past the array. Normals are then computed
    // on a copy holding the same vertices and triangles, at every render, and the shared mesh
    // stays unchanged.
    if (m.normals.size() != m.vertices.size()) {
      mesh::Mesh copy;
      copy.vertices = m.vertices;
      copy.setSubMeshCount(m.subMeshCount());
      for (int s = 0; s < m.subMeshCount(); ++s) copy.setTriangles(m.triangles(s), s);
      copy.recalculateNormals();
      // The result moves to the vector outside the loop, because copy ends with this block while
      // OpenGL still reads the normals in the draw calls below.
      normals = std::move(copy.normals);
      n = &normals;
    }
    const auto& c = renderer->color;
    glColor4f(c.r, c.g, c.b, c.a);
    glVertexPointer(3, GL_FLOAT, sizeof(engine::Vector3), m.vertices.data());
    glNormalPointer(GL_FLOAT, sizeof(engine::Vector3), n->data());
    for (int s = 0; s < m.subMeshCount(); ++s) {
      const auto& tris = m.triangles(s);
      if (!tris.empty()) glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(tris.size()), GL_UNSIGNED_INT, tris.data());
    }
  }
}

}  // namespace

bool Renderer::render(const Camera& camera, RenderTexture& target, std::string* error) {
  const int w = target.width(), h = target.height();
  if (w <= 0 || h <= 0) {
    if (error) *error = "the target has no pixels";
    return false;
  }
  // The context is created at the first picture and kept. The thread count must be in the
  // environment before the library starts up; the final 0 keeps a value the user has already set.
  if (!context_) {
    // A few rasteriser threads are plenty for pictures of this size, and spare the machine.
    setenv("LP_NUM_THREADS", "2", 0);
    context_ = openGl() ? OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr) : nullptr;
    if (!context_) {
      if (error) *error = "no off-screen OpenGL context (is Mesa's OSMesa installed?)";
      return false;
    }
  }
  // OpenGL now writes into the target's own vector, so that must not be resized or freed while
  // drawing goes on.
  if (!OSMesaMakeCurrent(static_cast<OSMesaContext>(context_), target.pixels().data(), GL_UNSIGNED_BYTE, w, h)) {
    if (error) *error = "the OpenGL context does not take a " + std::to_string(w) + "x" + std::to_string(h) + " target";
    return false;
  }
  glViewport(0, 0, w, h);
  // glClear obeys the scissor test and the depth mask, so both are reset before clearing.
  glDisable(GL_SCISSOR_TEST);
  glDepthMask(GL_TRUE);
  GLbitfield clear = 0;
  switch (camera.clearFlags) {
    case CameraClearFlags::Skybox:
      glClearColor(kSkyColor.r, kSkyColor.g, kSkyColor.b, kSkyColor.a);
      clear = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;
      break;
    case CameraClearFlags::SolidColor: {
      const auto& c = camera.backgroundColor;
      glClearColor(c.r, c.g, c.b, c.a);
      clear = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;
      break;
    }
    case CameraClearFlags::Depth: clear = GL_DEPTH_BUFFER_BIT; break;
    case CameraClearFlags::Nothing: break;
  }
  if (clear) glClear(clear);

  // Projection: vertical field of view, the target's aspect.
  const float nearPlane = std::max(camera.nearClipPlane, 1e-4f);
  // glFrustum rejects a near plane that is not positive or a far plane equal to it, so both are
  // forced apart. The field of view is kept below 180 degrees, where the tangent has no finite
  // value.
  const float farPlane = std::max(camera.farClipPlane, nearPlane * 1.001f);
  const float fov = std::clamp(camera.fieldOfView, 1e-3f, 179.0f);
  // Dividing by 360 instead of 180 takes half the angle. With 60 degrees and a near plane of 0.3,
  // top is 0.3 * tan(30°), about 0.173; on a 1280 by 720 target right is about 0.308.
  const float top = nearPlane * std::tan(fov * std::numbers::pi_v<float> / 360.0f);
  const float right = top * static_cast<float>(w) / static_cast<float>(h);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-right, right, -top, top, nearPlane, farPlane);

  // View: the inverse of the camera's placement (no scale), then z flipped, since the camera
  // looks along +z and OpenGL's along -z.
  const auto& t = camera.transform();
  mesh::Matrix4x4 flip;
  flip.m[2][2] = -1;
  // For an unrotated camera at z = -10, a point at the origin lies 10 ahead: the inverse gives z =
  // 10 and the flip makes it -10, which is in front for OpenGL.
  const mesh::Matrix4x4 view = flip * mesh::Matrix4x4::trs(t.position(), t.rotation(), {1, 1, 1}).inverse();
  glMatrixMode(GL_MODELVIEW);
  const auto gl = view.transpose();
  glLoadMatrixf(&gl.m[0][0]);
  // One light from above and a little behind, fixed in the world; the light position is taken
  // through the current (view) matrix.
  const GLfloat lightDir[4] = {0.3f, 1.0f, -0.5f, 0};
  const GLfloat ambient[4] = {0.35f, 0.35f, 0.35f, 1}, diffuse[4] = {0.75f, 0.75f, 0.75f, 1};
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  // The fourth component is 0, so this is a direction and not a place. It must be set while the
  // bare view matrix is loaded, before drawScene replaces that with each object's own matrix.
  glLightfv(GL_LIGHT0, GL_POSITION, lightDir);
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  // Makes the glColor4f call in drawScene set the ambient and diffuse material, since lighting
  // otherwise ignores the current colour.
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  glEnable(GL_COLOR_MATERIAL);
  // Back faces are lit with their normal reversed, and culling is off below, so open surfaces show
  // from both sides. The winding set by glFrontFace still matters, as it decides which side counts
  // as the back.
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
  // Model matrices carry the object's scale, which would also stretch the normals and distort the
  // light.
  glEnable(GL_NORMALIZE);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_CULL_FACE);
  // Triangles wind counter-clockwise about their outward normal; the flipped z turns that
  // into clockwise on screen.
  glFrontFace(GL_CW);
  // Alpha is stored in the target's pixels as it is and does not mix a surface with what lies
  // behind it.
  glDisable(GL_BLEND);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  drawScene(world_, view);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  // Mesa draws straight into the target's pixels; the next render binds its own target first.
  glFinish();
  return true;
}

// ---- textures ----

bool readPixels(engine::World& world, engine::Texture& texture, const engine::Rect& source, int destX, int destY) {
  auto& r = Renderer::of(world);
  const RenderTexture& from = r.active ? *r.active : r.screen();
  const int x0 = static_cast<int>(source.x), y0 = static_cast<int>(source.y);
  const int w = static_cast<int>(source.width), h = static_cast<int>(source.height);
  if (w <= 0 || h <= 0) return false;
  // Only an empty texture is sized: one of 0 by 0 that takes a 64 by 32 rectangle at (10, 0)
  // becomes 74 by 32. A filled one keeps its size, and what falls outside is cut off.
  if (texture.pixels.empty()) {
    texture.width = std::max(texture.width, destX + w);
    texture.height = std::max(texture.height, destY + h);
    texture.pixels.assign(static_cast<std::size_t>(texture.width) * static_cast<std::size_t>(texture.height), 0);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int sx = x0 + x, sy = y0 + y, dx = destX + x, dy = destY + y;
      // Pixels outside the source or the texture are skipped one by one, leaving the texture's
      // earlier value, or 0 if it was just sized.
      if (sx < 0 || sy < 0 || sx >= from.width() || sy >= from.height()) continue;
      if (dx < 0 || dy < 0 || dx >= texture.width || dy >= texture.height) continue;
      const auto* p = &from.pixels()[(static_cast<std::size_t>(sy) * static_cast<std::size_t>(from.width()) +
                                      static_cast<std::size_t>(sx)) * 4];
      // The bytes 255, 128, 0, 255 become 0xFF8000FF.
      texture.pixels[static_cast<std::size_t>(dy) * static_cast<std::size_t>(texture.width) + static_cast<std::size_t>(dx)] =
          std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
    }
  return true;
}

std::vector<std::uint8_t> encodeToPNG(const engine::Texture& texture) {
  Image img;
  img.width = texture.width;
  img.height = texture.height;
  // A texture whose pixel count does not fit its sides gives no bytes, which keeps the indexing
  // below in range.
  if (texture.pixels.size() != static_cast<std::size_t>(std::max(0, texture.width)) * static_cast<std::size_t>(std::max(0, texture.height)))
    return {};
  img.rgba.resize(texture.pixels.size() * 4);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      // Turns the rows over: in a texture 3 high, the picture's row 0 is read from row 2.
      const auto v = texture.pixels[static_cast<std::size_t>(img.height - 1 - y) * static_cast<std::size_t>(img.width) +
                                    static_cast<std::size_t>(x)];
      auto* out = &img.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) + static_cast<std::size_t>(x)) * 4];
      out[0] = static_cast<std::uint8_t>(v >> 24);
      out[1] = static_cast<std::uint8_t>(v >> 16);
      out[2] = static_cast<std::uint8_t>(v >> 8);
      out[3] = static_cast<std::uint8_t>(v);
    }
  return encodePng(img);
}

Image toImage(const RenderTexture& target) {
  Image img;
  img.width = target.width();
  img.height = target.height();
  img.rgba.resize(target.pixels().size());
  const std::size_t stride = static_cast<std::size_t>(img.width) * 4;
  // The same turning over as in encodeToPNG, but whole rows are copied because the bytes are
  // already in RGBA order.
  for (int y = 0; y < img.height; ++y)
    std::copy_n(target.pixels().data() + static_cast<std::size_t>(img.height - 1 - y) * stride, stride,
                img.rgba.data() + static_cast<std::size_t>(y) * stride);
  return img;
}

void registerRenderTypes(engine::TypeRegistry& types) {
  types.component<Camera>();
  types.component<DepthOfField>();
  types.enumeration<CameraClearFlags>();
}

}  // namespace korvel::render
