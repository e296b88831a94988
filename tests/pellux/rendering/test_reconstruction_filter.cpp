#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "core/object_factory.h"
#include "pellux/rendering/box_filter.h"
#include "pellux/rendering/gaussian_filter.h"
#include "pellux/rendering/tent_filter.h"

namespace lumora {
namespace {

PropertySet with_radius(float rx, float ry) {
    PropertySet properties;
    properties.add_property("radius", Vector2f(rx, ry));
    return properties;
}

TEST(ReconstructionFilter, WeightsAtOffsets) {
    const BoxFilterType<float> box{PropertySet{}};
    const TentFilterType<float> tent{PropertySet{}};
    const GaussianFilterType<float> gaussian{PropertySet{}};
    // Default Gaussian: s = 0.5, G(t) = exp(-2 t^2) / sqrt(pi / 2), cut and shifted at t = 2.
    const double g0 = 1.0 / std::sqrt(M_PI / 2.0);
    const double g_peak = g0 - g0 * std::exp(-8.0);

    struct Case {
        const ReconstructionFilterType<float>* filter;
        Point2f offset;
        double expected;
    };
    const Case cases[] = {
        {&box, {0.f, 0.f}, 0.25},       {&box, {1.5f, -1.5f}, 0.25},     {&box, {2.f, 0.f}, 0.0},
        {&box, {-2.1f, 0.f}, 0.0},      {&tent, {0.f, 0.f}, 0.25},       {&tent, {1.f, 0.f}, 0.125},
        {&tent, {-1.f, 1.f}, 1.0 / 16}, {&tent, {0.f, -2.f}, 0.0},       {&gaussian, {0.f, 0.f}, g_peak * g_peak},
        {&gaussian, {2.5f, 0.f}, 0.0},  {&gaussian, {-2.5f, 0.f}, 0.0},  {&gaussian, {0.f, 2.f}, 0.0},
        {&gaussian, {1.f, 0.f}, g_peak * (g0 * std::exp(-2.0) - g0 * std::exp(-8.0))},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.filter->evaluate(c.offset), c.expected, 1e-6)
            << c.filter->to_string() << " at " << c.offset.transpose();
    }
}

TEST(ReconstructionFilter, Texts) {
    EXPECT_EQ(BoxFilterType<float>{PropertySet{}}.to_string(),
              "An object. Implement the to_string method to improve this description.");
    EXPECT_EQ(TentFilterType<float>{PropertySet{}}.to_string(), "TentFilter");
    EXPECT_EQ(GaussianFilterType<float>{PropertySet{}}.to_string(),
              "GaussianFilter_standard_deviation_0.5_radius_2_2");
    PropertySet properties = with_radius(3.f, 3.f);
    properties.add_property("standard_deviation", 1.f);
    EXPECT_EQ(GaussianFilterType<float>{properties}.to_string(),
              "GaussianFilter_standard_deviation_1_radius_3_3");
}

TEST(ReconstructionFilter, RefusesRadiusThatIsNotPositiveAndFinite) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Vector2f bad_radii[] = {{0.f, 2.f}, {2.f, -1.f}, {inf, 2.f}, {2.f, nan}};
    for (const Vector2f& radius : bad_radii) {
        const PropertySet properties = with_radius(radius.x(), radius.y());
        EXPECT_THROW(BoxFilterType<float>{properties}, Exception) << radius.transpose();
        EXPECT_THROW(TentFilterType<float>{properties}, Exception) << radius.transpose();
        EXPECT_THROW(GaussianFilterType<float>{properties}, Exception) << radius.transpose();
    }
    PropertySet three;
    three.add_property("radius", Vector3f(1.f, 1.f, 1.f));
    EXPECT_THROW(BoxFilterType<float>{three}, PropertyWithWrongValueTypeRequested);
}

TEST(ReconstructionFilter, GaussianRefusesStandardDeviationThatIsNotPositive) {
    for (const float s : {0.f, -0.5f, std::numeric_limits<float>::quiet_NaN()}) {
        PropertySet properties;
        properties.add_property("standard_deviation", s);
        EXPECT_THROW(GaussianFilterType<float>{properties}, Exception) << s;
    }
}

TEST(ReconstructionFilter, RegisterUnderTheirTypeNames) {
    ObjectFactoryType::set_registration_callback([] {
        register_BoxFilter();
        register_TentFilter();
        register_GaussianFilter();
    });
    const auto& factory = ObjectFactoryType::instance();
    for (const char* name : {"box", "tent", "gaussian"}) {
        const auto filter = std::dynamic_pointer_cast<ReconstructionFilterType<float>>(
            factory.create_instance(name, with_radius(1.f, 1.f)));
        ASSERT_TRUE(filter) << name;
        EXPECT_EQ(filter->radius_, Vector2f(1.f, 1.f));
    }
    ObjectFactoryType::set_registration_callback([] {});
}

}  // namespace
}  // namespace lumora
