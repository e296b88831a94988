#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/logging/logging.h"
#include "math/constants.h"
#include "math/onb.h"
#include "pellux/rendering/film.h"
#include "pellux/rendering/integrator/next_integrator.h"
#include "pellux/rendering/integrator/path_tracing_diffuse.h"
#include "pellux/rendering/integrator/path_tracing_naive_diffuse.h"
#include "pellux/rendering/rendering.h"

#include "support/bsdf_quadrature.h"
#include "support/integrator_scene.h"

namespace lumora {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

PropertySet with_max_depth(int max_depth) {
    PropertySet properties;
    properties.add_property("max_depth", max_depth);
    return properties;
}

std::shared_ptr<Integrator3f> make_next(int max_depth = 100) {
    return std::make_shared<NextIntegrator3f>(with_max_depth(max_depth));
}
std::shared_ptr<Integrator3f> make_pt_diffuse(int max_depth = 100) {
    return std::make_shared<PathTracingDiffuse3f>(with_max_depth(max_depth));
}
std::shared_ptr<Integrator3f> make_naive_diffuse(int max_depth = 100) {
    return std::make_shared<PathTracingNaiveDiffuse3f>(with_max_depth(max_depth));
}

struct NamedIntegrator {
    const char* name;
    std::function<std::shared_ptr<Integrator3f>(int)> make;
};

const std::vector<NamedIntegrator>& path_tracers() {
    static const std::vector<NamedIntegrator> all{{"next", make_next},
                                                  {"pt_diffuse", make_pt_diffuse},
                                                  {"naive_diffuse", make_naive_diffuse}};
    return all;
}

// Renders the scene on all cores with `spp` jittered samples per pixel (the
// same offsets in every tile, for repeatable results) and returns the image.
std::shared_ptr<Image3f> render_image(Scene3f& scene, std::shared_ptr<Integrator3f> integrator, int spp,
                                      const test::CameraSettings& settings = {}) {
    scene.sensor = test::camera(settings);
    scene.integrator = std::move(integrator);
    scene.sampler = test::deterministic_sampler(spp);
    render_parallel(&scene, RenderDescription{});
    return scene.sensor->film()->image(0);
}

// How many of the rays through a pixel's four corners and its centre hit
// something: 0 or 5 tells a pixel wholly off or on the objects from one that a
// silhouette crosses.
int rays_hitting_pixel(const Scene3f& scene, int x, int y) {
    int hits = 0;
    for (const auto& [dx, dy] : {std::pair{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {0.5f, 0.5f}}) {
        MediumEvent3f me{};
        hits += scene.intersector->intersect(
            scene.sensor->generate_ray(Point2f(static_cast<float>(x) + dx, static_cast<float>(y) + dy)), me);
    }
    return hits;
}

void expect_every_pixel_near(const Image3f& image, const Color3f& expected, float tolerance) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_NEAR(image(x, y, c), expected[c], tolerance) << "pixel " << x << "," << y;
            }
        }
    }
}

TEST(PathTracers, OnlyNextSeesTheSceneLevelEmitter) {
    const Color3f half(0.5f, 0.5f, 0.5f);
    // An empty scene shows the environment's radiance in every pixel under "next".
    {
        auto scene = test::scene_of({}, test::constant_environment(half));
        expect_every_pixel_near(*render_image(*scene, make_next(), 4), half, 0.0f);
        auto dark = test::scene_of({});
        expect_every_pixel_near(*render_image(*dark, make_next(), 1), Color3f(0, 0, 0), 0.0f);
    }
    // The other two ignore it, also where a diffuse object would reflect it.
    for (const NamedIntegrator& tracer : path_tracers()) {
        if (std::string(tracer.name) == "next") {
            continue;
        }
        SCOPED_TRACE(tracer.name);
        auto scene = test::scene_of({test::sphere(Point3f(0, 0, 5), 1.5f, test::diffuse(Color3f(0.8f, 0.8f, 0.8f)))},
                                    test::constant_environment(half));
        expect_every_pixel_near(*render_image(*scene, tracer.make(100), 2), Color3f(0, 0, 0), 0.0f);
    }
}

