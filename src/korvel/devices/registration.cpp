// The device services' scene scripts and enumerations, for the run's catalogue.

#include "korvel/devices/adverts/advert_service.hpp"
#include "korvel/devices/analytics/analytics_service.hpp"
#include "korvel/devices/android/android_bridge.hpp"
#include "korvel/devices/crash/crash_service.hpp"
#include "korvel/devices/os/os_services.hpp"
#include "korvel/devices/permissions/permission_service.hpp"
#include "korvel/devices/push/push_service.hpp"
#include "korvel/devices/review/review_service.hpp"
#include "korvel/devices/signin/signin_service.hpp"
#include "korvel/fsm/action.hpp"
#include "korvel/devices/registration.hpp"

namespace korvel::devices {

void registerDeviceServices(fsm::Catalogue& c) {
  c.component<AdvertNetwork>();
  c.component<PushMessaging>();
  c.component<GameServicesSignIn>();
  c.component<DeviceAnalytics>();
  c.component<CrashReporter>();
  c.component<ReviewStore>();
  c.component<DevicePermissions>();
  c.component<AndroidDevice>();
  c.component<OperatingSystem>();
  // SignInOutcome and ReviewErrorCode are the value types that the scripts of GameServicesSignIn
  // and ReviewStore list by name, so they are registered beside those components.
  c.enumeration<AdLoad>();
  c.enumeration<RewardedShow>();
  c.enumeration<RewardedCallback>();
  c.enumeration<SignInOutcome>();
  c.enumeration<DependencyStatus>();
  c.enumeration<ReviewErrorCode>();
}

}  // namespace korvel::devices
