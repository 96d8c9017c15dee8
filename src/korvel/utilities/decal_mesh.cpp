#include "korvel/utilities/decal_mesh.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "korvel/engine/world.hpp"
#include "korvel/physics/physics.hpp"
#include "korvel/utilities/registration.hpp"

namespace korvel::utilities {

using engine::Vector2;
using engine::Vector3;

namespace {

// The occupied buckets: an open-addressing table from cell coordinates to the first kept
// vertex of the cell; the others follow through `next`, in the order they were kept.
class BucketTable {
 public:
  explicit BucketTable(std::size_t expected) {
    std::size_t cap = 1024;
    while (cap < expected) cap <<= 1;
    slots_.assign(cap, Slot{});
  }
  // The head of the cell's list, or the slot to fill.
  std::int32_t& head(std::int32_t x, std::int32_t y, std::int32_t z) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    return find(x, y, z);
  }
  std::size_t used() const { return used_; }

 private:
  struct Slot {
    std::int32_t x = 0, y = 0, z = 0;
    std::int32_t head = -1;  // -1: empty
  };
  // Neighbouring cells along x land in neighbouring slots, so a mesh walked in order touches
  // the table in order too; y and z are spread by large odd multipliers.
  static std::size_t hash(std::int32_t x, std::int32_t y, std::int32_t z) {
    return static_cast<std::size_t>(static_cast<std::uint32_t>(x) + static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)) * 0x9E3779B1u +
                                    static_cast<std::uint64_t>(static_cast<std::uint32_t>(z)) * 0x85EBCA77C2B2AE63ull);
  }
  std::int32_t& find(std::int32_t x, std::int32_t y, std::int32_t z) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(x, y, z) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.head < 0) {
        s.x = x, s.y = y, s.z = z;
        ++used_;  // counted when filled: the caller always fills it
        return s.head;
      }
      if (s.x == x && s.y == y && s.z == z) return s.head;
    }
  }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    used_ = 0;
    for (auto& s : old)
      if (s.head >= 0) find(s.x, s.y, s.z) = s.head;
  }
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

// floor((v - min) / step) as the grid would index it; past the int range (more than two
// thousand million buckets along one axis) the far cells share the last index, which only
// makes them compare more vertices.
std::int32_t cellIndex(float v, float min, float step) {
  const float f = std::floor((v - min) / step);
  if (!(f >= 0)) return 0;
  if (f >= 2147483520.0f) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(f);
}

}  // namespace

WeldResult weldVertices(std::span<const Vector3> vs, float bucketStep, float threshold, std::vector<Vector3>& unique,
                        std::vector<std::int32_t>& map) {
  const std::size_t n = vs.size();
  constexpr float kMax = std::numeric_limits<float>::max();
  Vector3 lo{kMax, kMax, kMax}, hi{-kMax, -kMax, -kMax};
  for (auto& v : vs) {
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) continue;
    lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
    hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
  }
  unique.clear();
  unique.reserve(n / 4 + 16);
  std::vector<std::int32_t> next;  // per kept vertex: the next kept vertex of its cell
  next.reserve(n / 4 + 16);
  map.resize(n);
  BucketTable table(n / 8);
  for (std::size_t i = 0; i < n; ++i) {
    const Vector3 v = vs[i];
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
      // Nothing is closer than any threshold to a point at infinity or NaN: it stays alone.
      map[i] = static_cast<std::int32_t>(unique.size());
      unique.push_back(v);
      next.push_back(-1);
      continue;
    }
    std::int32_t& head =
        table.head(cellIndex(v.x, lo.x, bucketStep), cellIndex(v.y, lo.y, bucketStep), cellIndex(v.z, lo.z, bucketStep));
    std::int32_t found = -1, last = -1;
    for (std::int32_t k = head; k >= 0; last = k, k = next[static_cast<std::size_t>(k)]) {
      const Vector3 d = unique[static_cast<std::size_t>(k)] - v;
      if (d.x * d.x + d.y * d.y + d.z * d.z < threshold) {
        found = k;
        break;
      }
    }
    if (found < 0) {
      found = static_cast<std::int32_t>(unique.size());
      unique.push_back(v);
      next.push_back(-1);
      if (last < 0) head = found;
      else next[static_cast<std::size_t>(last)] = found;
    }
    map[i] = found;
  }
  return {unique.size(), table.used()};
}

