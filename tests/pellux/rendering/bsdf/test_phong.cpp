#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "core/exception.h"
#include "core/property_set.h"
#include "pellux/rendering/bsdf/phong.h"
#include "support/bsdf_quadrature.h"

namespace lumora {
namespace {

using test::degrees;
using test::direction;

constexpr double kPi = std::numbers::pi;

Phong make_phong(const Color3f& kd, const Color3f& ks, float exponent) {
    PropertySet properties;
    properties.add_property("diffuseReflectance", kd);
    properties.add_property("specularReflectance", ks);
    properties.add_property("exponent", exponent);
    return Phong(properties);
}

BSDFSample3f record_of(const Vector3f& wo, const Vector3f& wi) {
    BSDFSample3f record;
    record.wo = wo;
    record.wi = wi;
    return record;
}

TEST(Phong, NormalIncidenceClosedForms) {
    const Color3f kd(0.5f, 0.2f, 0.1f);
    const Color3f ks(0.25f, 0.5f, 0.8f);
    const float n = 10.0f;
    const Phong phong = make_phong(kd, ks, n);
    const BSDFSample3f record = record_of(Vector3f(0, 0, 1), Vector3f(0, 0, 1));
    const Color3f f = phong.evaluate(record);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(f[c], kd[c] / kPi + ks[c] * (n + 2) / (2 * kPi), 1e-6);
    }
    // The lobe's share of the reflectance summed over the channels.
    const double w = (0.25 + 0.5 + 0.8) / (0.5 + 0.2 + 0.1 + 0.25 + 0.5 + 0.8);
    EXPECT_NEAR(phong.pdf(record), (1 - w) / kPi + w * (n + 1) / (2 * kPi), 1e-6);
}

TEST(Phong, ExponentZeroIsFlatAndSampledAsDiffuse) {
    const Phong phong = make_phong(Color3f(0.2f, 0.2f, 0.2f), Color3f(0.6f, 0.6f, 0.6f), 0.0f);
    // wo on the same side as wi: the angle to wi's mirror direction exceeds 90 degrees,
    // where a lobe density would be 0 although the lobe term is not.
    const BSDFSample3f record = record_of(direction(degrees(80), 0.0), direction(degrees(80), 0.0));
    EXPECT_NEAR(phong.evaluate(record).x(), (0.2 + 0.6) / kPi, 1e-6);
    EXPECT_NEAR(phong.pdf(record), std::cos(degrees(80)) / kPi, 1e-6);
}

TEST(Phong, BelowTheSurfaceIsBlack) {
    const Phong phong = make_phong(Color3f(0.3f, 0.3f, 0.3f), Color3f(0.6f, 0.6f, 0.6f), 20.0f);
    const Vector3f up(0, 0, 1);
    const Vector3f down(0, 0.6f, -0.8f);
    for (const BSDFSample3f& record : {record_of(up, down), record_of(down, up),
                                       record_of(Vector3f(1, 0, 0), up)}) {
        EXPECT_EQ(phong.evaluate(record), Color3f(0, 0, 0));
        EXPECT_EQ(phong.pdf(record), 0.0f);
    }
    // wi below: every sample has weight 0, yet a direction is always written.
    test::for_each_stratified(16, [&](const Point2f& u) {
        BSDFSample3f record = record_of(Vector3f(0, 0, 0), down);
        EXPECT_EQ(phong.sample(record, u), Color3f(0, 0, 0));
        EXPECT_NEAR(record.wo.norm(), 1.0f, 1e-5f);
    });
}

TEST(Phong, BlackMaterialSamplesDiffuselyWithoutNaN) {
    const Phong phong = make_phong(Color3f(0, 0, 0), Color3f(0, 0, 0), 5.0f);
    const Vector3f wi = direction(degrees(30), 1.0);
    EXPECT_NEAR(phong.pdf(record_of(Vector3f(0, 0, 1), wi)), 1.0 / kPi, 1e-6);
    test::for_each_stratified(16, [&](const Point2f& u) {
        BSDFSample3f record = record_of(Vector3f(0, 0, 0), wi);
        EXPECT_EQ(phong.sample(record, u), Color3f(0, 0, 0));
        EXPECT_GE(record.wo.z(), 0.0f);
    });
}

// Sampling matches pdf and evaluate: over stratified samples, E[weight] equals the
// directional albedo (integral of f cos), and E[cos / pdf] equals the integral of cos
// over the directions that can be sampled.
struct ConsistencyCase {
    Color3f kd;
    Color3f ks;
    float exponent;
    double incidence_degrees;
};

TEST(Phong, SampleIsConsistentWithPdfAndEvaluate) {
    const ConsistencyCase cases[] = {
        {Color3f(0.5f, 0.3f, 0.2f), Color3f(0.4f, 0.6f, 0.1f), 20.0f, 0.0},
        {Color3f(0.7f, 0.2f, 0.5f), Color3f(0.2f, 0.7f, 0.5f), 5.0f, 45.0},
        {Color3f(0.1f, 0.1f, 0.1f), Color3f(0.8f, 0.8f, 0.8f), 20.0f, 75.0},
        {Color3f(0.0f, 0.0f, 0.0f), Color3f(1.0f, 0.5f, 0.8f), 8.0f, 30.0},  // lobe only
        {Color3f(0.6f, 0.6f, 0.6f), Color3f(0.0f, 0.0f, 0.0f), 3.0f, 60.0},  // diffuse only
        // Diffuse and lobe in different channels at a grazing view: the diffuse
        // directions outside the lobe must still be sampled.
        {Color3f(0.0f, 0.5f, 0.5f), Color3f(0.5f, 0.0f, 0.0f), 1.0f, 80.0},
        {Color3f(0.0f, 0.5f, 0.5f), Color3f(0.5f, 0.0f, 0.0f), 0.0f, 80.0},
        {Color3f(0.5f, 0.5f, 0.0f), Color3f(0.0f, 0.0f, 0.5f), 1.0f, 80.0},
        // A flat lobe alone covers the whole hemisphere.
        {Color3f(0.0f, 0.0f, 0.0f), Color3f(0.5f, 0.7f, 0.9f), 0.0f, 80.0},
    };
    for (const ConsistencyCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kd " << c.kd.transpose() << " ks " << c.ks.transpose()
                                          << " n " << c.exponent << " at " << c.incidence_degrees);
        const Phong phong = make_phong(c.kd, c.ks, c.exponent);
        const Vector3f wi = direction(degrees(c.incidence_degrees), 0.4);

        // Monte Carlo over stratified samples; every eighth weight is also checked to be
        // evaluate cos / pdf.
        constexpr int kGrid = 128;
        int index = 0;
        Eigen::Vector3d albedo_estimate = Eigen::Vector3d::Zero();
        double cos_over_pdf_estimate = 0.0;
        float worst_weight_error = 0.0f;
        test::for_each_stratified(kGrid, [&](const Point2f& u) {
            BSDFSample3f record = record_of(Vector3f(0, 0, 0), wi);
            const Color3f weight = phong.sample(record, u);
            const float density = phong.pdf(record);
            if (record.wo.z() <= 0.0f || !(density > 0.0f)) {
                worst_weight_error = std::max(worst_weight_error, weight.norm());
                return;
            }
            if (index++ % 8 == 0) {
                const Color3f expected = phong.evaluate(record) * (record.wo.z() / density);
                worst_weight_error = std::max(worst_weight_error,
                                              (weight - expected).norm() / (1.0f + expected.norm()));
            }
            albedo_estimate += weight.cast<double>();
            cos_over_pdf_estimate += record.wo.z() / density;
        });
        albedo_estimate /= kGrid * kGrid;
        cos_over_pdf_estimate /= kGrid * kGrid;
        EXPECT_LT(worst_weight_error, 1e-5f);

        // Quadrature of evaluate cos over the whole hemisphere: the estimator is unbiased
        // only if every direction where some channel reflects light can be sampled.
        Eigen::Vector3d albedo = Eigen::Vector3d::Zero();
        double sampled_cos = 0.0;
        test::for_each_hemisphere_cell(96, [&](const Vector3f& wo, double dw) {
            const BSDFSample3f record = record_of(wo, wi);
            albedo += phong.evaluate(record).cast<double>() * (wo.z() * dw);
            if (phong.pdf(record) > 0.0f) {
                sampled_cos += wo.z() * dw;
            }
        });

        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_NEAR(albedo_estimate[channel], albedo[channel], 0.01 * albedo[channel] + 1e-4)
                << "channel " << channel;
            if (c.incidence_degrees == 0.0) {
                // The lobe is normalised: at normal incidence the albedo is kd + ks.
                EXPECT_NEAR(albedo[channel], c.kd[channel] + c.ks[channel], 2e-3)
                    << "channel " << channel;
            }
        }
        // cos / pdf is bounded only where the diffuse term is sampled too.
        if (c.kd.sum() > 0.0f || c.exponent == 0.0f) {
            EXPECT_NEAR(sampled_cos, kPi, 1e-3);
            EXPECT_NEAR(cos_over_pdf_estimate, kPi, 0.01 * kPi);
        }
    }
}

