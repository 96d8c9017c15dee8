/*
 * Holds triangle meshes and the ways to get one: built-in primitives, a JSON description, or a
 * combination of other meshes. Vertices are shared by all sub-meshes, and each sub-mesh is a list
 * of indices into them, three per triangle. setTriangles checks indices against the vertices
 * present at that moment, so every builder here fills the vertices first and the triangles after.
 * Normals and bounds are stored, not derived on demand, and have to be recalculated once the
 * vertices are final.
 */
#include "korvel/mesh/mesh.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace korvel::mesh {

// Leaves one empty sub-mesh, not none, and keeps the name.
void Mesh::clear() {
  vertices.clear();
  normals.clear();
  uv.clear();
  subMeshes_.assign(1, {});
  bounds = {};
}

// Zero and negative counts become 1. Shrinking drops the index lists at the end; growing adds
// empty ones.
void Mesh::setSubMeshCount(int n) { subMeshes_.resize(static_cast<std::size_t>(std::max(1, n))); }

// An index out of range gives a shared empty list. Otherwise the reference points into this mesh,
// so a change in the number of sub-meshes can leave it dangling.
const std::vector<int>& Mesh::triangles(int subMesh) const {
  static const std::vector<int> empty;
  return subMesh >= 0 && subMesh < subMeshCount() ? subMeshes_[static_cast<std::size_t>(subMesh)] : empty;
}

// Checks everything before it changes anything, so a false return leaves the mesh as it was. A
// sub-mesh past the end is created, along with empty ones in between.
bool Mesh::setTriangles(std::vector<int> triangles, int subMesh) {
  if (subMesh < 0 || triangles.size() % 3 != 0) return false;
  const auto n = static_cast<long long>(vertices.size());
  for (int i : triangles)
    if (i < 0 || i >= n) return false;
  if (subMesh >= subMeshCount()) setSubMeshCount(subMesh + 1);
  subMeshes_[static_cast<std::size_t>(subMesh)] = std::move(triangles);
  return true;
}

std::vector<int> Mesh::allTriangles() const {
  std::vector<int> out;
  out.reserve(triangleCount() * 3);
  for (auto& s : subMeshes_) out.insert(out.end(), s.begin(), s.end());
  return out;
}

std::size_t Mesh::triangleCount() const {
  std::size_t n = 0;
  for (auto& s : subMeshes_) n += s.size() / 3;
  return n;
}

// Adds each triangle's normal to its three corners and normalizes at the end. Indices are not
// checked again, so the vertices must not have been shortened since setTriangles accepted them.
void Mesh::recalculateNormals() {
  normals.assign(vertices.size(), Vector3{});
  for (auto& s : subMeshes_)
    for (std::size_t t = 0; t + 2 < s.size(); t += 3) {
      const auto a = static_cast<std::size_t>(s[t]), b = static_cast<std::size_t>(s[t + 1]),
                 c = static_cast<std::size_t>(s[t + 2]);
      // Left at its full length, which is twice the triangle's area, so larger triangles weigh
      // more in a shared vertex's normal.
      const Vector3 n = (vertices[b] - vertices[a]).cross(vertices[c] - vertices[a]);
      normals[a] = normals[a] + n;
      normals[b] = normals[b] + n;
      normals[c] = normals[c] + n;
    }
  // A vertex that no triangle uses keeps a zero normal.
  for (auto& n : normals) n = normalized(n);
}

void Mesh::recalculateBounds() {
  if (vertices.empty()) {
    bounds = {};
    return;
  }
  Vector3 lo = vertices[0], hi = vertices[0];
  for (auto& v : vertices) {
    lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
    hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
  }
  bounds = Bounds::fromMinMax(lo, hi);
}

