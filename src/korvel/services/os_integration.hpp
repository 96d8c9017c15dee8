#pragma once
// Small pieces that connect the game to the phone's operating system and to engine services:
// the application-details settings page, the storage permission, remote-settings updates as a
// global event, analytics and crash-reporting start-up, a pointer filter, quitting on the back
// key, surviving scene loads and a drag threshold scaled to the screen density.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/engine/game_object.hpp"
#include "korvel/engine/math.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/fsm/action.hpp"

namespace korvel::services {

inline constexpr std::string_view kWriteExternalStorage = "android.permission.WRITE_EXTERNAL_STORAGE";
inline constexpr std::string_view kDefaultRemoteSettingsEvent = "ANALYTICS / ON REMOVE SETTINGS UPDATED";
// The analytics account the game reports to unless the scene sets "sdkKey".
inline constexpr std::string_view kDefaultAnalyticsSdkKey = "00000000000000000000";

class OpenSettingApp final : public fsm::Action {
 public:
  static void parameters(fsm::ParamBuilder<OpenSettingApp>&) {}
  void onEnter() override;
};

// Both ask for the storage permission when created, and do nothing else.
class PermissionRequest final : public engine::Component {
 public:
  void awake() override;
  static void describe(engine::ComponentBuilder<PermissionRequest>&) {}
};
class PermissinStart final : public engine::Component {
 public:
  void awake() override;
  static void describe(engine::ComponentBuilder<PermissinStart>&) {}
};

class FsmAnalyticsRemoteSettingsProxy final : public engine::Component {
 public:
  bool registered = false;

  // The event name is one per device, shared by every instance.
  static std::string& eventName(engine::World& world);

  void onEnable() override;
  void onDisable() override;
  void RemoteSettingsUpdated();

  static void describe(engine::ComponentBuilder<FsmAnalyticsRemoteSettingsProxy>& b);

 private:
  int subscription_ = 0;
};

class TrackerInst final : public engine::Component {
 public:
  std::string sdkKey{kDefaultAnalyticsSdkKey};  // a setting of the scene, document key "sdkKey"

  // The nested start-up component: starts the analytics service when it is created.
  struct StartUp {
    static void run(engine::World& world, const std::string& sdkKey);
  };

  void awake() override { StartUp::run(world(), sdkKey); }
  static void describe(engine::ComponentBuilder<TrackerInst>& b);
};

class CrashReportingInit final : public engine::Component {
 public:
  void start() override;
  static void describe(engine::ComponentBuilder<CrashReportingInit>&) {}
};

class FsmUiCanvasRaycastFilterEventsProxy final : public engine::Component {
 public:
  bool RayCastingEnabled = true;
  // The user interface's hit test: false makes the element transparent to pointer input.
  bool IsRaycastLocationValid(engine::Vector2 screenPosition, engine::GameObjectRef eventCamera);
  static void describe(engine::ComponentBuilder<FsmUiCanvasRaycastFilterEventsProxy>& b);
};

class FsmUiSceneProxy final : public engine::Component {
 public:
  static void describe(engine::ComponentBuilder<FsmUiSceneProxy>&) {}
};

class QuitOnEscapeOrBack final : public engine::Component {
 public:
  QuitOnEscapeOrBack() { useHooks(engine::kHookUpdate); }
  void update() override;
  static void describe(engine::ComponentBuilder<QuitOnEscapeOrBack>&) {}
};

// Objects marked to survive scene loads, per device.
struct SceneLoadSurvivors {
  explicit SceneLoadSurvivors(engine::World&) {}
  std::vector<std::weak_ptr<engine::GameObject>> objects;
  bool contains(const engine::GameObject& go) const;
};

class DontDestroyLoad final : public engine::Component {
 public:
  void start() override;
  static void describe(engine::ComponentBuilder<DontDestroyLoad>&) {}
};

class DragThresholdUtil final : public engine::Component {
 public:
  void start() override;
  static void describe(engine::ComponentBuilder<DragThresholdUtil>&) {}
};

// The threshold scaled to the density: the larger of t and d × t ÷ 160 truncated, in single
// precision.
int scaledDragThreshold(int threshold, float dpi);

}  // namespace korvel::services
