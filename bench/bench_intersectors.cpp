// Rays per second of the intersectors on generated meshes, and the octree's build time.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <string>

#include "core/logging/logging.h"
#include "core/property_set.h"
#include "corvane/rendering/intersector/brute_force_intersector.h"
#include "math/transform.h"
#include "embree_raw_scene.h"
#include "core/huge_page_allocator.h"
#include "mesh_generator.h"
#include "pellux/rendering/intersector/embree_intersector.h"
#include "pellux/rendering/intersector/octree_intersector.h"
#include "pellux/rendering/shape/triangle_mesh.h"

// The heap bytes in use and their peak, for the octree build's memory: every C++ allocation and
// every huge-page block passes through here (Embree's own allocations do not).
namespace {
std::atomic<std::size_t> heap_bytes{0};
std::atomic<std::size_t> heap_peak{0};

void count_heap_bytes(std::ptrdiff_t bytes) {
    const std::size_t now = heap_bytes += static_cast<std::size_t>(bytes);
    std::size_t peak = heap_peak.load(std::memory_order_relaxed);
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void* counted(void* pointer) {
    if (pointer == nullptr) {
        throw std::bad_alloc();
    }
    count_heap_bytes(static_cast<std::ptrdiff_t>(malloc_usable_size(pointer)));
    return pointer;
}

void release(void* pointer) {
    if (pointer != nullptr) {
        count_heap_bytes(-static_cast<std::ptrdiff_t>(malloc_usable_size(pointer)));
        std::free(pointer);
    }
}

[[maybe_unused]] const bool observing_huge_pages = [] {
    lumora::set_huge_page_observer(count_heap_bytes);
    return true;
}();
}  // namespace

void* operator new(std::size_t size) { return counted(std::malloc(size == 0 ? 1 : size)); }

void* operator new(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    return counted(std::aligned_alloc(align, (std::max<std::size_t>(size, 1) + align - 1) / align * align));
}

void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t /*size*/) noexcept { release(pointer); }
void operator delete(void* pointer, std::align_val_t /*alignment*/) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
    release(pointer);
}