// Furnace tests: diffuse objects under a constant environment L. With the
// diffuse BSDF's sample weight equal to its albedo a, a path that meets k
// surfaces scores a^k L exactly, so
// - a convex object reflects every path once: every sample is a L, and the
//   estimate has no sampling noise at any sample count (only float rounding);
// - lossless objects (a = 1) keep every path at L however often they
//   interreflect, so the whole image stays L.
TEST(NextIntegrator, FurnaceTest) {
    const Color3f environment(0.8f, 0.4f, 1.6f);
    struct Case {
        const char* name;
        float albedo;
        std::vector<std::shared_ptr<Shape3f>> (*shapes)(float albedo);
        float expected_factor;  // of pixels wholly covered by the object
    };
    const Case cases[] = {
        {"convex sphere, albedo 0.3", 0.3f,
         [](float a) { return std::vector<std::shared_ptr<Shape3f>>{test::sphere(Point3f(0, 0, 5), 2.0f, test::diffuse(Color3f(a, a, a)))}; },
         0.3f},
        {"two touching lossless spheres", 1.0f,
         [](float a) {
             return std::vector<std::shared_ptr<Shape3f>>{
                 test::sphere(Point3f(-1.0f, 0, 5), 1.0f, test::diffuse(Color3f(a, a, a))),
                 test::sphere(Point3f(1.0f, 0, 5), 1.0f, test::diffuse(Color3f(a, a, a)))};
         },
         1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto scene = test::scene_of(c.shapes(c.albedo), test::constant_environment(environment));
        const test::CameraSettings settings{24, 16, 60.0f};
        const auto image = render_image(*scene, make_next(), 16, settings);
        int covered = 0;
        for (int y = 0; y < settings.height; ++y) {
            for (int x = 0; x < settings.width; ++x) {
                const int hits = rays_hitting_pixel(*scene, x, y);
                if (hits != 0 && hits != 5) {
                    continue;
                }
                const float factor = hits == 5 ? c.expected_factor : 1.0f;
                covered += hits == 5;
                for (int ch = 0; ch < 3; ++ch) {
                    EXPECT_NEAR(image->operator()(x, y, ch), factor * environment[ch], 1e-5f * environment[ch])
                        << "pixel " << x << "," << y;
                }
            }
        }
        EXPECT_GT(covered, 20);
    }
}

// Specular spheres in a constant environment: a mirror, and a dielectric that
// reflects and refracts from both sides with the (eta_i / eta_t)^2 radiance
// scaling, conserve the radiance of every path, so they are invisible. (Rays
// that graze the silhouette may meet the surface from just below in float
// arithmetic, which both BSDFs answer with a zero weight; pixels that the
// silhouette crosses are therefore left out.)
TEST(NextIntegrator, EnergyConservingSpecularSpheresStayAtTheEnvironment) {
    const Color3f environment(0.25f, 0.5f, 2.0f);
    for (const auto& [name, bsdf] : {std::pair{"mirror", test::mirror()},
                                    std::pair{"dielectric2", test::dielectric_with_internal_reflection()}}) {
        SCOPED_TRACE(name);
        auto scene = test::scene_of({test::sphere(Point3f(0.3f, -0.2f, 4), 1.5f, bsdf)},
                                    test::constant_environment(environment));
        const auto image = render_image(*scene, make_next(), 16, {20, 20, 60.0f});
        int covered = 0;
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 20; ++x) {
                const int hits = rays_hitting_pixel(*scene, x, y);
                if (hits != 0 && hits != 5) {
                    continue;
                }
                covered += hits == 5;
                for (int c = 0; c < 3; ++c) {
                    ASSERT_NEAR((*image)(x, y, c), environment[c], 1e-5f * environment[c])
                        << "pixel " << x << "," << y;
                }
            }
        }
        EXPECT_GT(covered, 40);
    }
}

