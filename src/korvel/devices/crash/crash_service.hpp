#pragma once
// The device's crash-reporting service: an asynchronous check of its dependencies, answered on
// a later frame with the status the scene's CrashReporter component scripts, and its default
// application instance.

#include <functional>

#include "korvel/devices/scripting.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::devices {

KORVEL_ENUM(DependencyStatus, Available, UnavailableDisabled, UnavailableInvalid, UnavailableMissing,
            UnavailablePermission, UnavailableUpdating, UnavailableUpdaterequired, UnavailableOther)

class CrashReporting final : public engine::System {
 public:
  explicit CrashReporting(engine::World&) {}
  static CrashReporting& of(engine::World& world) { return world.state<CrashReporting>(); }

  void configure(DependencyStatus status) { status_ = status; }
  void checkAndFixDependencies(std::function<void(DependencyStatus)> done);
  void takeDefaultInstance() { ++defaultInstances_; }

  int checks() const { return checks_; }
  int defaultInstances() const { return defaultInstances_; }

  void beginFrame() override { deliveries_.run(); }

 private:
  DependencyStatus status_ = DependencyStatus::Available;
  Deliveries deliveries_;
  int checks_ = 0, defaultInstances_ = 0;
};

// {"type": "CrashReporter", "dependencyStatus": "Available"}
class CrashReporter final : public engine::Component {
 public:
  DependencyStatus dependencyStatus = DependencyStatus::Available;
  void awake() override { CrashReporting::of(world()).configure(dependencyStatus); }
  static void describe(engine::ComponentBuilder<CrashReporter>& b) {
    b.field("dependencyStatus", &CrashReporter::dependencyStatus);
  }
};

}  // namespace korvel::devices
