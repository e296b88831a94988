#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>

#include "math/warp.h"
#include "support/bsdf_quadrature.h"

namespace lumora {
namespace {

TEST(ConcentricDisk, MapsTheSquareOntoTheUnitDisk) {
    const float half_root = std::sqrt(0.5f);
    struct Case {
        Point2f in, out;
    };
    const Case cases[] = {
        {{0.5f, 0.5f}, {0, 0}},
        {{1, 0.5f}, {1, 0}},
        {{0, 0.5f}, {-1, 0}},
        {{0.5f, 0}, {0, -1}},
        {{1, 1}, {half_root, half_root}},
        {{0, 0}, {-half_root, -half_root}},
        {{1, 0}, {half_root, -half_root}},
    };
    for (const Case& c : cases) {
        const Point2f p = warp_uniform_square_to_concentric_disk(c.in);
        EXPECT_NEAR(p.x(), c.out.x(), 1e-6f) << c.in.transpose();
        EXPECT_NEAR(p.y(), c.out.y(), 1e-6f) << c.in.transpose();
    }
    EXPECT_EQ(warp_uniform_square_to_concentric_disk(Point2f(0.5f, 0.5f)), Point2f(0, 0));

    // Top edge centre: theta is pi/2 rounded to float, so x is about -4.37e-8, not 0.
    const Point2f top = warp_uniform_square_to_concentric_disk(Point2f(0.5f, 1.0f));
    EXPECT_NEAR(top.x(), -4.371139e-8f, 1e-12f);
    EXPECT_EQ(top.y(), 1.0f);
}

TEST(ConcentricDisk, RadiusIsTheLargerOffsetFromTheCentre) {
    for (int i = 0; i <= 16; ++i) {
        for (int j = 0; j <= 16; ++j) {
            const Point2f in(i / 16.0f, j / 16.0f);
            const Point2f p = warp_uniform_square_to_concentric_disk(in);
            const float expected = std::max(std::abs(2 * in.x() - 1), std::abs(2 * in.y() - 1));
            EXPECT_NEAR(p.norm(), expected, 1e-6f) << in.transpose();
        }
    }
}

// The hemisphere warps, each checked against its density on a jittered grid of the square:
// unit directions of the upper hemisphere, the distribution of cos(theta) (uniform in cos^2
// for the cosine warp, in cos for the uniform one), and the mean of cos / pdf, the integral
// of cos(theta) over the hemisphere (pi).
TEST(HemisphereWarps, FollowTheirDensities) {
    struct Case {
        std::string name;
        std::function<Vector3f(const Point2f&)> warp;
        std::function<double(double)> pdf;                // of cos(theta)
        std::function<double(double)> uniform_variable;   // of cos(theta), uniform on [0, 1]
    };
    const Case cases[] = {
        {"cosine", warp_uniform_square_to_cosine_hemisphere, [](double c) { return c / std::numbers::pi; },
         [](double c) { return c * c; }},
        {"uniform", warp_uniform_square_to_uniform_hemisphere,
         [](double) { return 0.5 / std::numbers::pi; }, [](double c) { return c; }},
    };
    constexpr int kSide = 256;
    constexpr int kBins = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<int, kBins> histogram{};
        double cos_over_pdf = 0.0;
        test::for_each_stratified(kSide, [&](const Point2f& u) {
            const Vector3f w = c.warp(u);
            EXPECT_NEAR(w.norm(), 1.0f, 1e-6f);
            EXPECT_GE(w.z(), 0.0f);
            ++histogram[std::min(kBins - 1, static_cast<int>(c.uniform_variable(w.z()) * kBins))];
            cos_over_pdf += w.z() / c.pdf(w.z());
        });
        const double expected = static_cast<double>(kSide) * kSide / kBins;
        for (int bin = 0; bin < kBins; ++bin) {
            EXPECT_NEAR(histogram[bin], expected, 0.01 * expected) << "bin " << bin;
        }
        EXPECT_NEAR(cos_over_pdf / (kSide * kSide), std::numbers::pi, 2e-3);
    }
}

TEST(HemisphereWarps, LandmarksOfTheSquare) {
    // The centre of the square is the pole for the cosine warp; the lifted disk keeps the
    // disk point's x and y.
    EXPECT_EQ(warp_uniform_square_to_cosine_hemisphere(Point2f(0.5f, 0.5f)), Vector3f(0, 0, 1));
    const Point2f d = warp_uniform_square_to_concentric_disk(Point2f(0.8f, 0.3f));
    const Vector3f w = warp_uniform_square_to_cosine_hemisphere(Point2f(0.8f, 0.3f));
    EXPECT_EQ(w.x(), d.x());
    EXPECT_EQ(w.y(), d.y());
    // The disk's rim lies on the horizon (the square root of a rounding residue is not taken).
    EXPECT_EQ(warp_uniform_square_to_cosine_hemisphere(Point2f(1.0f, 0.5f)), Vector3f(1, 0, 0));
    // Uniform: u.x is the height, u.y the azimuth as a fraction of a turn.
    EXPECT_EQ(warp_uniform_square_to_uniform_hemisphere(Point2f(1.0f, 0.3f)), Vector3f(0, 0, 1));
    const Vector3f east = warp_uniform_square_to_uniform_hemisphere(Point2f(0.0f, 0.0f));
    EXPECT_EQ(east, Vector3f(1, 0, 0));
    const Vector3f north = warp_uniform_square_to_uniform_hemisphere(Point2f(0.6f, 0.25f));
    EXPECT_NEAR(north.x(), 0.0f, 1e-6f);
    EXPECT_NEAR(north.y(), 0.8f, 1e-6f);
    EXPECT_EQ(north.z(), 0.6f);
}

}  // namespace
}  // namespace lumora
