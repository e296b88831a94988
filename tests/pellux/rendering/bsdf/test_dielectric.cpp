#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/exception.h"
#include "core/property_set.h"
#include "math/frame.h"
#include "math/onb.h"
#include "pellux/rendering/bsdf/dielectric.h"
#include "pellux/rendering/bsdf/dielectric2.h"
#include "pellux/rendering/bsdf/mirror.h"
#include "support/bsdf_quadrature.h"

namespace lumora {
namespace {

using test::degrees;
using test::direction;
using test::fresnel_reference;

constexpr float kBk7 = 1.5046f;
constexpr float kAirDielectric = 1.00028f;  // "air" of the three-name dielectric
constexpr float kAirTable = 1.000277f;      // "air" of the index-of-refraction table

PropertySet media(const std::string& interior, const std::string& exterior) {
    PropertySet properties;
    properties.add_property("int_ior", interior);
    properties.add_property("ext_ior", exterior);
    return properties;
}

Color3f sample(const BSDFType3f& bsdf, BSDFSample3f& record, float ux) {
    return bsdf.sample(record, Point2f(ux, 0.5f));
}

void expect_direction(const Vector3f& actual, const Vector3f& expected) {
    EXPECT_NEAR((actual - expected).norm(), 0.0f, 1e-6f) << actual.transpose();
}

// ---- "dielectric2": three media, reflection and refraction from both sides -------------------

TEST(Dielectric, NormalIncidenceSplitsByFresnel) {
    PropertySet properties;
    properties.add_property("specular_transmittance", Color3f(0.5f, 1.0f, 0.25f));
    const Dielectric glass(properties);  // defaults: bk7 inside, air outside
    const double fresnel = fresnel_reference(1.0, kAirDielectric, kBk7);
    EXPECT_NEAR(fresnel, 0.0405, 5e-5);

    BSDFSample3f record;
    record.wi = Vector3f(0, 0, 1);
    EXPECT_EQ(sample(glass, record, 0.9f * static_cast<float>(fresnel)), Color3f(1, 1, 1));
    expect_direction(record.wo, Vector3f(0, 0, 1));

    const float k2 = (kAirDielectric / kBk7) * (kAirDielectric / kBk7);
    const Color3f weight = sample(glass, record, 1.1f * static_cast<float>(fresnel));
    expect_direction(record.wo, Vector3f(0, 0, -1));
    EXPECT_NEAR(weight.x(), 0.5f * k2, 1e-6f);
    EXPECT_NEAR(weight.y(), k2, 1e-6f);
    EXPECT_NEAR(weight.z(), 0.25f * k2, 1e-6f);
}

TEST(Dielectric, GrazingAndTotalInternalReflection) {
    const Dielectric glass{PropertySet()};
    BSDFSample3f record;
    record.wo = Vector3f(7, 7, 7);
    record.wi = Vector3f(1, 0, 0);
    EXPECT_EQ(sample(glass, record, 0.5f), Color3f(0, 0, 0));
    EXPECT_EQ(record.wo, Vector3f(7, 7, 7));

    // From inside beyond the critical angle: always reflected, with weight 1.
    record.wi = Vector3f(0.8f, 0, -0.6f);
    for (const float ux : {0.0f, 0.5f, 0.999f}) {
        EXPECT_EQ(sample(glass, record, ux), Color3f(1, 1, 1));
        expect_direction(record.wo, Vector3f(-0.8f, 0, -0.6f));
    }
    EXPECT_EQ(glass.pdf(record), 0.0f);
    EXPECT_EQ(glass.evaluate(record), Color3f(0, 0, 0));
}

TEST(Dielectric, KnowsThreeCaseSensitiveMedia) {
    EXPECT_EQ(Dielectric::medium_string_to_float("vacuum"), 1.0f);
    EXPECT_EQ(Dielectric::medium_string_to_float("air"), kAirDielectric);
    EXPECT_EQ(Dielectric::medium_string_to_float("bk7"), kBk7);
    const struct {
        const char* interior;
        const char* exterior;
        const char* message;
    } cases[] = {
        {"bk7", "Air", "Unknown IOR name: Air"},
        {"water", "air", "Unknown IOR name: water"},
        {"glass", "Air", "Unknown IOR name: glass"},  // the interior is converted first
    };
    for (const auto& c : cases) {
        try {
            Dielectric{media(c.interior, c.exterior)};
            ADD_FAILURE() << "accepted " << c.interior << " / " << c.exterior;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    PropertySet numeric;
    numeric.add_property("int_ior", 1.5f);
    EXPECT_THROW(Dielectric{numeric}, PropertyWithWrongValueTypeRequested);
}

// ---- "dielectric": table media, no reflection from inside -----------------------------------

TEST(Dielectric2, TableNamesIgnoreCaseAndSetSnellsLaw) {
    const Dielectric2 water(media("Water", "VACUUM"));
    BSDFSample3f record;
    record.wi = direction(degrees(50), 0.0);
    ASSERT_EQ(sample(water, record, 0.999f), Color3f(1, 1, 1));
    // sin(theta_t) = sin(50 deg) / 1.333, on the far side of the normal.
    EXPECT_NEAR(record.wo.x(), -std::sin(degrees(50)) / 1.333, 1e-6);
    EXPECT_LT(record.wo.z(), 0.0f);
    EXPECT_NEAR(record.wo.norm(), 1.0f, 1e-6f);
}

TEST(Dielectric2, NeverReflectsFromInside) {
    const Dielectric2 glass{PropertySet()};
    BSDFSample3f record;
    record.wo = Vector3f(7, 7, 7);
    for (const Vector3f& wi : {Vector3f(0.8f, 0, -0.6f), Vector3f(0.3f, 0, -std::sqrt(0.91f))}) {
        record.wi = wi;
        EXPECT_EQ(sample(glass, record, 0.0f), Color3f(0, 0, 0));
        EXPECT_EQ(record.wo, Vector3f(7, 7, 7));
    }
    EXPECT_EQ(glass.pdf(record), 0.0f);
    EXPECT_EQ(glass.evaluate(record), Color3f(0, 0, 0));

    PropertySet numeric;
    numeric.add_property("ext_ior", 1);
    EXPECT_THROW(Dielectric2{numeric}, PropertyWithWrongValueTypeRequested);
}

// An unknown medium reaches the scene loader as an Exception, the interior first.
TEST(Dielectric2, UnknownMediumThrows) {
    const char* const prefix = "Unable to find an IOR value for \"";
    for (const auto& [interior, exterior, named] :
         {std::tuple{"Glass", "air", "glass"}, std::tuple{"water", "Nothing", "nothing"},
          std::tuple{"mud", "ether", "mud"}}) {
        try {
            Dielectric2{media(interior, exterior)};
            ADD_FAILURE() << "accepted " << interior << " / " << exterior;
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind(std::string(prefix) + named + "\"! Valid choices are:vacuum, ", 0),
                      0u)
                << e.what();
        }
    }
}

// ---- Physics over many samples --------------------------------------------------------------

// One interaction at a fixed incidence, averaged over n stratified u.x values.
struct InteractionStatistics {
    double reflected_fraction = 0.0;
    // Mean weight, and mean weight times the squared index of the medium wo enters
    // (radiance in a medium of index eta is eta^2 times the basic radiance).
    double mean_weight = 0.0;
    double mean_weighted_eta2 = 0.0;
};

InteractionStatistics interact(const BSDFType3f& bsdf, const Vector3f& wi, float eta_outside,
                               float eta_inside) {
    constexpr int kSamples = 4096;
    InteractionStatistics statistics;
    for (int i = 0; i < kSamples; ++i) {
        BSDFSample3f record;
        record.wi = wi;
        const float ux = (i + 0.5f) / kSamples;
        const Color3f weight = sample(bsdf, record, ux);
        if (weight.isZero()) {
            continue;
        }
        EXPECT_NEAR(record.wo.norm(), 1.0f, 1e-5f);
        const bool same_side = (record.wo.z() > 0.0f) == (wi.z() > 0.0f);
        if (same_side) {
            statistics.reflected_fraction += 1.0;
            expect_direction(record.wo, Vector3f(-wi.x(), -wi.y(), wi.z()));
        } else {
            // Snell: eta_i sin(theta_i) = eta_t sin(theta_t), in the plane of incidence.
            const float eta_i = wi.z() > 0.0f ? eta_outside : eta_inside;
            const float eta_t = wi.z() > 0.0f ? eta_inside : eta_outside;
            EXPECT_NEAR(eta_t * record.wo.x(), -eta_i * wi.x(), 1e-5f);
            EXPECT_NEAR(eta_t * record.wo.y(), -eta_i * wi.y(), 1e-5f);
        }
        const float eta_out = record.wo.z() > 0.0f ? eta_outside : eta_inside;
        statistics.mean_weight += weight.x();
        statistics.mean_weighted_eta2 += weight.x() * eta_out * eta_out;
    }
    statistics.reflected_fraction /= kSamples;
    statistics.mean_weight /= kSamples;
    statistics.mean_weighted_eta2 /= kSamples;
    return statistics;
}

// Incidence angles from outside (positive) and inside (negative); critical angle of bk7 ~41.7 deg.
const double kIncidenceDegrees[] = {0.0, 30.0, 60.0, 85.0, -0.0, -20.0, -40.0, -41.5, -50.0, -80.0};

Vector3f incidence(double angle) {
    const Vector3f w = direction(degrees(std::abs(angle)), 0.7);
    return std::signbit(angle) ? Vector3f(w.x(), w.y(), -w.z()) : w;
}

TEST(DielectricPhysics, BothSidesConserveRadianceAtEquilibrium) {
    const Dielectric glass{PropertySet()};
    for (const double angle : kIncidenceDegrees) {
        SCOPED_TRACE(::testing::Message() << "incidence " << angle << " deg");
        const Vector3f wi = incidence(angle);
        const float eta_i = wi.z() > 0.0f ? kAirDielectric : kBk7;
        const float eta_t = wi.z() > 0.0f ? kBk7 : kAirDielectric;
        const InteractionStatistics s = interact(glass, wi, kAirDielectric, kBk7);
        EXPECT_NEAR(s.reflected_fraction, fresnel_reference(std::abs(wi.z()), eta_i, eta_t), 1e-3);
        // Lossless: in equilibrium (radiance eta^2 B on each side) the radiance is kept.
        EXPECT_NEAR(s.mean_weighted_eta2 / (eta_i * eta_i), 1.0, 1e-5);
    }
}

TEST(DielectricPhysics, Dielectric2LosesExactlyTheInternalReflection) {
    const Dielectric2 glass{PropertySet()};
    for (const double angle : kIncidenceDegrees) {
        SCOPED_TRACE(::testing::Message() << "incidence " << angle << " deg");
        const Vector3f wi = incidence(angle);
        const bool outside = wi.z() > 0.0f;
        const double fresnel = fresnel_reference(std::abs(wi.z()), outside ? kAirTable : kBk7,
                                                 outside ? kBk7 : kAirTable);
        const InteractionStatistics s = interact(glass, wi, kAirTable, kBk7);
        EXPECT_NEAR(s.reflected_fraction, outside ? fresnel : 0.0, 1e-3);
        EXPECT_NEAR(s.mean_weight, outside ? 1.0 : 1.0 - fresnel, 1e-3);
    }
}

// A unit sphere of the material in an environment of radiance 1, seen along a ray with
// impact parameter b: the mean throughput of grid x grid paths. The first bounce draws u.x
// of a stratified point, later ones a Weyl sequence started at its u.y.
double sphere_in_furnace(const BSDFType3f& bsdf, double b, int grid) {
    constexpr int kMaxBounces = 200;
    constexpr double kGolden = 0.6180339887498949;
    double sum = 0.0;
    test::for_each_stratified(grid, [&](const Point2f& u) {
        Vector3f p(static_cast<float>(b), 0.0f, -static_cast<float>(std::sqrt(1.0 - b * b)));
        Vector3f d(0.0f, 0.0f, 1.0f);
        Color3f throughput(1.0f, 1.0f, 1.0f);
        for (int bounce = 0; bounce < kMaxBounces; ++bounce) {
            Frame3f frame;
            frame.n = Normal3f(p.normalized());
            branchless_onb(frame.n, frame.s, frame.t);
            BSDFSample3f record;
            record.wi = frame.to_local(-d);
            const double ux =
                bounce == 0 ? u.x() : std::fmod(u.y() + (bounce - 1) * kGolden, 1.0);
            throughput = throughput.cwiseProduct(
                bsdf.sample(record, Point2f(static_cast<float>(ux), 0.5f)));
            if (throughput.isZero()) {
                return;
            }
            d = frame.to_world(record.wo).normalized();
            if (d.dot(p) > 0.0f) {  // leaves the convex sphere: sees the environment
                sum += throughput.x();
                return;
            }
            p = (p - 2.0f * p.dot(d) * d).normalized();  // the far side of the chord
        }
    });
    return sum / (grid * grid);
}

TEST(DielectricPhysics, SpheresInAConstantEnvironment) {
    const Mirror mirror{PropertySet()};
    const Dielectric glass{PropertySet()};
    const Dielectric2 lossy_glass{PropertySet()};
    for (const double b : {0.0, 0.5, 0.9}) {
        SCOPED_TRACE(::testing::Message() << "impact parameter " << b);
        // Mirror and "dielectric2" keep it on every path.
        EXPECT_NEAR(sphere_in_furnace(mirror, b, 16), 1.0, 1e-6);
        EXPECT_NEAR(sphere_in_furnace(glass, b, 32), 1.0, 1e-4);
        // "dielectric" enters with probability 1 - F and, the internal angle being the
        // refracted one, leaves with the same 1 - F: the internal reflection F is lost.
        const double fresnel = fresnel_reference(std::sqrt(1.0 - b * b), kAirTable, kBk7);
        // Two stratified decisions: each fraction is within about 1/128.
        EXPECT_NEAR(sphere_in_furnace(lossy_glass, b, 128),
                    fresnel + (1 - fresnel) * (1 - fresnel), 0.012);
    }
}

}  // namespace
}  // namespace lumora
