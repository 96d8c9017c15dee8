#pragma once
// The engine's permission service: which Android permissions the user has granted, and the
// requests the game made. The scene's DevicePermissions component says what is granted from the
// start and which requests the user answers with yes (granted on a later frame).

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/devices/scripting.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::devices {

class PermissionService final : public engine::System {
 public:
  explicit PermissionService(engine::World& world) : world_(world) {}
  static PermissionService& of(engine::World& world) { return world.state<PermissionService>(); }

  void configure(std::vector<std::string> granted, std::vector<std::string> grantOnRequest);

  bool hasUserAuthorizedPermission(std::string_view permission) const;
  void requestUserPermission(std::string_view permission);

  struct Request {
    std::string permission;
    long long frame;
  };
  const std::vector<Request>& requests() const { return requests_; }
  std::vector<std::string> granted() const { return {granted_.begin(), granted_.end()}; }

  void beginFrame() override { deliveries_.run(); }

 private:
  engine::World& world_;
  std::set<std::string, std::less<>> granted_, grantOnRequest_;
  std::vector<Request> requests_;
  Deliveries deliveries_;
};

// {"type": "DevicePermissions", "granted": ["android.permission.READ_EXTERNAL_STORAGE"],
//  "grantOnRequest": ["android.permission.ACCESS_COARSE_LOCATION"]}
class DevicePermissions final : public engine::Component {
 public:
  std::vector<std::string> granted;
  std::vector<std::string> grantOnRequest;
  void awake() override { PermissionService::of(world()).configure(granted, grantOnRequest); }
  static void describe(engine::ComponentBuilder<DevicePermissions>& b) {
    b.field("granted", &DevicePermissions::granted);
    b.field("grantOnRequest", &DevicePermissions::grantOnRequest);
  }
};

}  // namespace korvel::devices
