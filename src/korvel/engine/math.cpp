/*
 * Implements quaternion rotation and the approximate float comparison. Angles enter and leave in
 * degrees and are turned into radians for the trigonometry. euler() composes three axisAngle()
 * turns and eulerAngles() undoes them, so both must keep the same axis order.
 */
#include "korvel/engine/math.hpp"

#include <algorithm>
#include <limits>
#include <numbers>

namespace korvel::engine {

namespace {
constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;
constexpr float kRadToDeg = 180.0f / std::numbers::pi_v<float>;

float wrapDegrees(float d) {
  d = std::fmod(d, 360.0f);
  if (d < 0) d += 360.0f;
  // A tiny negative such as -1e-6 rounds to exactly 360 when 360 is added; this brings it back to
  // 0.
  if (d >= 360.0f) d -= 360.0f;
  return d;
}
}  // namespace

Vector3 Quaternion::rotate(const Vector3& v) const {
  const Vector3 u{x, y, z};
  const Vector3 t = u.cross(v) * 2.0f;
  return v + t * w + u.cross(t);
}

Quaternion Quaternion::axisAngle(const Vector3& axis, float degrees) {
  const float len = axis.magnitude();
  // A zero axis gives the identity and avoids dividing by zero below.
  if (len == 0) return {};
  const float half = degrees * kDegToRad * 0.5f;
  const float s = std::sin(half) / len;
  return {axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
}

Quaternion Quaternion::euler(const Vector3& d) {
  return axisAngle({0, 1, 0}, d.y) * axisAngle({1, 0, 0}, d.x) * axisAngle({0, 0, 1}, d.z);
}

Vector3 Quaternion::eulerAngles() const {
  // Inverse of euler(): rotation matrix of y*x*z, read back pitch first.
  const float sinX = std::clamp(2.0f * (w * x - y * z), -1.0f, 1.0f);
  const float pitch = std::asin(sinX);
  float yaw, roll;
  // Past about 89.2 degrees of pitch both atan2 arguments come close to zero, so yaw and roll can
  // no longer be told apart.
  if (std::fabs(sinX) < 0.9999f) {
    yaw = std::atan2(2.0f * (x * z + w * y), 1.0f - 2.0f * (x * x + y * y));
    roll = std::atan2(2.0f * (x * y + w * z), 1.0f - 2.0f * (x * x + z * z));
  } else {  // gimbal lock: fold roll into yaw
    yaw = std::atan2(-2.0f * (x * z - w * y), 1.0f - 2.0f * (y * y + z * z));
    roll = 0;
  }
  return {wrapDegrees(pitch * kRadToDeg), wrapDegrees(yaw * kRadToDeg), wrapDegrees(roll * kRadToDeg)};
}

bool approximately(float a, float b) {
  // The small floor keeps the tolerance above zero, so 0 and 0 pass the strict comparison.
  const float tolerance =
      std::max(1e-6f * std::max(std::fabs(a), std::fabs(b)), std::numeric_limits<float>::denorm_min() * 8.0f);
  return std::fabs(b - a) < tolerance;
}

}  // namespace korvel::engine
