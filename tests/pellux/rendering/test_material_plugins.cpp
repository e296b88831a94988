/*
 * Checks that the bsdf, emitter and texture rows of the plugin table build the classes expected of
 * their type names through the object factory. Before each test the fixture installs a
 * registration callback that registers only those kinds, and it clears the callback afterwards.
 * The first test walks the real table and pairs each type name with the properties its constructor
 * needs and a dynamic cast check. It fails on any row it has no entry for. The two file-reading
 * textures are checked instead by the error each one throws when it gets no properties.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/exception.h"
#include "core/object_factory.h"
#include "core/property_set.h"
#include "pellux/rendering/bsdf/dielectric.h"
#include "pellux/rendering/bsdf/dielectric2.h"
#include "pellux/rendering/bsdf/diffuse.h"
#include "pellux/rendering/bsdf/mirror.h"
#include "pellux/rendering/bsdf/phong.h"
#include "pellux/rendering/emitter/area_light.h"
#include "pellux/rendering/emitter/constant_environment_emitter.h"
#include "pellux/rendering/emitter/sky_emitter.h"
#include "pellux/rendering/scene/register_pellux_plugins.h"
#include "pellux/rendering/texture/alpha_blended_texture.h"
#include "pellux/rendering/texture/bitmap_texture.h"
#include "pellux/rendering/texture/checkerboard.h"

namespace lumora {
namespace {

// Registers the materials, emitters and textures of the plugin table for one test and
// leaves the factory empty.
class MaterialPlugins : public ::testing::Test {
protected:
    static bool is_material_kind(PluginKind kind) {
        return kind == PluginKind::bsdf || kind == PluginKind::emitter || kind == PluginKind::texture;
    }

    void SetUp() override {
        // Only rows whose kind passes is_material_kind are registered, so type names of other
        // kinds stay unknown to the factory during these tests.
        ObjectFactoryType::set_registration_callback([] {
            for (const PluginRegistration& plugin : pellux_plugins()) {
                if (is_material_kind(plugin.kind)) {
                    plugin.register_class();
                }
            }
        });
    }
    // Setting the callback back to nullptr keeps this fixture's registrations from being installed
    // for later tests.
    void TearDown() override { ObjectFactoryType::set_registration_callback(nullptr); }

    // The factory returns a base Object pointer, which callers downcast to check its class.
    static std::shared_ptr<Object> create(const std::string& name, const PropertySet& properties) {
        return ObjectFactoryType::instance().create_instance(name, properties);
    }
};

TEST_F(MaterialPlugins, TypeNamesCreateTheirClasses) {
    PropertySet phong;
    phong.add_property("diffuseReflectance", Color3f(0.5f, 0.5f, 0.5f));
    phong.add_property("specularReflectance", Color3f(0.5f, 0.5f, 0.5f));
    phong.add_property("exponent", 10.0f);
    PropertySet checkerboard;
    checkerboard.add_property("color0", Color3f(0, 0, 0));
    checkerboard.add_property("color1", Color3f(1, 1, 1));

    struct Expected {
        PropertySet properties;
        std::function<bool(const std::shared_ptr<Object>&)> is_expected_class;
    };
    // Keyed by type name, each entry holds the properties passed to that type's constructor and a
    // cast check. Phong gets reflectances and an exponent, checkerboard gets its two colours, and
    // the rest get an empty set.
    const std::map<std::string_view, Expected> expected = {
        // The dielectric type names are crossed over with the class names.
        {"dielectric", {{}, [](auto o) { return std::dynamic_pointer_cast<Dielectric2>(o) != nullptr; }}},
        {"dielectric2", {{}, [](auto o) { return std::dynamic_pointer_cast<Dielectric>(o) != nullptr; }}},
        {"diffuse", {{}, [](auto o) { return std::dynamic_pointer_cast<Diffuse>(o) != nullptr; }}},
        {"mirror", {{}, [](auto o) { return std::dynamic_pointer_cast<Mirror>(o) != nullptr; }}},
        {"phong", {phong, [](auto o) { return std::dynamic_pointer_cast<Phong>(o) != nullptr; }}},
        {"area", {{}, [](auto o) { return std::dynamic_pointer_cast<AreaLight3f>(o) != nullptr; }}},
        {"constant",
         {{}, [](auto o) { return std::dynamic_pointer_cast<ConstantEnvironmentEmitter3f>(o) != nullptr; }}},
        {"sunsky", {{}, [](auto o) { return std::dynamic_pointer_cast<SkyEmitter3f>(o) != nullptr; }}},
        {"checkerboard",
         {checkerboard, [](auto o) { return std::dynamic_pointer_cast<Checkerboard>(o) != nullptr; }}},
    };
    // Every row of the real table: the file-reading textures have their own test below.
    for (const PluginRegistration& plugin : pellux_plugins()) {
        // The fixture registers no other kinds, and bitmap and mix_texture need files, so they are
        // skipped here.
        if (!is_material_kind(plugin.kind) || plugin.type_name == "bitmap" ||
            plugin.type_name == "mix_texture") {
            continue;
        }
        SCOPED_TRACE(plugin.type_name);
        const auto c = expected.find(plugin.type_name);
        // A type name added to the table without an entry in the map fails here, so the map has to
        // grow with the table.
        ASSERT_NE(c, expected.end()) << "no expected class for this type name";
        // create takes a std::string, so the table's type name is converted before the lookup.
        EXPECT_TRUE(c->second.is_expected_class(create(std::string(plugin.type_name), c->second.properties)));
    }
}

TEST_F(MaterialPlugins, FileTexturesAreReachedByName) {
    // Without properties each fails with its own first check.
    EXPECT_THROW(create("bitmap", PropertySet()), PropertyDoesNotExistException);
    // FAIL inside the try catches a create that returns instead of throwing.
    try {
        create("mix_texture", PropertySet());
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        // The message is compared exactly, so rewording that error breaks this test.
        EXPECT_STREQ(e.what(), "No parent_path provided.");
    }
}

}  // namespace
}  // namespace lumora
