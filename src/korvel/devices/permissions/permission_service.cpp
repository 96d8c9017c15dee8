/*
 * Answers permission checks from one set and logs requests with their frame; a request also listed
 * in grantOnRequest_ joins that set once beginFrame runs the deliveries.
 */
#include "korvel/devices/permissions/permission_service.hpp"

namespace korvel::devices {

void PermissionService::configure(std::vector<std::string> granted, std::vector<std::string> grantOnRequest) {
  // Assigning a fresh set drops earlier grants, including those that requests added.
  granted_ = {granted.begin(), granted.end()};
  grantOnRequest_ = {grantOnRequest.begin(), grantOnRequest.end()};
}

bool PermissionService::hasUserAuthorizedPermission(std::string_view permission) const {
  return granted_.find(permission) != granted_.end();
}

void PermissionService::requestUserPermission(std::string_view permission) {
  requests_.push_back({std::string(permission), world_.time.frameCount});
  if (grantOnRequest_.find(permission) == grantOnRequest_.end()) return;
  // The user's answer comes after the dialog, never inside the request.
  deliveries_.later([this, p = std::string(permission)] { granted_.insert(p); });
}

}  // namespace korvel::devices
