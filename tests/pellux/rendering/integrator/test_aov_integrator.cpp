/*
 * Tests AOVIntegrator3f, which writes nine AOV channels per traced ray: the nested colour, the
 * shading normal and the albedo of the first hit. The fixture's scene is a diffuse sphere inside a
 * black, emitting enclosure. Its trace helper prefills the buffer with -7, so any channel the
 * integrator leaves unwritten shows up. The tests cover channel names, hit and miss values,
 * max_depth 0, a shape without a BSDF, a null buffer, copying the debug path record, property type
 * errors, and a parallel render into a nine-channel film.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/exception.h"
#include "pellux/rendering/film.h"
#include "pellux/rendering/integrator/aov_integrator.h"
#include "pellux/rendering/rendering.h"

#include "support/integrator_scene.h"

namespace lumora {
namespace {

using Aovs = std::array<float, 9>;

// A diffuse sphere at (0, 0, 5) inside a large black emitting sphere of
// radiance 1; the AOVs are taken for rays from the origin.
class AOVIntegratorTest : public ::testing::Test {
protected:
    // shapes[0] is the small sphere and shapes[1] the enclosure; the debug-record test relies on
    // this order.
    std::shared_ptr<Scene3f> scene_ = test::scene_of(
        {test::sphere(Point3f(0, 0, 5), 1.0f, test::diffuse(Color3f(0.5f, 0.25f, 1.0f))),
         test::sphere(Point3f(0, 0, 0), 50.0f, test::diffuse(Color3f(0, 0, 0)), test::area_light(Color3f(1, 1, 1)))});
    // A deterministic sampler keeps the nested path tracer's result repeatable between runs.
    std::unique_ptr<Sampler> sampler_ = test::deterministic_sampler();

    Aovs trace(const AOVIntegrator3f& aov, const Ray3f& ray, Color3f* returned = nullptr) {
        Aovs values;
        // -7 is a sentinel. No channel of these AOVs legitimately produces it, so an unwritten
        // slot makes the expectations fail.
        values.fill(-7.0f);
        // Depth 0 starts a camera ray. The returned colour is separate from the AOV buffer and is
        // handed back only when the caller asks for it.
        const Color3f colour = aov.trace(scene_.get(), sampler_.get(), ray, 0, values.data());
        if (returned != nullptr) {
            *returned = colour;
        }
        return values;
    }
};

TEST_F(AOVIntegratorTest, NamesNineChannels) {
    const AOVIntegrator3f aov{PropertySet()};
    // Index layout used throughout: 0-2 colour, 3-5 shading normal, 6-8 albedo.
    const std::vector<std::string> expected{"integrator.r",     "integrator.g",     "integrator.b",
                                            "shading_normal.x", "shading_normal.y", "shading_normal.z",
                                            "albedo.r",         "albedo.g",         "albedo.b"};
    EXPECT_EQ(aov.aov_names(), expected);
    EXPECT_EQ(aov.to_string(), "AOVIntegrator");
}

TEST_F(AOVIntegratorTest, FillsColourNormalAndAlbedoOfTheFirstHit) {
    const AOVIntegrator3f aov{PropertySet()};
    Color3f returned;
    // Hits the sphere's near pole, whose normal faces the camera: (0, 0, -1) unmapped.
    const Aovs hit = trace(aov, test::ray_from(Point3f(0, 0, 0), Vector3f(0, 0, 1)), &returned);
    // The returned colour is red, independent of the AOVs; the miss below returns red as well.
    EXPECT_EQ(returned, Color3f(1, 0, 0));
    // Its reflection meets the emitter, which shines 1: the colour is the albedo.
    EXPECT_NEAR(hit[0], 0.5f, 1e-6f);
    EXPECT_NEAR(hit[1], 0.25f, 1e-6f);
    EXPECT_NEAR(hit[2], 1.0f, 1e-6f);
    EXPECT_NEAR(hit[3], 0.0f, 1e-6f);
    EXPECT_NEAR(hit[4], 0.0f, 1e-6f);
    // The normal is stored raw: its z is -1, not remapped into [0, 1].
    EXPECT_NEAR(hit[5], -1.0f, 1e-6f);
    EXPECT_NEAR(hit[6], 0.5f, 1e-6f);
    EXPECT_NEAR(hit[7], 0.25f, 1e-6f);
    EXPECT_NEAR(hit[8], 1.0f, 1e-6f);

    // A miss writes nine zeros and still returns red.
    const auto empty = test::scene_of({});
    Aovs miss;
    miss.fill(-7.0f);
    returned = aov.trace(empty.get(), sampler_.get(), test::ray_from(Point3f(0, 0, 0), Vector3f(1, 0, 0)), 0, miss.data());
    // Aovs{} is nine zeros. After the -7 prefill, this equality shows that every channel was
    // overwritten on a miss.
    EXPECT_EQ(miss, Aovs{});
    EXPECT_EQ(returned, Color3f(1, 0, 0));
}

TEST_F(AOVIntegratorTest, MaxDepthZeroBlanksOnlyTheColour) {
    PropertySet properties;
    properties.add_property("max_depth", 0);
    const AOVIntegrator3f aov(properties);
    const Aovs values = trace(aov, test::ray_from(Point3f(0, 0, 0), Vector3f(0, 0, 1)));
    // With max_depth 0 the colour channels are 0, yet the normal and albedo of the hit are still
    // written.
    EXPECT_EQ(values[0], 0.0f);
    EXPECT_EQ(values[1], 0.0f);
    EXPECT_EQ(values[2], 0.0f);
    EXPECT_NEAR(values[5], -1.0f, 1e-6f);
    EXPECT_NEAR(values[6], 0.5f, 1e-6f);
}

TEST_F(AOVIntegratorTest, ShapeWithoutBSDFHasNoAlbedo) {
    // The albedo channels raise nothing for a hit without a BSDF; max_depth 0
    // keeps the nested path tracer from looking at the hit.
    auto bare = test::scene_of({test::sphere(Point3f(0, 0, 5), 1.0f, nullptr)});
    PropertySet properties;
    properties.add_property("max_depth", 0);
    const AOVIntegrator3f aov(properties);
    Aovs values;
    // Channels 3-5 still hold the hit's normal, while 6-8 come out as zero.
    aov.trace(bare.get(), sampler_.get(), test::ray_from(Point3f(0, 0, 0), Vector3f(0, 0, 1)), 0, values.data());
    EXPECT_NEAR(values[5], -1.0f, 1e-6f);
    EXPECT_EQ(values[6], 0.0f);
    EXPECT_EQ(values[7], 0.0f);
    EXPECT_EQ(values[8], 0.0f);
}

TEST_F(AOVIntegratorTest, RefusesToTraceWithoutABuffer) {
    const AOVIntegrator3f aov{PropertySet()};
    try {
        // A null AOV buffer throws an Exception with exactly this message; FAIL records the case
        // where nothing is thrown.
        aov.trace(scene_.get(), sampler_.get(), test::ray_from(Point3f(0, 0, 0), Vector3f(0, 0, 1)), 0, nullptr);
        FAIL() << "traced without a buffer";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "AOV integrator without aovs does not make sense");
    }
}

TEST_F(AOVIntegratorTest, CopiesTheNestedDebugRecord) {
    PropertySet properties;
    properties.add_property("debug_mode", true);
    const AOVIntegrator3f aov(properties);
    trace(aov, test::ray_from(Point3f(0, 0, 0), Vector3f(0, 0, 1)));
    // The camera origin, the sphere, then the enclosing emitter.
    const auto vertices = aov.debug_reverse_light_path().medium_events();
    ASSERT_EQ(vertices.size(), 3u);
    // The vertices refer to the scene's own shape objects, compared by address.
    EXPECT_EQ(vertices[1].shape, scene_->shapes[0].get());
    EXPECT_EQ(vertices[2].shape, scene_->shapes[1].get());

    const AOVIntegrator3f quiet{PropertySet()};
    trace(quiet, test::ray_from(Point3f(0, 0, 0), Vector3f(0, 0, 1)));
    // Without debug_mode, the record stays empty after a trace.
    EXPECT_TRUE(quiet.debug_reverse_light_path().medium_events().empty());
}

TEST_F(AOVIntegratorTest, WrongPropertyKindsComeFromTheNestedTracer) {
    PropertySet properties;
    properties.add_property("max_depth", 2.0f);
    // max_depth is read as an integer, so a float value is refused at construction.
    EXPECT_THROW(AOVIntegrator3f{properties}, PropertyWithWrongValueTypeRequested);
}

TEST_F(AOVIntegratorTest, ParallelRenderGivesTheFilmNineChannels) {
    // A 12x8 camera: pixel (6, 4) sits at the image centre and looks at the sphere.
    scene_->sensor = test::camera({12, 8, 40.0f});
    scene_->sampler = test::pixel_centre_sampler();
    scene_->integrator = std::make_shared<AOVIntegrator3f>(PropertySet());
    // An empty RenderDescription is passed, leaving the render settings to its defaults.
    render_parallel(scene_.get(), RenderDescription{});
    const auto film = scene_->sensor->film();
    EXPECT_EQ(film->channel_count(), 9u);
    // The centre pixels see the sphere: its normal in channels 3-5, the albedo in 6-8.
    const auto normals = film->image(3);
    const auto albedo = film->image(6);
    // The third component of image(3) is compared with the normal's z, and the second of image(6)
    // with the green albedo 0.25. The looser 0.05 covers a pixel-centre ray that is not exactly
    // along +z.
    EXPECT_NEAR((*normals)(6, 4, 2), -1.0f, 0.05f);
    EXPECT_NEAR((*albedo)(6, 4, 1), 0.25f, 1e-6f);
    EXPECT_EQ((*albedo)(0, 0, 1), 0.0f);  // the corner sees the black enclosure
}

}  // namespace
}  // namespace lumora
