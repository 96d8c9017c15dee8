#pragma once
// BasicDecal builds a decal: a mesh lying on the surfaces of the scene's other meshes inside a
// cube around its object, facing back along the decal's projection direction, lifted a little
// off the surfaces, with planar texture coordinates. It builds once when play starts (when
// `resetOnPlay` is set) or when ResetDecal is called.
//
//   {"type": "BasicDecal", "scale": 2, "rotation": [90, 0, 0], "resetOnPlay": true}
//
// The meshes are found through their colliders (a box overlap query on every layer but 2),
// merged in world space and welded on a grid of cubic buckets; only occupied buckets are kept,
// so a wide scene costs memory in proportion to its vertices, not to its extent.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "korvel/engine/reflection.hpp"
#include "korvel/mesh/geometry.hpp"
#include "korvel/mesh/mesh.hpp"
#include "korvel/mesh/mesh_components.hpp"

namespace korvel::utilities {

struct WeldResult {
  std::size_t unique = 0;  // vertices kept
  std::size_t cells = 0;   // buckets that hold at least one of them
};

// The matching of the weld on plain arrays: `unique` receives the kept vertices in order of
// first occurrence and `map` each vertex's kept index. `bucketStep` must be positive.
WeldResult weldVertices(std::span<const engine::Vector3> vertices, float bucketStep, float threshold,
                        std::vector<engine::Vector3>& unique, std::vector<std::int32_t>& map);

// Welds coincident vertices of `mesh` in place: each vertex is compared with the kept vertices
// of its own bucket (cubes of side `bucketStep` from the vertices' minimum corner), in the order
// they were kept; the first closer than sqrt(`threshold`) stands for it. The triangles of all
// sub-meshes are rewritten into one list, the other vertex data dropped and the normals
// recomputed. A step that is not a
// positive number leaves the mesh as it is (and gives nothing).
std::optional<WeldResult> RemoveDoubles(mesh::Mesh& mesh, float bucketStep, float threshold = 0.0001f);

class BasicDecal final : public engine::Component {
 public:
  bool previewInEditMode = true;
  bool resetOnPlay = false;
  float scale = 1;
  float decalOffset = 0.005f;
  mesh::Bounds boxBounds{};
  std::weak_ptr<engine::Object> mesh;  // the MeshFilter that receives the decal
  engine::Vector3 rotation{};          // the projection orientation, Euler degrees
  engine::Vector3 prevPosition{};
  float prevDecalScale = 0;
  float prevScale = 0;
  engine::Vector3 prevRotation{};

  void awake() override;
  void start() override;
  void ResetDecal();
  mesh::MeshFilter* filter() const;
  static void describe(engine::ComponentBuilder<BasicDecal>& b);
};

void registerDecals(engine::TypeRegistry& types);

}  // namespace korvel::utilities

namespace korvel::engine {
// A box as {"center": [x,y,z], "extents": [x,y,z]}; scripts see [center, extents].
template <>
struct Reflect<mesh::Bounds> {
  static std::string kind() { return "Bounds"; }
  static Value get(const mesh::Bounds& v);
  static bool set(mesh::Bounds& v, const Value& x);
  static void load(mesh::Bounds& v, const nlohmann::json& j, LoadContext& ctx);
};
}  // namespace korvel::engine
