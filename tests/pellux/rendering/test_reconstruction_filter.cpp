/*
 * Tests the box, tent and Gaussian reconstruction filters: their weights at chosen offsets, the
 * per-axis terms a weight is built from, their description strings, the radius and standard
 * deviation limits their constructors enforce, and their factory registration. Filters are built
 * straight from PropertySets, and with_radius supplies the radius as a Vector2f. Each acceptance
 * test also renders a small film through expect_every_pixel_weighs_its_sample. This shows that
 * every accepted parameter still gives each pixel a finite weight for its own sample. Only the
 * last test goes through the object factory, and it replaces its callback when done.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "core/object_factory.h"
#include "pellux/rendering/box_filter.h"
#include "pellux/rendering/film.h"
#include "pellux/rendering/gaussian_filter.h"
#include "pellux/rendering/sample_position.h"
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
    // The bell's value at the centre minus its value at the cut t = 2, that is g0 * (1 - e^-8).
    // Subtracting G(2) makes the bell reach zero at the radius.
    const double g_peak = g0 - g0 * std::exp(-8.0);

    struct Case {
        const ReconstructionFilterType<float>* filter;
        Point2f offset;
        double expected;
    };
    // Each Gaussian weight is a product of one shifted term per axis. At (1, 0) the x term is
    // g0*e^-2 - g0*e^-8 and the y term is g_peak. Offsets at or beyond the default radius of 2,
    // such as box at (2, 0), give zero, so the edge itself lies outside the support.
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
    // Different radii per axis and a wider bell make the two axes reach different numbers of
    // pixels.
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
    // Pixel centres, zero, a half-integer and coordinates just below an integer, where truncating
    // a position and rounding an offset are most likely to disagree.
    const Point2f samples[] = {{10.5f, 20.5f}, {3.1234567f, 7.9999995f}, {0.f, 0.f}, {511.99997f, 0.3f}, {8.f, 2.5f}};
    constexpr int reach = 5;  // beyond every radius above, so the zeros are covered too
    for (const auto& filter : filters) {
        for (const Point2f& p : samples) {
            // For these non-negative samples, truncation gives the pixel holding the sample. The
            // window spans reach pixels on each side, 11 per axis.
            const int first_x = static_cast<int>(p.x()) - reach;
            const int first_y = static_cast<int>(p.y()) - reach;
            float x_terms[2 * reach + 1];
            float y_terms[2 * reach + 1];
            // Each call fills 11 terms, one per pixel from the first pixel on, for one axis and
            // the sample's coordinate on that axis.
            filter->axis_terms(0, first_x, 2 * reach + 1, p.x(), x_terms);
            filter->axis_terms(1, first_y, 2 * reach + 1, p.y(), y_terms);
            for (int i = 0; i <= 2 * reach; ++i) {
                for (int j = 0; j <= 2 * reach; ++j) {
                    // The offset runs from the sample to the centre of pixel (first_x + j, first_y
                    // + i), as in the offsets passed to evaluate above.
                    const Point2f offset(static_cast<float>(first_x + j) + 0.5f - p.x(),
                                         static_cast<float>(first_y + i) + 0.5f - p.y());
                    const float expected = filter->evaluate(offset);
                    // The product comes first and is divided once by weight_divisor. This is the
                    // grouping that must match evaluate exactly; another grouping may round
                    // differently.
                    const float separable = (y_terms[i] * x_terms[j]) / filter->weight_divisor();
                    // memcmp compares bit patterns, so it also tells -0 from 0 and fails on any
                    // one-ulp difference that a float equality check would miss or allow.
                    ASSERT_EQ(std::memcmp(&separable, &expected, sizeof(float)), 0)
                        << filter->to_string() << " radius " << filter->radius_.transpose() << " at offset "
                        << offset.transpose() << ": " << separable << " instead of " << expected;
                }
            }
        }
    }
}

// The box filter has no description of its own and prints the base text. The Gaussian prints its
// standard deviation and both radii, 0.5 and (2, 2) by default.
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
    // In each case one axis is zero, negative, infinite or NaN while the other is valid, so each
    // axis must be checked on its own.
    const Vector2f bad_radii[] = {{0.f, 2.f}, {2.f, -1.f}, {inf, 2.f}, {2.f, nan}};
    for (const Vector2f& radius : bad_radii) {
        const PropertySet properties = with_radius(radius.x(), radius.y());
        EXPECT_THROW(BoxFilterType<float>{properties}, Exception) << radius.transpose();
        EXPECT_THROW(TentFilterType<float>{properties}, Exception) << radius.transpose();
        EXPECT_THROW(GaussianFilterType<float>{properties}, Exception) << radius.transpose();
    }
    PropertySet three;
    three.add_property("radius", Vector3f(1.f, 1.f, 1.f));
    // A three-component radius fails at the typed property lookup, before any range check.
    EXPECT_THROW(BoxFilterType<float>{three}, PropertyWithWrongValueTypeRequested);
}

// Every pixel of a 5 x 4 film whose pixels each got one sample, at one of the four
// corners of the pixel or its centre, holds that sample's value: no black, no NaN.
void expect_every_pixel_weighs_its_sample(const std::shared_ptr<ReconstructionFilterType<float>>& filter,
                                          const std::string& label) {
    const Color3f value(1.f, 0.5f, 0.25f);
    PropertySet film_properties;
    film_properties.add_property("width", 5);
    film_properties.add_property("height", 4);
    film_properties.add_property("filter", std::static_pointer_cast<Object>(filter));
    film_properties.add_property("filename", std::string("out.exr"));
    // 5 x 4 pixels with the filter under test and an output name the film requires.
    Film film(film_properties);
    const float low = 0.f;
    // The largest float below 1, so a fraction of high still lies inside the pixel.
    const float high = std::nextafter(1.f, 0.f);
    // Each pixel takes entry (x + 2y) % 5. For example, pixel (1, 2) gets index 0, the low corner,
    // and pixel (4, 0) gets the centre.
    const Point2f fractions[] = {{low, low}, {high, low}, {low, high}, {high, high}, {0.5f, 0.5f}};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            // value.data() hands over the three channels as a plain float array.
            film.add_sample(sample_position(x, y, fractions[(x + 2 * y) % 5]), value.data());
        }
    }
    const auto image = film.image(0);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            const Color3f pixel = image->get_pixel(x, y);
            ASSERT_TRUE(pixel.allFinite()) << label;
            // With one sample per pixel, the normalised pixel equals that sample whatever its
            // weight, as long as the weight is positive and finite.
            ASSERT_LT((pixel - value).cwiseAbs().maxCoeff(), 1e-5f) << label << " at " << x << ", " << y;
        }
    }
}

// A sample lies up to half a pixel from the centre of its pixel: a radius is refused,
// naming the limits, below that (and where weights stop being finite), and with every
// accepted radius every sample weighs in its pixel.
TEST(ReconstructionFilter, EveryAcceptedRadiusWeighsEverySampleInItsPixel) {
    using Filter = ReconstructionFilterType<float>;
    struct Case {
        float radius;
        bool accepted;
    };
    // The float just below kMinRadius, the largest radius that must still be refused.
    const float just_below_bound = std::nextafter(Filter::kMinRadius, 0.f);
    // kMinRadius and kMaxRadius are both accepted, so both ends of the range are inclusive. Tiny,
    // doubled and huge radii fall outside it.
    const Case cases[] = {
        {1e-30f, false}, {0x1p-10f, false}, {0.1f, false}, {just_below_bound, false}, {Filter::kMinRadius, true},
        {0.75f, true},   {2.f, true},       {1e4f, true},  {Filter::kMaxRadius, true}, {Filter::kMaxRadius * 2.f, false},
        {1e19f, false},  {3e38f, false},
    };
    // One constructor per filter kind, so every radius case runs against all three filters.
    const std::function<std::shared_ptr<Filter>(const PropertySet&)> kinds[] = {
        [](const PropertySet& p) { return std::make_shared<BoxFilterType<float>>(p); },
        [](const PropertySet& p) { return std::make_shared<TentFilterType<float>>(p); },
        [](const PropertySet& p) { return std::make_shared<GaussianFilterType<float>>(p); },
    };
    for (const auto& make : kinds) {
        for (const Case& c : cases) {
            // A wide x radius beside a moderate y radius: the axes are checked one by one.
            for (const Vector2f& radius : {Vector2f(c.radius, c.radius), Vector2f(c.radius, 1.f)}) {
                std::shared_ptr<Filter> filter;
                try {
                    // No filter exists when the constructor throws. The catch checks that the
                    // refusal was expected and that it names the limits, then continue skips the
                    // render.
                    filter = make(with_radius(radius.x(), radius.y()));
                } catch (const Exception& e) {
                    EXPECT_FALSE(c.accepted) << radius.transpose() << ": " << e.what();
                    EXPECT_THAT(e.what(), testing::HasSubstr("from 0.5 to 16777216 pixels"));
                    continue;
                }
                EXPECT_TRUE(c.accepted) << filter->to_string() << " radius " << radius.transpose();
                std::ostringstream label;
                label << filter->to_string() << " radius " << radius.transpose();
                // Every accepted radius, up to kMaxRadius, must still leave each pixel holding its
                // own sample's value.
                expect_every_pixel_weighs_its_sample(filter, label.str());
            }
        }
    }
}

TEST(ReconstructionFilter, GaussianRefusesStandardDeviationThatIsNotPositive) {
    // Zero, negative and NaN are each refused. The default radius applies, so only the deviation
    // can be at fault.
    for (const float s : {0.f, -0.5f, std::numeric_limits<float>::quiet_NaN()}) {
        PropertySet properties;
        properties.add_property("standard_deviation", s);
        EXPECT_THROW(GaussianFilterType<float>{properties}, Exception) << s;
    }
}

// A bell too narrow underflows at the corner of a pixel, one too wide for its radius is
// not told from its value at the radius: either leaves samples near a pixel's edge
// without weight. The range of standard deviations between is refused outside its ends,
// which the message names, and gives every pixel its sample at both ends.
TEST(ReconstructionFilter, GaussianStandardDeviationHasARangeForItsRadius) {
    using Gaussian = GaussianFilterType<float>;
    // Square, minimal, mixed and long-thin radii, because the accepted range is computed from the
    // radius.
    for (const Vector2f& radius : {Vector2f(2.f, 2.f), Vector2f(0.5f, 0.5f), Vector2f(0.5f, 3.f), Vector2f(40.f, 1.f)}) {
        // The range comes back as an optional pair. ASSERT_TRUE stops here if none exists for a
        // radius, since the later cases need both ends.
        const auto range = Gaussian::standard_deviation_range(radius);
        ASSERT_TRUE(range) << radius.transpose();
        const auto [smallest, largest] = *range;
        // Loose checks: every range must reach below 0.07 and above the default deviation of 0.5.
        EXPECT_LT(smallest, 0.07f) << radius.transpose();
        EXPECT_GT(largest, 0.5f) << radius.transpose();
        // The expected text prints the limits in fmt's default float format, so the refusal must
        // print them digit for digit the same.
        const std::string limits = fmt::format("must be from {} to {} with radius ({}, {})", smallest, largest,
                                               radius.x(), radius.y());
        struct Case {
            float standard_deviation;
            bool accepted;
        };
        // One float past each end is refused and each end itself is accepted, so both limits are
        // inclusive.
        for (const Case& c : {Case{1e-30f, false}, Case{1e-3f, false}, Case{std::nextafter(smallest, 0.f), false},
                              Case{smallest, true}, Case{largest, true},
                              Case{std::nextafter(largest, 1e30f), false}, Case{1e20f, false}}) {
            PropertySet properties = with_radius(radius.x(), radius.y());
            properties.add_property("standard_deviation", c.standard_deviation);
            std::shared_ptr<Gaussian> filter;
            try {
                filter = std::make_shared<Gaussian>(properties);
            } catch (const Exception& e) {
                EXPECT_FALSE(c.accepted) << c.standard_deviation << ": " << e.what();
                EXPECT_THAT(e.what(), testing::StartsWith("The Gaussian filter's standard deviation " + limits));
                continue;
            }
            EXPECT_TRUE(c.accepted) << filter->to_string();
            // Both ends must also give every pixel its sample, which is the property the range is
            // there to guarantee.
            expect_every_pixel_weighs_its_sample(filter, filter->to_string());
        }
    }
}

TEST(ReconstructionFilter, RegisterUnderTheirTypeNames) {
    // Registers only the three filters for this test, so create_instance can find each one by its
    // type name.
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
        // Confirms that the radius property reached the constructor built by the factory.
        EXPECT_EQ(filter->radius_, Vector2f(1.f, 1.f));
    }
    // An empty callback is left in place, so later factory use registers nothing from this test.
    ObjectFactoryType::set_registration_callback([] {});
}

}  // namespace
}  // namespace lumora
