#pragma once
// The device's on-screen keyboard: whether it is shown, the text typed into it and its
// character limit (0: none). One per World; a scene scripts it with
//   {"type": "ScreenKeyboard", "visible": true, "text": "hello", "characterLimit": 12}
// whose properties read and set the keyboard itself, so a state machine can open or close it.
// InputAxis hands the state machines the device's other input, an axis of the scripted input.

#include <optional>
#include <string>

#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::devices {

class OnScreenKeyboard {
 public:
  explicit OnScreenKeyboard(engine::World&) {}
  static OnScreenKeyboard& of(engine::World& world) { return world.state<OnScreenKeyboard>(); }

  bool visible() const { return visible_; }
  void show(std::string text = {}) {
    visible_ = true;
    setText(std::move(text));
  }
  void hide() { visible_ = false; }
  const std::string& text() const { return text_; }
  // Text past the limit is cut off, at a character boundary.
  void setText(std::string text);
  int characterLimit() const { return limit_; }
  void setCharacterLimit(int limit);

 private:
  bool visible_ = false;
  std::string text_;
  int limit_ = 0;
};

class ScreenKeyboard final : public engine::Component {
 public:
  void awake() override;
  static void describe(engine::ComponentBuilder<ScreenKeyboard>& b);

 private:
  // What the document set, handed to the keyboard when the component wakes.
  std::optional<bool> visible_;
  std::optional<std::string> text_;
  std::optional<int> limit_;
};

// Reads one of the device's input axes for state machines, which see it as the property
// `value`: {"type": "InputAxis", "axis": "Vertical"}.
class InputAxis final : public engine::Component {
 public:
  std::string axis = "Vertical";
  float value() const;
  static void describe(engine::ComponentBuilder<InputAxis>& b);
};

void registerKeyboard(engine::TypeRegistry& types);

}  // namespace korvel::devices
