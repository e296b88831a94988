// Samples per second of whole renders: a scene of triangle meshes only (a bumpy
// ball of about 100k triangles, a floor, three tessellated balls of diffuse and
// dielectric material and an emitting quad) behind the octree and behind
// Embree, rendered with "pt_diffuse" and "next" at a fixed resolution and
// sample count. Compares one thread with all of them (the parallel efficiency
// is samples_per_second_per_thread at all threads over that at one thread) and
// the progressive loop with the tile loop at the same total sample count.
//
// Every combination runs at 512 x 512 pixels and 4 samples per pixel (169 tiles,
// enough to keep all cores busy to the end); Embree with "pt_diffuse" also runs
// at 256 x 256 and 8 samples per pixel, where 49 tiles of unequal cost leave
// some cores idle at the end of a render.
//
// The "sky" scene is the side-by-side scene against other renderers: a bumpy
// sphere of about 200k triangles, 2 units across, resting on a 20 x 20 floor,
// everything grey diffuse 0.5 under a white constant sky, "next" with max_depth
// 8 behind Embree at 512 x 512. It runs tile-based and progressive on one
// thread and on all, and reports rays per second besides samples per second
// (the rays per sample come from one counted render before the timed ones).
// The rays of one render of it at one sample per pixel are also traced through
// the octree and through Embree, taking turns ("rays/sky/octree_and_embree").
// With PELLUX_BENCH_SKY_SCENE_OBJ set to a file name it also writes its two
// meshes there as an OBJ file (bench/compare_peers.py renders that file with
// Blender Cycles and Embree's path tracer).
//
// With PELLUX_BENCH_RENDER_OUTPUT set to a directory the first render of every
// scene is also stored there as a PNG image, to look at the scene.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/logging/logging.h"
#include "core/property_set.h"
#include "imaging/io/io.h"
#include "math/constants.h"
#include "math/transform.h"
#include "pellux/rendering/bsdf/dielectric.h"
#include "pellux/rendering/bsdf/diffuse.h"
#include "pellux/rendering/emitter/area_light.h"
#include "pellux/rendering/emitter/constant_environment_emitter.h"
#include "pellux/rendering/film.h"
#include "pellux/rendering/gaussian_filter.h"
#include "pellux/rendering/independent_sampler.h"
#include "pellux/rendering/integrator/next_integrator.h"
#include "pellux/rendering/integrator/path_tracing_diffuse.h"
#include "pellux/rendering/intersector/embree_intersector.h"
#include "pellux/rendering/intersector/octree_intersector.h"
#include "pellux/rendering/rendering.h"
#include "pellux/rendering/scene_type.h"
#include "pellux/rendering/sensor.h"
#include "pellux/rendering/shape/triangle_mesh.h"

#include "mesh_generator.h"

namespace {

using namespace lumora;

constexpr int kMaxDepth = 16;

constexpr int kSkyMaxDepth = 8;

struct Setup {
    std::string intersector;
    std::string integrator;
    int resolution;
    int samples_per_pixel;
    // "objects" or "sky" (see the top of the file).
    std::string scene = "objects";

