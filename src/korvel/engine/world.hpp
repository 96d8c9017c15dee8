#pragma once
// One simulated device: its scene, frame loop, clock, input, log, key-value store, culture,
// identity and the platform services it talks to. Everything that the game would keep in
// static or process-wide state lives here, so several devices can run in one process.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "korvel/engine/culture.hpp"
#include "korvel/engine/game_object.hpp"
#include "korvel/engine/log.hpp"
#include "korvel/engine/prefs.hpp"

namespace korvel::engine {

struct Time {
  float deltaTime = 1.0f / 60.0f;
  float fixedDeltaTime = 0.02f;
  double time = 0;                // since the start of the run
  double timeSinceLevelLoad = 0;
  long long frameCount = 0;       // frames begun so far
  bool inFixedStep = false;
};

struct Device {
  std::string sceneName{};
  std::string uniqueIdentifier{};
  std::string operatingSystem = "Android OS 13 / API-33";
  std::string deviceModel = "Korvel Virtual Device";
  std::filesystem::path dataPath{};  // persistent data folder; empty = nothing persists
  float screenDpi = 160;   // the screen density, dots per inch; 0 when unknown
  int dragThreshold = 10;  // the user-interface event system's drag threshold, pixels
  std::vector<Rect> screenCutouts{};  // the display's cut-outs (a camera notch), in pixels
};

// Scripted input: keys that go down (and up) on given frames, axis values from a frame on.
class Input {
 public:
  struct FrameInput {
    long long frame = 0;
    std::vector<std::string> keysDown{}, keysUp{};
    std::vector<std::pair<std::string, float>> axes{};
  };
  void script(std::vector<FrameInput> frames);
  void beginFrame(long long frame);
  bool getKey(std::string_view key) const;
  bool getKeyDown(std::string_view key) const;
  bool getKeyUp(std::string_view key) const;
  float getAxis(std::string_view axis) const;
  void setAxis(std::string_view axis, float v) { axes_[std::string(axis)] = v; }
  void pressKey(std::string_view key);  // for tests: down this frame, held until released
  void releaseKey(std::string_view key);

 private:
  std::vector<FrameInput> script_;
  std::map<std::string, bool, std::less<>> held_;
  std::vector<std::string> down_, up_;
  std::map<std::string, float, std::less<>> axes_;
};

// A resumable routine stepped by the frame loop.
class Routine {
 public:
  struct Yield {
    enum Kind { NextFrame, Seconds, Done } kind = Done;
    double seconds = 0;
    static Yield nextFrame() { return {NextFrame, 0}; }
    static Yield wait(double s) { return {Seconds, s}; }
    static Yield done() { return {Done, 0}; }
  };
  virtual ~Routine() = default;
  virtual Yield step(World& world) = 0;
};

// A part of the engine that takes part in the frame after the components (the state-machine
// runtime, the network layer). Created per World through World::state<T>().
class System {
 public:
  virtual ~System() = default;
  virtual void beginFrame() {}
  virtual void fixedUpdate() {}
  // After every fixedUpdate of the step (components and systems): the physics simulation,
  // which must see what the scripts of this step did.
  virtual void afterFixedUpdate() {}
  virtual void update() {}
  virtual void lateUpdate() {}
  virtual void endFrame() {}
};

class TypeRegistry;

struct WorldOptions {
  Device device{};
  // The component types and enumerations the device knows (the run's catalogue); without one,
  // only the engine's own.
  const TypeRegistry* types = nullptr;
  std::string culture{};  // "" invariant, "en-US", "ru-RU"
  float fps = 60;
};

class World {
 public:
  explicit World(WorldOptions options = {});
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Scene.
  GameObject& createObject(std::string name, GameObject* parent = nullptr);
  // A deep copy of a template object (components by their fields), placed in the scene.
  GameObject& instantiate(const GameObject& original, GameObject* parent = nullptr);
  void destroy(GameObject& object);   // at the end of the frame
  void destroy(Component& component);
  const std::vector<std::shared_ptr<GameObject>>& roots() const { return roots_; }
  GameObject* find(std::string_view pathOrName) const;  // "A/B" from a root, or a name anywhere (active objects)
  GameObject* findWithTag(std::string_view tag) const;
  std::vector<GameObject*> findAllWithTag(std::string_view tag) const;
  // Templates for copies, pools and networked creation: not placed in the scene.
  GameObject& createTemplate(std::string name);
  GameObject* findTemplate(std::string_view name) const;
  const std::vector<std::shared_ptr<GameObject>>& templates() const { return templates_; }