// Next to the mirror direction rounding can put the cosine just above 1, which a
// huge exponent turns into an infinite lobe. Every accepted exponent must give
// finite weights, densities and values.
TEST(Phong, HugeExponentsStayFinite) {
    for (const float n : {1e10f, 1e20f, std::numeric_limits<float>::max()}) {
        const Phong phong = make_phong(Color3f(0.3f, 0.2f, 0.1f), Color3f(0.6f, 0.7f, 0.8f), n);
        for (int k = 0; k < 36; ++k) {
            // Directions reach the BSDF unit only up to rounding, a little short or long.
            const float length = k % 2 == 0 ? 1.0f - 1.2e-7f : 1.0f + 1.2e-7f;
            const Vector3f wi = direction(degrees(2.5 * k + 0.3), 0.7 * k) * length;
            const BSDFSample3f mirror = record_of(Vector3f(-wi.x(), -wi.y(), wi.z()), wi);
            ASSERT_TRUE(phong.evaluate(mirror).allFinite()) << n << " at " << wi.transpose();
            ASSERT_TRUE(std::isfinite(phong.pdf(mirror))) << n << " at " << wi.transpose();
            constexpr int kGrid = 24;
            for (int i = 0; i < kGrid; ++i) {
                for (int j = 0; j < kGrid; ++j) {
                    BSDFSample3f record = record_of(Vector3f(0, 0, 0), wi);
                    const Point2f u((i + 0.5f) / kGrid, (j + 0.5f) / kGrid);
                    const Color3f weight = phong.sample(record, u);
                    ASSERT_TRUE(weight.allFinite() && weight.minCoeff() >= 0.0f)
                        << n << " at " << wi.transpose() << ", u " << u.transpose() << ": " << weight.transpose();
                    ASSERT_TRUE(phong.evaluate(record).allFinite()) << n << " at " << wi.transpose();
                    ASSERT_TRUE(std::isfinite(phong.pdf(record))) << n << " at " << wi.transpose();
                }
            }
        }
    }
}

