/*
 * Components for taking screenshots to PNG files, pacing a counted series of timed steps and
 * driving a camera's depth-of-field focus. TransparentScreenshot renders its camera into an
 * off-screen texture, reads the pixels back, encodes them and writes a file named after the size
 * and local time. DEL is a small frame-driven state machine over its public fields, and Sliders
 * looks up its effect in start, which must run before Focus can do anything.
 */
#include "korvel/utilities/screenshots.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "korvel/devices/network_time/network_time.hpp"
#include "korvel/utilities/registration.hpp"

namespace korvel::utilities {

// Splits the time into a day and the remainder since midnight, and drops the milliseconds:
// 7:08:09.750 on 5 March 2024 gives 2024-03-05_07-08-09. Two calls within one second give the same
// text.
std::string fileTimeStamp(std::chrono::local_time<std::chrono::milliseconds> t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<seconds>(t - day)};
  return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// ---- TransparentScreenshot ----

void TransparentScreenshot::lateUpdate() {
  // An empty key or "None" switches the shortcut off before the input is asked.
  if (key != "None" && !key.empty() && world().input.getKeyDown(key)) Screenshot();
}

std::string TransparentScreenshot::ScreenShotName() {
  // Without a data folder the device writes beside the run.
  const auto folder = world().device.dataPath.empty() ? std::string(".") : world().device.dataPath.string();
  return fmt::format("{0}/screen_{1}x{2}_{3}.png", folder, width, height,
                     fileTimeStamp(world().state<devices::DeviceClock>().localNow()));
}

// Returns the path of the written file, or an empty string on any handled failure, after logging
// the reason.
std::string TransparentScreenshot::Screenshot() {
  auto go = _camera.lock();
  auto* camera = go && go->alive() ? go->getComponent<render::Camera>() : nullptr;
  if (!camera) {
    world().log.error("TransparentScreenshot '" + gameObject().name + "': no camera set");
    return {};
  }
  // Checked before the camera is changed or a texture allocated, so a refused size leaves both
  // alone.
  if (width <= 0 || height <= 0 || width > render::kMaxTextureSize || height > render::kMaxTextureSize) {
    world().log.error("TransparentScreenshot '" + gameObject().name + "': cannot take a " + std::to_string(width) + "x" +
                      std::to_string(height) + " screenshot");
    return {};
  }
  auto& renderer = render::Renderer::of(world());
  // The camera keeps the depth-only clear afterwards, as it was asked to.
  if (isTransparent) camera->clearFlags = render::CameraClearFlags::Depth;
  auto target = std::make_shared<render::RenderTexture>(width, height, 24);
  camera->targetTexture = target;
  auto image = std::make_shared<engine::Texture>("Screenshot", width, height);
  camera->Render();
  // readPixels is given no source, so the target is made the renderer's active texture first,
  // after the camera has drawn into it.
  renderer.active = target;
  render::readPixels(world(), *image, {0, 0, static_cast<float>(width), static_cast<float>(height)}, 0, 0);
  // The camera and the renderer both let go of the target before the local reference is dropped; a
  // camera still pointing at it would go on drawing off screen.
  camera->targetTexture = nullptr;
  renderer.active = nullptr;
  target.reset();
  bytes = render::encodeToPNG(*image);
  const auto path = ScreenShotName();
  std::string error;
  // The data folder exists on a device from its first start; here it may not yet.
  std::error_code ignored;
  // The result is ignored because a folder that could not be made shows up as a failed write
  // below.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  if (!render::writeFile(path, bytes, &error)) {
    // The file system's refusal, reported rather than thrown: the game carries on.
    world().log.error(error);
    bytes.clear();
    return {};
  }
  world().log.info("Создан скриншот: " + path);
  image.reset();
  // bytes is a member that the "bytes" property exposes; it is emptied after a successful write as
  // well as a failed one, so the encoded image is not kept between shots.
  bytes.clear();
  return path;
}

