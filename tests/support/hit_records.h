#pragma once

#include <bit>
#include <cstdint>

#include "pellux/rendering/shape/shape.h"

namespace lumora::test {

// Whether two intersectors gave the same record: both missed, or both hit at the same distance
// (bit for bit), point and geometric normal.
inline bool same_hit_record(bool hit_a, const MediumEvent3f& a, bool hit_b, const MediumEvent3f& b) {
    return hit_a == hit_b && (!hit_a || (std::bit_cast<std::uint32_t>(a.t) == std::bit_cast<std::uint32_t>(b.t) &&
                                         a.p == b.p && a.geo_frame.n == b.geo_frame.n));
}

}  // namespace lumora::test
