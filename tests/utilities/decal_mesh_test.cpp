/*
 * Checks vertex welding by RemoveDoubles and the mesh that a BasicDecal cuts from the surfaces
 * around it. The welding tests build small meshes with soup and inspect the vertices and triangle
 * indices left in place. The decal tests load a scene from JSON, step it so that the decal is
 * built, and read the result from the Decal object's MeshFilter.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/scene.hpp"
#include "korvel/utilities/decal_mesh.hpp"

namespace korvel::utilities {
namespace {

using engine::Vector3;

mesh::Mesh soup(std::vector<Vector3> points) {
  mesh::Mesh m;
  m.vertices = std::move(points);
  std::vector<int> tris;
  // Each run of three points becomes one triangle with no shared vertices; one or two points left
  // over stay in the mesh without a triangle.
  for (int i = 0; i + 2 < static_cast<int>(m.vertices.size()); i += 3) tris.insert(tris.end(), {i, i + 1, i + 2});
  m.setTriangles(tris);
  return m;
}

TEST(RemoveDoubles, WeldsWithinACellOnlyAndTakesTheFirstListedMatch) {
  struct Case {
    const char* what;
    std::vector<Vector3> points;
    std::vector<int> triangles;
  } cases[] = {
      {"0.005 apart in one cell: welded", {{0, 0, 0}, {0.2f, 0.2f, 0.2f}, {0.205f, 0.2f, 0.2f}}, {0, 1, 1}},
      {"0.02 apart: kept apart", {{0, 0, 0}, {0.2f, 0.2f, 0.2f}, {0.22f, 0.2f, 0.2f}}, {0, 1, 2}},
      {"close but across a cell boundary: kept apart", {{0, 0, 0}, {0.999f, 0, 0}, {1.001f, 0, 0}}, {0, 1, 2}},
      {"near two kept vertices: the first listed wins",
       {{0, 0, 0}, {0.5f, 0, 0}, {0.512f, 0, 0}, {0.506f, 0, 0}, {0.2f, 0, 0}, {0.2f, 0, 0}},
       {0, 1, 2, 1, 3, 3}},
  };
  // The expected indices refer to the welded vertex list. In the last case 0.506 lies 0.006 from
  // both 0.5 and 0.512 and takes index 1, the earlier one; the two points at 0.2 then share index
  // 3, the fourth vertex kept.
  for (auto& c : cases) {
    auto m = soup(c.points);
    auto r = RemoveDoubles(m, 1);
    ASSERT_TRUE(r) << c.what;
    std::vector<int> flat = m.triangles(0);
    EXPECT_EQ(flat, c.triangles) << c.what;
    EXPECT_EQ(m.normals.size(), m.vertices.size()) << c.what;
  }
}

TEST(RemoveDoubles, JoinsTheSubMeshesIntoOneTriangleList) {
  auto m = soup({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  m.setSubMeshCount(2);
  ASSERT_TRUE(m.setTriangles({0, 1, 2}, 0));
  ASSERT_TRUE(m.setTriangles({3, 4, 5}, 1));
  // Filled beforehand, so that the empty uv at the end shows that welding dropped it.
  m.uv.assign(6, {});
  ASSERT_TRUE(RemoveDoubles(m, 1));
  EXPECT_EQ(m.subMeshCount(), 1);
  // Points 3 and 4 repeat 0 and 2, so the second triangle {3, 4, 5} becomes {0, 2, 3} and follows
  // the first in the single list.
  EXPECT_EQ(m.triangles(0), (std::vector<int>{0, 1, 2, 0, 2, 3}));
  EXPECT_TRUE(m.uv.empty());
}

TEST(RemoveDoubles, AWideMeshWeldsInMemoryOfItsVerticesNotItsExtent) {
  // A 10 km cube of space: the full grid would have 10^12 buckets.
  std::vector<Vector3> points;
  for (int i = 0; i < 300; ++i) {
    // t grows by 10000 / 299, about 33.4, so separate groups are far apart, while the three points
    // of a group span just 0.002 and must weld: 900 vertices become 300.
    const float t = static_cast<float>(i) * 10000.0f / 299.0f;
    const Vector3 p{t, std::fmod(t * 7.0f, 10000.0f), 10000.0f - t};
    for (int k = 0; k < 3; ++k) points.push_back(p + Vector3{0.001f * static_cast<float>(k), 0, 0});
  }
  auto m = soup(points);
  auto r = RemoveDoubles(m, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->unique, 300u);
  // At most one cell per kept vertex, which bounds the memory by the vertices rather than by the
  // volume.
  EXPECT_LE(r->cells, 300u);
  EXPECT_EQ(m.vertices.size(), 300u);
}

TEST(RemoveDoubles, RefusesABadStepAndKeepsNonFiniteVerticesApart) {
  auto m = soup({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  EXPECT_FALSE(RemoveDoubles(m, 0));
  EXPECT_FALSE(RemoveDoubles(m, std::nanf("")));
  // A refused call leaves the mesh as it was.
  EXPECT_EQ(m.vertices.size(), 3u);
  const float inf = std::numeric_limits<float>::infinity();
  auto odd = soup({{inf, 0, 0}, {inf, 0, 0}, {0, 0, 0}, {0, 0, 0}, {std::nanf(""), 0, 0}, {0, 0, 0}});
  auto r = RemoveDoubles(odd, 1);
  ASSERT_TRUE(r);
  // The three zero points weld into one; the two infinite points and the NaN stay separate
  // although the infinite ones are equal: 1 + 2 + 1 = 4.
  EXPECT_EQ(r->unique, 4u);
  EXPECT_TRUE(RemoveDoubles(*std::make_unique<mesh::Mesh>(), 1));
}

// A floor (a 10 x 10 plane of 1 x 1 cells facing up, with a thin box collider) under a decal.
test::Scene floorScene(const std::string& decal, const std::string& floorAt = "0") {
  // decal is spliced in right after the component's type, so it must start with a comma; floorAt
  // is the floor's height as JSON text.
  return test::Scene(R"({"name":"d","objects":[
    {"name":"Floor","position":[0,)" + floorAt + R"(,0],"components":[{"type":"MeshFilter","mesh":"Plane"},
      {"type":"BoxCollider","size":[10,0.1,10]}]},
    {"name":"Decal","position":[0,0.2,0],"components":[{"type":"MeshFilter"},{"type":"BasicDecal")" + decal +
                     R"(}]}]})");
}

// Dereferences without checks, so the Decal must already have a mesh; a test where none may exist
// reads the MeshFilter itself.
mesh::Mesh& decalMesh(test::Scene& s) { return *s.world.find("Decal")->getComponent<mesh::MeshFilter>()->mesh; }

TEST(BasicDecal, KeepsTheFloorUnderADecalLookingDownLiftedByTheOffset) {
  auto s = floorScene(R"(,"scale":2.5,"rotation":[90,0,0],"resetOnPlay":true)");
  s.step();
  auto& m = decalMesh(s);
  // The cells touching the 2.5 x 2.5 cube: 4 x 4 of them, two triangles each, three vertices each.
  EXPECT_EQ(m.triangleCount(), 32u);
  ASSERT_EQ(m.vertices.size(), 96u);
  EXPECT_TRUE(m.normals.empty());
  EXPECT_EQ(m.uv.size(), 96u);
  // The vertices are relative to the decal at height 0.2: the floor at 0 becomes -0.2, and the
  // offset of 0.005 towards the decal gives -0.195.
  for (auto& v : m.vertices) EXPECT_NEAR(v.y, 0.005f - 0.2f, 1e-6f);
  EXPECT_TRUE(s.lines().empty());
}

TEST(BasicDecal, LookingUpAtTheFloorLeavesNothing) {
  auto s = floorScene(R"(,"scale":2,"rotation":[-90,0,0],"resetOnPlay":true)");
  s.step();
  EXPECT_EQ(decalMesh(s).vertices.size(), 0u);
  // No message either: the query box does touch the floor, and its triangles are dropped
  // afterwards because of the way they face.
  EXPECT_TRUE(s.lines().empty());
}

TEST(BasicDecal, FindsOnlyWhatTheHalfSizeQueryBoxTouches) {
  // The floor at -0.6 lies inside the decal cube (down to -0.8) but below the query box (-0.3).
  auto s = floorScene(R"(,"scale":2,"rotation":[90,0,0],"resetOnPlay":true)", "-0.6");
  s.step();
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"info: Decal System: No meshes found in bounding box"}));
  auto* f = s.world.find("Decal")->getComponent<mesh::MeshFilter>();
  // No mesh and an empty mesh both count as no decal.
  EXPECT_TRUE(!f->mesh || f->mesh->vertices.empty());
}

TEST(BasicDecal, TextureCoordinatesSpanTheCube) {
  test::Scene s(R"({"name":"d","objects":[
    {"name":"Wall","position":[0,0,0.1],"components":[{"type":"MeshFilter","mesh":"Quad"},
      {"type":"BoxCollider","size":[1,1,0.01]}]},
    {"name":"Decal","components":[{"type":"MeshFilter"},{"type":"BasicDecal","resetOnPlay":true}]}]})");
  s.step();
  auto& m = decalMesh(s);
  ASSERT_EQ(m.vertices.size(), 6u);
  // The wall at z 0.1 is pulled 0.005 towards the decal, to 0.095. With a cube of side 1 around
  // the origin, x and y from -0.5 to 0.5 map to 0 to 1, so the corner coordinates add up to 0 at
  // the lower left and 2 at the upper right.
  for (std::size_t i = 0; i < m.vertices.size(); ++i) {
    const auto v = m.vertices[i];
    EXPECT_NEAR(v.z, 0.1f - 0.005f, 1e-6f);
    EXPECT_NEAR(m.uv[i].x, v.x + 0.5f, 1e-6f);
    EXPECT_NEAR(m.uv[i].y, v.y + 0.5f, 1e-6f);
    if (v.x < 0 && v.y < 0) {
      EXPECT_NEAR(m.uv[i].x + m.uv[i].y, 0.0f, 1e-6f);
    }
    if (v.x > 0 && v.y > 0) {
      EXPECT_NEAR(m.uv[i].x + m.uv[i].y, 2.0f, 1e-6f);
    }
  }
}

TEST(BasicDecal, TheCubeStaysWhereItWokeWhileTheQueryFollows) {
  auto s = floorScene(R"(,"scale":2.5,"rotation":[90,0,0])");
  s.step();
  auto& d = *s.world.find("Decal")->getComponent<BasicDecal>();
  EXPECT_EQ(d.boxBounds.center, (Vector3{0, 0.2f, 0}));
  EXPECT_EQ(d.boxBounds.extents, (Vector3{1.25f, 1.25f, 1.25f}));
  // At z 4.5 the query box still overlaps the floor, which ends at z 5, but the cube recorded in
  // boxBounds stays around z 0. The count therefore matches the one for a decal that was not
  // moved.
  s.world.find("Decal")->transform().setPosition({0, 0.2f, 4.5f});
  d.ResetDecal();
  // The query found the floor from the new place, but only triangles in the old cube remain.
  EXPECT_EQ(decalMesh(s).triangleCount(), 32u);
}

}  // namespace
}  // namespace korvel::utilities
