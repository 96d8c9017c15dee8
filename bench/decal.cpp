// Decals: welding a one-million-vertex triangle soup on the bucket grid, against
// meshoptimizer's exact vertex remap of the same soup (the anchor, in the same run), and
// building a decal on floors of 100 thousand, 1 million and 4 million triangles (the build
// should grow linearly with the triangles).
//
// The soup: a 408 x 408 grid of quads, 0.5 m apart, every triangle with its own three
// vertices (998 784 vertices, 167 281 distinct). Both welds produce the distinct vertices and
// the rewritten triangle indices; each checks that it found all of them.

#include <benchmark/benchmark.h>

#include <meshoptimizer.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "korvel/engine/world.hpp"
#include "korvel/mesh/mesh_components.hpp"
#include "korvel/physics/physics.hpp"
#include "korvel/utilities/decal_mesh.hpp"

namespace {

using korvel::engine::Vector3;

constexpr int kGrid = 408;
constexpr float kSpacing = 0.5f;

struct Soup {
  std::vector<Vector3> vertices;
  std::vector<std::uint32_t> indices;  // 0, 1, 2, …
  std::size_t distinct = 0;
};

// A named function rather than an immediately called lambda: a lambda is constexpr, so the
// compiler would first try to run these million insertions at compile time, at over half a
// gigabyte of memory, before giving up.
Soup makeSoup() {
  Soup out;
  auto at = [](int i, int j) { return Vector3{static_cast<float>(i) * kSpacing, 0.1f * static_cast<float>((i + j) % 3), static_cast<float>(j) * kSpacing}; };
  for (int j = 0; j < kGrid; ++j)
    for (int i = 0; i < kGrid; ++i)
      for (auto [di, dj] : {std::pair{0, 0}, {0, 1}, {1, 0}, {1, 0}, {0, 1}, {1, 1}}) out.vertices.push_back(at(i + di, j + dj));
  out.indices.resize(out.vertices.size());
  for (std::size_t i = 0; i < out.indices.size(); ++i) out.indices[i] = static_cast<std::uint32_t>(i);
  out.distinct = static_cast<std::size_t>(kGrid + 1) * (kGrid + 1);
  return out;
}

const Soup& soup() {
  static const Soup s = makeSoup();
  return s;
}

void checkDistinct(std::size_t found) {
  if (found != soup().distinct) throw std::runtime_error("the weld found " + std::to_string(found) + " distinct vertices");
}

// The bucket grid: the matching, then the triangles rewritten (the mesh's own weld does the
// same and recomputes normals on top; BM_RemoveDoubles below measures all of it).
void BM_WeldBucketGrid(benchmark::State& state) {
  const auto& s = soup();
  std::vector<Vector3> unique;
  std::vector<std::int32_t> map;
  std::vector<std::uint32_t> indices(s.indices.size());
  for (auto _ : state) {
    auto r = korvel::utilities::weldVertices(s.vertices, 1.0f, 0.0001f, unique, map);
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint32_t>(map[s.indices[i]]);
    benchmark::DoNotOptimize(indices.data());
    checkDistinct(r.unique);
  }
  state.counters["vertices/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * s.vertices.size(),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WeldBucketGrid)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The anchor: meshoptimizer's exact remap of the same soup, with the distinct vertices and
// the rewritten triangles written out, as above.
void BM_MeshoptExactRemap(benchmark::State& state) {
  const auto& s = soup();
  std::vector<unsigned int> remap(s.vertices.size());
  std::vector<Vector3> unique(s.vertices.size());
  std::vector<std::uint32_t> indices(s.indices.size());
  for (auto _ : state) {
    const std::size_t n = meshopt_generateVertexRemap(remap.data(), s.indices.data(), s.indices.size(), s.vertices.data(),
                                                      s.vertices.size(), sizeof(Vector3));
    meshopt_remapVertexBuffer(unique.data(), s.vertices.data(), s.vertices.size(), sizeof(Vector3), remap.data());
    meshopt_remapIndexBuffer(indices.data(), s.indices.data(), s.indices.size(), remap.data());
    benchmark::DoNotOptimize(indices.data());
    checkDistinct(n);
  }
  state.counters["vertices/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * s.vertices.size(),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MeshoptExactRemap)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The mesh's own weld: the same, on a copy of the soup mesh, with the normals recomputed.
void BM_RemoveDoubles(benchmark::State& state) {
  korvel::mesh::Mesh source;
  source.vertices = soup().vertices;
  std::vector<int> tris(soup().indices.begin(), soup().indices.end());
  source.setTriangles(std::move(tris));
  for (auto _ : state) {
    state.PauseTiming();
    korvel::mesh::Mesh m = source;
    state.ResumeTiming();
    auto r = korvel::utilities::RemoveDoubles(m, 1.0f);
    checkDistinct(r ? r->unique : 0);
  }
}
BENCHMARK(BM_RemoveDoubles)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A floor of about `triangles` triangles (an indexed grid, 0.5 m cells, so the density stays
// the same as it grows) with a 2.5 m decal in its middle looking down.
void BM_DecalBuild(benchmark::State& state) {
  const auto wanted = static_cast<double>(state.range(0));
  const int n = static_cast<int>(std::sqrt(wanted / 2));
  auto floorMesh = std::make_shared<korvel::mesh::Mesh>("Floor");
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      floorMesh->vertices.push_back({(static_cast<float>(i) - n / 2.0f) * kSpacing, 0, (static_cast<float>(j) - n / 2.0f) * kSpacing});
  std::vector<int> tris;
  tris.reserve(static_cast<std::size_t>(n) * n * 6);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      tris.insert(tris.end(), {a, c, b, b, c, d});
    }
  floorMesh->setTriangles(std::move(tris));
  floorMesh->recalculateNormals();

  korvel::engine::World world;
  auto& floor = world.createObject("Floor");
  floor.addComponent<korvel::mesh::MeshFilter>().mesh = floorMesh;
  floor.addComponent<korvel::physics::BoxCollider>().size = {n * kSpacing, 0.1f, n * kSpacing};
  auto& stain = world.createObject("Stain");
  stain.transform().localPosition = {0.1f, 0.2f, 0.1f};
  stain.addComponent<korvel::mesh::MeshFilter>();
  auto& decal = stain.addComponent<korvel::utilities::BasicDecal>();
  decal.scale = 2.5f;
  decal.rotation = {90, 0, 0};
  decal.awake();  // the cube, from the scale just set
  for (auto _ : state) {
    decal.ResetDecal();
    const auto& out = stain.getComponent<korvel::mesh::MeshFilter>()->mesh;
    if (!out || out->triangleCount() < 32) throw std::runtime_error("the decal found no floor");
  }
  state.counters["triangles"] = static_cast<double>(floorMesh->triangleCount());
  state.counters["ns/triangle"] = benchmark::Counter(static_cast<double>(state.iterations()) * floorMesh->triangleCount(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DecalBuild)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Arg(4'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