// Copies the instances' vertices one after another and shifts their indices to match. An instance
// brings all its mesh's vertices but only the triangles of its chosen sub-mesh.
void combineMeshes(Mesh& into, std::span<const CombineInstance> instances, bool mergeSubMeshes, bool useMatrices) {
  // Built aside first: `into` may be one of the instances.
  Mesh out;
  // Normals and uv are all or nothing: one mesh without a full set drops them from the result,
  // since the arrays must match the vertices one to one. Instances without a mesh have no say.
  bool withNormals = !instances.empty(), withUv = !instances.empty();
  for (auto& ci : instances) {
    if (!ci.mesh) continue;
    withNormals = withNormals && ci.mesh->normals.size() == ci.mesh->vertices.size();
    withUv = withUv && ci.mesh->uv.size() == ci.mesh->vertices.size();
  }
  std::vector<std::vector<int>> subs(mergeSubMeshes ? 1 : instances.size());
  std::size_t index = 0;
  for (auto& ci : instances) {
    // Without merging, an instance that has no mesh still uses up its slot, so sub-mesh numbers
    // keep matching instance numbers.
    auto& target = subs[mergeSubMeshes ? 0 : index++];
    if (!ci.mesh) continue;
    const Mesh& m = *ci.mesh;
    // If the first mesh has 4 vertices, index 2 of the second becomes 6.
    const int base = static_cast<int>(out.vertices.size());
    // The inverse transpose keeps normals perpendicular to the surface under uneven scale: with
    // scale (2, 1, 1), the direction (1, 1, 0) becomes (0.5, 1, 0) before normalizing. A singular
    // transform gives zero normals.
    const Matrix4x4 normalMatrix = ci.transform.inverse().transpose();
    for (std::size_t i = 0; i < m.vertices.size(); ++i) {
      out.vertices.push_back(useMatrices ? ci.transform.multiplyPoint(m.vertices[i]) : m.vertices[i]);
      if (withNormals)
        out.normals.push_back(useMatrices ? normalized(normalMatrix.multiplyVector(m.normals[i])) : m.normals[i]);
      if (withUv) out.uv.push_back(m.uv[i]);
    }
    for (int i : m.triangles(ci.subMeshIndex)) target.push_back(base + i);
  }
  // With no instances and no merging the list is empty, and setSubMeshCount still leaves one
  // sub-mesh.
  out.setSubMeshCount(static_cast<int>(subs.size()));
  for (std::size_t s = 0; s < subs.size(); ++s) out.setTriangles(std::move(subs[s]), static_cast<int>(s));
  out.recalculateBounds();
  out.name = into.name;
  // The new vertices have to be in place before setTriangles below, which checks the indices
  // against them.
  into.vertices = std::move(out.vertices);
  into.normals = std::move(out.normals);
  into.uv = std::move(out.uv);
  into.setSubMeshCount(out.subMeshCount());
  for (int s = 0; s < out.subMeshCount(); ++s) into.setTriangles(out.triangles(s), s);
  into.bounds = out.bounds;
}

namespace {

// A cube of side 1 around the origin, with 24 vertices and 12 triangles.
MeshRef cube() {
  auto m = std::make_shared<Mesh>("Cube");
  // Four vertices per face, so each face has its own normal.
  const Vector3 normals[6] = {{0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}};
  std::vector<int> tris;
  for (auto& n : normals) {
    // Two axes across the face, chosen so (u × v) = n and the triangles wind outward.
    const Vector3 u = std::fabs(n.y) > 0.5f ? Vector3{1, 0, 0} : normalized(Vector3{0, 1, 0}.cross(n));
    // For the face (0, 0, 1), u is (1, 0, 0) and v comes out as (0, 1, 0).
    const Vector3 v = n.cross(u);
    const int base = static_cast<int>(m->vertices.size());
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (auto& c : corners) {
      m->vertices.push_back(n * 0.5f + u * (0.5f * c[0]) + v * (0.5f * c[1]));
      m->normals.push_back(n);
      m->uv.push_back({(c[0] + 1) / 2, (c[1] + 1) / 2});
    }
    for (int i : {0, 1, 2, 0, 2, 3}) tris.push_back(base + i);
  }
  m->setTriangles(std::move(tris));
  m->recalculateBounds();
  return m;
}

// A square of cells × cells, centred on the origin: upright and facing -z for a quad, otherwise
// flat and facing +y. Ten cells need 11 points a side, so 121 vertices and 200 triangles. cells
// must be at least 1, as it is a divisor.
MeshRef grid(std::string name, int cells, float size, bool quad) {
  auto m = std::make_shared<Mesh>(std::move(name));
  const int n = cells + 1;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const float a = static_cast<float>(i) / cells, b = static_cast<float>(j) / cells;
      if (quad) {
        m->vertices.push_back({(a - 0.5f) * size, (b - 0.5f) * size, 0});
        m->normals.push_back({0, 0, -1});
      } else {
        // Both axes run from + to - here, so uv (0, 0) lies at the corner with the largest x and
        // z.
        m->vertices.push_back({(0.5f - a) * size, 0, (0.5f - b) * size});
        m->normals.push_back({0, 1, 0});
      }
      m->uv.push_back({a, b});
    }
  std::vector<int> tris;
  for (int j = 0; j < cells; ++j)
    for (int i = 0; i < cells; ++i) {
      // The cell's corners, found from its row and column: with 10 cells, j = 1 and i = 2 give 13,
      // 14, 24 and 25.
      const int v0 = j * n + i, v1 = v0 + 1, v2 = v0 + n, v3 = v2 + 1;
      // Wound so that the face normal from (b - a) × (c - a) is the stated normal.
      tris.insert(tris.end(), {v0, v2, v1, v1, v2, v3});
    }
  m->setTriangles(std::move(tris));
  m->recalculateBounds();
  return m;
}

