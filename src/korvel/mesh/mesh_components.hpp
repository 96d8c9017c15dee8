#pragma once
// The scene's meshes: a MeshFilter holds an object's mesh, a MeshRenderer draws it in a colour.
//
//   {"type": "MeshFilter", "mesh": "Cube"}
//   {"type": "MeshFilter", "mesh": {"vertices": [[0,0,0],[1,0,0],[0,0,1]], "triangles": [0,2,1]}}
//   {"type": "MeshRenderer", "color": [1, 0, 0, 1]}

#include "korvel/engine/reflection.hpp"
#include "korvel/mesh/mesh.hpp"

namespace korvel::mesh {

class MeshFilter final : public engine::Component {
 public:
  // Copies of an object share the mesh, as placed copies of one model do.
  MeshRef mesh;

  void cloneInto(engine::Component& copy) const override { static_cast<MeshFilter&>(copy).mesh = mesh; }
  static void describe(engine::ComponentBuilder<MeshFilter>& b);
};

class MeshRenderer final : public engine::Component {
 public:
  engine::Color color{1, 1, 1, 1};
  static void describe(engine::ComponentBuilder<MeshRenderer>& b);
};

void registerMeshTypes(engine::TypeRegistry& types);

}  // namespace korvel::mesh
