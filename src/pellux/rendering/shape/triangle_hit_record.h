#pragma once

// The hit record of a ray-triangle hit, built in one place for the mesh's own test and for every
// intersector, so that they fill it bit for bit alike: which acceleration structure finds a hit
// must not change the picture.

#include <cmath>

#include "math/frame.h"
#include "math/onb.h"
#include "math/vector_types.h"
#include "pellux/rendering/shape/shape.h"

namespace lumora {

// (1 - u - v) * c0 + u * c1 + v * c2.
template <typename Vector, typename ScalarType>
inline Vector interpolate_barycentric(const Vector& c0, const Vector& c1, const Vector& c2,
                                      ScalarType u, ScalarType v) {
    return Vector((ScalarType(1) - u - v) * c0 + u * c1 + v * c2);
}

// A frame around the unit normal n, tangents from branchless_onb.
inline void set_frame_around_normal(const Normal3f& n, Frame3f& frame) {
    branchless_onb(n, frame.s, frame.t);
    frame.n = n;
}

// The geometric normal of a hit on the world-space triangle (c0, c1, c2):
// (c2 - c0) x (c1 - c0), the side from which the corners appear clockwise.
inline Normal3f triangle_geometric_normal(const Point3f& c0, const Point3f& c1, const Point3f& c2) {
    return normalize_or_zero(Normal3f(Vector3f(c2 - c0).cross(Vector3f(c1 - c0))));
}

// The world-space vertex normals at a triangle's three corners; all null when the triangle has
// none (then it is shaded with its geometric frame).
struct TriangleCornerNormals {
    const Normal3f* n0 = nullptr;
    const Normal3f* n1 = nullptr;
    const Normal3f* n2 = nullptr;
};

// The texture coordinates at a triangle's three corners; all null when its mesh has no usable
// ones (then the hit's barycentric weights stand in for them).
struct TriangleCornerTexCoords {
    const Point2f* uv0 = nullptr;
    const Point2f* uv1 = nullptr;
    const Point2f* uv2 = nullptr;
};

// Writes the whole record for a hit at distance t and barycentric weights u (of c1) and v (of c2)
// on the world-space triangle (c0, c1, c2): the geometric frame around the triangle's normal; the
// shading frame around the interpolated corner normal when there are corner normals, else a copy
// of the geometric frame; uv interpolated from the corner texture coordinates when there are
// some, else (u, v) itself.
inline void build_triangle_hit_record(const Point3f& c0, const Point3f& c1, const Point3f& c2, float t, float u,
                                      float v, const TriangleCornerNormals& normals,
                                      const TriangleCornerTexCoords& uvs, const ShapeType<float, 3>* shape,
                                      MediumEventType<float, 3>& event) {
    event.p = interpolate_barycentric(c0, c1, c2, u, v);
    event.t = t;
    set_frame_around_normal(triangle_geometric_normal(c0, c1, c2), event.geo_frame);
    if (normals.n0 != nullptr) {
        set_frame_around_normal(
            normalize_or_zero(interpolate_barycentric(*normals.n0, *normals.n1, *normals.n2, u, v)),
            event.sh_frame);
    } else {
        event.sh_frame = event.geo_frame;
    }
    event.uv = uvs.uv0 != nullptr ? interpolate_barycentric(*uvs.uv0, *uvs.uv1, *uvs.uv2, u, v) : Point2f(u, v);
    event.shape = shape;
}

}  // namespace lumora
