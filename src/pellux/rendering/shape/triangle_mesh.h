#pragma once

#include <cmath>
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

// Below this cosine of the angle between the ray and the triangle's normal the ray counts as
// parallel to the triangle's plane. Rounding puts the cosine of a ray that lies in the plane
// near the float epsilon, so this keeps such rays from reporting garbage distances.
inline constexpr float kParallelCosine = 1e-6f;

// The one ray-triangle test of the system (meshes and the octree share it). Corners are in
// world space; writes the distance t and the barycentric weights u (of c1) and v (of c2).
// Edges and corners count as inside; there is no back-face culling and no test on t.
// The parallel test is relative, det^2 <= (cos_min |d| |e1 x e2|)^2 with det = -d . (e1 x e2),
// so it gives the same answer whatever units the scene uses (squared, it holds for edges up to
// about 1e9).
template <typename ScalarType>
inline bool intersect_triangle_moeller_trumbore(const RayType<ScalarType, 3>& ray,
                                                const PointType<ScalarType, 3>& c0,
                                                const PointType<ScalarType, 3>& c1,
                                                const PointType<ScalarType, 3>& c2, ScalarType& t,
                                                ScalarType& u, ScalarType& v) {
    constexpr ScalarType parallel_cosine_squared = ScalarType(kParallelCosine) * ScalarType(kParallelCosine);
    const VectorType<ScalarType, 3> e1 = c1 - c0;
    const VectorType<ScalarType, 3> e2 = c2 - c0;
    const VectorType<ScalarType, 3> p = ray.direction.cross(e2);
    const ScalarType det = e1.dot(p);
    // Also refuses det == 0 and a NaN.
    const VectorType<ScalarType, 3> n = e1.cross(e2);
    if (!(det * det > parallel_cosine_squared * ray.direction.dot(ray.direction) * n.dot(n))) {
        return false;
    }
    const ScalarType inv_det = ScalarType(1) / det;
    const VectorType<ScalarType, 3> to_origin = ray.origin - c0;
    u = to_origin.dot(p) * inv_det;
    if (u < ScalarType(0) || u > ScalarType(1)) {
        return false;
    }
    const VectorType<ScalarType, 3> q = to_origin.cross(e1);
    v = ray.direction.dot(q) * inv_det;
    if (v < ScalarType(0) || u + v > ScalarType(1)) {
        return false;
    }
    t = e2.dot(q) * inv_det;
    return true;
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