  // Frame loop.
  void step();
  // The World whose step() runs on this thread, or null: for the few parts that do not hold
  // their World and must still find its recording.
  static World* stepping();
  void quit() { quitRequested_ = true; }
  bool quitRequested() const { return quitRequested_; }
  float fps() const { return fps_; }

  // Delayed calls and routines; both are dropped when their owner is gone.
  void invoke(double delaySeconds, std::function<void()> fn, std::weak_ptr<Object> owner = {});
  void startRoutine(std::unique_ptr<Routine> routine, std::weak_ptr<Object> owner = {});
  // Work delivered at the start of each frame (platform callbacks: back-end answers, messages).
  void addPoller(std::function<void()> poll) { pollers_.push_back(std::move(poll)); }

  // Device state that the game keeps once per process, made on first use (given the World
  // when it takes one).
  template <class T>
  T& state() {
    auto it = states_.find(typeid(T));
    if (it != states_.end()) return *static_cast<T*>(it->second.get());
    std::shared_ptr<T> holder;
    if constexpr (std::is_constructible_v<T, World&>)
      holder = std::make_shared<T>(*this);
    else
      holder = std::make_shared<T>();
    T& ref = *holder;
    if constexpr (std::is_base_of_v<System, T>) systems_.push_back(&ref);
    states_.emplace(typeid(T), std::move(holder));
    stateOrder_.push_back(typeid(T));
    return ref;
  }
  template <class T>
  T* findState() const {
    auto it = states_.find(typeid(T));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  // Platform services provided by the host (back-end client, network client, device services).
  template <class T>
  void provide(std::shared_ptr<T> service) { services_[typeid(T)] = std::move(service); }
  template <class T>
  T* service() const {
    auto it = services_.find(typeid(T));
    return it == services_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  const TypeRegistry& types() const { return *types_; }

  Time time;
  Input input;
  Log log;
  Prefs prefs;
  Device device;
  const Culture& culture() const { return *culture_; }
  void setCulture(const Culture& c) { culture_ = &c; }

  // While a document loads, components wait to wake until every object and reference exists.
  void beginLoading() { ++loading_; }
  void endLoading();

  // Engine-internal: component bookkeeping.
  void componentAdded(Component& c);
  void componentEnabledChanged(Component& c);

 private:
  friend class GameObject;
  void runFixedSteps();
  void runTimers();
  void flushDestroyed();
  void destroyNow(GameObject& object);
  void callStart();

  std::vector<std::shared_ptr<GameObject>> roots_;
  std::vector<std::shared_ptr<GameObject>> templates_;
  std::vector<std::weak_ptr<Component>> behaviours_;  // components with per-frame hooks, in creation order
  std::vector<std::weak_ptr<Component>> pendingStart_;
  std::vector<GameObject*> destroyQueue_;
  std::vector<Component*> destroyComponentQueue_;

  struct Timer {
    double due;
    long long seq;
    std::function<void()> fn;
    std::weak_ptr<Object> owner;
    bool hasOwner;
  };
  std::vector<Timer> timers_;
  long long timerSeq_ = 0;
  struct RunningRoutine {
    std::unique_ptr<Routine> routine;
    std::weak_ptr<Object> owner;
    bool hasOwner;
    double resumeAt;
  };
  std::vector<RunningRoutine> routines_;
  std::vector<std::function<void()>> pollers_;

  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::type_index> stateOrder_;
  std::vector<System*> systems_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> services_;

  const TypeRegistry* types_;
  const Culture* culture_;
  float fps_;
  double fixedAccumulator_ = 0;
  bool quitRequested_ = false;
  bool tearingDown_ = false;
  int loading_ = 0;
  std::vector<std::weak_ptr<Component>> pendingAwake_;
};

}  // namespace korvel::engine
