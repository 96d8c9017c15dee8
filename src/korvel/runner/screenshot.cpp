/*
 * Turns --screenshot texts into requests and serves them while a run steps its frames. The
 * constructor parses the texts, so a malformed one throws there, before afterFrame can be called.
 * afterFrame compares its frame number for equality, so a request gets its chance at that one
 * frame and leaves either the taken flag or a problem behind. finish reads both once the run is
 * over.
 */
#include "korvel/runner/screenshot.hpp"

#include <charconv>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "korvel/engine/world.hpp"
#include "korvel/render/render.hpp"

namespace korvel::runner {

ScreenshotRequest parseScreenshot(const std::string& text) {
  // The last '@' ends the object and the first ':' after it ends the frame, so both the object and
  // the file name may hold either sign: "a@b@12:c:d.png" gives "a@b", 12 and "c:d.png".
  const auto at = text.rfind('@');
  const auto colon = at == std::string::npos ? std::string::npos : text.find(':', at);
  auto fail = [&](const std::string& why) -> ScreenshotRequest {
    throw std::runtime_error("--screenshot " + text + ": " + why + " (expected CAMERA_OBJECT@FRAME:FILE)");
  };
  if (at == std::string::npos || colon == std::string::npos) return fail("malformed");
  ScreenshotRequest r;
  r.object = text.substr(0, at);
  const auto frame = text.substr(at + 1, colon - at - 1);
  r.file = text.substr(colon + 1);
  if (r.object.empty()) return fail("no camera object");
  if (r.file.empty()) return fail("no file");
  // from_chars stops quietly at the first character that is no digit, hence the check of `end`:
  // "12x" is refused, as are an empty and an overflowing number.
  auto [end, ec] = std::from_chars(frame.data(), frame.data() + frame.size(), r.frame);
  if (ec != std::errc() || end != frame.data() + frame.size() || r.frame < 1) return fail("the frame is a number from 1");
  return r;
}

Screenshots::Screenshots(const std::vector<std::string>& requests) {
  for (auto& s : requests) pending_.push_back({parseScreenshot(s), s, false, {}});
}

void Screenshots::afterFrame(const std::vector<engine::World*>& worlds, long long frame) {
  for (auto& p : pending_) {
    if (p.taken || p.request.frame != frame) continue;
    render::Camera* camera = nullptr;
    engine::World* world = nullptr;
    // The search ends at the first world that has the object, even when that object has no Camera;
    // later worlds are not tried.
    for (auto* w : worlds)
      if (auto* o = w->find(p.request.object)) {
        camera = o->getComponent<render::Camera>();
        world = w;
        break;
      }
    if (!world) {
      p.problem = "no object '" + p.request.object + "'";
      continue;
    }
    if (!camera) {
      p.problem = "'" + p.request.object + "' has no Camera";
      continue;
    }
    // A picture of its own, at the camera's size: the scene's render targets stay untouched.
    render::RenderTexture target(camera->pixelWidth(), camera->pixelHeight());
    std::string error;
    if (!render::Renderer::of(*world).render(*camera, target, &error) ||
        !render::writeFile(p.request.file, render::encodePng(render::toImage(target)), &error)) {
      p.problem = error;
      continue;
    }
    p.taken = true;
  }
}

bool Screenshots::finish() const {
  bool ok = true;
  for (auto& p : pending_) {
    if (p.taken) continue;
    ok = false;
    std::cerr << "fsmrun: --screenshot " << p.text << ": "
              << (p.problem.empty() ? "the run ended before frame " + std::to_string(p.request.frame) : p.problem) << '\n';
  }
  return ok;
}

}  // namespace korvel::runner