std::optional<WeldResult> RemoveDoubles(mesh::Mesh& m, float bucketStep, float threshold) {
  if (!(bucketStep > 0) || !std::isfinite(bucketStep)) return std::nullopt;
  std::vector<Vector3> unique;
  std::vector<std::int32_t> map;
  const WeldResult result = weldVertices(m.vertices, bucketStep, threshold, unique, map);
  // The triangles of every sub-mesh, rewritten, become the mesh's one triangle list.
  std::vector<int> tris = m.allTriangles();
  for (auto& t : tris) t = map[static_cast<std::size_t>(t)];
  m.clear();
  m.vertices = std::move(unique);
  m.setTriangles(std::move(tris));
  m.recalculateNormals();
  return result;
}

// ---- the decal ----

mesh::MeshFilter* BasicDecal::filter() const {
  auto* f = dynamic_cast<mesh::MeshFilter*>(mesh.lock().get());
  return f && f->alive() ? f : nullptr;
}

void BasicDecal::awake() {
  mesh.reset();
  if (auto* f = gameObject().getComponentInChildren<mesh::MeshFilter>()) mesh = f->weak_from_this();
  boxBounds = {transform().position(), Vector3{scale, scale, scale} * 0.5f};
}

void BasicDecal::start() {
  if (resetOnPlay) ResetDecal();
}

void BasicDecal::ResetDecal() {
  auto* target = filter();
  if (target && target->mesh) target->mesh->clear();

  // The query box is half the decal cube's side, turned with the object.
  const float half = boxBounds.extents.x * 0.5f;
  auto found = physics::PhysicsWorld::of(world()).overlapBox(transform().position(), {half, half, half},
                                                             transform().rotation(), -5);
  std::vector<mesh::MeshFilter*> filters;
  for (auto* c : found)
    if (auto* f = c->gameObject().getComponent<mesh::MeshFilter>()) filters.push_back(f);
  if (filters.empty()) {
    world().log.info("Decal System: No meshes found in bounding box");
    return;
  }

  std::vector<mesh::CombineInstance> parts;
  for (auto* f : filters) {
    if (!f->mesh) continue;
    const auto matrix = mesh::localToWorldMatrix(f->transform());
    for (int s = 0; s < f->mesh->subMeshCount(); ++s) parts.push_back({f->mesh, s, matrix});
  }
  auto merged = std::make_shared<mesh::Mesh>("Decal");
  mesh::combineMeshes(*merged, parts, true, true);
  if (target) target->mesh = merged;
  RemoveDoubles(*merged, 1, 0.0001f);

  const auto R = engine::Quaternion::euler(rotation);
  const auto Rinv = R.inverse();
  std::vector<Vector3> out;
  std::vector<int> tris;
  const auto& vs = merged->vertices;
  const auto& ns = merged->normals;
  const auto& all = merged->triangles(0);
  const Vector3 cubeMin = boxBounds.min(), cubeMax = boxBounds.max();
  for (std::size_t t = 0; t + 2 < all.size(); t += 3) {
    const std::size_t i0 = static_cast<std::size_t>(all[t]), i1 = static_cast<std::size_t>(all[t + 1]),
                      i2 = static_cast<std::size_t>(all[t + 2]);
    const Vector3 p0 = vs[i0], p1 = vs[i1], p2 = vs[i2];
    // The triangle's box (grown from its centre to its corners: the corners' extremes) must
    // meet the decal cube.
    const float x0 = std::min({p0.x, p1.x, p2.x}), x1 = std::max({p0.x, p1.x, p2.x});
    const float y0 = std::min({p0.y, p1.y, p2.y}), y1 = std::max({p0.y, p1.y, p2.y});
    const float z0 = std::min({p0.z, p1.z, p2.z}), z1 = std::max({p0.z, p1.z, p2.z});
    if (x0 > cubeMax.x || x1 < cubeMin.x || y0 > cubeMax.y || y1 < cubeMin.y || z0 > cubeMax.z || z1 < cubeMin.z) continue;
    const Vector3 n = (ns[i0] + ns[i1] + ns[i2]) * (1.0f / 3.0f);
    if (!(Rinv.rotate(n).z < 0)) continue;  // faces back towards the decal
    const int c = static_cast<int>(out.size());
    out.push_back(transform().inverseTransformPoint(p0 + ns[i0] * decalOffset));
    out.push_back(transform().inverseTransformPoint(p1 + ns[i1] * decalOffset));
    out.push_back(transform().inverseTransformPoint(p2 + ns[i2] * decalOffset));
    tris.insert(tris.end(), {c, c + 1, c + 2});
  }

  auto decal = std::make_shared<mesh::Mesh>("Decal");
  decal->vertices = std::move(out);
  decal->setTriangles(std::move(tris));
  const Vector3 shift{scale / 2, scale / 2, scale / 2};
  decal->uv.reserve(decal->vertices.size());
  for (auto& v : decal->vertices) {
    const Vector3 q = Rinv.rotate(v) + shift;
    decal->uv.push_back({q.x / scale, q.y / scale});
  }
  decal->recalculateBounds();
  if (target) target->mesh = decal;
}