// The "dielectric" type never reflects from inside: a ray that meets the sphere
// at incidence theta is reflected with probability F (keeping L), else enters
// and meets the far side at the refraction angle, where by symmetry the
// reflectance is F again: it leaves with probability 1 - F (keeping L) and is
// lost otherwise. The expected radiance is L (F + (1 - F)^2): exactly the share
// F (1 - F) that internal reflection would carry is missing.
TEST(NextIntegrator, DielectricWithoutInternalReflectionLosesTheInternallyReflectedShare) {
    const float environment = 1.5f;
    const Point3f centre(0, 0, 10);
    const float radius = 1.0f;
    auto scene = test::scene_of({test::sphere(centre, radius, test::dielectric_without_internal_reflection())},
                                test::constant_environment(Color3f(environment, environment, environment)));
    const auto next = make_next();
    auto sampler = test::deterministic_sampler();
    constexpr int kSamples = 6000;
    for (const double impact : {0.0, 0.8}) {
        SCOPED_TRACE(impact);
        const Ray3f ray = test::ray_from(Point3f(static_cast<float>(impact), 0, 0), Vector3f(0, 0, 1));
        double sum = 0.0;
        for (int i = 0; i < kSamples; ++i) {
            const Color3f value = next->trace(scene.get(), sampler.get(), ray, 0, nullptr);
            // Every path keeps all of L or loses all of it.
            ASSERT_TRUE(std::abs(value.x() - environment) < 1e-5f || value.x() == 0.0f) << value.x();
            sum += value.x();
        }
        const double mean = sum / kSamples;
        const double f = test::fresnel_reference(std::sqrt(1.0 - impact * impact), 1.000277, 1.5046);
        const double kept = f + (1.0 - f) * (1.0 - f);
        // Each sample is L or 0: four standard deviations of the mean.
        const double bound = 4.0 * environment * std::sqrt(kept * (1.0 - kept) / kSamples);
        EXPECT_NEAR(mean, environment * kept, bound);
        EXPECT_GT(environment - mean, 2.0 * bound) << "the loss stands out of the noise";
    }
}

TEST(PathTracers, MaxDepthZeroAndEmittingSurfaces) {
    // An emitting diffuse sphere, a plain diffuse one, and the environment.
    auto scene = test::scene_of({test::sphere(Point3f(-2, 0, 5), 1.0f, test::diffuse(Color3f(0.5f, 0.5f, 0.5f)),
                                              test::area_light(Color3f(2, 2, 2))),
                                 test::sphere(Point3f(2, 0, 5), 1.0f, test::diffuse(Color3f(0.5f, 0.5f, 0.5f)))},
                                test::constant_environment(Color3f(0.5f, 0.5f, 0.5f)));
    const Ray3f to_emitter = test::ray_from(Point3f(-2, 0, 0), Vector3f(0, 0, 1));
    const Ray3f to_plain = test::ray_from(Point3f(2, 0, 0), Vector3f(0, 0, 1));
    const Ray3f to_nothing = test::ray_from(Point3f(0, 0, 0), Vector3f(0, 0, 1));
    struct Case {
        const char* name;
        std::shared_ptr<Integrator3f> integrator;
        float emitter, plain, nothing;
    };
    const Case cases[] = {
        // max_depth 0: emission without reflection ("naive_diffuse" is black even there).
        {"next, max_depth 0", make_next(0), 2.0f, 0.0f, 0.5f},
        {"pt_diffuse, max_depth 0", make_pt_diffuse(0), 2.0f, 0.0f, 0.0f},
        {"naive_diffuse, max_depth 0", make_naive_diffuse(0), 0.0f, 0.0f, 0.0f},
        // An emitting surface also reflects: its emission plus a * L of the environment
        // for "next" (its reflection escapes the convex sphere); the others see no environment.
        {"next", make_next(), 2.25f, 0.25f, 0.5f},
        {"pt_diffuse", make_pt_diffuse(), 2.0f, 0.0f, 0.0f},
        {"naive_diffuse", make_naive_diffuse(), 2.0f, 0.0f, 0.0f},
    };
    auto sampler = test::deterministic_sampler();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 8; ++i) {
            EXPECT_NEAR(c.integrator->trace(scene.get(), sampler.get(), to_emitter, 0, nullptr).y(), c.emitter, 1e-6f);
            EXPECT_NEAR(c.integrator->trace(scene.get(), sampler.get(), to_plain, 0, nullptr).y(), c.plain, 1e-6f);
            EXPECT_NEAR(c.integrator->trace(scene.get(), sampler.get(), to_nothing, 0, nullptr).y(), c.nothing, 1e-6f);
        }
    }
}