    auto key() const { return std::tie(scene, intersector, integrator, resolution, samples_per_pixel); }
    bool operator<(const Setup& other) const { return key() < other.key(); }
};

PropertySet with_transform(const Transform44f& transform) {
    PropertySet properties;
    properties.add_property("transform", transform);
    return properties;
}

Transform44f translation(const Vector3f& offset, float size = 1.f) {
    return translate(offset.x(), offset.y(), offset.z()) * scale(size, size, size);
}

// A UV ball of about `triangle_count` triangles with smooth normals; `bumps`
// displaces its surface so that neighbouring triangles differ.
std::shared_ptr<TriangleMesh3f> make_ball(std::size_t triangle_count, float bumps, const Transform44f& transform) {
    const auto slices = static_cast<std::uint32_t>(std::ceil(std::sqrt(triangle_count / 2.0)));
    const auto stacks = static_cast<std::uint32_t>(
        std::max<std::size_t>(2, (triangle_count + 2 * slices - 1) / (2 * slices)));
    std::vector<Point3f> positions;
    std::vector<Normal3f> normals;
    for (std::uint32_t i = 0; i <= stacks; ++i) {
        const float theta = kPi * static_cast<float>(i) / static_cast<float>(stacks);
        for (std::uint32_t j = 0; j <= slices; ++j) {
            const float phi = 2.f * kPi * static_cast<float>(j) / static_cast<float>(slices);
            const Vector3f direction(std::sin(theta) * std::cos(phi), std::cos(theta),
                                     std::sin(theta) * std::sin(phi));
            const float radius = 1.f + bumps * std::sin(9.f * theta) * std::cos(7.f * phi);
            positions.emplace_back(radius * direction);
            normals.emplace_back(direction);
        }
    }
    std::vector<std::uint32_t> indices;
    for (std::uint32_t i = 0; i < stacks; ++i) {
        for (std::uint32_t j = 0; j < slices; ++j) {
            const std::uint32_t a = i * (slices + 1) + j;
            const std::uint32_t b = a + slices + 1;
            indices.insert(indices.end(), {a, a + 1, b, a + 1, b + 1, b});
        }
    }
    std::vector<std::uint32_t> normal_indices = indices;
    return std::make_shared<TriangleMesh3f>(with_transform(transform), std::move(positions), std::move(indices),
                                            std::move(normals), std::move(normal_indices));
}

// A quad of two triangles with corners at (+-half, y, +-half).
std::shared_ptr<TriangleMesh3f> make_quad(float half, float y) {
    std::vector<Point3f> positions = {
        {-half, y, -half}, {half, y, -half}, {half, y, half}, {-half, y, half}};
    std::vector<std::uint32_t> indices = {0, 1, 2, 0, 2, 3};
    return std::make_shared<TriangleMesh3f>(with_transform(Transform44f()), std::move(positions),
                                            std::move(indices));
}

std::shared_ptr<BSDFType<float, 3>> diffuse(const Color3f& reflectance) {
    PropertySet properties;
    properties.add_property("reflectance", reflectance);
    return std::make_shared<Diffuse>(properties);
}

std::shared_ptr<BSDFType<float, 3>> dielectric() {
    return std::make_shared<Dielectric>(PropertySet{});
}

// The sky scene's camera; bench/compare_peers.py sets up the same one.
const Point3f kSkyEye(0.f, 1.6f, -4.5f);
const Point3f kSkyTarget(0.f, 0.8f, 0.f);
constexpr float kSkyFieldOfView = 40.f;

// In the OBJ files' convention, which Pellux's import turns back by negating z.
void write_obj(const std::string& filename, const std::vector<std::shared_ptr<TriangleMesh3f>>& meshes) {
    std::ofstream out(filename);
    std::uint32_t first = 1;
    for (std::size_t m = 0; m < meshes.size(); ++m) {
        const auto& mesh = *meshes[m];
        out << "o mesh" << m << "\n";
        for (const Point3f& p : mesh.positions()) {
            const Point3f world = mesh.transform() * p;
            out << fmt::format("v {} {} {}\n", world.x(), world.y(), -world.z());
        }
        const auto& indices = mesh.position_indices();
        for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
            out << fmt::format("f {} {} {}\n", indices[i] + first, indices[i + 1] + first, indices[i + 2] + first);
        }
        first += static_cast<std::uint32_t>(mesh.positions().size());
    }
    if (!out) {
        fmt::print(stderr, "Could not write {}\n", filename);
        std::exit(1);
    }
}