// A sphere of diameter 1, built in rings from the +y pole down to the -y pole.
MeshRef sphere() {
  auto m = std::make_shared<Mesh>("Sphere");
  const int rings = 16, sectors = 24;
  for (int r = 0; r <= rings; ++r) {
    const float phi = std::numbers::pi_v<float> * r / rings;
    // Runs one step past the last sector, so the first and last vertex of a ring share a place but
    // have u = 0 and u = 1. Without the extra one the texture would run backwards across the last
    // sector.
    for (int s = 0; s <= sectors; ++s) {
      const float theta = 2 * std::numbers::pi_v<float> * s / sectors;
      const Vector3 n{std::sin(phi) * std::cos(theta), std::cos(phi), std::sin(phi) * std::sin(theta)};
      m->vertices.push_back(n * 0.5f);
      m->normals.push_back(n);
      m->uv.push_back({static_cast<float>(s) / sectors, 1.0f - static_cast<float>(r) / rings});
    }
  }
  std::vector<int> tris;
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < sectors; ++s) {
      // b is the vertex straight below a, one ring of 25 further on.
      const int a = r * (sectors + 1) + s, b = a + sectors + 1;
      // At the poles one of the two triangles would have no area.
      if (r > 0) tris.insert(tris.end(), {a, a + 1, b});
      if (r < rings - 1) tris.insert(tris.end(), {a + 1, b + 1, b});
    }
  m->setTriangles(std::move(tris));
  m->recalculateBounds();
  return m;
}

}  // namespace

// Each call builds a new mesh, so a caller may change its own. Names are case-sensitive, and an
// unknown one gives null.
MeshRef primitive(std::string_view name) {
  if (name == "Cube") return cube();
  if (name == "Plane") return grid("Plane", 10, 10, false);
  if (name == "Quad") return grid("Quad", 1, 1, true);
  if (name == "Sphere") return sphere();
  return nullptr;
}

namespace {
// Reads exactly N finite numbers. The code after each check counts on ctx.fail not returning.
template <std::size_t N>
std::array<float, N> numbers(const nlohmann::json& j, engine::LoadContext& ctx) {
  if (!j.is_array() || j.size() != N) ctx.fail("expected " + std::to_string(N) + " numbers");
  std::array<float, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    if (!j[i].is_number()) ctx.fail("expected a number");
    out[i] = j[i].get<float>();
    if (!std::isfinite(out[i])) ctx.fail("expected a finite number");
  }
  return out;
}

