/*
 * Renders a small scene with each integrator type that the plugin table registers and checks each
 * result. The fixture points the object factory at a callback that registers only integrators,
 * then resets it to a no-op after each test. The test first requires a case for every registered
 * integrator type. It then builds each one by name, checks its description where one is given,
 * renders it in parallel, requires finite, non-black pixels, and reads the image back from OpenEXR
 * and PNG files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/object_factory.h"
#include "imaging/io/io.h"
#include "pellux/rendering/film.h"
#include "pellux/rendering/integrator/integrator.h"
#include "pellux/rendering/rendering.h"
#include "pellux/rendering/scene/register_pellux_plugins.h"

#include "support/integrator_scene.h"
#include "support/scratch_directory.h"

namespace lumora {
namespace {

// The integrators of the real plugin table.
void register_integrators() {
    // Only plugins of the integrator kind are registered, so the factory in these tests knows the
    // integrator classes and nothing else.
    for (const PluginRegistration& plugin : pellux_plugins()) {
        if (plugin.kind == PluginKind::integrator) {
            plugin.register_class();
        }
    }
}

class IntegratorImages : public ::testing::Test {
protected:
    // Each test installs the integrator callback, and TearDown replaces it with an empty one so
    // later tests do not inherit it.
    void SetUp() override { ObjectFactoryType::set_registration_callback(register_integrators); }
    void TearDown() override { ObjectFactoryType::set_registration_callback([] {}); }

    // A small scene: a diffuse ground sphere, a glass ball, a mirror ball and an
    // emitting ball, under a constant environment.
    static std::shared_ptr<Scene3f> scene() {
        return test::scene_of(
            {test::sphere(Point3f(0, -101, 6), 100.0f, test::diffuse(Color3f(0.6f, 0.6f, 0.6f))),
             test::sphere(Point3f(-1.1f, 0, 6), 1.0f, test::dielectric_with_internal_reflection()),
             test::sphere(Point3f(1.1f, 0, 6), 1.0f, test::mirror()),
             test::sphere(Point3f(0, 1.5f, 8), 0.8f, test::diffuse(Color3f(0.8f, 0.8f, 0.8f)), test::area_light(Color3f(5, 5, 5)))},
            test::constant_environment(Color3f(0.4f, 0.5f, 0.7f)));
    }
};

// Every type name makes its class, which renders the scene through the
// parallel render loop into images stored as OpenEXR and PNG.
TEST_F(IntegratorImages, EveryIntegratorRendersAndStoresItsImage) {
    PropertySet simple;
    simple.add_property("position", Point3f(0, 4, 4));
    simple.add_property("energy", Color3f(400, 400, 400));
    // Debug mode records paths from every render thread at once.
    PropertySet debug;
    debug.add_property("debug_mode", true);
    struct Case {
        const char* type;
        PropertySet properties;
        const char* description;
    };
    // Two cases share the type "aov", one in debug mode. A null description skips the to_string
    // check.
    const Case cases[] = {
        {"hit", {}, nullptr},
        {"normal", {}, nullptr},
        {"whitted", {}, "WhittedIntegrator[\n]"},
        {"rtiow", {}, nullptr},
        {"simple", simple, "SimpleIntegrator[\n  position = (0, 4, 4)\n  energy = (400, 400, 400)\n]"},
        {"ambient_occlusion", {}, "AmbientOcclusion[\n  ray_length = 10\n]"},
        {"next", {}, "Next"},
        {"pt_diffuse", {}, "PathTracingDiffuse"},
        {"naive_diffuse", {}, "NaiveDiffusePathTracing"},
        {"aov", {}, "AOVIntegrator"},
        {"aov", debug, "AOVIntegrator"},
    };
    // Any integrator in the plugin table without a case fails here, so a newly registered
    // integrator must be added to the cases.
    for (const PluginRegistration& plugin : pellux_plugins()) {
        if (plugin.kind == PluginKind::integrator) {
            EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases),
                                    [&](const Case& c) { return c.type == plugin.type_name; }))
                << plugin.type_name << " has no case";
        }
    }
    const test::ScratchDirectory directory;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The index prefix keeps file names distinct, e.g. the two aov cases become "9_aov" and
        // "10_aov".
        const std::string name = std::to_string(index++) + "_" + c.type;
        auto integrator = std::dynamic_pointer_cast<Integrator3f>(
            ObjectFactoryType::instance().create_instance(c.type, c.properties));
        ASSERT_NE(integrator, nullptr);
        if (c.description != nullptr) {
            EXPECT_EQ(integrator->to_string(), c.description);
        }
        // Each case gets a fresh scene and sensor, so the film holds only this integrator's render
        // at 24 by 16 pixels with two samples per pixel.
        auto s = scene();
        s->sensor = test::camera({24, 16, 55.0f});
        s->integrator = integrator;
        s->sampler = test::deterministic_sampler(2);
        render_parallel(s.get(), RenderDescription{});
        const auto image = s->sensor->film()->image(0);

        // Something other than black reaches the film.
        float brightest = 0.0f;
        // There are three floats per pixel, e.g. 24 * 16 * 3 = 1152 values. Any NaN or infinity
        // stops the case.
        for (int i = 0; i < image->width() * image->height() * 3; ++i) {
            ASSERT_TRUE(std::isfinite(image->data()[i]));
            brightest = std::max(brightest, image->data()[i]);
        }
        EXPECT_GT(brightest, 0.0f);

        // Each format is written and read back, and only the dimensions are compared, not the
        // pixel values.
        for (const char* extension : {".exr", ".png"}) {
            const std::string path = directory.file(name + extension);
            store_image(path, image);
            const Image3f stored = load_image(path);
            EXPECT_EQ(stored.width(), 24);
            EXPECT_EQ(stored.height(), 16);
        }
    }
}

}  // namespace
}  // namespace lumora
