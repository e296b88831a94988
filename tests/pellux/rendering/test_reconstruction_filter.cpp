#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

// The film builds each weight from one term per axis; the result must be the
// filter's weight bit for bit, including the zeros outside the radius.
TEST(ReconstructionFilter, AxisTermsGiveTheWeightExactly) {
    PropertySet wide_gaussian = with_radius(3.f, 2.5f);
    wide_gaussian.add_property("standard_deviation", 1.1f);
    const std::shared_ptr<ReconstructionFilterType<float>> filters[] = {
        std::make_shared<BoxFilterType<float>>(PropertySet{}),
        std::make_shared<BoxFilterType<float>>(with_radius(0.5f, 1.3f)),
        std::make_shared<TentFilterType<float>>(PropertySet{}),
        std::make_shared<TentFilterType<float>>(with_radius(1.7f, 0.6f)),
        std::make_shared<GaussianFilterType<float>>(PropertySet{}),
        std::make_shared<GaussianFilterType<float>>(wide_gaussian),
    };
    const Point2f samples[] = {{10.5f, 20.5f}, {3.1234567f, 7.9999995f}, {0.f, 0.f}, {511.99997f, 0.3f}, {8.f, 2.5f}};
    constexpr int reach = 5;  // beyond every radius above, so the zeros are covered too
    for (const auto& filter : filters) {
        for (const Point2f& p : samples) {
            const int first_x = static_cast<int>(p.x()) - reach;
            const int first_y = static_cast<int>(p.y()) - reach;
            float x_terms[2 * reach + 1];
            float y_terms[2 * reach + 1];
            filter->axis_terms(0, first_x, 2 * reach + 1, p.x(), x_terms);
            filter->axis_terms(1, first_y, 2 * reach + 1, p.y(), y_terms);
            for (int i = 0; i <= 2 * reach; ++i) {
                for (int j = 0; j <= 2 * reach; ++j) {
                    const Point2f offset(static_cast<float>(first_x + j) + 0.5f - p.x(),
                                         static_cast<float>(first_y + i) + 0.5f - p.y());
                    const float expected = filter->evaluate(offset);
                    const float separable = (y_terms[i] * x_terms[j]) / filter->weight_divisor();
                    ASSERT_EQ(std::memcmp(&separable, &expected, sizeof(float)), 0)
                        << filter->to_string() << " radius " << filter->radius_.transpose() << " at offset "
                        << offset.transpose() << ": " << separable << " instead of " << expected;
                }
            }
        }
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
