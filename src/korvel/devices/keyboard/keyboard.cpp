/*
 * Keeps one on-screen keyboard state per World and lets scene documents and state machines drive
 * it. Loading a ScreenKeyboard only fills its optional members; awake then pushes those that were
 * set into OnScreenKeyboard, and from there on the properties bypass the component and act on the
 * shared keyboard. Text and limit both go through the same cutting helper, so the stored text
 * stays within the current limit whichever of them changes.
 */
#include "korvel/devices/keyboard/keyboard.hpp"

#include <nlohmann/json.hpp>

#include "korvel/engine/utf8.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/devices/registration.hpp"

namespace korvel::devices {

namespace {
// `text` cut to `limit` code points.
std::string limited(std::string text, int limit) {
  if (limit <= 0) return text;
  std::size_t i = 0;
  // Each step moves i past one whole code point, so the cut can't split one: limit 2 on "héllo"
  // stops at byte 3 and leaves "hé".
  for (int n = 0; n < limit && i < text.size(); ++n) engine::utf8::next(text, i);
  text.resize(i);
  return text;
}
}  // namespace

void OnScreenKeyboard::setText(std::string text) { text_ = limited(std::move(text), limit_); }

void OnScreenKeyboard::setCharacterLimit(int limit) {
  // A negative limit becomes 0, which means no limit. Lowering the limit shortens the stored text
  // for good; raising it again doesn't bring the tail back.
  limit_ = limit < 0 ? 0 : limit;
  text_ = limited(std::move(text_), limit_);
}

void ScreenKeyboard::awake() {
  auto& kb = OnScreenKeyboard::of(world());
  // The limit goes first. Set after the text, a longer new limit would come too late: with an old
  // limit of 3, "hello" would already be "hel".
  if (limit_) kb.setCharacterLimit(*limit_);
  if (text_) kb.setText(*text_);
  // show() without an argument would replace the text with an empty one, so the current text is
  // passed back in.
  if (visible_) *visible_ ? kb.show(kb.text()) : kb.hide();
}

void ScreenKeyboard::describe(engine::ComponentBuilder<ScreenKeyboard>& b) {
  b.copies(&ScreenKeyboard::visible_, &ScreenKeyboard::text_, &ScreenKeyboard::limit_);
  b.load(
      [](ScreenKeyboard& k, const nlohmann::json& j, engine::LoadContext& ctx) {
        if (auto it = j.find("visible"); it != j.end()) {
          auto _ = ctx.at("visible");
          if (!it->is_boolean()) ctx.fail("expected true or false");
          k.visible_ = it->get<bool>();
        }
        if (auto it = j.find("text"); it != j.end()) {
          auto _ = ctx.at("text");
          if (!it->is_string()) ctx.fail("expected text");
          k.text_ = it->get<std::string>();
        }
        if (auto it = j.find("characterLimit"); it != j.end()) {
          auto _ = ctx.at("characterLimit");
          // The range is checked as long long before the value is read as int, so a huge number is
          // rejected rather than narrowed.
          if (!it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > 1000000)
            ctx.fail("expected a whole number of characters, 0 (no limit) to 1000000");
          k.limit_ = it->get<int>();
        }
      },
      {"visible", "text", "characterLimit"});
  auto kb = [](const ScreenKeyboard& k) -> OnScreenKeyboard& { return OnScreenKeyboard::of(k.world()); };
  b.property(
      "visible", [kb](const ScreenKeyboard& k) { return kb(k).visible(); },
      [kb](ScreenKeyboard& k, bool v) { v ? kb(k).show(kb(k).text()) : kb(k).hide(); });
  b.property(
      "text", [kb](const ScreenKeyboard& k) { return kb(k).text(); },
      [kb](ScreenKeyboard& k, std::string t) { kb(k).setText(std::move(t)); });
  b.property(
      "characterLimit", [kb](const ScreenKeyboard& k) { return kb(k).characterLimit(); },
      [kb](ScreenKeyboard& k, int n) { kb(k).setCharacterLimit(n); });
}

float InputAxis::value() const { return world().input.getAxis(axis); }

void InputAxis::describe(engine::ComponentBuilder<InputAxis>& b) {
  b.field("axis", &InputAxis::axis);
  b.property("value", [](const InputAxis& a) { return a.value(); });
}

void registerKeyboard(engine::TypeRegistry& types) {
  types.component<ScreenKeyboard>();
  types.component<InputAxis>();
}

}  // namespace korvel::devices
