#pragma once
// KorvelArts_Utilities: stateless helpers for text, numbers, animators, scene-wide messages, a
// wait routine, a connectivity probe and the run-time side of a few editor-panel drawings.
//
// Text is UTF-8; every index is a byte offset into it, as std::string counts, and every text
// comparison is exact and case-sensitive unless a function says otherwise.

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/engine/animator.hpp"
#include "korvel/engine/culture.hpp"
#include "korvel/engine/enums.hpp"
#include "korvel/engine/math.hpp"
#include "korvel/engine/object.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::actions {

// Whether a message that no component receives is an error (logged by the engine).
KORVEL_ENUM(SendMessageOptions, RequireReceiver, DontRequireReceiver)

// A label with a tooltip, as editor panels take it.
struct GuiContent {
  std::string text;
  std::string tooltip;
};

// Where CheckForInternetConnection looks. Kept per World (World::state), so each simulated
// device, and each test, can point it elsewhere.
struct ConnectivitySettings {
  ConnectivitySettings() = default;
  explicit ConnectivitySettings(engine::World&) {}
  std::string address = "http://example.com/";  // any always-reachable plain HTTP page
  long timeoutMilliseconds = 5000;              // for connecting and for the answer's first line
};

class KorvelArts_Utilities {
 public:
  KorvelArts_Utilities() = delete;

  // ---- natural sort order ----

  // Orders texts by their first space-separated piece, with the culture's text comparison.
  class StringCompare {
   public:
    explicit StringCompare(const engine::Culture& culture = engine::Culture::invariant()) : culture_(&culture) {}
    int Compare(std::string_view a, std::string_view b) const;

   private:
    const engine::Culture* culture_;
  };

  // Orders texts by the number in their last common piece: with m the smaller piece count, the
  // pieces at m - 1 compare as whole numbers when both hold a digit, as text when neither does,
  // and a piece without digits counts as -1 against one with digits.
  //
  // A piece with digits that the culture does not read as a whole number (such as "2b", "v10"
  // or digits of another script) counts as its first run of decimal digits, negative when the
  // piece starts with '-' right before that run. Numbers beyond the 64-bit range saturate.
  class NumberCompare {
   public:
    explicit NumberCompare(const engine::Culture& culture = engine::Culture::invariant()) : culture_(&culture) {}
    int Compare(std::string_view a, std::string_view b) const;

   private:
    const engine::Culture* culture_;
  };

  // ---- text ----

  // The text between the first `a` and the last `b`; empty when either is missing or they overlap.
  static std::string Between(std::string_view value, std::string_view a, std::string_view b);
  // The text before the first `a`; empty when there is none.
  static std::string Before(std::string_view value, std::string_view a);
  // The text after the last `a`; empty when there is none.
  static std::string After(std::string_view value, std::string_view a);
  // From the second-to-last `toFind` to the end, with every `toFind` removed ("a.b.c", "." gives
  // "bc"); empty when there are fewer than two occurrences, or `toFind` is empty.
  static std::string LastIndexOfSecond(std::string_view theString, std::string_view toFind);
  static int FindIndex(std::span<const std::string> list, std::string_view value);
  // Words split at space, comma, semicolon and full stop; the first of each case-insensitive
  // repeat kept as written; joined by single spaces.
  static std::string RemoveDuplicateWords(std::string_view v);
  // Without any Unicode decimal digit (not only 0-9).
  static std::string RemoveDigits(std::string_view key);
  // Byte offset of the n-th (from 1) occurrence of the character `t`; -1 when there are fewer
  // or n < 1.
  static int GetNthIndex(std::string_view s, char32_t t, int n);
  // How many positions below the shorter length hold equal text in both lists.
  static int SimilarIndexes(std::span<const std::string> aStrings, std::span<const std::string> bStrings);
  // A sorted copy: StringCompare, then NumberCompare, then input order. Pass the World's
  // culture() for the device's order.
  static std::vector<std::string> Sort(const std::vector<std::string>& list,
                                       const engine::Culture& culture = engine::Culture::invariant());
  static std::vector<std::string> Sort(std::span<const std::string> array,
                                       const engine::Culture& culture = engine::Culture::invariant());

