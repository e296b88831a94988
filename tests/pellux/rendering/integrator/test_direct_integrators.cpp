/*
 * Tests integrators that shade from the first hit or a single light query: hit mask, normal,
 * Whitted, rtiow, a point-light integrator and ambient occlusion. The SphereInView fixture renders
 * one off-centre grey sphere at pixel centres. Its for_each_pixel helper sorts pixels into hits
 * and misses by an analytic double-precision ray-sphere test, skips silhouette pixels, and hands
 * hit callbacks the analytic unit normal. The other tests trace single rays with a deterministic
 * sampler against small sphere scenes. The last test checks to_string output and that none of
 * these integrators names any AOVs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>

#include "core/exception.h"
#include "pellux/rendering/film.h"
#include "pellux/rendering/integrator/ambient_occlusion.h"
#include "pellux/rendering/integrator/hit_integrator.h"
#include "pellux/rendering/integrator/normal_integrator.h"
#include "pellux/rendering/integrator/rtiow_integrator.h"
#include "pellux/rendering/integrator/simple_integrator.h"
#include "pellux/rendering/integrator/whitted_integrator.h"
#include "pellux/rendering/rendering.h"

#include "support/integrator_scene.h"

namespace lumora {
namespace {

using test::CameraSettings;

// An off-centre sphere rendered at pixel centres: where it appears follows from
// the field of view alone.
class SphereInView : public ::testing::Test {
protected:
    static constexpr float kRadius = 1.0f;
    // The centre is kept in double precision so the reference classification does not share the
    // renderer's float rounding.
    const Eigen::Vector3d centre_{1.2, 0.6, 6.0};
    // 40x30 pixels with a field of view of 50, as used by test::camera and pixel_centre_direction.
    const CameraSettings settings_{40, 30, 50.0f};

    // Each call builds a new scene with a grey diffuse sphere, the camera and a pixel-centre
    // sampler. It renders with the given integrator and returns the film's image(0).
    std::shared_ptr<Image3f> render_with(std::shared_ptr<Integrator3f> integrator) const {
        auto scene = test::scene_of({test::sphere(centre_.cast<float>(), kRadius, test::diffuse(Color3f(0.5f, 0.5f, 0.5f)))});
        scene->sensor = test::camera(settings_);
        scene->sampler = test::pixel_centre_sampler();
        scene->integrator = std::move(integrator);
        render(scene.get());
        return scene->sensor->film()->image(0);
    }

    // Calls check(x, y, unit normal) for every pixel whose centre ray clearly
    // hits the sphere and miss(x, y) for every one that clearly misses it.
    template <typename Hit, typename Miss>
    void for_each_pixel(Hit&& hit, Miss&& miss) const {
        int hits = 0;
        int misses = 0;
        for (int y = 0; y < settings_.height; ++y) {
            for (int x = 0; x < settings_.width; ++x) {
                const Eigen::Vector3d d = test::pixel_centre_direction(settings_, x, y);
                // Projects the sphere centre onto the pixel's ray. With d of unit length, along is
                // the closest approach along the ray, and miss_distance is the perpendicular
                // distance from the centre. Example: d aimed straight at the centre gives along =
                // |centre| ≈ 6.148 and miss_distance 0.
                const double along = d.dot(centre_);
                const double miss_distance = std::sqrt(centre_.squaredNorm() - along * along);
                // Pixels whose ray passes within 1e-3 of the sphere's edge are skipped, because
                // float rendering and the double reference could classify them differently.
                if (std::abs(miss_distance - kRadius) < 1e-3) {
                    continue;  // the silhouette: float and double may disagree
                }
                if (const auto t = test::distance_to_sphere(d, centre_, kRadius)) {
                    // The hit point t*d minus the centre, divided by the radius, is the unit
                    // outward normal.
                    hit(x, y, Eigen::Vector3d((*t * d - centre_) / kRadius));
                    ++hits;
                } else {
                    miss(x, y);
                    ++misses;
                }
            }
        }
        // The sphere covers a fair part of the image, off its centre.
        EXPECT_GT(hits, 60);
        EXPECT_GT(misses, 600);
    }
};

TEST_F(SphereInView, HitMaskMatchesTheProjection) {
    PropertySet properties;
    properties.add_property("hit_color", Color3f(1.0f, 0.0f, 0.0f));
    properties.add_property("background_color", Color3f(0.0f, 0.0f, 1.0f));
    const auto image = render_with(std::make_shared<HitIntegrator3f>(properties));
    // Reads a pixel's three channels as a colour.
    const auto colour = [&](int x, int y) {
        return Color3f((*image)(x, y, 0), (*image)(x, y, 1), (*image)(x, y, 2));
    };
    for_each_pixel(
        [&](int x, int y, const Eigen::Vector3d&) { EXPECT_EQ(colour(x, y), Color3f(1, 0, 0)) << x << "," << y; },
        [&](int x, int y) { EXPECT_EQ(colour(x, y), Color3f(0, 0, 1)) << x << "," << y; });

    // Defaults: white on black.
    const auto plain = render_with(std::make_shared<HitIntegrator3f>(PropertySet()));
    for_each_pixel(
        [&](int x, int y, const Eigen::Vector3d&) { EXPECT_EQ((*plain)(x, y, 1), 1.0f); },
        [&](int x, int y) { EXPECT_EQ((*plain)(x, y, 0), 0.0f); });
}

TEST_F(SphereInView, NormalsMatchTheSphereGeometry) {
    PropertySet mapped_properties;
    // The default emitter takes absolute normals; this one maps them instead.
    mapped_properties.add_property("abs_normals", false);
    const auto absolute = render_with(std::make_shared<NormalIntegrator3f>(PropertySet()));
    const auto mapped = render_with(std::make_shared<NormalIntegrator3f>(mapped_properties));
    const auto whitted = render_with(std::make_shared<WhittedIntegrator3f>(PropertySet()));
    for_each_pixel(
        [&](int x, int y, const Eigen::Vector3d& n) {
            for (int c = 0; c < 3; ++c) {
                // The absolute image stores |n| per component. The mapped image stores n * 0.5 +
                // 0.5, so n.z = -0.8 becomes 0.1. The 2e-4 margin covers float against double.
                EXPECT_NEAR((*absolute)(x, y, c), std::abs(n[c]), 2e-4) << x << "," << y;
                EXPECT_NEAR((*mapped)(x, y, c), n[c] * 0.5 + 0.5, 2e-4) << x << "," << y;
            }
        },
        [&](int x, int y) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ((*absolute)(x, y, c), 0.0f);
                // A miss is 0 in the mapped image too, not the mapped value 0.5 of a zero normal.
                EXPECT_EQ((*mapped)(x, y, c), 0.0f);
            }
        });
    // "whitted" shades exactly like "normal" with absolute normals.
    for (int i = 0; i < settings_.width * settings_.height * 3; ++i) {
        ASSERT_EQ(whitted->data()[i], absolute->data()[i]);
    }
}

TEST(NormalIntegrator, MapsABackFacingNormal) {
    // A ray from inside the sphere along +z meets the far side, whose outward
    // normal is +z; from outside, looking back along -z, the normal is -z.
    const auto scene = test::scene_of({test::sphere(Point3f(0, 0, 0), 1.0f, test::mirror())});
    const Ray3f towards_minus_z = test::ray_from(Point3f(0, 0, 5), Vector3f(0, 0, -1));
    PropertySet mapped_properties;
    mapped_properties.add_property("abs_normals", false);
    const NormalIntegrator3f mapped(mapped_properties);
    const NormalIntegrator3f absolute{PropertySet()};
    auto sampler = test::deterministic_sampler();
    // The hit at (0, 0, 1) has normal +z; seen from below, (0, 0, -1).
    EXPECT_EQ(mapped.trace(scene.get(), sampler.get(), towards_minus_z, 0, nullptr), Color3f(0.5f, 0.5f, 1.0f));
    // From -5 on z the hit is at (0, 0, -1), with outward normal -z. The mapped image shows blue
    // 0, and the absolute image shows 1.
    const Ray3f towards_plus_z = test::ray_from(Point3f(0, 0, -5), Vector3f(0, 0, 1));
    EXPECT_EQ(mapped.trace(scene.get(), sampler.get(), towards_plus_z, 0, nullptr), Color3f(0.5f, 0.5f, 0.0f));
    EXPECT_EQ(absolute.trace(scene.get(), sampler.get(), towards_plus_z, 0, nullptr), Color3f(0.0f, 0.0f, 1.0f));
}

TEST(RtiowIntegrator, IsRedEverywhere) {
    const auto scene = test::scene_of({});
    auto sampler = test::deterministic_sampler();
    const RtiowIntegrator3f rtiow{PropertySet()};
    // An empty scene still returns red, so the result does not depend on hitting anything.
    EXPECT_EQ(rtiow.trace(scene.get(), sampler.get(), test::ray_from(Point3f(0, 0, 0), Vector3f(0, 1, 0)), 0, nullptr),
              Color3f(1, 0, 0));
}

// A unit sphere at the origin lit by a point light above it.
class SimpleIntegratorTest : public ::testing::Test {
protected:
    // Builds the integrator from a position and an energy; both properties are required, as a
    // later test shows.
    static SimpleIntegrator3f light_at(const Point3f& position, const Color3f& energy) {
        PropertySet properties;
        properties.add_property("position", position);
        properties.add_property("energy", energy);
        return SimpleIntegrator3f(properties);
    }
    std::unique_ptr<Sampler> sampler_ = test::deterministic_sampler();
};

TEST_F(SimpleIntegratorTest, InverseSquareCosineLaw) {
    const auto scene = test::scene_of({test::sphere(Point3f(0, 0, 0), 1.0f, test::diffuse(Color3f(1, 1, 1)))});
    const float four_pi_squared = static_cast<float>(4.0 * std::numbers::pi * std::numbers::pi);
    // An energy of 4 pi^2 cancels the 4 pi^2 divisor, so the result is cosine over squared
    // distance. Blue is doubled to check that each channel scales separately.
    const auto light = light_at(Point3f(0, 3, 0), Color3f(four_pi_squared, four_pi_squared, 2 * four_pi_squared));
    // Straight below the light at distance 2, facing it: energy / (4 pi^2) / 2^2.
    const Color3f top = light.trace(scene.get(), sampler_.get(), test::ray_from(Point3f(0, 10, 0), Vector3f(0, -1, 0)), 0, nullptr);
    EXPECT_NEAR(top.x(), 0.25f, 1e-6f);
    EXPECT_NEAR(top.z(), 0.5f, 1e-6f);
    // At 60 degrees from the top of the sphere: cosine and distance from the geometry.
    const Point3f p(std::sin(1.0471976f), std::cos(1.0471976f), 0.0f);
    const Color3f slanted = light.trace(scene.get(), sampler_.get(), test::ray_from(p + Vector3f(5 * p), Vector3f(-p)), 0, nullptr);
    const Vector3f to_light = Point3f(0, 3, 0) - p;
    // to_light ≈ (-0.866, 2.5, 0), with squared length 7. The cosine is 0.5 / sqrt(7) ≈ 0.189, so
    // the expected value is about 0.027.
    const float expected = to_light.normalized().dot(p) / to_light.squaredNorm();
    EXPECT_NEAR(slanted.x(), expected, 1e-5f);
    // Facing away from the light (its shadow ray runs through the sphere) and a miss.
    EXPECT_EQ(light.trace(scene.get(), sampler_.get(), test::ray_from(Point3f(0, -10, 0), Vector3f(0, 1, 0)), 0, nullptr),
              Color3f(0, 0, 0));
    // This ray runs 5 to the side and misses the unit sphere, giving black.
    EXPECT_EQ(light.trace(scene.get(), sampler_.get(), test::ray_from(Point3f(5, 10, 0), Vector3f(0, -1, 0)), 0, nullptr),
              Color3f(0, 0, 0));
}

TEST_F(SimpleIntegratorTest, ShadowRayStopsAtTheLight) {
    // The camera ray starts between the sphere's top and the light.
    const auto ray = test::ray_from(Point3f(0, 1.2f, 0), Vector3f(0, -1, 0));
    const auto light = light_at(Point3f(0, 3, 0), Color3f(1, 1, 1));
    // A blocker between the surface and the light darkens the point ...
    const auto blocked = test::scene_of({test::sphere(Point3f(0, 0, 0), 1.0f, test::mirror()),
                                         test::sphere(Point3f(0, 2, 0), 0.25f, test::mirror())});
    EXPECT_EQ(light.trace(blocked.get(), sampler_.get(), ray, 0, nullptr), Color3f(0, 0, 0));
    // ... one beyond the light does not.
    const auto beyond = test::scene_of({test::sphere(Point3f(0, 0, 0), 1.0f, test::mirror()),
                                        test::sphere(Point3f(0, 4, 0), 0.25f, test::mirror())});
    // Energy 1 gives 1 / (4 pi^2) ≈ 0.0253303, divided by the squared distance 4. The sphere at y
    // = 4 lies beyond the light and does not count.
    EXPECT_NEAR(light.trace(beyond.get(), sampler_.get(), ray, 0, nullptr).x(), 0.025330294f / 4.0f, 1e-8f);
}

TEST_F(SimpleIntegratorTest, RequiresPositionThenEnergy) {
    PropertySet none;
    try {
        // Both properties are missing here, but the error names 'position', so position is read
        // first.
        SimpleIntegrator3f integrator(none);
        FAIL() << "constructed without a position";
    } catch (const PropertyDoesNotExistException& e) {
        EXPECT_NE(std::string(e.what()).find("'position'"), std::string::npos);
    }
    PropertySet without_energy;
    without_energy.add_property("position", Point3f(0, 0, 0));
    try {
        SimpleIntegrator3f integrator(without_energy);
        FAIL() << "constructed without an energy";
    } catch (const PropertyDoesNotExistException& e) {
        EXPECT_NE(std::string(e.what()).find("'energy'"), std::string::npos);
    }
    PropertySet rgb_position;
    // A colour given as the position is refused: position has to be a point.
    rgb_position.add_property("position", Color3f(0, 0, 0));
    rgb_position.add_property("energy", Color3f(1, 1, 1));
    EXPECT_THROW(SimpleIntegrator3f{rgb_position}, PropertyWithWrongValueTypeRequested);
}

TEST(AmbientOcclusion, OpenSurfaceIsUnoccludedAndTheInsideOfASphereIsOccluded) {
    const auto scene = test::scene_of({test::sphere(Point3f(0, 0, 0), 1.0f, test::diffuse(Color3f(1, 1, 1)))});
    // Both sampling modes must give the same all-or-nothing results on this convex sphere.
    for (const bool cos_sample : {false, true}) {
        SCOPED_TRACE(cos_sample ? "cosine-weighted" : "uniform");
        PropertySet properties;
        properties.add_property("cos_sample", cos_sample);
        properties.add_property("background_color", Color3f(0.2f, 0.3f, 0.4f));
        const AmbientOcclusion3f ao(properties);
        auto sampler = test::deterministic_sampler();
        // 64 directions around a ring tilted up by 0.3. The outside rays start at -4 times the
        // direction, beyond the unit sphere.
        for (int i = 0; i < 64; ++i) {
            const float angle = 0.1f * static_cast<float>(i);
            const Vector3f direction(std::cos(angle), 0.3f, std::sin(angle));
            // From outside, every occlusion ray leaves the convex surface.
            const Color3f outside = ao.trace(scene.get(), sampler.get(), test::ray_from(Point3f(-4 * direction), direction), 0, nullptr);
            EXPECT_EQ(outside, Color3f(1, 1, 1)) << i;
            // From inside, the surface is seen from behind: the flipped frame sends
            // the occlusion rays back inside, where the sphere blocks them.
            const Color3f inside = ao.trace(scene.get(), sampler.get(), test::ray_from(Point3f(0, 0, 0), direction), 0, nullptr);
            EXPECT_EQ(inside, Color3f(0, 0, 0)) << i;
        }
        // A ray from above heading away misses the sphere and returns the background colour.
        EXPECT_EQ(ao.trace(scene.get(), sampler.get(), test::ray_from(Point3f(0, 5, 0), Vector3f(0, 1, 0)), 0, nullptr),
                  Color3f(0.2f, 0.3f, 0.4f));
    }
}

TEST(AmbientOcclusion, RayLengthLimitsTheOcclusion) {
    // Seen from inside a unit sphere, occlusion rays meet the far wall at most 2 away.
    const auto scene = test::scene_of({test::sphere(Point3f(0, 0, 0), 1.0f, test::diffuse(Color3f(1, 1, 1)))});
    PropertySet properties;
    properties.add_property("cos_sample", true);
    // A length of 1e-3 is far shorter than the 2 units to the far wall.
    properties.add_property("length", 1e-3f);
    const AmbientOcclusion3f ao(properties);
    auto sampler = test::deterministic_sampler();
    int unoccluded = 0;
    for (int i = 0; i < 64; ++i) {
        // The comparison yields a bool that is counted as 0 or 1; every one of the 64 samples must
        // come out white.
        unoccluded += ao.trace(scene.get(), sampler.get(), test::ray_from(Point3f(0, 0, 0), Vector3f(1, 0, 0)), 0, nullptr).x() == 1.0f;
    }
    EXPECT_EQ(unoccluded, 64);
}

// An infinite length means "occluded at any distance": seen from inside a large
// sphere every occlusion ray meets the far wall, which the default length of 10
// does not reach.
TEST(AmbientOcclusion, InfiniteLengthFindsOccludersAtAnyDistance) {
    // With radius 1000 the far wall is roughly 2000 away along most occlusion rays, beyond the
    // default length of 10.
    const auto scene = test::scene_of({test::sphere(Point3f(0, 0, 0), 1000.0f, test::diffuse(Color3f(1, 1, 1)))});
    PropertySet unbounded;
    unbounded.add_property("cos_sample", true);
    unbounded.add_property("length", std::numeric_limits<float>::infinity());
    PropertySet bounded;
    bounded.add_property("cos_sample", true);
    const AmbientOcclusion3f ao(unbounded);
    const AmbientOcclusion3f ao_default(bounded);
    // An infinite length is shown as "inf" in the description.
    EXPECT_EQ(ao.to_string(), "AmbientOcclusion[\n  ray_length = inf\n]");
    auto sampler = test::deterministic_sampler();
    int occluded = 0;
    int occluded_within_default = 0;
    for (int i = 0; i < 64; ++i) {
        const float angle = 0.1f * static_cast<float>(i);
        const Ray3f ray = test::ray_from(Point3f(0, 0, 0), Vector3f(std::cos(angle), 0.3f, std::sin(angle)));
        occluded += ao.trace(scene.get(), sampler.get(), ray, 0, nullptr) == Color3f(0, 0, 0);
        occluded_within_default += ao_default.trace(scene.get(), sampler.get(), ray, 0, nullptr) == Color3f(0, 0, 0);
    }
    EXPECT_EQ(occluded, 64);
    // Under the default length, only rays close to grazing the wall can meet it within 10, so
    // fewer than 8 of 64 are occluded.
    EXPECT_LT(occluded_within_default, 8);
}

TEST(AmbientOcclusion, LengthMustBeAFloat) {
    PropertySet properties;
    // The length is read as a float, so an int is refused.
    properties.add_property("length", 10);
    EXPECT_THROW(AmbientOcclusion3f{properties}, PropertyWithWrongValueTypeRequested);
}

TEST(DirectIntegrators, DescriptionsAndNoAovs) {
    PropertySet simple_properties;
    simple_properties.add_property("position", Point3f(1, 2.5f, -3));
    simple_properties.add_property("energy", Color3f(10, 20, 0.5f));
    PropertySet ao_properties;
    ao_properties.add_property("length", 2.5f);
    const HitIntegrator3f hit{PropertySet()};
    const NormalIntegrator3f normal{PropertySet()};
    const RtiowIntegrator3f rtiow{PropertySet()};
    const WhittedIntegrator3f whitted{PropertySet()};
    const SimpleIntegrator3f simple{simple_properties};
    const AmbientOcclusion3f ao{ao_properties};
    const AmbientOcclusion3f ao_default{PropertySet()};
    const Object generic;
    // Hit, normal and rtiow add nothing to the base Object description; Whitted prints an empty
    // block, and simple and AO list their settings.
    EXPECT_EQ(hit.to_string(), generic.to_string());
    EXPECT_EQ(normal.to_string(), generic.to_string());
    EXPECT_EQ(rtiow.to_string(), generic.to_string());
    EXPECT_EQ(whitted.to_string(), "WhittedIntegrator[\n]");
    EXPECT_EQ(simple.to_string(), "SimpleIntegrator[\n  position = (1, 2.5, -3)\n  energy = (10, 20, 0.5)\n]");
    EXPECT_EQ(ao.to_string(), "AmbientOcclusion[\n  ray_length = 2.5\n]");
    // With no length given, the description shows the default ray length of 10.
    EXPECT_EQ(ao_default.to_string(), "AmbientOcclusion[\n  ray_length = 10\n]");
    for (const Integrator3f* integrator : std::initializer_list<const Integrator3f*>{&hit, &normal, &rtiow, &whitted, &simple, &ao}) {
        EXPECT_TRUE(integrator->aov_names().empty());
    }
}

}  // namespace
}  // namespace lumora