void TransparentScreenshot::describe(engine::ComponentBuilder<TransparentScreenshot>& b) {
  b.field("_camera", &TransparentScreenshot::_camera);
  b.field("key", &TransparentScreenshot::key);
  b.field("width", &TransparentScreenshot::width);
  b.field("height", &TransparentScreenshot::height);
  b.field("isTransparent", &TransparentScreenshot::isTransparent);
  b.property("bytes", [](const TransparentScreenshot& s) { return s.bytes; });
  b.method("Screenshot", &TransparentScreenshot::Screenshot);
  b.method("ScreenShotName", &TransparentScreenshot::ScreenShotName);
}

// ---- DEL ----

void DEL::update() {
  // Reaching indexFinish stops the task, but the same pass still starts one last period. From
  // indexReal 0 with indexFinish 2 there are three periods. The test is for equality, so indexReal
  // must not start above indexFinish.
  if (startTask) {
    if (indexFinish == indexReal) startTask = false;
    if (!takeScreenShot && !setScreen) setScreen = true;
  }
  // setScreen lasts for one pass: it opens a period, which takeScreenShot then keeps open.
  // indexReal2 counts periods opened, indexReal those closed.
  if (setScreen) {
    takeScreenShot = true;
    setScreen = false;
    ++indexReal2;
  } else if (!takeScreenShot) {
    return;
  }
  time += world().time.deltaTime;
  // With a deltaTime of 0.016 the period closes on the seventh pass, at 0.112. The excess is
  // discarded, not carried over.
  if (time > 0.1f) {
    time = 0;
    takeScreenShot = false;
    ++indexReal;
  }
}

void DEL::describe(engine::ComponentBuilder<DEL>& b) {
  b.field("indexStart", &DEL::indexStart);
  b.field("indexFinish", &DEL::indexFinish);
  b.field("indexReal", &DEL::indexReal);
  b.field("indexReal2", &DEL::indexReal2);
  b.field("startTask", &DEL::startTask);
  b.field("takeScreenShot", &DEL::takeScreenShot);
  b.field("setScreen", &DEL::setScreen);
  b.field("time", &DEL::time);
}

// ---- Sliders ----

void Sliders::start() {
  // Cleared first, so that a missing camera or effect leaves it empty and Focus reports that.
  fmDof.reset();
  if (auto* cam = world().findWithTag("MainCamera"))
    if (auto* dof = cam->getComponent<render::DepthOfField>()) fmDof = dof->weak_from_this();
}

void Sliders::Focus(engine::Value slider) {
  auto* dof = dynamic_cast<render::DepthOfField*>(fmDof.lock().get());
  if (!dof || !dof->alive()) {
    world().log.error("Sliders '" + gameObject().name + "': the main camera has no depth-of-field effect");
    return;
  }
  // A value that converts to a float is used directly. Otherwise it must refer to a component with
  // a field called "value", which is read and converted; a miss at any step leaves v empty and
  // leads to the error below.
  std::optional<engine::Value> v = engine::convert(slider, engine::VarType::Float);
  if (!v)
    if (auto* o = slider.as<engine::ObjectRef>())
      if (auto* c = dynamic_cast<engine::Component*>(o->get()))
        if (auto* type = world().types().find(*c))
          if (auto* f = type->field("value")) v = engine::convert(f->get(*c), engine::VarType::Float);
  if (!v) {
    world().log.error("Sliders '" + gameObject().name + "': Focus takes a slider or a number");
    return;
  }
  dof->Focus = *v->as<float>();
}

void Sliders::describe(engine::ComponentBuilder<Sliders>& b) {
  b.property("fmDof", [](const Sliders& s) { return engine::ObjectRef(s.fmDof.lock()); });
  b.method("Focus", &Sliders::Focus);
}

void registerScreenshots(engine::TypeRegistry& types) {
  types.component<TransparentScreenshot>();
  types.component<DEL>();
  types.component<Sliders>();
}

}  // namespace korvel::utilities
