#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <cstdint>
#include <string>
#include <vector>

#include "core/property_set.h"
#include "math/aabb.h"
#include "math/frame.h"
#include "math/onb.h"
#include "math/ray.h"
#include "math/vector_types.h"
#include "pellux/rendering/shape/shape.h"
#include "pellux/rendering/shape/triangle_hit_record.h"

namespace lumora {

// Below about this cosine of the angle between the ray and the triangle's normal the ray counts
// as parallel to the triangle's plane: rounding gives a ray that lies in the plane edge
// functions of either sign, and distances that are noise.
inline constexpr float kParallelCosine = 1e-6f;

// A ray as the watertight triangle test sees it: the axis kz of the direction's largest
// component becomes the ray's own axis, and a shear maps the direction onto that axis. Built
// once per ray.
template <typename ScalarType>
struct WatertightRay {
    PointType<ScalarType, 3> origin;
    VectorType<ScalarType, 3> direction;
    int kx = 0;
    int ky = 1;
    int kz = 2;
    ScalarType shear_x = 0;  // d[kx] / d[kz]
    ScalarType shear_y = 0;  // d[ky] / d[kz]

    explicit WatertightRay(const RayType<ScalarType, 3>& ray) : origin(ray.origin), direction(ray.direction) {
        const VectorType<ScalarType, 3>& d = ray.direction;
        const ScalarType ax = std::abs(d.x());
        const ScalarType ay = std::abs(d.y());
        const ScalarType az = std::abs(d.z());
        kz = ax > ay ? (ax > az ? 0 : 2) : (ay > az ? 1 : 2);
        kx = kz == 2 ? 0 : kz + 1;
        ky = kx == 2 ? 0 : kx + 1;
        shear_x = d[kx] / d[kz];
        shear_y = d[ky] / d[kz];
    }
};

// The edge function a.x * b.y - a.y * b.x of two sheared corners with exact products and one
// rounding: its sign is the true one. Float rounding can make it exactly zero where it is not.
template <typename ScalarType>
inline ScalarType exact_edge_function(ScalarType ax, ScalarType ay, ScalarType bx, ScalarType by) {
    return static_cast<ScalarType>(static_cast<double>(ax) * static_cast<double>(by) -
                                   static_cast<double>(ay) * static_cast<double>(bx));
}

// The distance along the ray to the plane of the triangle (c0, c1, c2), in double precision and
// rounded once: on thin slivers the edge functions of the float test lose most of their digits,
// and a distance taken from them can be off by many float spacings. Called only for a ray that
// crosses the triangle and is not parallel to it, so the denominator is not zero.
template <typename ScalarType>
inline ScalarType triangle_plane_distance(const WatertightRay<ScalarType>& ray, const ScalarType* c0,
                                          const ScalarType* c1, const ScalarType* c2) {
    double a[3];
    double b[3];
    double to_c0[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = static_cast<double>(c1[k]) - static_cast<double>(c0[k]);
        b[k] = static_cast<double>(c2[k]) - static_cast<double>(c0[k]);
        to_c0[k] = static_cast<double>(c0[k]) - static_cast<double>(ray.origin[k]);
    }
    const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double along = n[0] * static_cast<double>(ray.direction[0]) + n[1] * static_cast<double>(ray.direction[1]) +
                         n[2] * static_cast<double>(ray.direction[2]);
    const double to_plane = n[0] * to_c0[0] + n[1] * to_c0[1] + n[2] * to_c0[2];
    return static_cast<ScalarType>(to_plane / along);
}

// How far a hit may lie outside its triangle's box, per unit of the largest coordinate of the
// ray's origin and the corners: sixteen units of float rounding.
inline constexpr float kTriangleBoxMargin = 16.f / (1u << 24);

// The distance of a hit on the triangle (c0, c1, c2): triangle_plane_distance, kept within the part
// of the ray inside the triangle's box widened by kTriangleBoxMargin. A ray that passes a
// triangle nearly edge-on, within rounding of it, crosses its plane anywhere along a long stretch:
// at a corner shared by many slivers, that crossing can lie in empty space well before the
// corner. Every other hit lies inside the widened box and keeps its plane distance.
template <typename ScalarType>
inline ScalarType triangle_hit_distance(const WatertightRay<ScalarType>& ray, const ScalarType* c0,
                                        const ScalarType* c1, const ScalarType* c2) {
    const ScalarType t = triangle_plane_distance(ray, c0, c1, c2);
    ScalarType largest = 0;
    for (int k = 0; k < 3; ++k) {
        largest = std::max({largest, std::abs(ray.origin[k]), std::abs(c0[k]), std::abs(c1[k]), std::abs(c2[k])});
    }
    const ScalarType margin = ScalarType(kTriangleBoxMargin) * largest;
    ScalarType t_near = -std::numeric_limits<ScalarType>::infinity();
    ScalarType t_far = std::numeric_limits<ScalarType>::infinity();
    for (int k = 0; k < 3; ++k) {
        const ScalarType inverse = ScalarType(1) / ray.direction[k];
        ScalarType t0 = (std::min({c0[k], c1[k], c2[k]}) - margin - ray.origin[k]) * inverse;
        ScalarType t1 = (std::max({c0[k], c1[k], c2[k]}) + margin - ray.origin[k]) * inverse;
        if (t0 > t1) {
            std::swap(t0, t1);
        }
        // A NaN (a zero direction component on a box plane) leaves the interval as it is.
        t_near = t0 > t_near ? t0 : t_near;
        t_far = t1 < t_far ? t1 : t_far;
    }
    if (t_near > t_far) {
        return t;
    }
    return t < t_near ? t_near : (t > t_far ? t_far : t);
}

// The one ray-triangle test of the system: the triangle meshes and the octree (four triangles at
// a time, with the same answers) use it. Corners are in world space; writes the distance t and
// the barycentric weights u (of c1) and v (of c2). Edges and corners count as inside; there is no
// back-face culling and no test on t. The distance is triangle_hit_distance's.
// Watertight: the corners are moved into the ray's sheared space, where the ray is the z axis,
// and the three edge functions decide inside or outside. A shared edge gives two neighbours
// exactly opposite edge functions, and an edge function that rounds to zero is redone exactly, so
// a ray through a shared edge or vertex of a closed mesh hits at least one of its triangles.
// No term is squared (edges from about 1e-19 to 1e19 work); a triangle with two equal corners
// has a zero normal and is never hit.
template <typename ScalarType>
inline bool intersect_triangle_watertight(const WatertightRay<ScalarType>& ray, const PointType<ScalarType, 3>& c0,
                                          const PointType<ScalarType, 3>& c1, const PointType<ScalarType, 3>& c2,
                                          ScalarType& t, ScalarType& u, ScalarType& v) {
    const int kx = ray.kx;
    const int ky = ray.ky;
    const int kz = ray.kz;
    // Corners relative to the origin, sheared.
    const ScalarType z0 = c0[kz] - ray.origin[kz];
    const ScalarType z1 = c1[kz] - ray.origin[kz];
    const ScalarType z2 = c2[kz] - ray.origin[kz];
    const ScalarType x0 = (c0[kx] - ray.origin[kx]) - ray.shear_x * z0;
    const ScalarType y0 = (c0[ky] - ray.origin[ky]) - ray.shear_y * z0;
    const ScalarType x1 = (c1[kx] - ray.origin[kx]) - ray.shear_x * z1;
    const ScalarType y1 = (c1[ky] - ray.origin[ky]) - ray.shear_y * z1;
    const ScalarType x2 = (c2[kx] - ray.origin[kx]) - ray.shear_x * z2;
    const ScalarType y2 = (c2[ky] - ray.origin[ky]) - ray.shear_y * z2;

    ScalarType e0 = x1 * y2 - y1 * x2;
    ScalarType e1 = x2 * y0 - y2 * x0;
    ScalarType e2 = x0 * y1 - y0 * x1;
    if (e0 == ScalarType(0) || e1 == ScalarType(0) || e2 == ScalarType(0)) {
        e0 = exact_edge_function(x1, y1, x2, y2);
        e1 = exact_edge_function(x2, y2, x0, y0);
        e2 = exact_edge_function(x0, y0, x1, y1);
    }
    if ((e0 < ScalarType(0) || e1 < ScalarType(0) || e2 < ScalarType(0)) &&
        (e0 > ScalarType(0) || e1 > ScalarType(0) || e2 > ScalarType(0))) {
        return false;
    }
    const ScalarType det = (e0 + e1) + e2;
    // det = n . d / d[kz] for the normal n = (c1 - c0) x (c2 - c0), and |d[kz]| is the largest
    // component of d: comparing |det| with the largest component of n compares the cosine between
    // ray and normal with the threshold (within a factor of 3). A zero or NaN normal fails too.
    const VectorType<ScalarType, 3> n = VectorType<ScalarType, 3>(c1 - c0).cross(VectorType<ScalarType, 3>(c2 - c0));
    const ScalarType nx = std::abs(n.x());
    const ScalarType ny = std::abs(n.y());
    const ScalarType nz = std::abs(n.z());
    const ScalarType n_max_xy = nx > ny ? nx : ny;
    const ScalarType n_max = n_max_xy > nz ? n_max_xy : nz;
    if (!(std::abs(det) > ScalarType(kParallelCosine) * n_max)) {
        return false;
    }
    const ScalarType inv_det = ScalarType(1) / det;
    t = triangle_hit_distance(ray, c0.data(), c1.data(), c2.data());
    u = e1 * inv_det;
    v = e2 * inv_det;
    return true;
}

template <typename ScalarType>
inline bool intersect_triangle_watertight(const RayType<ScalarType, 3>& ray, const PointType<ScalarType, 3>& c0,
                                          const PointType<ScalarType, 3>& c1, const PointType<ScalarType, 3>& c2,
                                          ScalarType& t, ScalarType& u, ScalarType& v) {
    return intersect_triangle_watertight(WatertightRay<ScalarType>(ray), c0, c1, c2, t, u, v);
}

// An indexed triangle mesh in object space with the shape's object-to-world transform.
// Triangle i has the corners position_indices_[3i], [3i+1], [3i+2] and the corner normals
// normal_indices_[3i..3i+2]. The mesh has vertex normals when normals_ is non-empty.
template <typename ScalarType>
class TriangleMesh : public ShapeType<ScalarType, 3> {
public:
    using Point = PointType<ScalarType, 3>;
    using Normal = NormalType<ScalarType, 3>;
    using TexCoord = PointType<ScalarType, 2>;

