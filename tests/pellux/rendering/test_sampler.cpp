/*
 * Tests for the two samplers. The independent sampler is checked for repeatable output under a
 * deterministic seed, for draws that stay in [0, 1) and average near 0.5, and for separate
 * sequences across randomly seeded instances and clones. The constant sampler is checked for
 * always returning 0.5. Both are checked for how they read `sample_count` (default 1, wrong type,
 * negative, zero) and for factory creation under the names "independent" and "static". The helper
 * `deterministic` builds the property set that the reproducible tests share.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "core/exception.h"
#include "core/object_factory.h"
#include "pellux/rendering/constant_sampler.h"
#include "pellux/rendering/independent_sampler.h"
#include "support/log_capture.h"

namespace lumora {
namespace {

// With `deterministic_seed` set, every sampler built from this set starts from the same state, so
// the tests can compare exact values.
PropertySet deterministic(int sample_count = 1) {
    PropertySet properties;
    properties.add_property("sample_count", sample_count);
    properties.add_property("deterministic_seed", true);
    return properties;
}

TEST(IndependentSampler, DeterministicSeedStartsFromPcg32DefaultState) {
    IndependentSamplerType<float> sampler(deterministic());
    EXPECT_FLOAT_EQ(sampler.next_1d(), 0.15755588f);

    // A new sampler is needed here because `sampler` has already drawn one value. The x of its
    // first 2D point equals that first 1D draw, so `next_2d` takes x and then y from consecutive
    // draws.
    IndependentSamplerType<float> fresh(deterministic());
    const Point2f u = fresh.next_2d();
    EXPECT_FLOAT_EQ(u.x(), 0.15755588f);
    EXPECT_FLOAT_EQ(u.y(), 0.09784909f);

    // A clone starts over, whatever its parent has drawn.
    const auto clone = fresh.clone();
    // `fresh` has already drawn a point, yet the clone still reproduces `u`.
    const Point2f v = clone->next_2d();
    EXPECT_EQ(v, u);
}

TEST(IndependentSampler, DrawsStayInUnitIntervalAndLookUniform) {
    IndependentSamplerType<float> sampler(deterministic());
    constexpr int count = 100000;
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const float u = sampler.next_1d();
        // ASSERT stops the loop at the first out-of-range value instead of reporting up to 100000
        // failures.
        ASSERT_GE(u, 0.f);
        ASSERT_LT(u, 1.f);
        sum += u;
    }
    // Mean of U[0,1): 0.5 with standard error 1/sqrt(12 * count) ~ 0.0009.
    EXPECT_NEAR(sum / count, 0.5, 0.005);
}

TEST(IndependentSampler, RandomSeedsDifferBetweenSamplersAndClones) {
    // An empty property set has no `deterministic_seed`, so these samplers are seeded randomly.
    IndependentSamplerType<float> a{PropertySet{}};
    IndependentSamplerType<float> b{PropertySet{}};
    // The clone is taken before `a` draws anything, so a match would mean it copied the parent's
    // seed.
    const auto c = a.clone();
    const float first_a = a.next_1d();
    EXPECT_NE(first_a, b.next_1d());
    EXPECT_NE(first_a, c->next_1d());
}

// Randomly seeded samplers all come from one read of the random device: the
// seeds derived for them must still give every sampler its own sequence, and
// their first numbers must spread over [0, 1) like independent draws.
TEST(IndependentSampler, RandomSeedsOfManyClonesAreDistinctAndSpread) {
    const IndependentSamplerType<float> parent{PropertySet{}};
    constexpr int count = 4096;
    std::set<std::pair<float, float>> starts;
    double sum = 0.0;
    int low_quarter = 0;
    for (int i = 0; i < count; ++i) {
        const auto clone = parent.clone();
        const Point2f first = clone->next_2d();
        starts.emplace(first.x(), first.y());
        sum += first.x();
        low_quarter += first.y() < 0.25f ? 1 : 0;
    }
    // All 4096 first points are distinct only if no two clones share a sequence start.
    EXPECT_EQ(starts.size(), static_cast<std::size_t>(count));
    // Standard errors: 1/sqrt(12 * 4096) ~ 0.0045 for the mean, sqrt(4096 * 3/16) ~ 28 for the count.
    EXPECT_NEAR(sum / count, 0.5, 0.025);
    // The expected count is 1024, and 150 is roughly five standard errors.
    EXPECT_NEAR(low_quarter, count / 4, 150);
}

TEST(IndependentSampler, PropertiesAndText) {
    PropertySet properties;
    properties.add_property("sample_count", 5);
    const IndependentSamplerType<float> sampler(properties);
    EXPECT_EQ(sampler.sample_count(), 5);
    EXPECT_EQ(sampler.clone()->sample_count(), 5);
    EXPECT_EQ(sampler.to_string(), "IndependentSampler");
    // When `sample_count` is absent, the count defaults to 1.
    EXPECT_EQ(IndependentSamplerType<float>(PropertySet{}).sample_count(), 1);

    PropertySet wrong;
    // The property is stored as a float, but the sampler reads it as an int, so construction
    // throws.
    wrong.add_property("sample_count", 4.f);
    EXPECT_THROW(IndependentSamplerType<float>{wrong}, PropertyWithWrongValueTypeRequested);
}

// A negative count has no meaning and is refused; a count of 0, which stored
// scenes may hold, is accepted with one warning that the image will be black.
TEST(Samplers, RefuseNegativeSampleCountsAndWarnOfZero) {
    // Unary plus turns each captureless lambda into a function pointer, so both lambdas share one
    // type and `auto` can deduce an initializer_list.
    const auto makers = {+[](const PropertySet& p) -> std::unique_ptr<Sampler> {
                             return std::make_unique<IndependentSamplerType<float>>(p);
                         },
                         +[](const PropertySet& p) -> std::unique_ptr<Sampler> {
                             return std::make_unique<ConstantSamplerType<float>>(p);
                         }};
    // The minimum int is written as -2147483647 - 1 because the literal 2147483648 does not fit in
    // an int.
    for (const int count : {-1, -2147483647 - 1}) {
        PropertySet properties;
        properties.add_property("sample_count", count);
        const std::string expected =
            "<sampler>: property \"sample_count\": value \"" + std::to_string(count) + "\" must not be negative";
        for (const auto& make : makers) {
            try {
                make(properties);
                // This line is reached only when construction did not throw.
                ADD_FAILURE() << "sample_count " << count << " accepted";
            } catch (const Exception& e) {
                EXPECT_EQ(std::string(e.what()), expected);
            }
        }
    }
    PropertySet none;
    none.add_property("sample_count", 0);
    const std::string warning = "property \"sample_count\": value \"0\" takes no sample: the image will be black";
    for (const auto& make : makers) {
        // A new capture for each maker keeps each sampler's log separate.
        const test::LogCapture log;
        const std::unique_ptr<Sampler> sampler = make(none);
        EXPECT_EQ(sampler->sample_count(), 0);
        // Clones (one per render tile) keep the count without repeating the warning.
        EXPECT_EQ(sampler->clone()->sample_count(), 0);
        const std::string text = log.text();
        EXPECT_NE(text.find(warning), std::string::npos) << text;
        // `find` equal to `rfind` means the warning appears exactly once, even after cloning.
        EXPECT_EQ(text.find(warning), text.rfind(warning)) << text;
    }
}

TEST(ConstantSampler, AlwaysPixelCentre) {
    PropertySet properties;
    properties.add_property("sample_count", 7);
    ConstantSamplerType<float> sampler(properties);
    EXPECT_EQ(sampler.next_1d(), 0.5f);
    EXPECT_EQ(sampler.next_2d(), Point2f(0.5f, 0.5f));
    const auto clone = sampler.clone();
    EXPECT_EQ(clone->sample_count(), 7);
    EXPECT_EQ(clone->next_2d(), Point2f(0.5f, 0.5f));
    EXPECT_EQ(sampler.to_string(), "PixelCenterSampler");
}

TEST(Samplers, RegisterUnderTheirTypeNames) {
    // The callback registers both sampler types for the factory used below.
    ObjectFactoryType::set_registration_callback([] {
        register_IndependentSampler();
        register_ConstantSampler();
    });
    const auto& factory = ObjectFactoryType::instance();
    PropertySet properties;
    properties.add_property("sample_count", 3);
    const auto independent = std::dynamic_pointer_cast<SamplerType<float>>(
        factory.create_instance("independent", properties));
    // "static" is the name that yields the constant sampler, as the "PixelCenterSampler" check
    // shows.
    const auto constant =
        std::dynamic_pointer_cast<SamplerType<float>>(factory.create_instance("static", properties));
    ASSERT_TRUE(independent && constant);
    EXPECT_EQ(independent->to_string(), "IndependentSampler");
    EXPECT_EQ(constant->to_string(), "PixelCenterSampler");
    // The count passes through factory creation unchanged.
    EXPECT_EQ(constant->sample_count(), 3);
    // The callback is replaced with one that registers nothing, so this registration does not
    // remain after the test.
    ObjectFactoryType::set_registration_callback([] {});
}

}  // namespace
}  // namespace lumora
