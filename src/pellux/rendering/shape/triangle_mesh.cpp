#include "pellux/rendering/shape/triangle_mesh.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/logging/logging.h"
#include "core/object_factory.h"

namespace lumora {

template <typename ScalarType>
TriangleMesh<ScalarType>::TriangleMesh(const PropertySet& properties)
    : ShapeType<ScalarType, 3>(properties) {
    const auto& filename = properties.get_property<std::string>("filename");
    log_info(fmt::format("Loading mesh from {} [{}:{}]", filename, __FILE__, __LINE__));
    const auto& parent_path = properties.get_property<std::string>("parent_path");
    const std::string path = fmt::format("{}/{}", parent_path, filename);

    // The suffix decides the reader, case-sensitively.
    if (path.ends_with(".obj")) {
        import_obj(path, properties);
    } else if (path.ends_with(".ply")) {
        import_ply(path);
    } else {
        throw std::runtime_error("Unsupported mesh file format.");
    }

    check_position_buffer();
    check_position_index_buffer();
}

template <typename ScalarType>
TriangleMesh<ScalarType>::TriangleMesh(const PropertySet& properties, std::vector<Point> positions,
                                       std::vector<std::uint32_t> position_indices,
                                       std::vector<Normal> normals,
                                       std::vector<std::uint32_t> normal_indices,
                                       std::vector<TexCoord> uvs,
                                       std::vector<std::int32_t> uv_indices)
    : ShapeType<ScalarType, 3>(properties),
      positions_(std::move(positions)),
      normals_(std::move(normals)),
      uvs_(std::move(uvs)),
      position_indices_(std::move(position_indices)),
      normal_indices_(std::move(normal_indices)),
      uv_indices_(std::move(uv_indices)) {}

template <typename ScalarType>
AxisAlignedBoundingBoxType<ScalarType, 3> TriangleMesh<ScalarType>::bounds() const {
    if (positions_.empty() || position_indices_.empty()) {
        return AxisAlignedBoundingBoxType<ScalarType, 3>(Point(0, 0, 0), Point(0, 0, 0));
    }
    Point min_point = positions_[position_indices_[0]];
    Point max_point = min_point;
    for (std::size_t i = 1; i < position_indices_.size(); ++i) {
        const Point& p = positions_[position_indices_[i]];
        min_point = min_point.cwiseMin(p);
        max_point = max_point.cwiseMax(p);
    }
    // Only the two corners are transformed (the octree builds its root box elsewhere).
    return AxisAlignedBoundingBoxType<ScalarType, 3>(this->transform_ * min_point,
                                                     this->transform_ * max_point);
}

template <typename ScalarType>
bool TriangleMesh<ScalarType>::intersect(const RayType<ScalarType, 3>& ray,
                                         MediumEventType<ScalarType, 3>& event) const {
    event.t = ray.max_t;
    if (position_indices_.size() < 3) {
        return false;
    }

    bool hit = false;
    const std::size_t count = triangle_count();
    for (std::size_t i = 0; i < count; ++i) {
        const Point c0 = this->transform_ * positions_[position_indices_[3 * i]];
        const Point c1 = this->transform_ * positions_[position_indices_[3 * i + 1]];
        const Point c2 = this->transform_ * positions_[position_indices_[3 * i + 2]];
        ScalarType t;
        ScalarType u;
        ScalarType v;
        if (!intersect_triangle_moeller_trumbore(ray, c0, c1, c2, t, u, v)) {
            continue;
        }
        // A later triangle at the same distance replaces an earlier one.
        if (!(ray.min_t <= t && ScalarType(0) <= t && t <= event.t)) {
            continue;
        }
        event.p = interpolate_barycentric(c0, c1, c2, u, v);
        event.t = t;
        set_frame_around_normal(triangle_geometric_normal(c0, c1, c2), event.geo_frame);
        event.shape = this;
        if (has_corner_normals(i)) {
            const Normal n0 = this->transform_ * normals_[normal_indices_[3 * i]];
            const Normal n1 = this->transform_ * normals_[normal_indices_[3 * i + 1]];
            const Normal n2 = this->transform_ * normals_[normal_indices_[3 * i + 2]];
            set_frame_around_normal(normalize_when_nonzero(interpolate_barycentric(n0, n1, n2, u, v)),
                                    event.sh_frame);
        } else {
            event.sh_frame = event.geo_frame;
        }
        hit = true;
    }
    return hit;
}

template <typename ScalarType>
void TriangleMesh<ScalarType>::recompute_vertex_normals() {
    if (!normals_.empty()) {
        log_warning(fmt::format("This mesh has already normals [{}:{}]", __FILE__, __LINE__));
    }
    normal_indices_ = position_indices_;
    // Kept entries keep their values: the sums below add onto them.
    normals_.resize(positions_.size(), Normal(0, 0, 0));

    constexpr ScalarType pi = ScalarType(3.1415927);
    const std::size_t count = triangle_count();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t corners[3] = {position_indices_[3 * i], position_indices_[3 * i + 1],
                                          position_indices_[3 * i + 2]};
        const Point& p0 = positions_[corners[0]];
        const Point& p1 = positions_[corners[1]];
        const Point& p2 = positions_[corners[2]];
        VectorType<ScalarType, 3> face = VectorType<ScalarType, 3>(p1 - p0).cross(
            VectorType<ScalarType, 3>(p2 - p0));
        const ScalarType face_length = face.norm();
        if (face_length == ScalarType(0)) {
            continue;
        }
        face /= face_length;

        for (int j = 0; j < 3; ++j) {
            const Point& p = positions_[corners[j]];
            const Point& a = positions_[corners[(j + 1) % 3]];
            const Point& b = positions_[corners[(j + 2) % 3]];
            const VectorType<ScalarType, 3> e1 = normalize_when_nonzero(VectorType<ScalarType, 3>(a - p));
            const VectorType<ScalarType, 3> e2 = normalize_when_nonzero(VectorType<ScalarType, 3>(b - p));
            // Angle between the edges, by the half-chord formula that stays accurate near 0 and pi.
            ScalarType angle;
            if (e1.dot(e2) < ScalarType(0)) {
                angle = pi - ScalarType(2) * std::asin((e1 + e2).norm() / ScalarType(2));
            } else {
                angle = ScalarType(2) * std::asin((e2 - e1).norm() / ScalarType(2));
            }
            normals_[corners[j]] += angle * face;
        }
    }

    for (Normal& n : normals_) {
        const ScalarType length = n.norm();
        if (length == ScalarType(0)) {
            n = Normal(1, 0, 0);
        } else {
            n /= length;
        }
    }
}

template <typename ScalarType>
void TriangleMesh<ScalarType>::check_position_buffer() const {
    if (positions_.empty()) {
        throw std::runtime_error("No vertices provided");
    }
    if (positions_.size() < 3) {
        throw std::runtime_error("To less vertices are provided");
    }
}

template <typename ScalarType>
void TriangleMesh<ScalarType>::check_position_index_buffer() const {
    if (position_indices_.empty()) {
        throw std::runtime_error("Empty index buffer");
    }
    if (position_indices_.size() % 3 != 0) {
        throw std::runtime_error("Wrong number of provided sub_shape_ids");
    }
}

template class TriangleMesh<float>;

void register_TriangleMesh3f() {
    ObjectFactoryType::instance().register_class<TriangleMesh<float>>("obj");
    ObjectFactoryType::instance().register_class<TriangleMesh<float>>("ply");
}

}  // namespace lumora