// Counts the queries of a wrapped intersector.
class CountingIntersector : public Intersector3f {
public:
    explicit CountingIntersector(std::shared_ptr<Intersector3f> inner) : inner_(std::move(inner)) {}
    std::string to_string() const override { return "CountingIntersector"; }
    void build_acceleration_structure(std::vector<std::shared_ptr<Shape3f>>) override {}
    bool intersect(const Ray3f& ray, MediumEvent3f& event) const override {
        ++count;
        return inner_->intersect(ray, event);
    }
    mutable std::atomic<int> count{0};

private:
    std::shared_ptr<Intersector3f> inner_;
};

// Reflects straight back along the normal with a fixed weight.
class FixedWeightBSDF : public BSDFType3f {
public:
    explicit FixedWeightBSDF(const Color3f& weight) : weight_(weight) {}
    Color3f sample(BSDFSample3f& record, const Point2f&) const override {
        record.wo = Vector3f(0, 0, 1);
        return weight_;
    }
    float pdf(const BSDFSample3f&) const override { return 0.0f; }
    Color3f evaluate(const BSDFSample3f&) const override { return Color3f(0, 0, 0); }

private:
    Color3f weight_;
};

TEST(PathTracers, OnlyNextEndsAPathOnAnExactlyZeroWeight) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::shared_ptr<Integrator3f> integrator;
        Color3f weight;
        int queries;
    };
    const Case cases[] = {
        {"next, zero weight", make_next(), Color3f(0, 0, 0), 1},
        {"next, NaN weight counts as non-zero", make_next(), Color3f(nan, 0, 0), 2},
        {"pt_diffuse, zero weight", make_pt_diffuse(), Color3f(0, 0, 0), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto scene = test::scene_of({test::sphere(Point3f(0, 0, 5), 1.0f, std::make_shared<FixedWeightBSDF>(c.weight),
                                                  test::area_light(Color3f(3, 3, 3)))});
        auto counting = std::make_shared<CountingIntersector>(scene->intersector);
        scene->intersector = counting;
        auto sampler = test::deterministic_sampler();
        const Color3f value = c.integrator->trace(scene.get(), sampler.get(),
                                                  test::ray_from(Point3f(0, 0, 0), Vector3f(0, 0, 1)), 0, nullptr);
        EXPECT_EQ(counting->count.load(), c.queries);
        EXPECT_EQ(value.y(), 3.0f);  // the emission; the continuation adds 0 * 0
        // One draw per bounce: the sampler moved on by exactly one next_2d.
        auto reference = test::deterministic_sampler();
        reference->next_2d();
        EXPECT_EQ(sampler->next_1d(), reference->next_1d());
    }
}

