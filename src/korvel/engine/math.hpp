#pragma once
// Small value types of the engine: vectors, quaternions, colours, rectangles.
// Euler angles are in degrees and applied in the order Z, then X, then Y (rotation about the
// world axes: roll, then pitch, then yaw), so q = yaw(Y) * pitch(X) * roll(Z).

#include <cmath>
#include <cstdint>

namespace korvel::engine {

struct Vector2 {
  float x = 0, y = 0;
  friend bool operator==(const Vector2&, const Vector2&) = default;
};

struct Vector3 {
  float x = 0, y = 0, z = 0;
  friend bool operator==(const Vector3&, const Vector3&) = default;
  Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
  Vector3 operator-() const { return {-x, -y, -z}; }
  float dot(const Vector3& o) const { return x * o.x + y * o.y + z * o.z; }
  Vector3 cross(const Vector3& o) const {
    return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
  }
  float magnitude() const { return std::sqrt(dot(*this)); }
  static float distance(const Vector3& a, const Vector3& b) { return (a - b).magnitude(); }
};

struct Quaternion {
  float x = 0, y = 0, z = 0, w = 1;
  friend bool operator==(const Quaternion&, const Quaternion&) = default;

  Quaternion operator*(const Quaternion& q) const {
    return {w * q.x + x * q.w + y * q.z - z * q.y, w * q.y - x * q.z + y * q.w + z * q.x,
            w * q.z + x * q.y - y * q.x + z * q.w, w * q.w - x * q.x - y * q.y - z * q.z};
  }
  Vector3 rotate(const Vector3& v) const;
  Quaternion inverse() const { return {-x, -y, -z, w}; }
  static Quaternion axisAngle(const Vector3& axis, float degrees);
  static Quaternion euler(const Vector3& degrees);
  Vector3 eulerAngles() const;  // degrees, each in [0, 360)
};

struct Color {
  float r = 0, g = 0, b = 0, a = 1;
  friend bool operator==(const Color&, const Color&) = default;
};

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The engine's approximate float comparison.
bool approximately(float a, float b);

}  // namespace korvel::engine
