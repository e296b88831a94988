/*
 * Tests Checkerboard: which of its two colours a uv point selects, including points beyond the
 * range of int and non-finite ones, which properties it requires, and its description.
 * make_checkerboard builds a board from the fixed colours kColor0 and kColor1.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/exception.h"
#include "core/property_set.h"
#include "pellux/rendering/texture/checkerboard.h"

namespace lumora {
namespace {

const Color3f kColor0(0.1f, 0.2f, 0.3f);
const Color3f kColor1(0.9f, 0.8f, 0.7f);

Checkerboard make_checkerboard() {
    PropertySet properties;
    properties.add_property("color0", kColor0);
    properties.add_property("color1", kColor1);
    return Checkerboard(properties);
}

struct CheckerCase {
    float u;
    float v;
    bool expect_color1;
};

TEST(Checkerboard, CellsAreHalfWideWithTheZeroCellsTwiceAsWide) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The cases agree with a cell index of 2u and 2v rounded toward zero, where an even sum picks
    // color1. For example, (0.75, 0.25) gives 1 and 0, an odd sum, so color0. (-0.25, 0.25) gives
    // 0 and 0, so cell 0 spans -0.5 to 0.5.
    const CheckerCase cases[] = {
        {0.25f, 0.25f, true},   {0.75f, 0.75f, true},   {-0.25f, 0.25f, true},
        {0.75f, 0.25f, false},  {-0.75f, 0.25f, false}, {-0.75f, -0.75f, true},
        {0.49f, -0.49f, true},  {1.25f, 0.25f, true},   {1.25f, 0.75f, false},
        // Beyond the range of int: every float there is an even integer cell index.
        {1e10f, 0.25f, true},   {-3e9f, 0.75f, false},
        // Coordinates without a cell select color0 (and are defined, not undefined behaviour).
        {nan, 0.25f, false},    {0.25f, nan, false},    {inf, 0.25f, false},
        {0.25f, -inf, false},
    };
    const Checkerboard checkerboard = make_checkerboard();
    for (const CheckerCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "uv = (" << c.u << ", " << c.v << ")");
        EXPECT_EQ(checkerboard.evaluate(TextureSample{Point2f(c.u, c.v)}),
                  c.expect_color1 ? kColor1 : kColor0);
    }
}

// An empty set names color0 as missing, and a color1 given as a float is refused by type.
TEST(Checkerboard, RequiresBothColoursAsRgb) {
    try {
        Checkerboard{PropertySet()};
        FAIL() << "expected a missing property";
    } catch (const PropertyDoesNotExistException& e) {
        EXPECT_STREQ(e.what(), "Property with name 'color0' does not exist");
    }
    PropertySet properties;
    properties.add_property("color0", kColor0);
    properties.add_property("color1", 0.5f);
    EXPECT_THROW(Checkerboard{properties}, PropertyWithWrongValueTypeRequested);
}

// The description is the class name with empty brackets around a newline.
TEST(Checkerboard, Description) { EXPECT_EQ(make_checkerboard().to_string(), "Checkerboard[\n]"); }

}  // namespace
}  // namespace lumora