// Makes the same checks as Mesh::setTriangles, but reports which entry is wrong instead of only
// refusing the list.
std::vector<int> indices(const nlohmann::json& j, std::size_t vertexCount, engine::LoadContext& ctx) {
  if (!j.is_array()) ctx.fail("expected an array of vertex indices");
  if (j.size() % 3 != 0) ctx.fail("triangles come in threes of indices");
  std::vector<int> out;
  out.reserve(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    auto _ = ctx.at(i);
    // Compared as long long, before the conversion to int below could cut a large value down to
    // one that seems valid.
    if (!j[i].is_number_integer() || j[i].get<long long>() < 0 ||
        j[i].get<long long>() >= static_cast<long long>(vertexCount))
      ctx.fail("a vertex index from 0 to " + std::to_string(static_cast<long long>(vertexCount) - 1));
    out.push_back(j[i].get<int>());
  }
  return out;
}
}  // namespace

// Null means no mesh, a string names a primitive and an object lists the data. Vertices are read
// first, because normals, uv and indices are all checked against their number.
MeshRef loadMesh(const nlohmann::json& j, engine::LoadContext& ctx) {
  if (j.is_null()) return nullptr;
  if (j.is_string()) {
    auto m = primitive(j.get<std::string>());
    if (!m) ctx.fail("unknown primitive mesh '" + j.get<std::string>() + "' (Cube, Plane, Quad or Sphere)");
    return m;
  }
  if (!j.is_object()) ctx.fail("a mesh is a primitive's name or {\"vertices\": …, \"triangles\": …}");
  for (auto& [key, _] : j.items())
    if (key != "name" && key != "vertices" && key != "triangles" && key != "subMeshes" && key != "normals" && key != "uv") {
      auto __ = ctx.at(key);
      ctx.fail("unknown mesh key '" + key + "'");
    }
  // A name that is not a string is passed over in favour of "Mesh".
  auto m = std::make_shared<Mesh>(j.contains("name") && j["name"].is_string() ? j["name"].get<std::string>() : "Mesh");
  if (j.contains("vertices")) {
    auto _ = ctx.at("vertices");
    if (!j["vertices"].is_array()) ctx.fail("expected an array of [x, y, z]");
    for (std::size_t i = 0; i < j["vertices"].size(); ++i) {
      auto __ = ctx.at(i);
      auto f = numbers<3>(j["vertices"][i], ctx);
      m->vertices.push_back({f[0], f[1], f[2]});
    }
  }
  // Reads an optional array that must match the vertices one to one. A missing key leaves it
  // empty.
  auto perVertex = [&](const char* key, auto& out, auto make) {
    if (!j.contains(key)) return;
    auto _ = ctx.at(key);
    const auto& a = j[key];
    if (!a.is_array() || a.size() != m->vertices.size()) ctx.fail("one entry per vertex");
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto __ = ctx.at(i);
      out.push_back(make(a[i]));
    }
  };
  perVertex("normals", m->normals, [&](const nlohmann::json& e) {
    auto f = numbers<3>(e, ctx);
    return Vector3{f[0], f[1], f[2]};
  });
  perVertex("uv", m->uv, [&](const nlohmann::json& e) {
    auto f = numbers<2>(e, ctx);
    return Vector2{f[0], f[1]};
  });
  if (j.contains("triangles") && j.contains("subMeshes")) ctx.fail("a mesh has triangles or subMeshes, not both");
  if (j.contains("triangles")) {
    auto _ = ctx.at("triangles");
    // The result can be ignored, since indices() has already refused whatever setTriangles would.
    m->setTriangles(indices(j["triangles"], m->vertices.size(), ctx));
  }
  if (j.contains("subMeshes")) {
    auto _ = ctx.at("subMeshes");
    if (!j["subMeshes"].is_array() || j["subMeshes"].empty()) ctx.fail("expected a list of triangle lists");
    m->setSubMeshCount(static_cast<int>(j["subMeshes"].size()));
    for (std::size_t s = 0; s < j["subMeshes"].size(); ++s) {
      auto __ = ctx.at(s);
      m->setTriangles(indices(j["subMeshes"][s], m->vertices.size(), ctx), static_cast<int>(s));
    }
  }
  // Comes after the triangles, which the normals are computed from. Normals given in the document
  // are kept as they are, without being normalized.
  if (m->normals.empty()) m->recalculateNormals();
  m->recalculateBounds();
  return m;
}

}  // namespace korvel::mesh
