/*
 * Runs the same typed tests against the area light and the constant environment emitter, which
 * both return a stored radiance whatever they are asked. The radiance comes from the "radiance"
 * property and defaults to white. It must be a colour rather than a float. Negative components,
 * NaN, and large values such as 1e38 and infinity are refused, while kMaxColorComponent itself is
 * accepted. Refusals raise an Exception whose message names the element type, the property and the
 * value. The two plain tests pin each class's to_string text.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <type_traits>

#include "core/exception.h"
#include "core/property_set.h"
#include "pellux/rendering/color_property.h"
#include "pellux/rendering/emitter/area_light.h"
#include "pellux/rendering/emitter/constant_environment_emitter.h"

namespace lumora {
namespace {

// Both emitters return their stored radiance whatever the query.
template <typename Emitter>
class ConstantRadianceEmitter : public ::testing::Test {};

using ConstantRadianceEmitters =
    ::testing::Types<AreaLight<float, 3>, ConstantEnvironmentEmitter<float, 3>>;
TYPED_TEST_SUITE(ConstantRadianceEmitter, ConstantRadianceEmitters);

TYPED_TEST(ConstantRadianceEmitter, DefaultRadianceIsOne) {
    const TypeParam emitter{PropertySet()};
    EXPECT_EQ(emitter.evaluate(), Color3f(1.0f, 1.0f, 1.0f));
}

TYPED_TEST(ConstantRadianceEmitter, RadianceIsStoredAndIgnoresTheRay) {
    PropertySet properties;
    properties.add_property("radiance", Color3f(0.0f, 2.0f, kMaxColorComponent));
    // An unrelated property is ignored rather than refused.
    properties.add_property("unrelated", 3);
    const TypeParam emitter(properties);
    // Calls go through the EmitterType base reference, so the virtual overrides are what is
    // checked.
    const EmitterType<float, 3>& as_emitter = emitter;
    const Color3f expected(0.0f, 2.0f, kMaxColorComponent);
    EXPECT_EQ(as_emitter.evaluate(), expected);
    const float inf = std::numeric_limits<float>::infinity();
    for (const Vector3f& direction :
         {Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 1.0f, 0.0f), Vector3f(0.3f, -0.4f, -0.866f),
          Vector3f(inf, 0.0f, 0.0f)}) {
        const Ray3f ray(Point3f(1.0f, 2.0f, 3.0f), direction, 0.0f, inf);
        EXPECT_EQ(as_emitter.evaluate(ray), expected);
    }
}

TYPED_TEST(ConstantRadianceEmitter, RadianceOfAnotherKindIsRefused) {
    PropertySet properties;
    properties.add_property("radiance", 0.5f);
    EXPECT_THROW({ const TypeParam emitter(properties); }, PropertyWithWrongValueTypeRequested);
}

// Negative radiance would take light out of the image, radiance beyond the colour bound
// overflows it; both are refused by element, property and value, like negative reflectance.
TYPED_TEST(ConstantRadianceEmitter, NegativeOrOverflowingRadianceIsRefused) {
    // The element type in the message differs between the two emitters.
    const std::string type = std::is_same_v<TypeParam, AreaLight3f> ? "area" : "constant";
    for (const Color3f& radiance : {Color3f(-1.0f, 1.0f, 1.0f), Color3f(1.0f, 1.0f, -1e-30f),
                                    Color3f(0.5f, std::numeric_limits<float>::quiet_NaN(), 0.5f),
                                    Color3f(1.0f, 1e38f, 1.0f),
                                    Color3f(1.0f, 1.0f, std::numeric_limits<float>::infinity())}) {
        PropertySet properties;
        properties.add_property("radiance", radiance);
        try {
            const TypeParam emitter(properties);
            ADD_FAILURE() << radiance.transpose() << " accepted";
        } catch (const Exception& e) {
            const std::string start = "<emitter type=\"" + type + "\">: property \"radiance\": value \"";
            // rfind(start, 0) returns 0 only when the message begins with start; the value text
            // that follows is not pinned.
            EXPECT_EQ(std::string(e.what()).rfind(start, 0), 0u) << e.what();
        }
    }
}

TEST(AreaLight, DescribesItsRadiance) {
    EXPECT_EQ(AreaLight3f(PropertySet()).to_string(), "AreaLight[\n  length = \"1, 1, 1\"\n]");
    PropertySet properties;
    properties.add_property("radiance", Color3f(0.1f, 2.5f, 10.0f));
    // Components print in shortest form, so 10.0f appears as 10.
    EXPECT_EQ(AreaLight3f(properties).to_string(), "AreaLight[\n  length = \"0.1, 2.5, 10\"\n]");
}

TEST(ConstantEnvironmentEmitter, DescribesItselfAsEmitter) {
    EXPECT_EQ(ConstantEnvironmentEmitter3f(PropertySet()).to_string(), "Emitter");
}

}  // namespace
}  // namespace lumora
