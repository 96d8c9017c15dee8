#pragma once
// fsmrun run --screenshot CAMERA_OBJECT@FRAME:FILE: after frame FRAME (counted from 1), what
// the Camera on CAMERA_OBJECT sees, at its own size, written to FILE as a PNG.

#include <string>
#include <vector>

namespace korvel::engine {
class World;
}

namespace korvel::runner {

struct ScreenshotRequest {
  std::string object;
  long long frame = 0;
  std::string file;
};

// Reads "Path/To/Camera@120:shot.png"; throws std::runtime_error naming what is wrong.
ScreenshotRequest parseScreenshot(const std::string& text);

class Screenshots {
 public:
  explicit Screenshots(const std::vector<std::string>& requests);
  // After every device has stepped frame `frame`: takes the pictures due, from the first
  // device whose scene has the object.
  void afterFrame(const std::vector<engine::World*>& worlds, long long frame);
  // Reports the pictures not taken on standard error; false when there were any.
  bool finish() const;

 private:
  struct Pending {
    ScreenshotRequest request;
    std::string text;
    bool taken = false;
    std::string problem;
  };
  std::vector<Pending> pending_;
};

}  // namespace korvel::runner
