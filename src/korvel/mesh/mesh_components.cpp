/*
 * Registers the two mesh components and describes their properties by name. The counts are worked
 * out from the current mesh on each read, and the mesh has its own loader because a document may
 * give a name or inline geometry.
 */
#include "korvel/mesh/mesh_components.hpp"

#include <nlohmann/json.hpp>
#include "korvel/mesh/registration.hpp"

namespace korvel::mesh {

void MeshFilter::describe(engine::ComponentBuilder<MeshFilter>& b) {
  // An object that is not a Mesh casts to null, so assigning one empties the filter.
  b.property("mesh", [](const MeshFilter& f) { return engine::ObjectRef(f.mesh); },
             [](MeshFilter& f, engine::ObjectRef o) { f.mesh = std::dynamic_pointer_cast<Mesh>(o); });
  b.property("vertexCount", [](const MeshFilter& f) { return f.mesh ? static_cast<int>(f.mesh->vertices.size()) : 0; });
  b.property("triangleCount", [](const MeshFilter& f) { return f.mesh ? static_cast<int>(f.mesh->triangleCount()) : 0; });
  b.load([](MeshFilter& f, const nlohmann::json& j, engine::LoadContext& ctx) {
    if (!j.contains("mesh")) return;
    auto _ = ctx.at("mesh");
    f.mesh = loadMesh(j["mesh"], ctx);
  }, {"mesh"});
}

void MeshRenderer::describe(engine::ComponentBuilder<MeshRenderer>& b) {
  b.field("color", &MeshRenderer::color);
}

void registerMeshTypes(engine::TypeRegistry& types) {
  types.component<MeshFilter>();
  types.component<MeshRenderer>();
}

}  // namespace korvel::mesh
