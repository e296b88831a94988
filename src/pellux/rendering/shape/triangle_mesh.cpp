#include "pellux/rendering/shape/triangle_mesh.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "core/exception.h"
#include "core/logging/logging.h"
#include "core/object_factory.h"
#include "math/constants.h"
#include "core/scene_paths.h"
#include "math/lanes4f.h"
#include "core/regular_file.h"

namespace lumora {

template <typename ScalarType>
TriangleMesh<ScalarType>::TriangleMesh(const PropertySet& properties)
    : ShapeType<ScalarType, 3>(properties) {
    const auto& filename = properties.get_property<std::string>("filename");
    log_info(fmt::format("Loading mesh from {}", filename));
    const auto& parent_path = properties.get_property<std::string>("parent_path");
    const std::string path = resolve_scene_path(parent_path, filename);

    // The suffix decides the reader, case-sensitively.
    if (path.ends_with(".obj") || path.ends_with(".ply")) {
        require_regular_file(path);
    }
    std::string source;
    if (path.ends_with(".obj")) {
        source = fmt::format("Wavefront OBJ {}", path);
        import_obj(path, properties);
    } else if (path.ends_with(".ply")) {
        source = fmt::format("PLY file {}", path);
        import_ply(path);
    } else {
        throw std::runtime_error("Unsupported mesh file format.");
    }

    try {
        check_position_buffer();
        check_position_index_buffer();
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(fmt::format("{} ({})", error.what(), source));
    }
    finish_loading(source);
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
      uv_indices_(std::move(uv_indices)),
      has_usable_uvs_(uv_indices_are_usable()) {}

template <typename ScalarType>
TriangleMesh<ScalarType>::TriangleMesh(const PropertySet& properties, ListsFilledLater)
    : ShapeType<ScalarType, 3>(properties) {}

namespace {

template <typename Vector>
bool all_finite(const Vector& v) {
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

}  // namespace

template <typename ScalarType>
void TriangleMesh<ScalarType>::finish_loading(const std::string& source) {
    const Transform44Type<ScalarType>& transform = this->transform_;
    require_invertible_shape_transform(transform, source);

    for (std::size_t k = 0; k < positions_.size(); ++k) {
        if (!all_finite(positions_[k])) {
            throw Exception(fmt::format("{}: vertex {} has a coordinate that is not a finite number", source, k));
        }
        const Point world = transform * positions_[k];
        if (!is_traceable_point(world)) {
            throw Exception(fmt::format(
                "{}: vertex {} lies at ({}, {}, {}) after the shape transform, which is not finite or "
                "beyond the largest coordinate magnitude {}",
                source, k, world.x(), world.y(), world.z(), kLargestShapeCoordinate));
        }
    }
    for (std::size_t k = 0; k < normals_.size(); ++k) {
        if (!all_finite(normals_[k])) {
            throw Exception(fmt::format("{}: normal {} has a component that is not a finite number", source, k));
        }
        if (!all_finite(Normal(transform * normals_[k]))) {
            throw Exception(fmt::format("{}: normal {} is not finite after the shape transform", source, k));
        }
    }

    has_usable_uvs_ = uv_indices_are_usable();
}

template <typename ScalarType>
bool TriangleMesh<ScalarType>::uv_indices_are_usable() const {
    return !uv_indices_.empty() && uv_indices_.size() == position_indices_.size() &&
           std::all_of(uv_indices_.begin(), uv_indices_.end(), [this](std::int32_t index) {
               return index >= 0 && static_cast<std::size_t>(index) < uvs_.size();
           });
}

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

    const WatertightRay<ScalarType> test_ray(ray);
    bool hit = false;
    const std::size_t count = triangle_count();
    for (std::size_t i = 0; i < count; ++i) {
        const Point c0 = this->transform_ * positions_[position_indices_[3 * i]];
        const Point c1 = this->transform_ * positions_[position_indices_[3 * i + 1]];
        const Point c2 = this->transform_ * positions_[position_indices_[3 * i + 2]];
        ScalarType t;
        ScalarType u;
        ScalarType v;
        if (!intersect_triangle_watertight(test_ray, c0, c1, c2, t, u, v)) {
            continue;
        }
        // A later triangle at the same distance replaces an earlier one.
        if (!(ray.min_t <= t && ScalarType(0) <= t && t <= event.t)) {
            continue;
        }
        if (has_corner_normals(i)) {
            const Normal n0 = this->transform_ * normals_[normal_indices_[3 * i]];
            const Normal n1 = this->transform_ * normals_[normal_indices_[3 * i + 1]];
            const Normal n2 = this->transform_ * normals_[normal_indices_[3 * i + 2]];
            build_triangle_hit_record(c0, c1, c2, t, u, v, TriangleCornerNormals{&n0, &n1, &n2}, corner_uvs(i), this,
                                      event);
        } else {
            build_triangle_hit_record(c0, c1, c2, t, u, v, TriangleCornerNormals{}, corner_uvs(i), this, event);
        }
        hit = true;
    }
    return hit;
}

namespace {

// Three coordinates of four triangles' points, one lane per triangle.
struct Lanes4Vector {
    Lanes4f x;
    Lanes4f y;
    Lanes4f z;
};

Lanes4Vector operator+(const Lanes4Vector& a, const Lanes4Vector& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Lanes4Vector operator-(const Lanes4Vector& a, const Lanes4Vector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Lanes4Vector operator-(const Lanes4Vector& a) { return {-a.x, -a.y, -a.z}; }

// The products and sums of the mesh's vector arithmetic, in the same order.
Lanes4f dot(const Lanes4Vector& a, const Lanes4Vector& b) { return a.x * b.x + (a.y * b.y + a.z * b.z); }
Lanes4Vector cross(const Lanes4Vector& a, const Lanes4Vector& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Lanes4Vector divide(const Lanes4Vector& a, Lanes4f divisor) { return {a.x / divisor, a.y / divisor, a.z / divisor}; }
// normalize_or_zero in every lane.
inline Lanes4Vector normalize_or_zero(const Lanes4Vector& a) {
    const Lanes4f squared = dot(a, a);
    const unsigned nonzero = greater(squared, Lanes4f(0.f));
    const Lanes4Vector normalized = divide(a, square_root(squared));
    return {blend(nonzero, a.x, normalized.x), blend(nonzero, a.y, normalized.y), blend(nonzero, a.z, normalized.z)};
}

// The corner angle between the unit (or zero) edges e1 and e2 is
//   pi - 2 asin(|e1 + e2| / 2) when e1 . e2 < 0, else 2 asin(|e2 - e1| / 2),
// the half-chord formula that stays accurate near 0 and pi. This gives the argument of asin and
// sets the lanes of the first case in `obtuse`.
inline Lanes4f corner_angle_sine_argument(const Lanes4Vector& e1, const Lanes4Vector& e2, unsigned& obtuse) {
    obtuse = less(dot(e1, e2), Lanes4f(0.f));
    const Lanes4Vector sum = e1 + e2;
    const Lanes4Vector difference = e2 - e1;
    const Lanes4Vector chord{blend(obtuse, difference.x, sum.x), blend(obtuse, difference.y, sum.y),
                             blend(obtuse, difference.z, sum.z)};
    return square_root(dot(chord, chord)) / Lanes4f(2.f);
}

// The angle-weighted face normals of a run of triangles, added onto the vertex normals in
// triangle order and corner order, the order of the straightforward loop, so that every sum is
// the same. The arithmetic before asin runs on four triangles at once, and asin on a whole batch
// at a time, away from the vector code.
void add_angle_weighted_face_normals(const Point3f* positions, const std::uint32_t* corners,
                                     std::size_t triangle_count, Normal3f* normals) {
    constexpr std::size_t kBatch = 64;
    struct alignas(16) Batch {
        float face[3][kBatch];
        float sine_argument[3][kBatch];  // per corner
        std::uint8_t obtuse[kBatch];     // bit j: corner j takes the obtuse form
        std::uint8_t skipped[kBatch];    // the face normal has length 0
    } batch;

    for (std::size_t start = 0; start < triangle_count; start += kBatch) {
        const std::size_t size = std::min(kBatch, triangle_count - start);
        const std::uint32_t* batch_corners = corners + 3 * start;
        for (std::size_t group = 0; group < size; group += 4) {
            // Lanes past the end repeat the last triangle; their results are not used.
            const std::uint32_t* triangle[4];
            for (std::size_t lane = 0; lane < 4; ++lane) {
                triangle[lane] = batch_corners + 3 * std::min(group + lane, size - 1);
            }
            Lanes4Vector p[3];
            for (int corner = 0; corner < 3; ++corner) {
                const Point3f& a = positions[triangle[0][corner]];
                const Point3f& b = positions[triangle[1][corner]];
                const Point3f& c = positions[triangle[2][corner]];
                const Point3f& d = positions[triangle[3][corner]];
                p[corner] = {Lanes4f(a.x(), b.x(), c.x(), d.x()), Lanes4f(a.y(), b.y(), c.y(), d.y()),
                             Lanes4f(a.z(), b.z(), c.z(), d.z())};
            }
            const Lanes4Vector p0_to_p1 = p[1] - p[0];
            const Lanes4Vector p0_to_p2 = p[2] - p[0];
            const Lanes4Vector face = cross(p0_to_p1, p0_to_p2);
            const Lanes4f face_length = square_root(dot(face, face));
            const unsigned skipped = equal(face_length, Lanes4f(0.f));
            const Lanes4Vector unit_face = divide(face, face_length);
            unit_face.x.store(&batch.face[0][group]);
            unit_face.y.store(&batch.face[1][group]);
            unit_face.z.store(&batch.face[2][group]);

            // At each corner the edges to the next corner and to the one after, normalised. Each
            // edge is normalised once: b - a is exactly -(a - b), and so is its normalised form,
            // except for the sign of zero components (which the angle does not see) and of NaNs.
            const Lanes4Vector e01 = normalize_or_zero(p0_to_p1);
            const Lanes4Vector e12 = normalize_or_zero(p[2] - p[1]);
            const Lanes4Vector e20 = normalize_or_zero(p[0] - p[2]);
            unsigned obtuse[3];
            corner_angle_sine_argument(e01, -e20, obtuse[0]).store(&batch.sine_argument[0][group]);
            corner_angle_sine_argument(e12, -e01, obtuse[1]).store(&batch.sine_argument[1][group]);
            corner_angle_sine_argument(e20, -e12, obtuse[2]).store(&batch.sine_argument[2][group]);
            for (std::size_t lane = 0; lane < 4; ++lane) {
                batch.obtuse[group + lane] = static_cast<std::uint8_t>(((obtuse[0] >> lane) & 1u) |
                                                                       ((obtuse[1] >> lane) & 1u) << 1 |
                                                                       ((obtuse[2] >> lane) & 1u) << 2);
                batch.skipped[group + lane] = static_cast<std::uint8_t>((skipped >> lane) & 1u);
            }
        }

        float half_angle[3][kBatch];
        for (int corner = 0; corner < 3; ++corner) {
            for (std::size_t k = 0; k < size; ++k) {
                half_angle[corner][k] = std::asin(batch.sine_argument[corner][k]);
            }
        }

        for (std::size_t k = 0; k < size; ++k) {
            if (batch.skipped[k] != 0) {
                continue;
            }
            const Vector3f face(batch.face[0][k], batch.face[1][k], batch.face[2][k]);
            for (int corner = 0; corner < 3; ++corner) {
                const float angle = ((batch.obtuse[k] >> corner) & 1u) != 0 ? kPi - 2.f * half_angle[corner][k]
                                                                            : 2.f * half_angle[corner][k];
                normals[batch_corners[3 * k + corner]] += angle * face;
            }
        }
    }
}

// Every normal divided by its length, four at a time; one of length exactly 0 (a vertex that
// no triangle with a non-zero face normal uses) becomes (1, 0, 0).
void normalize_vertex_normals(Normal3f* normals, std::size_t count) {
    for (std::size_t first = 0; first < count; first += 4) {
        const std::size_t lanes = std::min<std::size_t>(4, count - first);
        Normal3f* n[4];
        for (std::size_t lane = 0; lane < 4; ++lane) {
            n[lane] = normals + first + std::min(lane, lanes - 1);
        }
        const Lanes4Vector v{Lanes4f(n[0]->x(), n[1]->x(), n[2]->x(), n[3]->x()),
                             Lanes4f(n[0]->y(), n[1]->y(), n[2]->y(), n[3]->y()),
                             Lanes4f(n[0]->z(), n[1]->z(), n[2]->z(), n[3]->z())};
        const Lanes4f length = square_root(dot(v, v));
        const unsigned zero = equal(length, Lanes4f(0.f));
        const Lanes4Vector unit = divide(v, length);
        alignas(16) float result[3][4];
        blend(zero, unit.x, Lanes4f(1.f)).store(result[0]);
        blend(zero, unit.y, Lanes4f(0.f)).store(result[1]);
        blend(zero, unit.z, Lanes4f(0.f)).store(result[2]);
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            *n[lane] = Normal3f(result[0][lane], result[1][lane], result[2][lane]);
        }
    }
}

}  // namespace

template <typename ScalarType>
void TriangleMesh<ScalarType>::recompute_vertex_normals() {
    static_assert(std::is_same_v<ScalarType, float>, "the normal computation is written for float meshes");
    if (!normals_.empty()) {
        log_warning("This mesh has already normals");
    }
    normal_indices_ = position_indices_;
    // Kept entries keep their values: the sums add onto them.
    normals_.resize(positions_.size(), Normal(0, 0, 0));

    // For each triangle (p0, p1, p2) with a face normal F = (p1 - p0) x (p2 - p0) of non-zero
    // length, each corner's normal gains the corner angle times F / |F|.
    add_angle_weighted_face_normals(positions_.data(), position_indices_.data(), triangle_count(), normals_.data());
    normalize_vertex_normals(normals_.data(), normals_.size());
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
