/*
 * Queues each dependency check's answer with the status held at the call, so a later configure
 * leaves it unchanged.
 */
#include "korvel/devices/crash/crash_service.hpp"

namespace korvel::devices {

void CrashReporting::checkAndFixDependencies(std::function<void(DependencyStatus)> done) {
  ++checks_;
  deliveries_.later([status = status_, done = std::move(done)] { done(status); });
}

}  // namespace korvel::devices
