#pragma once
// The device's Android bridge: the few Java objects and calls the game makes through the
// engine (the current activity, its package name, intents, the telephony and settings
// identifiers) and the device's own files. Every object the bridge hands out is counted until
// its handle is released, so a test can see that nothing leaks; the scene's AndroidDevice
// component scripts the identifiers and which calls throw.

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/devices/scripting.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::devices {

// A Java exception surfacing through the bridge.
class BridgeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AndroidScript {
  std::string packageName = "org.korvel.game";
  std::optional<std::string> telephonyId;  // absent: the service has none
  bool telephonyFails = false;             // reading it throws (a missing permission)
  std::optional<std::string> androidId;    // absent: none
  std::vector<std::string> failingCalls;   // bridge calls that throw, by their Java name
};

struct StartedIntent {
  std::string action;
  std::string data;  // the URI, "package:org.korvel.game"
  std::vector<std::string> categories;
  int flags = 0;
  long long frame = 0;
};

class AndroidBridge final {
 public:
  // The engine's player class, whose static field "currentActivity" is the game's activity.
  static constexpr std::string_view kPlayerClass = "org.korvel.engine.KorvelPlayer";

  explicit AndroidBridge(engine::World& world) : world_(world) {}
  static AndroidBridge& of(engine::World& world) { return world.state<AndroidBridge>(); }

  void configure(AndroidScript script) { script_ = std::move(script); }
  const AndroidScript& script() const { return script_; }

  // A Java object or class reference; released when the handle goes.
  class Ref {
   public:
    Ref() = default;
    Ref(AndroidBridge& bridge, int id) : bridge_(&bridge), id_(id) {}
    Ref(Ref&& o) noexcept : bridge_(o.bridge_), id_(o.id_) { o.bridge_ = nullptr; }
    Ref& operator=(Ref&& o) noexcept;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { release(); }
    void release();
    int id() const { return id_; }
    explicit operator bool() const { return bridge_ != nullptr; }

   private:
    AndroidBridge* bridge_ = nullptr;
    int id_ = 0;
  };

  Ref findClass(std::string_view name);
  // Static fields: "currentActivity" of the player class (an object), the constants
  // "TELEPHONY_SERVICE" of android.content.Context and "ANDROID_ID" of Settings$Secure (texts).
  Ref getStaticObject(const Ref& cls, std::string_view field);
  std::string getStaticString(const Ref& cls, std::string_view field);

  std::string getPackageName(const Ref& activity);
  Ref uriFromParts(const Ref& uriClass, std::string_view scheme, std::string_view ssp,
                   const std::optional<std::string>& fragment);
  Ref newIntent(std::string_view action, const Ref& uri);
  void addCategory(const Ref& intent, std::string_view category);
  void setFlags(const Ref& intent, int flags);
  void startActivity(const Ref& activity, const Ref& intent);

  Ref getSystemService(const Ref& activity, std::string_view name);
  // Absent when the service has no identifier; throws when reading it is refused.
  std::optional<std::string> getDeviceId(const Ref& telephony);
  Ref getContentResolver(const Ref& activity);
  std::optional<std::string> secureGetString(const Ref& secureClass, const Ref& resolver, std::string_view name);

  // The device's files: an absolute device path maps into the device's data folder. The first
  // line of the file, nothing when the file is empty; throws when it cannot be read.
  std::string_view readFirstLineOf(std::string_view devicePath, std::string& line);
  std::filesystem::path hostPathOf(std::string_view devicePath) const;

  int liveObjects() const { return static_cast<int>(objects_.size()); }
  const std::vector<StartedIntent>& intents() const { return intents_; }

 private:
  struct JObject {
    std::string className;
    std::string text;  // a URI's string form
    StartedIntent intent;
  };
  Ref make(std::string className, std::string text = {});
  JObject& get(const Ref& r, std::string_view call);
  void calling(std::string_view call) const;

  engine::World& world_;
  AndroidScript script_;
  std::map<int, JObject> objects_;
  int nextId_ = 1;
  std::vector<StartedIntent> intents_;
};

// {"type": "AndroidDevice", "packageName": "org.korvel.game", "telephonyId": "35…" | null |
//  {"fails": true}, "androidId": "9774d56d682e549c" | null, "failingCalls": ["startActivity"]}
class AndroidDevice final : public engine::Component {
 public:
  void awake() override;
  static void describe(engine::ComponentBuilder<AndroidDevice>& b);
  AndroidScript script;
};

}  // namespace korvel::devices