TEST(PathTracingNaiveDiffuse, DebugModeRecordsTheVerticesOfTheLastPath) {
    // The camera sits inside a large sphere and looks at a small one: the path
    // meets the small sphere, then the inside of the large one, and leaves
    // through it (the naive tracer continues around the outward normal).
    auto scene = test::scene_of({test::sphere(Point3f(0, 0, 0), 10.0f, test::diffuse(Color3f(0.5f, 0.5f, 0.5f))),
                                 test::sphere(Point3f(0, 0, 3), 1.0f, test::diffuse(Color3f(0.5f, 0.5f, 0.5f)))});
    PropertySet properties;
    properties.add_property("max_depth", 100);
    properties.add_property("debug_mode", true);
    const PathTracingNaiveDiffuse3f naive(properties);
    auto sampler = test::deterministic_sampler();
    const Point3f camera(0.0f, 0.0f, 0.5f);
    naive.trace(scene.get(), sampler.get(), test::ray_from(camera, Vector3f(0, 0, 1)), 0, nullptr);
    const auto vertices = naive.debug_reverse_light_path().medium_events();
    ASSERT_EQ(vertices.size(), 3u);
    EXPECT_EQ(vertices[0].p, camera);
    EXPECT_EQ(vertices[0].shape, nullptr);
    EXPECT_EQ(vertices[0].t, 0.0f);
    EXPECT_NEAR((vertices[1].p - Point3f(0, 0, 2)).norm(), 0.0f, 1e-5f);
    EXPECT_EQ(vertices[1].shape, scene->shapes[1].get());
    EXPECT_NEAR(Vector3f(vertices[2].p).norm(), 10.0f, 1e-4f);
    EXPECT_EQ(vertices[2].shape, scene->shapes[0].get());

    // The next camera ray starts a new record.
    naive.trace(scene.get(), sampler.get(), test::ray_from(camera, Vector3f(0, 0, -1)), 0, nullptr);
    EXPECT_EQ(naive.debug_reverse_light_path().medium_events().size(), 2u);

    // Without debug mode nothing is recorded.
    const PathTracingNaiveDiffuse3f quiet(with_max_depth(100));
    quiet.trace(scene.get(), sampler.get(), test::ray_from(camera, Vector3f(0, 0, 1)), 0, nullptr);
    EXPECT_TRUE(quiet.debug_reverse_light_path().medium_events().empty());
}

TEST(PathTracingNaiveDiffuse, ContinuationDirectionsAreCosineDistributed) {
    Frame3f frame;
    frame.n = Normal3f(0.0f, 0.6f, 0.8f);
    branchless_onb(frame.n, frame.s, frame.t);
    // The mean cosine of a cosine-weighted hemisphere is 2/3; all are unit vectors above.
    double sum = 0.0;
    constexpr int kSide = 64;
    for (int i = 0; i < kSide; ++i) {
        for (int j = 0; j < kSide; ++j) {
            const Point2f u((i + 0.5f) / kSide, (j + 0.5f) / kSide);
            const Vector3f v = PathTracingNaiveDiffuse3f::cos_weighted_random_hemisphere_direction(frame, u);
            ASSERT_NEAR(v.norm(), 1.0f, 1e-6f);
            ASSERT_GE(v.dot(frame.n), 0.0f);
            sum += v.dot(frame.n);
        }
    }
    EXPECT_NEAR(sum / (kSide * kSide), 2.0 / 3.0, 2e-3);
    EXPECT_NEAR((PathTracingNaiveDiffuse3f::cos_weighted_random_hemisphere_direction(frame, Point2f(0.5f, 0.5f)) -
                 Vector3f(frame.n)).norm(), 0.0f, 1e-7f);
}

// The path tracers as written recursively: each bounce a call with depth + 1.
// The loops must give the same bits and draw the same numbers.
Color3f recursive_next(const Scene3f* scene, Sampler* sampler, const Ray3f& ray, int depth, int max_depth,
                       bool with_environment, bool stop_on_zero, bool offset_origin) {
    MediumEvent3f me{};
    if (!scene->intersector->intersect(ray, me)) {
        return with_environment && scene->environment_emitter ? scene->environment_emitter->evaluate(ray)
                                                               : Color3f(0, 0, 0);
    }
    Color3f L = me.shape->is_emitter() ? me.shape->emitter()->evaluate() : Color3f(0, 0, 0);
    if (depth < max_depth) {
        const Point2f u = sampler->next_2d();
        BSDFSample3f record;
        record.wi = me.sh_frame.to_local(-ray.direction);
        record.medium_event = &me;
        const Color3f w = me.shape->bsdf()->sample(record, u);
        if (stop_on_zero && w.x() == 0.0f && w.y() == 0.0f && w.z() == 0.0f) {
            return L;
        }
        const Vector3f dir = me.sh_frame.to_world(record.wo);
        const Ray3f next(offset_origin ? Point3f(me.p + 1e-4f * dir) : me.p, dir, 1e-4f, kInfinity);
        const Color3f Li = recursive_next(scene, sampler, next, depth + 1, max_depth, with_environment,
                                          stop_on_zero, offset_origin);
        L = L + w.cwiseProduct(Li);
    }
    return L;
}

