#pragma once
// Matrices and boxes for meshes, physics and rendering: a 4x4 affine matrix (a transform's
// local-to-world matrix) and an axis-aligned box given by centre and extents.

#include "korvel/engine/game_object.hpp"
#include "korvel/engine/math.hpp"

namespace korvel::mesh {

using engine::Quaternion;
using engine::Vector2;
using engine::Vector3;

struct Matrix4x4 {
  float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};  // m[row][column]

  static Matrix4x4 identity() { return {}; }
  static Matrix4x4 trs(const Vector3& position, const Quaternion& rotation, const Vector3& scale);
  Matrix4x4 operator*(const Matrix4x4& o) const;
  Vector3 multiplyPoint(const Vector3& p) const;   // affine: w = 1
  Vector3 multiplyVector(const Vector3& v) const;  // the 3x3 part only
  // The general inverse; a singular matrix gives the zero matrix.
  Matrix4x4 inverse() const;
  Matrix4x4 transpose() const;
};

// The local-to-world matrix of a transform (its parents' placements, rotations and scales).
Matrix4x4 localToWorldMatrix(const engine::Transform& t);

struct Bounds {
  Vector3 center{};
  Vector3 extents{};  // half the size

  static Bounds fromMinMax(const Vector3& min, const Vector3& max);
  Vector3 size() const { return extents * 2.0f; }
  Vector3 min() const { return center - extents; }
  Vector3 max() const { return center + extents; }
  void encapsulate(const Vector3& p);
  // Closed boxes: touching faces intersect.
  bool intersects(const Bounds& o) const;
  bool contains(const Vector3& p) const;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

Vector3 normalized(const Vector3& v);  // the zero vector stays zero

// The rotation whose forward (z) is `forward` and whose up is as close to `up` as it can be;
// the identity for a zero forward.
Quaternion lookRotation(const Vector3& forward, const Vector3& up = {0, 1, 0});

}  // namespace korvel::mesh