void add_sky_scene(Scene3f& scene) {
    bench::GeneratedMesh sphere = bench::make_bumpy_sphere(200000, 1.f);
    // The generator winds some cube faces inwards; a diffuse surface scatters
    // to the side of its normal, so every triangle is turned to face outwards.
    auto& indices = sphere.position_indices;
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        const Point3f& a = sphere.positions[indices[i]];
        const Vector3f normal = (sphere.positions[indices[i + 2]] - a).cross(sphere.positions[indices[i + 1]] - a);
        if (normal.dot(a - Point3f::Zero()) < 0.f) {
            std::swap(indices[i + 1], indices[i + 2]);
        }
    }
    // Resting on the floor at y = 0.
    const auto ball = std::make_shared<TriangleMesh3f>(
        with_transform(translation(Vector3f(0.f, -sphere.bounds.min_point.y(), 0.f))),
        std::move(sphere.positions), std::move(sphere.position_indices));
    const auto floor = make_quad(10.f, 0.f);
    for (const auto& mesh : {ball, floor}) {
        mesh->set_bsdf(diffuse(Color3f(0.5f, 0.5f, 0.5f)));
        scene.shapes.push_back(mesh);
    }
    PropertySet sky_properties;
    sky_properties.add_property("radiance", Color3f(1.f, 1.f, 1.f));
    scene.environment_emitter = std::make_shared<ConstantEnvironmentEmitter3f>(sky_properties);
    if (const char* filename = std::getenv("PELLUX_BENCH_SKY_SCENE_OBJ")) {
        write_obj(filename, {ball, floor});
    }
}

std::shared_ptr<Scene3f> make_scene(const Setup& setup) {
    auto scene = std::make_shared<Scene3f>();
    const bool sky = setup.scene == "sky";

    if (sky) {
        add_sky_scene(*scene);
    }
    const auto add = [&scene](std::shared_ptr<TriangleMesh3f> mesh, std::shared_ptr<BSDFType<float, 3>> bsdf) {
        mesh->set_bsdf(std::move(bsdf));
        scene->shapes.push_back(mesh);
        return mesh;
    };
    if (!sky) {
        add(make_ball(100000, 0.04f, translation(Vector3f(0.f, 1.f, 0.f))), diffuse(Color3f(0.7f, 0.6f, 0.5f)));
        add(make_quad(6.f, 0.f), diffuse(Color3f(0.5f, 0.5f, 0.5f)));
        add(make_ball(2000, 0.f, translation(Vector3f(-1.9f, 0.5f, -0.6f), 0.5f)), dielectric());
        add(make_ball(2000, 0.f, translation(Vector3f(1.9f, 0.5f, -0.6f), 0.5f)),
            diffuse(Color3f(0.2f, 0.4f, 0.8f)));
        add(make_ball(2000, 0.f, translation(Vector3f(0.2f, 0.35f, -1.9f), 0.35f)), dielectric());
        const auto light = add(make_quad(1.f, 4.f), diffuse(Color3f(0.f, 0.f, 0.f)));
        PropertySet light_properties;
        light_properties.add_property("radiance", Color3f(12.f, 12.f, 12.f));
        light->set_emitter(std::make_shared<AreaLight3f>(light_properties));
    }

    PropertySet film_properties;
    film_properties.add_property("width", setup.resolution);
    film_properties.add_property("height", setup.resolution);
    film_properties.add_property("filter", std::make_shared<GaussianFilterType<float>>(PropertySet{}));
    film_properties.add_property("filename", std::string("bench_render.exr"));
    PropertySet camera_properties;
    camera_properties.add_property("film", std::make_shared<Film>(film_properties));
    camera_properties.add_property("fov", sky ? kSkyFieldOfView : 50.f);
    scene->sensor = std::make_shared<Sensor3f>(camera_properties);
    scene->sensor->transform_ = sky ? look_at(kSkyEye, kSkyTarget, Vector3f(0.f, 1.f, 0.f))
                                    : look_at(Point3f(0.f, 2.f, -6.f), Point3f(0.f, 0.8f, 0.f),
                                              Vector3f(0.f, 1.f, 0.f));

    PropertySet sampler_properties;
    sampler_properties.add_property("sample_count", setup.samples_per_pixel);
    scene->sampler = std::make_shared<IndependentSamplerType<float>>(sampler_properties);

    PropertySet integrator_properties;
    integrator_properties.add_property("max_depth", sky ? kSkyMaxDepth : kMaxDepth);
    if (setup.integrator == "pt_diffuse") {
        scene->integrator = std::make_shared<PathTracingDiffuse<float>>(integrator_properties);
    } else {
        scene->integrator = std::make_shared<NextIntegrator<float>>(integrator_properties);
    }

    if (setup.intersector == "octree") {
        scene->intersector = std::make_shared<OctreeIntersector>(PropertySet{});
    } else {
        scene->intersector = std::make_shared<EmbreeIntersector>(PropertySet{});
    }
    scene->intersector->build_acceleration_structure(scene->shapes);
    return scene;
}