TEST(Phong, RequiresItsThreePropertiesAndAnExponentOfAtLeastZero) {
    PropertySet properties;
    properties.add_property("exponent", 2.0f);
    properties.add_property("specularReflectance", Color3f(0.1f, 0.1f, 0.1f));
    try {
        Phong{properties};
        FAIL() << "expected a missing property";
    } catch (const PropertyDoesNotExistException& e) {
        EXPECT_STREQ(e.what(), "Property with name 'diffuseReflectance' does not exist");
    }
    PropertySet integer_exponent;
    integer_exponent.add_property("diffuseReflectance", Color3f(0.1f, 0.1f, 0.1f));
    integer_exponent.add_property("specularReflectance", Color3f(0.1f, 0.1f, 0.1f));
    integer_exponent.add_property("exponent", 2);
    EXPECT_THROW(Phong{integer_exponent}, PropertyWithWrongValueTypeRequested);
    // A negative exponent makes the lobe infinite on the far side of the mirror direction.
    try {
        make_phong(Color3f(0.1f, 0.1f, 0.1f), Color3f(0.1f, 0.1f, 0.1f), -0.5f);
        FAIL() << "expected a negative exponent to be refused";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "<bsdf type=\"phong\">: property \"exponent\": value -0.5 is negative");
    }
    try {
        make_phong(Color3f(0.1f, 0.1f, 0.1f), Color3f(0.1f, 0.1f, 0.1f), std::numeric_limits<float>::infinity());
        FAIL() << "expected an infinite exponent to be refused";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "<bsdf type=\"phong\">: property \"exponent\": value inf is not finite");
    }
}

TEST(Phong, ReflectancesAboveOneEndTheRunAtTheFirstEvaluation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Accepted at construction; the channel that fails first is named.
    const Phong phong = make_phong(Color3f(0.6f, 0.5f, 0.5f), Color3f(0.5f, 0.1f, 0.1f), 2.0f);
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            phong.evaluate(record_of(Vector3f(0, 0, 1), Vector3f(0, 0, 1)));
        },
        ::testing::ExitedWithCode(5),
        "Assertion 'diffuse_reflectance_\\.x\\(\\) \\+ specular_reflectance_\\.x\\(\\) <= 1\\.0f' "
        "failed: Sum of reflectances must be <= 1\\.0f \\[");
}

}  // namespace
}  // namespace lumora