  // ---- numbers ----

  // The smallest value; 0 for an empty array.
  static float GetMinNumber(std::span<const float> numbers);
  static float NANCheck(float value);
  static float NormalizedRemapping(float value, float from1, float to1, float from2, float to2);
  static float FramesToSeconds(float frame, float currentFrame, float frameRate);
  // Truncated toward zero; not-a-number gives 0 and results beyond an int saturate.
  static int SecondsToFrames(float second, float currentSecond, float frameRate);
  // The nearest point (the earliest on ties); the zero point when there is none.
  static engine::Vector3 ClosestDistance(std::span<const engine::Vector3> positions, const engine::Vector3& targetPos);
  // The nearest value (the earliest on ties); 0 when there is none.
  static float ClosestDistance(std::span<const float> positions, float targetPos);

  // ---- animators ----

  // Fills NameTable with the base (text before " 'L") of each name, keyed by the hash of
  // "LayerName.base", then returns the entry of the layer's current state; empty when absent.
  static std::string GetCurrentAnimatorStateName(std::span<const std::string> AnimatorStateNames,
                                                 std::map<int, std::string>& NameTable,
                                                 const engine::Animator& animatorComponent, int layer);
  // The lowest layer whose current state is `animName`; -1 when none is.
  static int GetCurrentAnimationLayer(const engine::Animator& animatorComponent, std::string_view animName);
  // False also when the object has no animator.
  static bool DoesParameterExist(const engine::GameObject& theObject, std::string_view param);

  // ---- scene messaging ----

  // Calls `functionName` on the components of every active root object of the scene.
  static void SendMessageToAll(engine::World& world, std::string_view functionName,
                               SendMessageOptions options = SendMessageOptions::RequireReceiver);
  // The same, on every active root object and its active descendants.
  static void BroadcastMessageToAll(engine::World& world, std::string_view functionName,
                                    SendMessageOptions options = SendMessageOptions::RequireReceiver);

  // ---- routines and network ----

  // For World::startRoutine: waits `time` seconds, then ends. Runs once.
  static std::unique_ptr<engine::Routine> WaitForSeconds(float time);

  // Blocks until a plain HTTP GET of the settings' address gets an answer (true) or fails
  // (false); the body is not read. Not for a frame-critical path.
  static bool CheckForInternetConnection(const ConnectivitySettings& settings = {});
  static bool CheckForInternetConnection(engine::World& world);

  // ---- editor panels (run-time forms) ----

  // In the running game a layer-mask field shows nothing and keeps the mask.
  static int LayerMaskField(std::string_view label, int layerMask);
  static int LayerMaskField(const GuiContent& label, int layerMask);
  static int LayerMaskField(const engine::Rect& position, std::string_view label, int layerMask);
  static int LayerMaskField(const engine::Rect& position, const GuiContent& label, int layerMask);
  // Whether the game is running (it always is outside the editor).
  static bool PlayModeWarning();

  // Textures of width x height filled with one colour. Pixels are RGBA8 packed as 0xRRGGBBAA.
  // Sides are clamped to [0, kMaxTextureSize]; DrawSquareTexture paints only when both are above 0.
  static constexpr int kMaxTextureSize = 16384;
  static std::shared_ptr<engine::Texture> DrawSquareTexture(int width, int height, const engine::Color& color);
  static std::shared_ptr<engine::Texture> MakeTex(int width, int height, const engine::Color& col);
  static std::shared_ptr<engine::Texture> MakeTex(const engine::Vector2& size, const engine::Color& col);
  // The size the texture takes in a panel (its own); zero for none.
  static engine::Vector2 ShowTexture(const engine::Texture* texture);
  // The filled part of the bar, (current - minimum) / (maximum - minimum), held to [0, 1];
  // 0 when the range is empty.
  static float ProgressBar(std::string_view label, float current, float minimum, float maximum);
};

}  // namespace korvel::actions
