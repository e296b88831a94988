#pragma once

#include <algorithm>

#include "math/vector_types.h"

namespace lumora {

// Pixel position of the texel nearest to (u, v) in a width x height image
// (width, height >= 1). Coordinates are clamped to [0, 1]; u = 1 selects the
// last column, v = 0 the first row. A NaN coordinate selects column (row) 0:
// the clamp happens in float so no out-of-range float-to-int conversion occurs.
inline Point2i nearest_texel(const Point2f& uv, int width, int height) {
    const auto clamp_unit = [](float x) { return x > 0.0f ? std::min(x, 1.0f) : 0.0f; };
    const int x = static_cast<int>(static_cast<float>(width) * clamp_unit(uv.x()));
    const int y = static_cast<int>(static_cast<float>(height) * clamp_unit(uv.y()));
    return Point2i(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1));
}

}  // namespace lumora