Color3f recursive_naive(const Scene3f* scene, Sampler* sampler, const Ray3f& ray, int depth, int max_depth) {
    MediumEvent3f me{};
    if (!scene->intersector->intersect(ray, me) || depth >= max_depth) {
        return Color3f(0, 0, 0);
    }
    const Color3f L = me.shape->is_emitter() ? me.shape->emitter()->evaluate() : Color3f(0, 0, 0);
    const Vector3f dir = PathTracingNaiveDiffuse3f::cos_weighted_random_hemisphere_direction(me.sh_frame, sampler->next_2d());
    const Ray3f next(me.p + 1e-4f * dir, dir, 0.0f, kInfinity);
    BSDFSample3f record;
    record.wo = Vector3f(0, 0, 1);
    record.wi = Vector3f(0, 0, 1);
    const Color3f a = kPi * me.shape->bsdf()->evaluate(record);
    return L + a.cwiseProduct(recursive_naive(scene, sampler, next, depth + 1, max_depth));
}

TEST(PathTracers, LoopsMatchTheRecursiveFormBitForBit) {
    // Spheres on a large ground sphere under an environment: paths bounce
    // between them, through glass and off a mirror before they escape.
    auto scene = test::scene_of(
        {test::sphere(Point3f(0, -101, 5), 100.0f, test::diffuse(Color3f(0.7f, 0.6f, 0.5f))),
         test::sphere(Point3f(-1.1f, 0, 5), 1.0f, test::mirror()),
         test::sphere(Point3f(1.1f, 0, 5), 1.0f, test::dielectric_with_internal_reflection()),
         test::sphere(Point3f(0, 0.2f, 6.5f), 1.0f, test::diffuse(Color3f(0.9f, 0.9f, 0.9f)), test::area_light(Color3f(4, 3, 2))),
         test::sphere(Point3f(0, 3, 4), 0.7f, test::dielectric_without_internal_reflection())},
        test::constant_environment(Color3f(0.3f, 0.5f, 0.7f)));
    struct Case {
        const char* name;
        std::shared_ptr<Integrator3f> integrator;
        std::function<Color3f(Sampler*, const Ray3f&)> reference;
    };
    const int max_depth = 12;
    const Case cases[] = {
        {"next", make_next(max_depth),
         [&](Sampler* s, const Ray3f& r) { return recursive_next(scene.get(), s, r, 0, max_depth, true, true, true); }},
        {"pt_diffuse", make_pt_diffuse(max_depth),
         [&](Sampler* s, const Ray3f& r) { return recursive_next(scene.get(), s, r, 0, max_depth, false, false, false); }},
        {"naive_diffuse", make_naive_diffuse(max_depth),
         [&](Sampler* s, const Ray3f& r) { return recursive_naive(scene.get(), s, r, 0, max_depth); }},
    };
    auto counting = std::make_shared<CountingIntersector>(scene->intersector);
    scene->intersector = counting;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sampler = test::deterministic_sampler();
        auto reference_sampler = test::deterministic_sampler();
        counting->count = 0;
        int non_black = 0;
        constexpr int kRays = 200;
        constexpr int kRepeats = 3;
        for (int i = 0; i < kRays; ++i) {
            const float x = static_cast<float>(i % 20) / 10.0f - 1.0f;
            const float y = static_cast<float>(i / 20) / 5.0f - 1.2f;
            const Ray3f ray = test::ray_from(Point3f(0, 0.5f, 0), Vector3f(x * 0.4f, y * 0.3f, 1));
            for (int repeat = 0; repeat < kRepeats; ++repeat) {
                const Color3f value = c.integrator->trace(scene.get(), sampler.get(), ray, 0, nullptr);
                const Color3f expected = c.reference(reference_sampler.get(), ray);
                for (int ch = 0; ch < 3; ++ch) {
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(value[ch]), std::bit_cast<std::uint32_t>(expected[ch]))
                        << "ray " << i << " channel " << ch << ": " << value[ch] << " vs " << expected[ch];
                }
                non_black += value.maxCoeff() > 0.0f;
            }
        }
        EXPECT_GT(non_black, 30);
        // Paths of several bounces on average (both forms query alike).
        EXPECT_GT(counting->count.load(), 2 * 2 * kRays * kRepeats);
        EXPECT_EQ(sampler->next_1d(), reference_sampler->next_1d());
    }
}

