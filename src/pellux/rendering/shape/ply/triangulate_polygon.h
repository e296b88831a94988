#pragma once

#include <cstdint>
#include <vector>

namespace lumora::miniply {

struct Vec2 {
    float x;
    float y;
};

// Splits one polygon of n corners (vertex indices into positions, three floats per vertex)
// into n - 2 triangles written to destination, three indices each, keeping the corner order's
// orientation. Triangles and quads are split directly; larger polygons are projected into the
// plane of their first, second and last corner and clipped ear by ear, always at the corner
// with the smallest angle (the first such corner of the ring on a tie), in time n log n.
// Returns the number of triangles written: 0 for fewer than three
// corners and for a polygon of more than four corners with an index outside [0, vertex_count).
std::uint32_t triangulate_polygon(std::uint32_t n, const float* positions,
                                  std::uint32_t vertex_count, const std::int32_t* indices,
                                  std::int32_t* destination);

// The counter-clockwise angle at corner k from the edge towards its next to the edge towards
// its previous corner of the ring; 10000 for reflex and degenerate corners.
float angle_at_vert(std::uint32_t k, const std::vector<Vec2>& points,
                    const std::vector<std::uint32_t>& prev, const std::vector<std::uint32_t>& next);

}  // namespace lumora::miniply
