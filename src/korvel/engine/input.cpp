/*
 * Turns a script of per-frame key and axis changes into input state that can be queried. script()
 * stores the list, beginFrame() applies the entries of one frame, and the getters read the result.
 * Held keys and axis values carry over between frames, while the down and up lists are emptied at
 * the next beginFrame().
 */
#include "korvel/engine/world.hpp"

#include "korvel/engine/recording.hpp"

#include <algorithm>

namespace korvel::engine {

void Input::script(std::vector<FrameInput> frames) {
  script_ = std::move(frames);
  // Stable, so entries for the same frame keep their given order and the last one to set an axis
  // wins.
  std::stable_sort(script_.begin(), script_.end(), [](auto& a, auto& b) { return a.frame < b.frame; });
}

void Input::beginFrame(long long frame) {
  down_.clear();
  up_.clear();
  auto* recorder = Recorder::current();
  for (auto& f : script_) {
    if (f.frame != frame) continue;
    for (auto& k : f.keysDown) pressKey(k);
    for (auto& k : f.keysUp) releaseKey(k);
    for (auto& [axis, v] : f.axes) axes_[axis] = v;
    // The documents script the input; kept as a check that a replay presses the same keys.
    if (recorder) {
      nlohmann::json axes = nlohmann::json::object();
      for (auto& [axis, v] : f.axes) axes[axis] = v;
      recorder->check("input", {{"down", f.keysDown}, {"up", f.keysUp}, {"axes", std::move(axes)}}, "scripted input");
    }
  }
}

void Input::pressKey(std::string_view key) {
  auto& held = held_[std::string(key)];
  // Pressing a key already held adds no second down event.
  if (!held) down_.emplace_back(key);
  held = true;
}

void Input::releaseKey(std::string_view key) {
  auto it = held_.find(key);
  if (it == held_.end() || !it->second) return;
  it->second = false;
  up_.emplace_back(key);
}

bool Input::getKey(std::string_view key) const {
  auto it = held_.find(key);
  return it != held_.end() && it->second;
}

bool Input::getKeyDown(std::string_view key) const { return std::find(down_.begin(), down_.end(), key) != down_.end(); }
bool Input::getKeyUp(std::string_view key) const { return std::find(up_.begin(), up_.end(), key) != up_.end(); }

float Input::getAxis(std::string_view axis) const {
  auto it = axes_.find(axis);
  return it == axes_.end() ? 0.0f : it->second;
}

}  // namespace korvel::engine