    // Loads the OBJ or PLY file "parent_path"/"filename" (the suffix decides the reader) and
    // checks the result.
    explicit TriangleMesh(const PropertySet& properties);

    // A mesh from lists already in memory; reads only "transform". Every index must name an
    // existing entry of its list. The lists are the caller's, taken as they are: no scene file
    // reaches this constructor, so unlike the file readers it does not refuse non-finite data.
    TriangleMesh(const PropertySet& properties, std::vector<Point> positions,
                 std::vector<std::uint32_t> position_indices, std::vector<Normal> normals = {},
                 std::vector<std::uint32_t> normal_indices = {}, std::vector<TexCoord> uvs = {},
                 std::vector<std::int32_t> uv_indices = {});

    ~TriangleMesh() override = default;

    // Box of the two transformed corners of the object-space box of the used vertices; under a
    // rotation it need not enclose the mesh. A mesh without positions or without triangles
    // gives the box whose corners are both (0, 0, 0).
    AxisAlignedBoundingBoxType<ScalarType, 3> bounds() const override;

    bool intersect(const RayType<ScalarType, 3>& ray,
                   MediumEventType<ScalarType, 3>& event) const override;

    // Replaces normals_ and normal_indices_ by smooth, angle-weighted vertex normals.
    void recompute_vertex_normals();