namespace lumora::bench {
namespace {

using ShapeList = std::vector<std::shared_ptr<ShapeType<float, 3>>>;

constexpr std::size_t kRayCount = 4096;

// Scene units of a typical scene; OctreeUnitScale runs the same meshes at radius 1.
constexpr float kRadius = 100.f;

struct BenchScene {
    ShapeList shapes;
    std::vector<Ray3f> outside_rays;
    std::vector<Ray3f> inside_rays;
};

// One mesh per size and radius, made on first use and kept for every benchmark.
const BenchScene& scene_with(std::size_t triangles, float radius = kRadius) {
    static std::map<std::pair<std::size_t, float>, BenchScene> scenes;
    auto it = scenes.find({triangles, radius});
    if (it == scenes.end()) {
        GeneratedMesh generated = make_bumpy_sphere(triangles, radius);
        PropertySet properties;
        properties.add_property("transform", Transform44f());
        BenchScene scene;
        scene.outside_rays = make_random_rays(generated.bounds, kRayCount, true, 1);
        scene.inside_rays = make_random_rays(generated.bounds, kRayCount, false, 2);
        scene.shapes.push_back(std::make_shared<TriangleMesh<float>>(
            properties, std::move(generated.positions), std::move(generated.position_indices)));
        it = scenes.emplace(std::make_pair(triangles, radius), std::move(scene)).first;
    }
    return it->second;
}

template <typename Intersector>
const Intersector& built(std::size_t triangles, float radius) {
    static std::map<std::pair<std::size_t, float>, std::unique_ptr<Intersector>> intersectors;
    auto& intersector = intersectors[{triangles, radius}];
    if (!intersector) {
        intersector = std::make_unique<Intersector>(PropertySet());
        intersector->build_acceleration_structure(scene_with(triangles, radius).shapes);
    }
    return *intersector;
}

// Arguments: triangle count, 1 for rays from outside the bounds or 0 for rays from inside.
template <typename Intersector, int Radius = static_cast<int>(kRadius)>
void rays_per_second(benchmark::State& state) {
    const auto triangles = static_cast<std::size_t>(state.range(0));
    const auto radius = static_cast<float>(Radius);
    const BenchScene& scene = scene_with(triangles, radius);
    const std::vector<Ray3f>& rays = state.range(1) != 0 ? scene.outside_rays : scene.inside_rays;
    const Intersector& intersector = built<Intersector>(triangles, radius);
    std::size_t next = 0;
    std::int64_t hits = 0;
    for (auto _ : state) {
        MediumEventType<float, 3> event{};
        hits += intersector.intersect(rays[next], event) ? 1 : 0;
        benchmark::DoNotOptimize(event);
        next = next + 1 == rays.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hit_fraction"] =
        benchmark::Counter(static_cast<double>(hits) / static_cast<double>(state.iterations()));
    state.counters["triangles"] = static_cast<double>(scene.shapes.empty() ? 0 : triangles);
}

// Scenes of a mesh on a floor. 0: the bumpy sphere 2 units across on a 20 x 20 floor of two
// triangles; 1: the same sphere at 1/100 of that size on the same floor; 2: a flat 1 x 1 floor
// of 45,000 triangles at x = 100,000. Rays from outside the mesh's (the far floor's) box aimed
// into it.
const BenchScene& floor_scene(int kind) {
    static std::map<int, BenchScene> scenes;
    auto it = scenes.find(kind);
    if (it != scenes.end()) {
        return it->second;
    }
    PropertySet properties;
    properties.add_property("transform", Transform44f());
    BenchScene scene;
    AxisAlignedBoundingBox3f target;
    if (kind == 2) {
        constexpr std::uint32_t n = 150;
        std::vector<Point3f> positions;
        std::vector<std::uint32_t> indices;
        for (std::uint32_t i = 0; i <= n; ++i) {
            for (std::uint32_t j = 0; j <= n; ++j) {
                positions.emplace_back(1e5f + static_cast<float>(i) / n, 0.f, static_cast<float>(j) / n);
            }
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            for (std::uint32_t j = 0; j < n; ++j) {
                const std::uint32_t a = i * (n + 1) + j;
                const std::uint32_t b = a + n + 1;
                indices.insert(indices.end(), {a, b, b + 1, a, b + 1, a + 1});
            }
        }
        target = AxisAlignedBoundingBox3f(Point3f(1e5f, 0.f, 0.f), Point3f(1e5f + 1.f, 0.f, 1.f));
        scene.shapes.push_back(std::make_shared<TriangleMesh<float>>(properties, std::move(positions), std::move(indices)));
    } else {
        const float radius = kind == 0 ? 1.f : 0.01f;
        GeneratedMesh generated = make_bumpy_sphere(200'000, radius);
        // The sphere rests on the floor y = -radius.
        target = generated.bounds;
        scene.shapes.push_back(std::make_shared<TriangleMesh<float>>(
            properties, std::move(generated.positions), std::move(generated.position_indices)));
        const float floor_y = -radius;
        std::vector<Point3f> floor{Point3f(-10, floor_y, -10), Point3f(10, floor_y, -10), Point3f(10, floor_y, 10),
                                   Point3f(-10, floor_y, 10)};
        scene.shapes.push_back(std::make_shared<TriangleMesh<float>>(properties, std::move(floor),
                                                                     std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    }
    scene.outside_rays = make_random_rays(target, kRayCount, true, 3);
    return scenes.emplace(kind, std::move(scene)).first->second;
}

// Argument: the floor scene's kind.
template <typename Intersector>
void floor_rays_per_second(benchmark::State& state) {
    const BenchScene& scene = floor_scene(static_cast<int>(state.range(0)));
    Intersector intersector{PropertySet()};
    intersector.build_acceleration_structure(scene.shapes);
    std::size_t next = 0;
    std::int64_t hits = 0;
    for (auto _ : state) {
        MediumEventType<float, 3> event{};
        hits += intersector.intersect(scene.outside_rays[next], event) ? 1 : 0;
        benchmark::DoNotOptimize(event);
        next = next + 1 == scene.outside_rays.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hit_fraction"] =
        benchmark::Counter(static_cast<double>(hits) / static_cast<double>(state.iterations()));
}

void floor_arguments(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgName("scene")->Arg(0)->Arg(1)->Arg(2);
}

// Starts measuring the heap's peak; returns the bytes in use now.
std::size_t start_heap_peak() {
    const std::size_t now = heap_bytes.load();
    heap_peak.store(now);
    return now;
}

// The references per triangle, and the most heap memory the build held at once beyond what was
// in use before it (the meshes are not counted).
void report_tree(benchmark::State& state, const OctreeIntersector& octree, std::size_t triangles,
                 std::size_t heap_before) {
    state.counters["references_per_triangle"] =
        static_cast<double>(reference_count(octree.root())) / static_cast<double>(triangles);
    state.counters["build_peak_mb"] = static_cast<double>(heap_peak.load() - heap_before) / (1024.0 * 1024.0);
}

// Builds the octree over the shapes in every iteration and reports its tree and memory.
void time_octree_builds(benchmark::State& state, const ShapeList& shapes, std::size_t triangles) {
    for (auto _ : state) {
        const std::size_t heap_before = start_heap_peak();
        OctreeIntersector octree{PropertySet()};
        octree.build_acceleration_structure(shapes);
        benchmark::DoNotOptimize(octree.root());
        state.PauseTiming();
        report_tree(state, octree, triangles, heap_before);
        state.ResumeTiming();
    }
}

void octree_build(benchmark::State& state) {
    const auto triangles = static_cast<std::size_t>(state.range(0));
    const BenchScene& scene = scene_with(triangles);
    time_octree_builds(state, scene.shapes, triangles);
}

// Argument: the kind of make_adversarial_mesh.
void octree_build_adversarial(benchmark::State& state) {
    static std::map<int, ShapeList> scenes;
    const auto kind = static_cast<int>(state.range(0));
    ShapeList& shapes = scenes[kind];
    if (shapes.empty()) {
        GeneratedMesh generated = make_adversarial_mesh(kind);
        PropertySet properties;
        properties.add_property("transform", Transform44f());
        shapes.push_back(std::make_shared<TriangleMesh<float>>(properties, std::move(generated.positions),
                                                               std::move(generated.position_indices)));
    }
    const std::size_t triangles = static_cast<const TriangleMesh<float>&>(*shapes.front()).triangle_count();
    time_octree_builds(state, shapes, triangles);
}

// Device and scene creation, the world-space vertex copy and Embree's (multi-threaded) build.
void embree_build(benchmark::State& state) {
    const BenchScene& scene = scene_with(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        EmbreeIntersector embree{PropertySet()};
        embree.build_acceleration_structure(scene.shapes);
        benchmark::DoNotOptimize(embree);
    }
}


// Octree and Embree side by side on meshes of long thin or crowded triangles, rays aimed at
// random triangles from around the mesh.
struct ShapeCase {
    const char* name;
    GeneratedMesh (*make)();
};

const ShapeCase kShapeCases[] = {
    {"tube_256", [] { return make_tube(256); }},
    {"tube_4096", [] { return make_tube(4096); }},
    {"tube_50000", [] { return make_tube(50'000); }},
    {"grass_100k", [] { return make_grass(100'000); }},
    {"disc_fan_1M", [] { return make_disc_fan(1'000'000); }},
    {"shared_point_1M", [] { return make_shared_point(1'000'000); }},
};

const BenchScene& shape_scene(std::size_t index) {
    static std::map<std::size_t, BenchScene> scenes;
    auto it = scenes.find(index);
    if (it == scenes.end()) {
        GeneratedMesh generated = kShapeCases[index].make();
        PropertySet properties;
        properties.add_property("transform", Transform44f());
        BenchScene scene;
        scene.outside_rays = make_rays_at_triangles(generated, kRayCount, 17);
        scene.shapes.push_back(std::make_shared<TriangleMesh<float>>(
            properties, std::move(generated.positions), std::move(generated.position_indices)));
        it = scenes.emplace(index, std::move(scene)).first;
    }
    return it->second;
}

template <typename Intersector>
void shape_rays_per_second(benchmark::State& state, std::size_t index) {
    const BenchScene& scene = shape_scene(index);
    static std::map<std::size_t, std::unique_ptr<Intersector>> intersectors;
    auto& intersector = intersectors[index];
    if (!intersector) {
        intersector = std::make_unique<Intersector>(PropertySet());
        intersector->build_acceleration_structure(scene.shapes);
    }
    std::size_t next = 0;
    std::int64_t hits = 0;
    for (auto _ : state) {
        MediumEventType<float, 3> event{};
        hits += intersector->intersect(scene.outside_rays[next], event) ? 1 : 0;
        benchmark::DoNotOptimize(event);
        next = next + 1 == scene.outside_rays.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hit_fraction"] =
        benchmark::Counter(static_cast<double>(hits) / static_cast<double>(state.iterations()));
}

void shape_octree_build(benchmark::State& state, std::size_t index) {
    const BenchScene& scene = shape_scene(index);
    const std::size_t triangles = static_cast<const TriangleMesh<float>&>(*scene.shapes.front()).triangle_count();
    time_octree_builds(state, scene.shapes, triangles);
}

void ray_arguments(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"triangles", "outside"});
    for (const std::int64_t triangles : {1'000, 100'000, 1'000'000}) {
        for (const std::int64_t outside : {1, 0}) {
            benchmark->Args({triangles, outside});
        }
    }
}

BENCHMARK(rays_per_second<BruteForceIntersector<float, 3>>)->Name("BruteForce")->Apply(ray_arguments);
BENCHMARK(rays_per_second<OctreeIntersector>)->Name("Octree")->Apply(ray_arguments);
BENCHMARK(rays_per_second<OctreeIntersector, 1>)
    ->Name("OctreeUnitScale")
    ->ArgNames({"triangles", "outside"})
    ->Args({100'000, 1})
    ->Args({1'000'000, 1});
BENCHMARK(octree_build)
    ->Name("OctreeBuild")
    ->ArgName("triangles")
    ->Arg(1'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(octree_build_adversarial)
    ->Name("OctreeBuildAdversarial")
    ->ArgName("kind")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
// The Embree intersector, and Embree's own rtcIntersect1 on the same triangles and rays.
BENCHMARK(rays_per_second<EmbreeIntersector>)->Name("Embree")->Apply(ray_arguments);
BENCHMARK(rays_per_second<RawEmbreeScene>)->Name("EmbreeRawIntersect1")->Apply(ray_arguments);
// Meshes on floors: unit size, 1/100 size, and a fine floor far from the origin.
BENCHMARK(floor_rays_per_second<OctreeIntersector>)->Name("FloorOctree")->Apply(floor_arguments);
BENCHMARK(floor_rays_per_second<EmbreeIntersector>)->Name("FloorEmbree")->Apply(floor_arguments);
BENCHMARK(floor_rays_per_second<BruteForceIntersector<float, 3>>)
    ->Name("FloorBruteForce")
    ->ArgName("scene")
    ->Arg(2);
// The cost of Embree's robust mode: raw queries with and without it.
BENCHMARK(floor_rays_per_second<RawEmbreeScene>)->Name("FloorEmbreeRawRobust")->Apply(floor_arguments);
BENCHMARK(floor_rays_per_second<RawEmbreeSceneDefaultFlags>)
    ->Name("FloorEmbreeRawDefaultFlags")
    ->Apply(floor_arguments);
BENCHMARK(embree_build)
    ->Name("EmbreeBuild")
    ->ArgName("triangles")
    ->Arg(1'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace lumora::bench

int main(int argc, char** argv) {
    // The builds log their statistics at info level on every run.
    lumora::detail::default_logger()->set_level(std::getenv("BENCH_LOG") ? spdlog::level::info : spdlog::level::warn);
    // Per mesh: octree rays, Embree rays, then the octree's build, one after another.
    for (std::size_t i = 0; i < std::size(lumora::bench::kShapeCases); ++i) {
        const std::string name = lumora::bench::kShapeCases[i].name;
        benchmark::RegisterBenchmark(("ShapeOctree/" + name).c_str(),
                                     lumora::bench::shape_rays_per_second<lumora::OctreeIntersector>, i);
        benchmark::RegisterBenchmark(("ShapeEmbree/" + name).c_str(),
                                     lumora::bench::shape_rays_per_second<lumora::EmbreeIntersector>, i);
        benchmark::RegisterBenchmark(("ShapeOctreeBuild/" + name).c_str(), lumora::bench::shape_octree_build, i)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