// Reports every ray as hitting a surface one unit ahead that faces the ray: a
// hall of mirrors in which paths end only at the maximum depth.
class EndlessSurfaceIntersector : public Intersector3f {
public:
    explicit EndlessSurfaceIntersector(const Shape3f* shape) : shape_(shape) {}
    std::string to_string() const override { return "EndlessSurfaceIntersector"; }
    void build_acceleration_structure(std::vector<std::shared_ptr<Shape3f>>) override {}
    bool intersect(const Ray3f& ray, MediumEvent3f& event) const override {
        event.t = 1.0f;
        event.p = ray.origin + ray.direction;
        event.geo_frame.n = Normal3f(-ray.direction.normalized());
        branchless_onb(event.geo_frame.n, event.geo_frame.s, event.geo_frame.t);
        event.sh_frame = event.geo_frame;
        event.shape = shape_;
        return true;
    }

private:
    const Shape3f* shape_;
};

// Runs f on a new thread with a stack of `stack_bytes`.
void run_with_stack(std::size_t stack_bytes, const std::function<void()>& f) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
    pthread_t thread;
    auto* task = new std::function<void()>(f);
    ASSERT_EQ(pthread_create(&thread, &attributes,
                             [](void* arg) -> void* {
                                 std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(arg));
                                 (*owned)();
                                 return nullptr;
                             },
                             task),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST(PathTracers, VeryDeepPathsDoNotGrowTheCallStack) {
    // Nested calls per bounce would need several megabytes for this depth; the
    // paths are traced on a thread with a stack of 512 KiB.
    constexpr int kMaxDepth = 20000;
    const auto surface = test::sphere(Point3f(0, 0, 0), 1.0f, test::diffuse(Color3f(1, 1, 1)),
                                      test::area_light(Color3f(1, 1, 1)));
    auto scene = test::scene_of({});
    scene->intersector = std::make_shared<EndlessSurfaceIntersector>(surface.get());
    const Ray3f ray = test::ray_from(Point3f(0, 0, 0), Vector3f(0, 0, 1));
    for (const NamedIntegrator& tracer : path_tracers()) {
        SCOPED_TRACE(tracer.name);
        const auto integrator = tracer.make(kMaxDepth);
        Color3f value;
        run_with_stack(512 * 1024, [&] {
            auto sampler = test::deterministic_sampler();
            value = integrator->trace(scene.get(), sampler.get(), ray, 0, nullptr);
        });
        // Every vertex adds its emission at full weight; the naive tracer's last
        // vertex, at the maximum depth, is black.
        const bool naive = std::string(tracer.name) == "naive_diffuse";
        EXPECT_EQ(value.x(), static_cast<float>(naive ? kMaxDepth : kMaxDepth + 1));
    }
}