// Passes every query on to another intersector, showing each ray to `observe` first: to count
// the rays of a render, or to keep them.
template <typename Observer>
class ObservedIntersector : public Intersector3f {
public:
    ObservedIntersector(std::shared_ptr<Intersector3f> inner, Observer observe)
        : inner_(std::move(inner)), observe_(std::move(observe)) {}
    std::string to_string() const override { return inner_->to_string(); }
    void build_acceleration_structure(std::vector<std::shared_ptr<ShapeType<float, 3>>>) override {}
    bool intersect(const Ray3f& ray, MediumEventType<float, 3>& event) const override {
        observe_(ray);
        return inner_->intersect(ray, event);
    }

private:
    std::shared_ptr<Intersector3f> inner_;
    Observer observe_;
};

// A render of the scene with every ray shown to `observe`, which is called from every thread of
// the render.
template <typename Observer>
void render_observed(const Scene3f& scene, const RenderDescription& description, Observer observe) {
    Scene3f observed = scene;
    observed.intersector = std::make_shared<ObservedIntersector<Observer>>(scene.intersector, std::move(observe));
    render_parallel(&observed, description);
}

double rays_per_sample(const Scene3f& scene, int samples_per_pixel) {
    std::atomic<std::uint64_t> count{0};
    render_observed(scene, RenderDescription{},
                    [&count](const Ray3f&) { count.fetch_add(1, std::memory_order_relaxed); });
    const auto [width, height] = std::pair(scene.sensor->film()->size_.x(), scene.sensor->film()->size_.y());
    return static_cast<double>(count.load()) / (static_cast<double>(width) * height * samples_per_pixel);
}

// Scenes are built once per setup; the film keeps accumulating over
// iterations, which does not change the work of a render.
const Scene3f& scene_for(const Setup& setup) {
    static std::map<Setup, std::shared_ptr<Scene3f>> scenes;
    auto& scene = scenes[setup];
    if (!scene) {
        scene = make_scene(setup);
        if (const char* directory = std::getenv("PELLUX_BENCH_RENDER_OUTPUT")) {
            render_parallel(scene.get(), RenderDescription{});
            store_image(fmt::format("{}/bench_render_{}_{}_{}.png", directory, setup.intersector,
                                    setup.integrator, setup.resolution),
                        scene->sensor->film()->image(0));
        }
    }
    return *scene;
}

