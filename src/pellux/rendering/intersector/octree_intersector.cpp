#include "pellux/rendering/intersector/octree_intersector.h"

#include <algorithm>
#include <bit>
#include <boost/core/demangle.hpp>
#include <cmath>
#include <limits>
#include <typeinfo>
#include <utility>

#include <fmt/format.h>

#include "core/exception.h"
#include "core/logging/logging.h"
#include "core/object_factory.h"
#include "pellux/rendering/shape/sphere.h"
#include "pellux/rendering/shape/triangle_mesh.h"

namespace lumora {

namespace {

constexpr unsigned kMaxSubShapesPerLeaf = 10;

// Three units in the last place above 1 (bit pattern 0x3F800003): widens the far end of the
// slab interval so that rounding does not drop a box that the ray just touches.
constexpr float kSlabFarScale = 1.0000003576278687f;

// The scene-file type name where the shape has one, else its class name.
std::string shape_type_name(const ShapeType<float, 3>& shape) {
    if (dynamic_cast<const Sphere<float>*>(&shape) != nullptr) {
        return "sphere";
    }
    return boost::core::demangle(typeid(shape).name());
}

bool is_finite(const AxisAlignedBoundingBoxType<float, 3>& box) {
    return box.min_point.allFinite() && box.max_point.allFinite();
}

bool overlaps(const AxisAlignedBoundingBoxType<float, 3>& a, const AxisAlignedBoundingBoxType<float, 3>& b) {
    return a.max_point.x() >= b.min_point.x() && b.max_point.x() >= a.min_point.x() &&
           a.max_point.y() >= b.min_point.y() && b.max_point.y() >= a.min_point.y() &&
           a.max_point.z() >= b.min_point.z() && b.max_point.z() >= a.min_point.z();
}

// Min-heap order on the entry distance.
bool enters_later(const OctreeIntersector::OctreeNodeAndDistance& a,
                  const OctreeIntersector::OctreeNodeAndDistance& b) {
    return a.distance > b.distance;
}

}  // namespace

TriangleMeshesBoundsProvider3f::TriangleMeshesBoundsProvider3f(
    std::vector<std::shared_ptr<ShapeType<float, 3>>> shapes, const std::vector<OctreeMeshCache>& meshes,
    const std::vector<OctreeWorldTriangle>& triangles)
    : shapes_(std::move(shapes)), meshes_(meshes), triangles_(triangles) {}

std::vector<SubShapeIdentifier> TriangleMeshesBoundsProvider3f::sub_shape_ids() const {
    std::size_t total = 0;
    for (const OctreeMeshCache& cache : meshes_) {
        total += cache.mesh->position_indices().size() / 3;
    }
    std::vector<SubShapeIdentifier> ids;
    ids.reserve(total);
    for (std::size_t i = 0; i < meshes_.size(); ++i) {
        const std::size_t count = meshes_[i].mesh->position_indices().size() / 3;
        for (std::size_t j = 0; j < count; ++j) {
            ids.push_back(SubShapeIdentifier{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
        }
    }
    return ids;
}

AxisAlignedBoundingBoxType<float, 3> TriangleMeshesBoundsProvider3f::bounds() const {
    bool found = false;
    AxisAlignedBoundingBoxType<float, 3> result(Point3f(0, 0, 0), Point3f(0, 0, 0));
    for (const SubShapeIdentifier& id : sub_shape_ids()) {
        const AxisAlignedBoundingBoxType<float, 3> box = bounds(id);
        // A triangle with a non-finite corner would make the cube infinite; no ray meets it.
        if (!is_finite(box)) {
            continue;
        }
        if (!found) {
            result = box;
            found = true;
        } else {
            result.min_point = result.min_point.cwiseMin(box.min_point);
            result.max_point = result.max_point.cwiseMax(box.max_point);
        }
    }
    return result;
}

AxisAlignedBoundingBoxType<float, 3> TriangleMeshesBoundsProvider3f::bounds(const SubShapeIdentifier& id) const {
    const OctreeWorldTriangle& triangle = triangles_[meshes_[id.shape_id].first_triangle + id.sub_shape_id];
    return AxisAlignedBoundingBoxType<float, 3>(triangle.a.cwiseMin(triangle.b).cwiseMin(triangle.c),
                                                triangle.a.cwiseMax(triangle.b).cwiseMax(triangle.c));
}

Point3f mid_point(const Point3f& a, const Point3f& b) {
    return Point3f(a.x() + (b.x() - a.x()) * 0.5f, a.y() + (b.y() - a.y()) * 0.5f,
                   a.z() + (b.z() - a.z()) * 0.5f);
}

std::array<AxisAlignedBoundingBoxType<float, 3>, 8> split_bound(const AxisAlignedBoundingBoxType<float, 3>& box) {
    const Point3f c = mid_point(box.min_point, box.max_point);
    std::array<AxisAlignedBoundingBoxType<float, 3>, 8> children;
    for (int i = 0; i < 8; ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            const bool upper = (i >> axis) & 1;
            children[i].min_point[axis] = upper ? c[axis] : box.min_point[axis];
            children[i].max_point[axis] = upper ? box.max_point[axis] : c[axis];
        }
    }
    return children;
}

std::unique_ptr<OctreeNode> build_octree(const OctreeBuildDescription& description) {
    const std::vector<SubShapeIdentifier>& ids = *description.sub_shape_ids;
    if (ids.empty()) {
        return nullptr;
    }
    auto node = std::make_unique<OctreeNode>();
    node->bounds = *description.bounds;
    if (ids.size() <= description.max_sub_shapes_per_leaf) {
        node->sub_shape_ids = ids;
        return node;
    }

    const std::array<AxisAlignedBoundingBoxType<float, 3>, 8> child_bounds = split_bound(*description.bounds);
    std::array<std::vector<SubShapeIdentifier>, 8> child_ids;
    for (const SubShapeIdentifier& id : ids) {
        const AxisAlignedBoundingBoxType<float, 3> box = description.bounds_provider->bounds(id);
        for (int i = 0; i < 8; ++i) {
            if (overlaps(box, child_bounds[i])) {
                child_ids[i].push_back(id);
            }
        }
    }

    // A small node whose triangles all reach into one child would split forever: keep it whole.
    const float x_extent = description.bounds->max_point.x() - description.bounds->min_point.x();
    const bool one_child_takes_all = std::any_of(child_ids.begin(), child_ids.end(), [&](const auto& list) {
        return list.size() == ids.size();
    });
    if (x_extent < 1.5f && one_child_takes_all) {
        node->sub_shape_ids = ids;
        return node;
    }

    for (int i = 0; i < 8; ++i) {
        const OctreeBuildDescription child{description.bounds_provider, &child_bounds[i], &child_ids[i],
                                           description.max_sub_shapes_per_leaf};
        node->children[i] = build_octree(child);
        std::vector<SubShapeIdentifier>().swap(child_ids[i]);  // free the list before the next child
    }
    return node;
}

void OctreeStats::collect_stats(const OctreeNode* node, int depth) {
    if (node == nullptr) {
        return;
    }
    node_count += 1;
    if (node->sub_shape_ids.empty()) {
        interior_node_count += 1;
        memory_footprint_bytes += 8;
        memory_histogram[8] += 1;
    } else {
        const int k = static_cast<int>(node->sub_shape_ids.size());
        leaf_node_count += 1;
        sub_shape_count_histogram[k] += 1;
        memory_footprint_bytes += 8 * k + 8;
        total_sub_shape_count += k;
        memory_histogram[8 * k + 8] += 1;
    }
    depth_histogram[depth] += 1;
    for (const auto& child : node->children) {
        collect_stats(child.get(), depth + 1);
    }
}

void OctreeStats::plot_stats() const {
    log_info(fmt::format("DEPTH HISTOGRAM [{}:{}]", __FILE__, __LINE__));
    for (const auto& [depth, count] : depth_histogram) {
        log_info(fmt::format("Depth: {} Count: {} [{}:{}]", depth, count, __FILE__, __LINE__));
    }
    log_info(fmt::format("SUB SHPADE PER LEAVE [{}:{}]", __FILE__, __LINE__));
    for (const auto& [sub_shapes, count] : sub_shape_count_histogram) {
        log_info(fmt::format("Sub shape count: {} Frequency: {} [{}:{}]", sub_shapes, count, __FILE__,
                             __LINE__));
    }
    log_info(fmt::format("MEMORY FOOTPRINT [{}:{}]", __FILE__, __LINE__));
    for (const auto& [bytes, count] : memory_histogram) {
        log_info(fmt::format("Consumed memory in bytes: {} Frequency: {} [{}:{}]", bytes, count, __FILE__,
                             __LINE__));
    }
    // An empty tree reports its ratios as 0 rather than as the NaN of 0 / 0.
    const auto ratio = [](float numerator, float denominator) {
        return denominator > 0.f ? numerator / denominator : 0.f;
    };
    log_info(fmt::format("Total node count: {} [{}:{}]", node_count, __FILE__, __LINE__));
    log_info(fmt::format("Number of interior nodes: {} ({}%) [{}:{}]", interior_node_count,
                         ratio(static_cast<float>(interior_node_count), static_cast<float>(node_count)) * 100.f,
                         __FILE__, __LINE__));
    log_info(fmt::format("Number of leaf nodes: {} ({}%) [{}:{}]", leaf_node_count,
                         ratio(static_cast<float>(leaf_node_count), static_cast<float>(node_count)) * 100.f,
                         __FILE__, __LINE__));
    log_info(fmt::format("Average number of triangles per leaf node: {} [{}:{}]",
                         ratio(static_cast<float>(total_sub_shape_count), static_cast<float>(leaf_node_count)),
                         __FILE__, __LINE__));
    log_info(fmt::format("Memory footprint: {} MB [{}:{}]",
                         static_cast<float>(memory_footprint_bytes) * (1.f / 1024.f) * (1.f / 1024.f), __FILE__,
                         __LINE__));
}

OctreeIntersector::OctreeIntersector(const PropertySet& /*properties*/) {
    log_info(fmt::format("Using octree integrator [{}:{}]", __FILE__, __LINE__));
}

OctreeIntersector::~OctreeIntersector() = default;

std::string OctreeIntersector::to_string() const {
    return "OctreeIntersector";
}

void OctreeIntersector::build_acceleration_structure(std::vector<std::shared_ptr<ShapeType<float, 3>>> shapes) {
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (dynamic_cast<const TriangleMesh<float>*>(shapes[i].get()) == nullptr) {
            throw Exception(fmt::format(
                "The octree intersector supports triangle meshes only, but shape {} is a {}. "
                "Use the \"brute_force\" intersector for scenes with other shapes",
                i, shapes[i] ? shape_type_name(*shapes[i]) : std::string("null shape")));
        }
    }

    shapes_ = std::move(shapes);
    root_.reset();
    meshes_.clear();
    meshes_.resize(shapes_.size());
    triangles_.clear();
    triangle_ids_.clear();
    query_nodes_.clear();
    leaf_triangles_.clear();
    for (std::size_t i = 0; i < shapes_.size(); ++i) {
        const auto& mesh = static_cast<const TriangleMesh<float>&>(*shapes_[i]);
        OctreeMeshCache& cache = meshes_[i];
        cache.shape = shapes_[i].get();
        cache.mesh = &mesh;
        cache.first_triangle = static_cast<std::uint32_t>(triangles_.size());
        const Transform44f& transform = mesh.transform();
        std::vector<Point3f> world_positions;
        world_positions.reserve(mesh.positions().size());
        for (const Point3f& p : mesh.positions()) {
            world_positions.push_back(transform * p);
        }
        const std::vector<std::uint32_t>& indices = mesh.position_indices();
        const std::size_t count = indices.size() / 3;
        for (std::size_t j = 0; j < count; ++j) {
            triangles_.push_back(OctreeWorldTriangle{world_positions[indices[3 * j]],
                                                     world_positions[indices[3 * j + 1]],
                                                     world_positions[indices[3 * j + 2]]});
            triangle_ids_.push_back(SubShapeIdentifier{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
        }
        cache.world_normals.reserve(mesh.normals().size());
        for (const Normal3f& n : mesh.normals()) {
            cache.world_normals.push_back(transform * n);
        }
    }

    {
        const TriangleMeshesBoundsProvider3f provider(shapes_, meshes_, triangles_);
        const std::vector<SubShapeIdentifier> ids = provider.sub_shape_ids();
        const AxisAlignedBoundingBoxType<float, 3> box = provider.bounds();
        const Vector3f extent = box.max_point - box.min_point;
        const float side = extent.maxCoeff();
        const AxisAlignedBoundingBoxType<float, 3> root_box(box.min_point,
                                                            Point3f(box.min_point + Vector3f::Constant(side)));
        // Halving an infinite cube never ends.
        if (!is_finite(root_box)) {
            throw Exception(fmt::format(
                "The octree intersector cannot enclose the scene: its extent ({}, {}, {}) overflows. "
                "Use the \"brute_force\" intersector for this scene",
                extent.x(), extent.y(), extent.z()));
        }
        root_ = build_octree(OctreeBuildDescription{&provider, &root_box, &ids, kMaxSubShapesPerLeaf});
    }

    OctreeStats stats;
    stats.collect_stats(root_.get(), 0);
    stats.plot_stats();

    if (root_) {
        query_nodes_.resize(1);
        leaf_triangles_.reserve(static_cast<std::size_t>(std::max(stats.total_sub_shape_count, 0)));
        lay_out_for_queries(*root_, 0);
    }
}

void OctreeIntersector::lay_out_for_queries(const OctreeNode& node, std::uint32_t index) {
    query_nodes_[index].bounds = node.bounds;
    if (!node.sub_shape_ids.empty()) {
        query_nodes_[index].first = static_cast<std::uint32_t>(leaf_triangles_.size());
        query_nodes_[index].leaf_size = static_cast<std::uint32_t>(node.sub_shape_ids.size());
        for (const SubShapeIdentifier& id : node.sub_shape_ids) {
            leaf_triangles_.push_back(meshes_[id.shape_id].first_triangle + id.sub_shape_id);
        }
        return;
    }
    std::uint8_t mask = 0;
    for (int i = 0; i < 8; ++i) {
        if (node.children[i]) {
            mask = static_cast<std::uint8_t>(mask | (1u << i));
        }
    }
    const auto first = static_cast<std::uint32_t>(query_nodes_.size());
    query_nodes_[index].first = first;
    query_nodes_[index].child_mask = mask;
    query_nodes_.resize(query_nodes_.size() + static_cast<std::size_t>(std::popcount(mask)));
    std::uint32_t slot = first;
    for (const auto& child : node.children) {
        if (child) {
            lay_out_for_queries(*child, slot++);
        }
    }
}

bool OctreeIntersector::intersect(const RayType<float, 3>& ray, MediumEventType<float, 3>& event) const {
    event.t = std::numeric_limits<float>::infinity();
    return traverse_ordered(ray, event);
}

namespace {

// The part of the ray's segment [0, max_t] inside one box axis: the two slab distances of the
// box's planes on that axis, ordered, with the far one widened by three units in the last place.
struct SlabSpan {
    float near;
    float far;
};

SlabSpan slab_span(float t0, float t1) {
    SlabSpan span{t0, t1};
    if (t0 > t1) {
        span = SlabSpan{t1, t0};
    }
    span.far = span.far * kSlabFarScale;
    return span;
}

// Narrows [t_near, t_far] by one axis; written so that a NaN leaves the interval unchanged.
void clip(const SlabSpan& span, float& t_near, float& t_far) {
    t_near = span.near > t_near ? span.near : t_near;
    t_far = span.far < t_far ? span.far : t_far;
}

}  // namespace

// Leaves are tested in order of the distance at which the ray enters them, and the first leaf
// with a hit ends the query. A node's entry distance is never below its parent's (its slab
// planes lie inside the parent's), so popping nodes from a min-heap on that distance meets the
// leaves in exactly the order that collecting all of them and sorting would, without visiting
// the leaves behind the first hit.
bool OctreeIntersector::traverse_ordered(const RayType<float, 3>& ray, MediumEventType<float, 3>& event) const {
    if (query_nodes_.empty()) {
        return false;
    }
    const QueryNode& root = query_nodes_[0];
    const SlabRay slab_ray{ray, Vector3f(1.f / ray.direction.x(), 1.f / ray.direction.y(),
                                         1.f / ray.direction.z())};
    float t_near = 0.f;
    float t_far = ray.max_t;
    for (int axis = 0; axis < 3; ++axis) {
        const float inverse = slab_ray.inverse_direction[axis];
        clip(slab_span((root.bounds.min_point[axis] - ray.origin[axis]) * inverse,
                       (root.bounds.max_point[axis] - ray.origin[axis]) * inverse),
             t_near, t_far);
    }
    if (t_near > t_far) {
        return false;
    }

    // Reused across the queries of a thread: no allocation once it has grown.
    thread_local std::vector<OctreeNodeAndDistance> queue;
    queue.clear();
    queue.push_back(OctreeNodeAndDistance{t_near, 0});
    while (!queue.empty()) {
        std::pop_heap(queue.begin(), queue.end(), enters_later);
        const QueryNode& node = query_nodes_[queue.back().node];
        queue.pop_back();
        if (node.leaf_size == 0) {
            collect_intersected_child_nodes(node, slab_ray, queue);
        } else if (test_child_node_for_intersection_within_bounds(node, ray, event)) {
            return true;
        }
    }
    return false;
}

void OctreeIntersector::collect_intersected_child_nodes(const QueryNode& node, const SlabRay& slab_ray,
                                                        std::vector<OctreeNodeAndDistance>& list) const {
    const RayType<float, 3>& ray = slab_ray.ray;
    // The children's planes are the node's and its mid point, exactly as split_bound makes them.
    const Point3f mid = mid_point(node.bounds.min_point, node.bounds.max_point);
    std::array<std::array<SlabSpan, 2>, 3> spans;
    for (int axis = 0; axis < 3; ++axis) {
        const float inverse = slab_ray.inverse_direction[axis];
        const float t_min = (node.bounds.min_point[axis] - ray.origin[axis]) * inverse;
        const float t_mid = (mid[axis] - ray.origin[axis]) * inverse;
        const float t_max = (node.bounds.max_point[axis] - ray.origin[axis]) * inverse;
        spans[axis][0] = slab_span(t_min, t_mid);
        spans[axis][1] = slab_span(t_mid, t_max);
    }
    std::uint32_t child = node.first;
    for (int i = 0; i < 8; ++i) {
        if ((node.child_mask & (1u << i)) == 0) {
            continue;
        }
        const std::uint32_t index = child++;
        float t_near = 0.f;
        float t_far = ray.max_t;
        clip(spans[0][i & 1], t_near, t_far);
        clip(spans[1][(i >> 1) & 1], t_near, t_far);
        clip(spans[2][(i >> 2) & 1], t_near, t_far);
        if (t_near > t_far) {
            continue;
        }
        const QueryNode& entered = query_nodes_[index];
        // It is popped a little later; start loading what it will need.
        __builtin_prefetch(&entered);
        if (entered.leaf_size != 0) {
            __builtin_prefetch(&leaf_triangles_[entered.first]);
        }
        list.push_back(OctreeNodeAndDistance{t_near, index});
        std::push_heap(list.begin(), list.end(), enters_later);
    }
}

bool OctreeIntersector::test_child_node_for_intersection_within_bounds(const QueryNode& leaf,
                                                                       const RayType<float, 3>& ray,
                                                                       MediumEventType<float, 3>& event) const {
    const AxisAlignedBoundingBoxType<float, 3>& box = leaf.bounds;
    const AxisAlignedBoundingBoxType<float, 3>& root_box = query_nodes_[0].bounds;
    // Half-open leaf boxes, except that a face on the root cube is open outwards: a hit on
    // the cube's maximum face, or one that rounding puts just outside the cube, still counts.
    const auto inside_leaf = [&](const Point3f& p) {
        for (int axis = 0; axis < 3; ++axis) {
            const float lower = box.min_point[axis];
            const float upper = box.max_point[axis];
            if (!(lower <= p[axis] || lower == root_box.min_point[axis])) {
                return false;
            }
            if (!(p[axis] < upper || upper == root_box.max_point[axis])) {
                return false;
            }
        }
        return true;
    };

    const std::uint32_t* begin = leaf_triangles_.data() + leaf.first;
    const std::uint32_t* end = begin + leaf.leaf_size;
    // Start every triangle load before the first test: they are scattered over the scene.
    for (const std::uint32_t* it = begin; it != end; ++it) {
        __builtin_prefetch(&triangles_[*it]);
    }

    // Only the nearest accepted triangle ends in the record, so its frames are built once at
    // the end; of two at the same distance the later one in the list wins.
    bool result = false;
    float best_t = event.t;
    Point3f best_p;
    float best_u = 0.f;
    float best_v = 0.f;
    std::uint32_t best = 0;
    for (const std::uint32_t* it = begin; it != end; ++it) {
        const OctreeWorldTriangle& triangle = triangles_[*it];
        float t;
        float u;
        float v;
        if (!intersect_triangle_moeller_trumbore(ray, triangle.a, triangle.b, triangle.c, t, u, v)) {
            continue;
        }
        if (!(t >= ray.min_t && t >= 0.f && t <= ray.max_t && t <= best_t)) {
            continue;
        }
        const Point3f p = interpolate_barycentric(triangle.a, triangle.b, triangle.c, u, v);
        if (!inside_leaf(p)) {
            continue;
        }
        best_t = t;
        best_p = p;
        best_u = u;
        best_v = v;
        best = *it;
        result = true;
    }
    if (!result) {
        return false;
    }

    const SubShapeIdentifier id = triangle_ids_[best];
    const OctreeMeshCache& cache = meshes_[id.shape_id];
    const OctreeWorldTriangle& triangle = triangles_[best];
    event.p = best_p;
    event.t = best_t;
    set_frame_around_normal(triangle_geometric_normal(triangle.a, triangle.b, triangle.c), event.geo_frame);
    if (cache.mesh->has_corner_normals(id.sub_shape_id)) {
        const std::uint32_t* normal_corners =
            cache.mesh->normal_indices().data() + 3 * static_cast<std::size_t>(id.sub_shape_id);
        const Normal3f& na = cache.world_normals[normal_corners[0]];
        const Normal3f& nb = cache.world_normals[normal_corners[1]];
        const Normal3f& nc = cache.world_normals[normal_corners[2]];
        set_frame_around_normal(normalize_when_nonzero(interpolate_barycentric(na, nb, nc, best_u, best_v)),
                                event.sh_frame);
    } else {
        event.sh_frame = event.geo_frame;
    }
    event.shape = cache.shape;
    return true;
}

void register_OctreeIntersector() {
    ObjectFactoryType::instance().register_class<OctreeIntersector>("octree");
}

}  // namespace lumora
