#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "math/vector_types.h"

namespace lumora {
namespace {

TEST(NormalizeOrZero, DividesByTheLengthOnlyWhenThereIsOne) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Vector3f input;
        Vector3f expected;
    };
    const Case cases[] = {
        {"unit result", Vector3f(3, 0, -4), Vector3f(0.6f, 0, -0.8f)},
        {"zero stays zero", Vector3f(0, 0, 0), Vector3f(0, 0, 0)},
        // The squared length underflows to 0: the vector is left as it is, not blown up.
        {"underflowing length", Vector3f(1e-30f, 0, 0), Vector3f(1e-30f, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vector3f result = normalize_or_zero(c.input);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(result[i], c.expected[i]) << "component " << i;
        }
    }

    // A NaN length divides nothing.
    const Vector3f nan_result = normalize_or_zero(Vector3f(kNaN, 1, 0));
    EXPECT_TRUE(std::isnan(nan_result.x()));
    EXPECT_EQ(nan_result.y(), 1.0f);

    // The kind of vector is kept: a normal stays a normal.
    static_assert(std::is_same_v<decltype(normalize_or_zero(Normal3f(0, 0, 2))), Normal3f>);
    EXPECT_EQ(normalize_or_zero(Normal3f(0, 0, 2)), Normal3f(0, 0, 1));
}

}  // namespace
}  // namespace lumora
