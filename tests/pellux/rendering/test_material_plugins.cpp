#include <gtest/gtest.h>

#include <functional>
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
#include "pellux/rendering/texture/alpha_blended_texture.h"
#include "pellux/rendering/texture/bitmap_texture.h"
#include "pellux/rendering/texture/checkerboard.h"

namespace lumora {
namespace {

// Registers the materials, emitters and textures for one test and leaves the factory empty.
class MaterialPlugins : public ::testing::Test {
protected:
    void SetUp() override {
        ObjectFactoryType::set_registration_callback([] {
            register_Dielectric();
            register_Dielectric2();
            register_Diffuse();
            register_Mirror();
            register_Phong();
            register_AreaLight3f();
            register_ConstantEnvironmentEmitter3f();
            register_AlphaBlendedTexture();
            register_BitmapTexture();
            register_Checkerboard();
        });
    }
    void TearDown() override { ObjectFactoryType::set_registration_callback(nullptr); }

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

    const struct {
        const char* name;
        PropertySet properties;
        std::function<bool(const std::shared_ptr<Object>&)> is_expected_class;
    } cases[] = {
        // The dielectric type names are crossed over with the class names.
        {"dielectric", {}, [](auto o) { return std::dynamic_pointer_cast<Dielectric2>(o) != nullptr; }},
        {"dielectric2", {}, [](auto o) { return std::dynamic_pointer_cast<Dielectric>(o) != nullptr; }},
        {"diffuse", {}, [](auto o) { return std::dynamic_pointer_cast<Diffuse>(o) != nullptr; }},
        {"mirror", {}, [](auto o) { return std::dynamic_pointer_cast<Mirror>(o) != nullptr; }},
        {"phong", phong, [](auto o) { return std::dynamic_pointer_cast<Phong>(o) != nullptr; }},
        {"area", {}, [](auto o) { return std::dynamic_pointer_cast<AreaLight3f>(o) != nullptr; }},
        {"constant", {},
         [](auto o) { return std::dynamic_pointer_cast<ConstantEnvironmentEmitter3f>(o) != nullptr; }},
        {"checkerboard", checkerboard,
         [](auto o) { return std::dynamic_pointer_cast<Checkerboard>(o) != nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.is_expected_class(create(c.name, c.properties)));
    }
}

TEST_F(MaterialPlugins, FileTexturesAreReachedByName) {
    // Without properties each fails with its own first check.
    EXPECT_THROW(create("bitmap", PropertySet()), PropertyDoesNotExistException);
    try {
        create("mix_texture", PropertySet());
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No parent_path provided.");
    }
}

}  // namespace
}  // namespace lumora
