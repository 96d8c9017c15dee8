/*
 * Does the arithmetic for placing things in space: affine matrices, axis-aligned boxes and the
 * rotation that looks along a direction. Matrices act on column vectors, so the right-hand factor
 * of a product applies first, and localToWorldMatrix builds on this by multiplying each parent's
 * matrix from the left. Boxes are stored as centre and extents but are grown and compared through
 * their corners. Degenerate input gives a fixed result, such as a zero matrix, zero vector or
 * identity rotation, instead of an error.
 */
#include "korvel/mesh/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace korvel::mesh {

// Scales first, then rotates, then moves. With no rotation, scale (2, 1, 1) and position (5, 0,
// 0), the point (1, 0, 0) lands on (7, 0, 0). The formulas give a pure rotation only for a
// quaternion of length 1.
Matrix4x4 Matrix4x4::trs(const Vector3& p, const Quaternion& q, const Vector3& s) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  const float r[3][3] = {
      {1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
      {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
      {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)},
  };
  const float sc[3] = {s.x, s.y, s.z};
  const float t[3] = {p.x, p.y, p.z};
  Matrix4x4 out;
  for (int i = 0; i < 3; ++i) {
    // Scale multiplies whole columns, one per local axis, which is what makes it act before the
    // rotation.
    for (int j = 0; j < 3; ++j) out.m[i][j] = r[i][j] * sc[j];
    out.m[i][3] = t[i];
  }
  return out;
}

Matrix4x4 Matrix4x4::operator*(const Matrix4x4& o) const {
  Matrix4x4 out;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += m[i][k] * o.m[k][j];
      out.m[i][j] = sum;
    }
  return out;
}

Vector3 Matrix4x4::multiplyPoint(const Vector3& p) const {
  return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
          m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
          m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]};
}

Vector3 Matrix4x4::multiplyVector(const Vector3& v) const {
  return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
          m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

Matrix4x4 Matrix4x4::transpose() const {
  Matrix4x4 out;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out.m[i][j] = m[j][i];
  return out;
}

Matrix4x4 Matrix4x4::inverse() const {
  // Gauss-Jordan with partial pivoting, in double so that scaled matrices stay accurate.
  double a[4][8];
  // The left half starts as this matrix and the right half as the identity. The row steps that
  // turn the left half into the identity turn the right half into the inverse.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) a[i][j] = j < 4 ? m[i][j] : (j - 4 == i ? 1.0 : 0.0);
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    // Even the largest entry left in this column is practically zero, so there is nothing to
    // divide by and the matrix counts as singular.
    if (std::fabs(a[pivot][c]) < 1e-30) {
      Matrix4x4 zero;
      for (auto& row : zero.m) std::fill(std::begin(row), std::end(row), 0.0f);
      return zero;
    }
    if (pivot != c)
      for (int j = 0; j < 8; ++j) std::swap(a[c][j], a[pivot][j]);
    const double d = a[c][c];
    for (int j = 0; j < 8; ++j) a[c][j] /= d;
    // Clears column c in the rows above as well as below, so no back substitution is needed
    // afterwards.
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      if (f == 0) continue;
      for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
    }
  }
  Matrix4x4 out;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out.m[i][j] = static_cast<float>(a[i][j + 4]);
  return out;
}

// Climbs to the root by recursion, so a point passes through its own placement first and the
// root's last. Nothing is cached: each call costs one step per ancestor.
Matrix4x4 localToWorldMatrix(const engine::Transform& t) {
  const auto local = Matrix4x4::trs(t.localPosition, t.localRotation, t.localScale);
  auto* p = t.parent();
  return p ? localToWorldMatrix(*p) * local : local;
}

Bounds Bounds::fromMinMax(const Vector3& min, const Vector3& max) {
  return {(min + max) * 0.5f, (max - min) * 0.5f};
}

// A default box is the single point at the origin, so growing one from there keeps the origin
// inside. A box from -1 to 1 on x that takes in x = 3 gets centre 1 and extent 2.
void Bounds::encapsulate(const Vector3& p) {
  auto lo = min(), hi = max();
  lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
  hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  *this = fromMinMax(lo, hi);
}

bool Bounds::intersects(const Bounds& o) const {
  const auto a0 = min(), a1 = max(), b0 = o.min(), b1 = o.max();
  return a0.x <= b1.x && a1.x >= b0.x && a0.y <= b1.y && a1.y >= b0.y && a0.z <= b1.z && a1.z >= b0.z;
}

// Points on the surface count as inside.
bool Bounds::contains(const Vector3& p) const {
  const auto a0 = min(), a1 = max();
  return p.x >= a0.x && p.x <= a1.x && p.y >= a0.y && p.y <= a1.y && p.z >= a0.z && p.z <= a1.z;
}

Vector3 normalized(const Vector3& v) {
  const float len = v.magnitude();
  return len > 1e-20f ? v * (1.0f / len) : Vector3{};
}

// Builds three perpendicular axes, right = up × forward and then up again from those two, and
// converts them to a quaternion. Forward (1, 0, 0) gives right (0, 0, -1) and about (0, 0.707, 0,
// 0.707), a quarter turn about y.
Quaternion lookRotation(const Vector3& forward, const Vector3& up) {
  const Vector3 f = normalized(forward);
  if (f == Vector3{}) return {};
  Vector3 r = normalized(up.cross(f));
  if (r == Vector3{}) {
    // Forward along up: any perpendicular right will do.
    const Vector3 other = std::fabs(f.z) < 0.9f ? Vector3{0, 0, 1} : Vector3{1, 0, 0};
    r = normalized(other.cross(f));
  }
  const Vector3 u = f.cross(r);
  // Rotation matrix with columns r, u, f, to a quaternion.
  const float m00 = r.x, m01 = u.x, m02 = f.x;
  const float m10 = r.y, m11 = u.y, m12 = f.y;
  const float m20 = r.z, m21 = u.z, m22 = f.z;
  const float trace = m00 + m11 + m22;
  Quaternion q;
  // trace + 1 is four times w squared, so a half turn, where w is 0, would divide by zero here.
  // The other branches start from the largest of x, y and z instead, which keeps s well away from
  // zero.
  if (trace > 0) {
    const float s = std::sqrt(trace + 1.0f) * 2;
    q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
  } else if (m00 > m11 && m00 > m22) {
    const float s = std::sqrt(1.0f + m00 - m11 - m22) * 2;
    q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
  } else if (m11 > m22) {
    const float s = std::sqrt(1.0f + m11 - m00 - m22) * 2;
    q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
  } else {
    const float s = std::sqrt(1.0f + m22 - m00 - m11) * 2;
    q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
  }
  // Takes out the rounding error left by the steps above, so the result has length 1.
  const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return {q.x / n, q.y / n, q.z / n, q.w / n};
}

}  // namespace korvel::mesh