void BasicDecal::describe(engine::ComponentBuilder<BasicDecal>& b) {
  b.field("previewInEditMode", &BasicDecal::previewInEditMode);
  b.field("resetOnPlay", &BasicDecal::resetOnPlay);
  b.field("scale", &BasicDecal::scale);
  b.field("decalOffset", &BasicDecal::decalOffset);
  b.field("boxBounds", &BasicDecal::boxBounds);
  b.property("mesh", [](const BasicDecal& d) { return engine::ObjectRef(d.mesh.lock()); });
  b.field("rotation", &BasicDecal::rotation);
  b.field("prevPosition", &BasicDecal::prevPosition);
  b.field("prevDecalScale", &BasicDecal::prevDecalScale);
  b.field("prevScale", &BasicDecal::prevScale);
  b.field("prevRotation", &BasicDecal::prevRotation);
  b.method("ResetDecal", &BasicDecal::ResetDecal);
}

void registerDecals(engine::TypeRegistry& types) { types.component<BasicDecal>(); }

}  // namespace korvel::utilities

namespace korvel::engine {

Value Reflect<mesh::Bounds>::get(const mesh::Bounds& v) {
  return ArrayValue{VarType::Vector3, {Value(v.center), Value(v.extents)}};
}

bool Reflect<mesh::Bounds>::set(mesh::Bounds& v, const Value& x) {
  auto* a = x.as<ArrayValue>();
  if (!a || a->items.size() != 2) return false;
  auto* c = a->items[0].as<Vector3>();
  auto* e = a->items[1].as<Vector3>();
  if (!c || !e) return false;
  v = {*c, *e};
  return true;
}

void Reflect<mesh::Bounds>::load(mesh::Bounds& v, const nlohmann::json& j, LoadContext& ctx) {
  if (!j.is_object()) ctx.fail("a box is {\"center\": [x,y,z], \"extents\": [x,y,z]}");
  for (auto& [key, value] : j.items()) {
    auto _ = ctx.at(key);
    if (key == "center") Reflect<Vector3>::load(v.center, value, ctx);
    else if (key == "extents") Reflect<Vector3>::load(v.extents, value, ctx);
    else ctx.fail("unknown key '" + key + "' of a box");
  }
}

}  // namespace korvel::engine