    // Throw std::runtime_error for fewer than three positions, and for an empty index list or
    // one whose size is not a multiple of 3.
    void check_position_buffer() const;
    void check_position_index_buffer() const;

    const std::vector<Point>& positions() const { return positions_; }
    const std::vector<Normal>& normals() const { return normals_; }
    const std::vector<TexCoord>& uvs() const { return uvs_; }
    const std::vector<std::uint32_t>& position_indices() const { return position_indices_; }
    const std::vector<std::uint32_t>& normal_indices() const { return normal_indices_; }
    const std::vector<std::int32_t>& uv_indices() const { return uv_indices_; }

    std::size_t triangle_count() const { return position_indices_.size() / 3; }

    // True when triangle i has three corner normals that name existing entries of normals_.
    // An OBJ corner without a normal index (stored as 4294967295) makes it false: that
    // triangle is shaded with its geometric normal.
    bool has_corner_normals(std::size_t triangle) const {
        const std::size_t first = 3 * triangle;
        return !normals_.empty() && first + 2 < normal_indices_.size() &&
               normal_indices_[first] < normals_.size() &&
               normal_indices_[first + 1] < normals_.size() &&
               normal_indices_[first + 2] < normals_.size();
    }

    // The texture coordinates at triangle i's corners; none when the mesh has no usable ones.
    TriangleCornerTexCoords corner_uvs(std::size_t triangle) const {
        if (!has_usable_uvs_) {
            return {};
        }
        const std::int32_t* corners = uv_indices_.data() + 3 * triangle;
        return {&uvs_[corners[0]], &uvs_[corners[1]], &uvs_[corners[2]]};
    }

protected:
    // For subclasses that read a file into the lists themselves and then call finish_loading.
    struct ListsFilledLater {};
    TriangleMesh(const PropertySet& properties, ListsFilledLater);

    // Ends the constructors that read a file, once the lists are filled. Refuses, naming `source` and the first bad
    // entry, a transform that is not invertible and vertex data that is not finite in object
    // space or beyond kLargestShapeCoordinate in world space: such a mesh would vanish or poison
    // the render. Then decides whether the texture coordinates are usable.
    void finish_loading(const std::string& source);

    std::vector<Point> positions_;
    std::vector<Normal> normals_;
    std::vector<TexCoord> uvs_;
    std::vector<std::uint32_t> position_indices_;
    std::vector<std::uint32_t> normal_indices_;
    std::vector<std::int32_t> uv_indices_;
    // Three uv indices per triangle, each naming an entry of uvs_; otherwise (an OBJ file where
    // only some faces have them) the mesh counts as one without texture coordinates.
    bool has_usable_uvs_ = false;

private:
    // The file readers behind the property-set constructor; they fill the six lists from the
    // file at path (positions and normals with z negated). Defined with the mesh file import.
    void import_obj(const std::string& path, const PropertySet& properties);
    void import_ply(const std::string& path);

    bool uv_indices_are_usable() const;
};

using TriangleMesh3f = TriangleMesh<float>;

void register_TriangleMesh3f();

}  // namespace lumora
