#pragma once

#include "math/vector_types.h"

namespace lumora {

// Concentric mapping of the unit square onto the unit disk (Shirley and Chiu).
Point2f warp_uniform_square_to_concentric_disk(const Point2f& p);

}  // namespace lumora
