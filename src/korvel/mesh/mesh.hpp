#pragma once
// The engine's mesh: vertex positions, normals and texture coordinates, and one triangle list
// per sub-mesh; merging several meshes under matrices; the primitive shapes documents name.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "korvel/engine/document.hpp"
#include "korvel/engine/object.hpp"
#include "korvel/mesh/geometry.hpp"

namespace korvel::mesh {

class Mesh final : public engine::Object {
 public:
  explicit Mesh(std::string name = {}) : name(std::move(name)) {}
  std::string className() const override { return "Mesh"; }
  std::string objectName() const override { return name; }

  std::string name;
  std::vector<Vector3> vertices;
  std::vector<Vector3> normals;  // empty, or one per vertex
  std::vector<Vector2> uv;       // empty, or one per vertex
  Bounds bounds;

  // Drops every vertex and triangle (and the vertex data that goes with them).
  void clear();
  int subMeshCount() const { return static_cast<int>(subMeshes_.size()); }
  void setSubMeshCount(int n);
  // Indices of a sub-mesh, three per triangle; an index outside the vertices is refused.
  const std::vector<int>& triangles(int subMesh) const;
  bool setTriangles(std::vector<int> triangles, int subMesh = 0);
  // Every sub-mesh's triangles, one after the other.
  std::vector<int> allTriangles() const;
  std::size_t triangleCount() const;

  // Each vertex normal is the normalised sum of its triangles' area-weighted face normals.
  void recalculateNormals();
  void recalculateBounds();

 private:
  std::vector<std::vector<int>> subMeshes_{std::vector<int>{}};
};

using MeshRef = std::shared_ptr<Mesh>;

// One mesh (one of its sub-meshes) to merge, under a matrix.
struct CombineInstance {
  std::shared_ptr<const Mesh> mesh;
  int subMeshIndex = 0;
  Matrix4x4 transform{};
};

// Replaces `into` with the merged instances: every vertex of each instance's mesh (under its
// matrix when `useMatrices`) and the chosen sub-mesh's triangles, as one sub-mesh when
// `mergeSubMeshes`, else one sub-mesh per instance. Normals and texture coordinates come along
// when every instance's mesh has them.
void combineMeshes(Mesh& into, std::span<const CombineInstance> instances, bool mergeSubMeshes = true,
                   bool useMatrices = true);

// Primitives: "Cube" (side 1), "Plane" (10 x 10 in x and z, facing +y, 10 x 10 cells), "Quad"
// (1 x 1 in x and y, facing -z), "Sphere" (diameter 1). Centred on the origin, with normals,
// texture coordinates and bounds. Nothing for an unknown name.
MeshRef primitive(std::string_view name);

// A mesh from its document form: a primitive's name, or {"vertices": [[x,y,z]…],
// "triangles": [i…] or "subMeshes": [[i…]…], "normals": […], "uv": [[u,v]…]}; normals are
// computed when absent. Bad input fails the load with its place.
MeshRef loadMesh(const nlohmann::json& j, engine::LoadContext& ctx);

}  // namespace korvel::mesh