TEST(PathTracers, PropertyKinds) {
    PropertySet float_depth;
    float_depth.add_property("max_depth", 3.0f);
    EXPECT_THROW(NextIntegrator3f{float_depth}, PropertyWithWrongValueTypeRequested);
    EXPECT_THROW(PathTracingDiffuse3f{float_depth}, PropertyWithWrongValueTypeRequested);
    EXPECT_THROW(PathTracingNaiveDiffuse3f{float_depth}, PropertyWithWrongValueTypeRequested);
    PropertySet int_debug;
    int_debug.add_property("debug_mode", 1);
    EXPECT_THROW(PathTracingNaiveDiffuse3f{int_debug}, PropertyWithWrongValueTypeRequested);

    EXPECT_EQ(NextIntegrator3f(PropertySet()).to_string(), "Next");
    EXPECT_EQ(PathTracingDiffuse3f(PropertySet()).to_string(), "PathTracingDiffuse");
    EXPECT_EQ(PathTracingNaiveDiffuse3f(PropertySet()).to_string(), "NaiveDiffusePathTracing");
    EXPECT_EQ(NextIntegrator3f(PropertySet()).max_depth(), 100);
    EXPECT_FALSE(PathTracingNaiveDiffuse3f(PropertySet()).debug_mode());
    for (const NamedIntegrator& tracer : path_tracers()) {
        EXPECT_TRUE(tracer.make(1)->aov_names().empty());
    }
}

// Reports a hit without a shape.
class ShapelessHitIntersector : public Intersector3f {
public:
    std::string to_string() const override { return "ShapelessHitIntersector"; }
    void build_acceleration_structure(std::vector<std::shared_ptr<Shape3f>>) override {}
    bool intersect(const Ray3f&, MediumEvent3f& event) const override {
        event.t = 1.0f;
        return true;
    }
};

// A broken hit ends the process with the assertion line, also from a render
// worker while other workers are still rendering.
TEST(PathTracersDeathTest, BrokenHitsEndTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto without_bsdf = test::scene_of({test::sphere(Point3f(0, 0, 5), 1.0f, nullptr)});
    auto shapeless = test::scene_of({});
    shapeless->intersector = std::make_shared<ShapelessHitIntersector>();
    const Ray3f ray = test::ray_from(Point3f(0, 0, 0), Vector3f(0, 0, 1));
    // The log goes to standard output; the death test reads standard error.
    const auto traced = [&ray](const Scene3f& scene, const Integrator3f& integrator) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        auto sampler = test::deterministic_sampler();
        integrator.trace(&scene, sampler.get(), ray, 0, nullptr);
    };
    for (const NamedIntegrator& tracer : path_tracers()) {
        SCOPED_TRACE(tracer.name);
        const auto integrator = tracer.make(100);
        EXPECT_EXIT(traced(*without_bsdf, *integrator), ::testing::ExitedWithCode(kFatalErrorExitStatus),
                    "Assertion 'me.shape->bsdf\\(\\)' failed: Every shape should have a BSDF \\[");
        EXPECT_EXIT(traced(*shapeless, *integrator), ::testing::ExitedWithCode(kFatalErrorExitStatus),
                    "Assertion 'me.shape' failed: If there was a hit a valid shape is expected \\[");
    }

    // A large image whose middle shows the broken sphere: many tiles render at once.
    const auto in_parallel = [&] {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        auto scene = test::scene_of({test::sphere(Point3f(0, 0, 5), 0.1f, nullptr)});
        scene->sensor = test::camera({400, 400, 60.0f});
        scene->integrator = make_next();
        scene->sampler = test::pixel_centre_sampler();
        RenderDescription description;
        description.thread_count = 4;
        render_parallel(scene.get(), description);
    };
    EXPECT_EXIT(in_parallel(), ::testing::ExitedWithCode(kFatalErrorExitStatus),
                "Assertion 'me.shape->bsdf\\(\\)' failed: Every shape should have a BSDF");
}

}  // namespace
}  // namespace lumora
