#pragma once
// Screenshots and the camera helpers beside them: TransparentScreenshot renders a camera into
// an image of a fixed size when a key goes down and saves it as a PNG file named
// "{data folder}/screen_{width}x{height}_{yyyy-MM-dd_HH-mm-ss}.png"; DEL is a frame-timed
// counter that raises a take-a-screenshot flag for a tenth of a second per step; Sliders sets
// the main camera's depth-of-field focus from a slider.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/render/render.hpp"

namespace korvel::utilities {

// "yyyy-MM-dd_HH-mm-ss"
std::string fileTimeStamp(std::chrono::local_time<std::chrono::milliseconds> t);

class TransparentScreenshot final : public engine::Component {
 public:
  TransparentScreenshot() { useHooks(engine::kHookLateUpdate); }
  engine::GameObjectRef _camera;  // the object whose Camera is rendered
  std::string key = "None";
  int width = 1000;
  int height = 1000;
  bool isTransparent = true;
  std::vector<std::uint8_t> bytes;  // the encoded image while it is written

  void lateUpdate() override;
  // Takes and saves one screenshot; the path written, or empty (with an error logged).
  std::string Screenshot();
  std::string ScreenShotName();
  static void describe(engine::ComponentBuilder<TransparentScreenshot>& b);
};

class DEL final : public engine::Component {
 public:
  DEL() { useHooks(engine::kHookUpdate); }
  int indexStart = 0;   // not read
  int indexFinish = 0;  // the step at which the run stops
  int indexReal = 0;    // steps completed
  int indexReal2 = 0;   // steps started
  bool startTask = false;
  bool takeScreenShot = false;
  bool setScreen = false;
  float time = 0;  // seconds elapsed in the current step

  void update() override;
  static void describe(engine::ComponentBuilder<DEL>& b);
};

class Sliders final : public engine::Component {
 public:
  std::weak_ptr<engine::Object> fmDof;  // the main camera's depth-of-field effect

  void start() override;
  // Takes the slider's value: a number, or a component with a numeric "value".
  void Focus(engine::Value slider);
  static void describe(engine::ComponentBuilder<Sliders>& b);
};

void registerScreenshots(engine::TypeRegistry& types);

}  // namespace korvel::utilities
