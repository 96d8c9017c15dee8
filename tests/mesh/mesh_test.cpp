/*
 * Exercises the matrix, rotation, box and mesh code on small inputs whose answers can be worked
 * out by hand. Rotated points are compared within a tolerance, while indices, counts and box
 * corners must match exactly. The mesh tests use named primitives and a hand-built mesh of two
 * parts, whose vertices and indices are followed through combining.
 */
#include <gtest/gtest.h>

#include "korvel/mesh/geometry.hpp"
#include "korvel/mesh/mesh.hpp"

namespace korvel::mesh {
namespace {

// Checks each axis on its own, so a failure names the component; the reported line lies in here,
// not at the call.
void expectNear(const Vector3& a, const Vector3& b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

TEST(Matrix, TrsAndItsInverseRoundTripPointsAndVectors) {
  const auto m = Matrix4x4::trs({1, 2, 3}, Quaternion::euler({10, 70, -30}), {2, 0.5f, 3});
  const Vector3 p{0.3f, -4, 2};
  expectNear(m.inverse().multiplyPoint(m.multiplyPoint(p)), p, 1e-4f);
  expectNear(Matrix4x4::trs({0, 0, 0}, Quaternion::euler({0, 90, 0}), {1, 1, 1}).multiplyVector({0, 0, 1}), {1, 0, 0});
  Matrix4x4 singular;
  // With this entry zeroed there is nothing to invert; the inverse must then send the point to the
  // origin, not to infinities.
  singular.m[1][1] = 0;
  EXPECT_EQ(singular.inverse().multiplyPoint({1, 1, 1}), Vector3{});
}

TEST(Geometry, LookRotationAndBoxes) {
  expectNear(lookRotation({1, 0, 0}).rotate({0, 0, 1}), {1, 0, 0});
  expectNear(lookRotation({0, -1, 0}).rotate({0, 0, 1}), {0, -1, 0});  // along up: still a rotation
  EXPECT_EQ(lookRotation({}), Quaternion{});
  // Centre and half-size: this box spans -1 to 1, so one centred at x 2 starts exactly at 1 and
  // one at 2.01 just misses.
  Bounds b{{0, 0, 0}, {1, 1, 1}};
  EXPECT_TRUE(b.intersects({{2, 0, 0}, {1, 1, 1}}));  // touching faces
  EXPECT_FALSE(b.intersects({{2.01f, 0, 0}, {1, 1, 1}}));
  b.encapsulate({3, 0, 0});
  EXPECT_EQ(b.min(), (Vector3{-1, -1, -1}));
  EXPECT_EQ(b.max(), (Vector3{3, 1, 1}));
}

TEST(Mesh, PrimitivesFaceOutwardWithBounds) {
  for (const char* name : {"Cube", "Plane", "Quad", "Sphere"}) {
    auto m = primitive(name);
    ASSERT_TRUE(m) << name;
    // Every triangle winds about the normals given at its corners.
    const auto& t = m->triangles(0);
    for (std::size_t i = 0; i < t.size(); i += 3) {
      const auto& v = m->vertices;
      // The cross product of two edges points to the side the winding faces; only its sign against
      // the corner normals matters.
      const Vector3 face = (v[t[i + 1]] - v[t[i]]).cross(v[t[i + 2]] - v[t[i]]);
      const Vector3 given = m->normals[t[i]] + m->normals[t[i + 1]] + m->normals[t[i + 2]];
      ASSERT_GT(face.dot(given), 0.0f) << name << " triangle " << i / 3;
    }
  }
  EXPECT_EQ(primitive("Cube")->bounds, (Bounds{{0, 0, 0}, {0.5f, 0.5f, 0.5f}}));
  EXPECT_EQ(primitive("Plane")->bounds, (Bounds{{0, 0, 0}, {5, 0, 5}}));
  EXPECT_EQ(primitive("Plane")->triangleCount(), 200u);
  EXPECT_FALSE(primitive("Teapot"));
}

TEST(Mesh, CombinesSubMeshesUnderTheirMatrices) {
  auto two = std::make_shared<Mesh>();
  two->vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  two->normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  two->setSubMeshCount(2);
  ASSERT_TRUE(two->setTriangles({0, 1, 2}, 0));
  ASSERT_TRUE(two->setTriangles({0, 2, 3}, 1));
  EXPECT_FALSE(two->setTriangles({0, 1, 9}, 0));  // out of range: refused, kept
  EXPECT_EQ(two->triangles(0), (std::vector<int>{0, 1, 2}));
  // Scale comes before the move, so vertex 1 goes from (1, 0, 0) to (2, 0, 0) to (12, 0, 0).
  const CombineInstance parts[] = {{two, 0, Matrix4x4::trs({10, 0, 0}, {}, {2, 2, 2})},
                                   {two, 1, Matrix4x4::trs({0, 0, 0}, Quaternion::euler({0, 90, 0}), {1, 1, 1})}};
  Mesh merged;
  combineMeshes(merged, parts);
  ASSERT_EQ(merged.vertices.size(), 8u);  // every vertex of each instance's mesh
  EXPECT_EQ(merged.subMeshCount(), 1);
  // The second part's indices 0, 2, 3 shift by the four vertices placed before them.
  EXPECT_EQ(merged.triangles(0), (std::vector<int>{0, 1, 2, 4, 6, 7}));
  expectNear(merged.vertices[1], {12, 0, 0});
  expectNear(merged.vertices[7], {1, 0, 0});
  expectNear(merged.normals[4], {1, 0, 0});
  EXPECT_EQ(merged.bounds.max().x, 12.0f);
  Mesh separate;
  // With both flags off the parts keep their own sub-meshes and their matrices are ignored, yet
  // indices are still shifted.
  combineMeshes(separate, parts, false, false);
  EXPECT_EQ(separate.subMeshCount(), 2);
  EXPECT_EQ(separate.triangles(1), (std::vector<int>{4, 6, 7}));
  expectNear(separate.vertices[1], {1, 0, 0});
  // Merging a mesh into itself works from a copy.
  combineMeshes(*two, std::vector<CombineInstance>{{two, 0, {}}});
  EXPECT_EQ(two->vertices.size(), 4u);
  EXPECT_EQ(two->subMeshCount(), 1);
}

}  // namespace
}  // namespace korvel::mesh
