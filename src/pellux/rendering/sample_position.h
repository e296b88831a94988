#pragma once

#include <cmath>
#include <limits>

#include "math/vector_types.h"

namespace lumora {

// The farthest a sample taken in a pixel lies from that pixel's centre along either axis.
// A filter must give this offset a weight in every pixel, or the pixels whose samples all
// fell near their edges stay black.
inline constexpr float kLargestSampleOffset = 0.5f - 0x1p-24f;

// The film coordinate of a sample taken in pixel `pixel` at the fraction u in [0, 1).
// pixel + u rounds to pixel + 1 when u is close to 1 (ever more often the farther the
// pixel lies from 0), and a sample on the border of two pixels is at offset 0.5 from
// both centres, where a box or tent of radius 0.5 weighs it in neither: so the result
// is kept strictly inside the pixel, at most kLargestSampleOffset from its centre.
inline float sample_coordinate(int pixel, float u) {
    const float low = static_cast<float>(pixel);
    const float high = static_cast<float>(pixel + 1);
    const float inside_low = std::fmax(std::nextafter(low, high), low + 0x1p-24f);
    const float inside_high = std::nextafter(high, low);
    return std::fmin(std::fmax(low + u, inside_low), inside_high);
}

inline Point2f sample_position(int x, int y, const Point2f& u) {
    return Point2f(sample_coordinate(x, u.x()), sample_coordinate(y, u.y()));
}

}  // namespace lumora
