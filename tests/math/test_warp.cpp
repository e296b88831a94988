#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "math/warp.h"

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

}  // namespace
}  // namespace lumora