// The octree beside Embree on the rays that a render of the sky scene traces (one sample per
// pixel, recorded on one thread in the order the render traces them: tile by tile, pixel by
// pixel, each path's rays one after another), rather than on random rays traced again and
// again. The two pass over all of them in turn, the first of a round alternating, so that both
// meet the same state of the machine. Reports the medians of the rounds' times per ray and of
// their ratios (octree over Embree).
void BM_SkyRays(benchmark::State& state) {
    const int resolution = static_cast<int>(state.range(0));
    const auto scene = make_scene(Setup{"embree", "next", resolution, 1, "sky"});
    std::vector<Ray3f> rays;
    RenderDescription one_thread;
    one_thread.thread_count = 1;
    render_observed(*scene, one_thread, [&rays](const Ray3f& ray) { rays.push_back(ray); });
    OctreeIntersector octree{PropertySet{}};
    octree.build_acceleration_structure(scene->shapes);
    const Intersector3f& embree = *scene->intersector;

    const auto nanoseconds_per_ray = [&rays](const Intersector3f& intersector) {
        const auto start = std::chrono::steady_clock::now();
        for (const Ray3f& ray : rays) {
            MediumEventType<float, 3> event{};
            benchmark::DoNotOptimize(intersector.intersect(ray, event));
            benchmark::DoNotOptimize(event);
        }
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        return elapsed.count() / static_cast<double>(rays.size());
    };
    constexpr int kRounds = 8;
    std::vector<double> octree_times;
    std::vector<double> embree_times;
    std::vector<double> ratios;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            double octree_time = 0.0;
            double embree_time = 0.0;
            if (round % 2 == 0) {
                octree_time = nanoseconds_per_ray(octree);
                embree_time = nanoseconds_per_ray(embree);
            } else {
                embree_time = nanoseconds_per_ray(embree);
                octree_time = nanoseconds_per_ray(octree);
            }
            octree_times.push_back(octree_time);
            embree_times.push_back(embree_time);
            ratios.push_back(octree_time / embree_time);
        }
    }
    const auto median = [](std::vector<double>& values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["rays"] = static_cast<double>(rays.size());
    state.counters["octree_ns_per_ray"] = median(octree_times);
    state.counters["embree_ns_per_ray"] = median(embree_times);
    state.counters["octree_over_embree"] = median(ratios);
}

enum class Loop { tiles, progressive };

void BM_Render(benchmark::State& state, Setup setup, Loop loop, int thread_count) {
    const Scene3f& scene = scene_for(setup);
    RenderDescription description;
    description.thread_count = thread_count;
    for (auto _ : state) {
        if (loop == Loop::tiles) {
            render_parallel(&scene, description);
        } else {
            render_parallel_progressive(&scene, description, nullptr);
        }
    }
    const double samples =
        static_cast<double>(setup.resolution) * setup.resolution * setup.samples_per_pixel;
    state.counters["samples_per_second"] =
        benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["samples_per_second_per_thread"] =
        benchmark::Counter(samples / thread_count, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = thread_count;
    if (setup.scene == "sky") {
        static std::map<Setup, double> rays_per_sample_of;
        auto [entry, fresh] = rays_per_sample_of.try_emplace(setup, 0.0);
        if (fresh) {
            entry->second = rays_per_sample(scene, setup.samples_per_pixel);
        }
        state.counters["rays_per_second"] =
            benchmark::Counter(samples * entry->second, benchmark::Counter::kIsIterationInvariantRate);
    }
}

void register_benchmarks() {
    const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<Setup> setups;
    for (const char* intersector : {"octree", "embree"}) {
        for (const char* integrator : {"pt_diffuse", "next"}) {
            setups.push_back(Setup{intersector, integrator, 512, 4});
        }
    }
    setups.push_back(Setup{"embree", "pt_diffuse", 256, 8});
    setups.push_back(Setup{"embree", "next", 512, 4, "sky"});
    for (const Setup& setup : setups) {
        std::vector<std::tuple<Loop, int, const char*>> runs = {
            {Loop::tiles, 1, "tiles"}, {Loop::tiles, all, "tiles"}, {Loop::progressive, all, "progressive"}};
        if (setup.scene == "sky") {
            runs.emplace_back(Loop::progressive, 1, "progressive");
        }
        for (const auto& [loop, threads, loop_name] : runs) {
            benchmark::RegisterBenchmark(fmt::format("render/{}/{}/{}/{}x{}/spp:{}/{}/threads:{}", setup.scene,
                                                     setup.intersector,
                                                     setup.integrator, setup.resolution, setup.resolution,
                                                     setup.samples_per_pixel, loop_name, threads)
                                             .c_str(),
                                         BM_Render, setup, loop, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(1.0);
        }
    }
    benchmark::RegisterBenchmark("rays/sky/octree_and_embree", BM_SkyRays)
        ->ArgName("resolution")
        ->Arg(512)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    // The render loops log a header per render; keep the benchmark table readable.
    lumora::detail::default_logger()->set_level(spdlog::level::warn);
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
