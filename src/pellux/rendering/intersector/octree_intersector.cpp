#include "pellux/rendering/intersector/octree_intersector.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include "core/exception.h"
#include "core/logging/logging.h"
#include "core/object_factory.h"
#include "pellux/rendering/intersector/leaf_hierarchy.h"
#include "pellux/rendering/intersector/morton_code.h"
#include "pellux/rendering/intersector/require_triangle_meshes.h"
#include "math/lanes4f.h"
#include "pellux/rendering/shape/triangle_mesh.h"

namespace lumora {

namespace {

constexpr unsigned kMaxSubShapesPerLeaf = 10;

// The build's passes over every triangle (or vertex) of the scene run on all cores, a task per
// this many.
constexpr std::size_t kTrianglesPerTask = 16384;

// With g++ the query's functions are built twice, for the baseline and for AVX2 processors, and
// the loader picks the one the processor runs. The AVX2 build runs the same operations in the
// same order (the build never fuses a multiply and an add), so both give the same answers. The
// sanitizer builds test the baseline one.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__AVX2__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define PELLUX_QUERY_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PELLUX_QUERY_CLONES
#endif

// Three units in the last place above 1 (bit pattern 0x3F800003): widens the far end of the
// slab interval so that rounding does not drop a box that the ray just touches.
constexpr float kSlabFarScale = 1.0000003576278687f;

// Query layout: the flag that marks a leaf, the flag of an interior node that keeps triangles of
// its own (listed by one more entry after its children), and "no slot yet".
constexpr std::uint32_t kLeafFlag = 1u << 31;
// A leaf whose `first` names its hierarchy in leaf_hierarchies_, not its triangles.
constexpr std::uint32_t kLeafBvhFlag = 1u << 30;
// A small leaf names, beside its count, the highest slot it lists: the triangles that a leaf is the
// first to list take slots one after another, so the corners of most of its triangles end with
// that slot's. A query fetches them when it lists the leaf, along with the leaf's slots, rather
// than once those have arrived. With this flag the count takes the low kHintedCountBits bits and
// the slot (up to kHintedSlotMask) the bits above them.
constexpr std::uint32_t kLastSlotFlag = 1u << 29;
constexpr unsigned kHintedCountBits = 5;
constexpr std::uint32_t kHintedCountMask = (1u << kHintedCountBits) - 1u;
constexpr std::uint32_t kHintedSlotMask = (1u << 24) - 1u;
static_assert((kHintedSlotMask << kHintedCountBits | kHintedCountMask) < kLastSlotFlag);
// A leaf's count where it names no slot.
constexpr std::uint32_t kTriangleCountMask = kLastSlotFlag - 1u;
// The triangles of a leaf as its `info` gives them.
std::uint32_t leaf_triangle_count(std::uint32_t info) {
    return (info & kLastSlotFlag) != 0 ? info & kHintedCountMask : info & kTriangleCountMask;
}
// The highest slot that a leaf with kLastSlotFlag names.
std::uint32_t hinted_last_slot(std::uint32_t info) { return info >> kHintedCountBits & kHintedSlotMask; }
constexpr std::uint32_t kKeepsTrianglesFlag = 1u << 8;
// An interior entry that stands for a descendant reached through nodes with one child each.
constexpr std::uint32_t kJumpFlag = 1u << 9;
constexpr std::uint32_t kNoSlot = ~std::uint32_t(0);
// The entries of leaf_triangles_ ahead of the list of an interior node's own triangles that hold
// the box of those triangles' parts inside the node's cell: its lower corner, 0, its upper corner, 0.
constexpr std::uint32_t kKeptBoxEntries = 8;
// A small leaf whose triangles fill little of its cell carries the box of their parts inside the
// cell ahead of its slots (lower corner, upper corner), and a query tests the leaf's triangles
// only where the ray passes through that box: the leaves along a ray that grazes a surface, or
// passes a curved one, are mostly empty space. Such a leaf has both kLastSlotFlag and
// kLeafBvhFlag, which a leaf with a hierarchy, never small, cannot have together.
constexpr std::uint32_t kLeafBoxEntries = 6;
constexpr std::uint32_t kBoxedLeafFlags = kLastSlotFlag | kLeafBvhFlag;
// A leaf gets a box when its surface, widened as a query widens it, is at most this share of its
// cell's: a box that a ray through the cell nearly always enters costs the test and saves little.
constexpr float kLeafBoxAreaShare = 0.8f;
// A leaf with more triangles than this gets a hierarchy over them.
constexpr std::uint32_t kLeafBvhMinTriangles = 16;

// Per octant of a ray's direction (bit k set where component k is negative) and mask of
// children: the mask with child i at bit i ^ octant, which orders the children along the ray.
constexpr std::array<std::array<std::uint8_t, 256>, 8> kMaskInOctantOrder = [] {
    std::array<std::array<std::uint8_t, 256>, 8> table{};
    for (unsigned octant = 0; octant < 8; ++octant) {
        for (unsigned mask = 0; mask < 256; ++mask) {
            unsigned ordered = 0;
            for (unsigned i = 0; i < 8; ++i) {
                ordered |= (mask >> i & 1u) << (i ^ octant);
            }
            table[octant][mask] = static_cast<std::uint8_t>(ordered);
        }
    }
    return table;
}();

// The number of set bits of every byte (a child mask's children below a child index).
constexpr std::array<std::uint8_t, 256> kBitCount = [] {
    std::array<std::uint8_t, 256> counts{};
    for (unsigned i = 0; i < 256; ++i) {
        counts[i] = static_cast<std::uint8_t>(std::popcount(i));
    }
    return counts;
}();

// Boxes ahead of a list in leaf_triangles_ (a small leaf's, an interior node's own triangles')
// are floats kept bit for bit in its entries.
void store_floats(const float* floats, std::size_t count, std::uint32_t* entries) {
    std::transform(floats, floats + count, entries, [](float x) { return std::bit_cast<std::uint32_t>(x); });
}
void load_floats(const std::uint32_t* entries, std::size_t count, float* floats) {
    std::transform(entries, entries + count, floats, [](std::uint32_t x) { return std::bit_cast<float>(x); });
}

bool is_finite(const AxisAlignedBoundingBoxType<float, 3>& box) {
    return box.min_point.allFinite() && box.max_point.allFinite();
}

bool overlaps(const AxisAlignedBoundingBoxType<float, 3>& a, const AxisAlignedBoundingBoxType<float, 3>& b) {
    return a.max_point.x() >= b.min_point.x() && b.max_point.x() >= a.min_point.x() &&
           a.max_point.y() >= b.min_point.y() && b.max_point.y() >= a.min_point.y() &&
           a.max_point.z() >= b.min_point.z() && b.max_point.z() >= a.min_point.z();
}

}  // namespace

TriangleMeshesBoundsProvider3f::TriangleMeshesBoundsProvider3f(
    std::vector<std::shared_ptr<ShapeType<float, 3>>> shapes, const std::vector<OctreeMeshCache>& meshes,
    const HugePageVector<OctreeWorldTriangle>& triangles)
    : shapes_(std::move(shapes)), meshes_(meshes), triangles_(triangles) {}

namespace {

// The triangle test never hits a triangle with two equal corners (its edge functions cancel
// exactly): such triangles (a mesh's collapsed faces, segments) are not placed.
bool can_be_hit(const OctreeWorldTriangle& t) { return !(t.a == t.b || t.b == t.c || t.c == t.a); }

AxisAlignedBoundingBoxType<float, 3> box_of(const OctreeWorldTriangle& t) {
    return AxisAlignedBoundingBoxType<float, 3>(t.a.cwiseMin(t.b).cwiseMin(t.c), t.a.cwiseMax(t.b).cwiseMax(t.c));
}

}  // namespace

std::vector<SubShapeIdentifier> TriangleMeshesBoundsProvider3f::sub_shape_ids() const {
    // On all cores, in runs of the scene's list: each run counts its triangles, then writes them
    // where the counts of the runs before it end, so the list keeps the scene's order.
    std::size_t total = 0;
    for (const OctreeMeshCache& cache : meshes_) {
        total += cache.mesh->position_indices().size() / 3;
    }
    const std::size_t runs = (total + kTrianglesPerTask - 1) / kTrianglesPerTask;
    std::vector<std::size_t> run_start(runs + 1, 0);
    const auto for_each_run = [&](const auto& visit) {
        tbb::parallel_for(std::size_t(0), runs, [&](std::size_t run) {
            const std::size_t begin = run * kTrianglesPerTask;
            visit(run, begin, std::min(begin + kTrianglesPerTask, total));
        });
    };
    for_each_run([&](std::size_t run, std::size_t begin, std::size_t end) {
        const auto first = triangles_.begin();
        run_start[run + 1] = static_cast<std::size_t>(std::count_if(
            first + static_cast<std::ptrdiff_t>(begin), first + static_cast<std::ptrdiff_t>(end), can_be_hit));
    });
    for (std::size_t run = 0; run < runs; ++run) {
        run_start[run + 1] += run_start[run];
    }
    std::vector<SubShapeIdentifier> ids(run_start[runs]);
    for_each_run([&](std::size_t run, std::size_t begin, std::size_t end) {
        // The mesh of the run's first triangle: the last that begins at or before it.
        std::size_t mesh = static_cast<std::size_t>(
            std::upper_bound(meshes_.begin(), meshes_.end(), begin,
                             [](std::size_t k, const OctreeMeshCache& cache) { return k < cache.first_triangle; }) -
            meshes_.begin() - 1);
        std::size_t next = run_start[run];
        for (std::size_t k = begin; k < end; ++k) {
            while (mesh + 1 < meshes_.size() && k >= meshes_[mesh + 1].first_triangle) {
                ++mesh;
            }
            if (can_be_hit(triangles_[k])) {
                ids[next++] = SubShapeIdentifier{static_cast<std::uint32_t>(mesh),
                                                 static_cast<std::uint32_t>(k - meshes_[mesh].first_triangle)};
            }
        }
    });
    return ids;
}

AxisAlignedBoundingBoxType<float, 3> TriangleMeshesBoundsProvider3f::bounds() const {
    using Box = AxisAlignedBoundingBoxType<float, 3>;
    const float infinity = std::numeric_limits<float>::infinity();
    const Box empty(Point3f::Constant(infinity), Point3f::Constant(-infinity));
    const auto join = [](Box a, const Box& b) {
        a.min_point = a.min_point.cwiseMin(b.min_point);
        a.max_point = a.max_point.cwiseMax(b.max_point);
        return a;
    };
    const Box result = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, triangles_.size(), kTrianglesPerTask), empty,
        [&](const tbb::blocked_range<std::size_t>& range, Box box) {
            for (std::size_t k = range.begin(); k != range.end(); ++k) {
                const OctreeWorldTriangle& t = triangles_[k];
                if (!can_be_hit(t)) {
                    continue;
                }
                const Box triangle_box = box_of(t);
                // A triangle with a non-finite corner would make the cube infinite; no ray meets it.
                if (is_finite(triangle_box)) {
                    box = join(box, triangle_box);
                }
            }
            return box;
        },
        join);
    // No finite triangle: an empty box at the origin.
    return result.min_point.x() <= result.max_point.x() ? result : Box(Point3f(0, 0, 0), Point3f(0, 0, 0));
}

const OctreeWorldTriangle& TriangleMeshesBoundsProvider3f::triangle(const SubShapeIdentifier& id) const {
    return triangles_[meshes_[id.shape_id].first_triangle + id.sub_shape_id];
}

AxisAlignedBoundingBoxType<float, 3> TriangleMeshesBoundsProvider3f::bounds(const SubShapeIdentifier& id) const {
    return box_of(triangle(id));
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

namespace {

// Whether the triangle may cross the box, by the separating axes that do not lie along the box's
// own (the triangle's normal and the nine products of its edges with the box's axes). Only a
// separation clearly beyond the rounding of the double arithmetic counts: a triangle that touches
// or nearly touches the box is taken as crossing it.
bool may_cross(const OctreeWorldTriangle& triangle, const AxisAlignedBoundingBoxType<float, 3>& box) {
    std::array<double, 3> half{};
    std::array<std::array<double, 3>, 3> v{};
    double reach = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        const double lower = box.min_point[axis];
        const double upper = box.max_point[axis];
        const double centre = 0.5 * (lower + upper);
        half[axis] = 0.5 * (upper - lower);
        v[0][axis] = triangle.a[axis] - centre;
        v[1][axis] = triangle.b[axis] - centre;
        v[2][axis] = triangle.c[axis] - centre;
        reach = std::max({reach, half[axis], std::abs(v[0][axis]), std::abs(v[1][axis]), std::abs(v[2][axis])});
    }
    const auto separated = [&](const std::array<double, 3>& direction) {
        const double p0 = v[0][0] * direction[0] + v[0][1] * direction[1] + v[0][2] * direction[2];
        const double p1 = v[1][0] * direction[0] + v[1][1] * direction[1] + v[1][2] * direction[2];
        const double p2 = v[2][0] * direction[0] + v[2][1] * direction[1] + v[2][2] * direction[2];
        const double l1 = std::abs(direction[0]) + std::abs(direction[1]) + std::abs(direction[2]);
        const double radius = half[0] * std::abs(direction[0]) + half[1] * std::abs(direction[1]) +
                              half[2] * std::abs(direction[2]);
        const double margin = 1e-9 * l1 * reach;
        return std::min({p0, p1, p2}) > radius + margin || std::max({p0, p1, p2}) < -radius - margin;
    };
    const auto edge = [&](int from, int to) {
        return std::array<double, 3>{v[to][0] - v[from][0], v[to][1] - v[from][1], v[to][2] - v[from][2]};
    };
    const std::array<std::array<double, 3>, 3> edges{edge(0, 1), edge(1, 2), edge(2, 0)};
    const std::array<double, 3> normal{edges[0][1] * edges[1][2] - edges[0][2] * edges[1][1],
                                       edges[0][2] * edges[1][0] - edges[0][0] * edges[1][2],
                                       edges[0][0] * edges[1][1] - edges[0][1] * edges[1][0]};
    if (separated(normal)) {
        return false;
    }
    for (const auto& e : edges) {
        // e x (1, 0, 0), e x (0, 1, 0), e x (0, 0, 1)
        if (separated({0.0, e[2], -e[1]}) || separated({-e[2], 0.0, e[0]}) || separated({e[1], -e[0], 0.0})) {
            return false;
        }
    }
    return true;
}

// An edge of a triangle, from p to q, against the eight children of one box: per axis the
// distances along the edge (0 at p, 1 at q) of the box's lower plane, mid plane and upper plane.
struct EdgeAcrossChildren {
    const Point3f* p;
    double along[3];       // q - p
    double plane_t[3][3];  // per axis: lower, mid, upper

    EdgeAcrossChildren(const Point3f& from, const Point3f& to, const AxisAlignedBoundingBoxType<float, 3>& box,
                       const Point3f& mid)
        : p(&from) {
        for (int axis = 0; axis < 3; ++axis) {
            along[axis] = double(to[axis]) - double(from[axis]);
            const double inverse = along[axis] == 0.0 ? 0.0 : 1.0 / along[axis];
            plane_t[axis][0] = (double(box.min_point[axis]) - double(from[axis])) * inverse;
            plane_t[axis][1] = (double(mid[axis]) - double(from[axis])) * inverse;
            plane_t[axis][2] = (double(box.max_point[axis]) - double(from[axis])) * inverse;
        }
    }

    // Whether the edge runs through the inside of child `child`, whose box is `child_box` (on an
    // axis in `flat_axes`, along which the whole triangle is flat, its face counts as inside) for
    // clearly more than a point, beyond the rounding of the distances. Rounding may err either way
    // near that limit: a child it leaves out is still tested by its separating axes.
    bool enters(unsigned child, const AxisAlignedBoundingBoxType<float, 3>& child_box, unsigned flat_axes) const {
        double t_enter = 0.0;
        double t_exit = 1.0;
        for (int axis = 0; axis < 3; ++axis) {
            const unsigned upper_half = child >> axis & 1u;
            if (along[axis] == 0.0) {
                const float x = (*p)[axis];
                const float lower = child_box.min_point[axis];
                const float upper = child_box.max_point[axis];
                const bool inside = (flat_axes >> axis & 1u) != 0 ? lower <= x && x <= upper : lower < x && x < upper;
                if (!inside) {
                    return false;
                }
                continue;
            }
            const double t_lower = plane_t[axis][upper_half];
            const double t_upper = plane_t[axis][upper_half + 1];
            t_enter = std::max(t_enter, std::min(t_lower, t_upper));
            t_exit = std::min(t_exit, std::max(t_lower, t_upper));
        }
        return t_exit - t_enter > 1e-9;
    }
};

// The children whose boxes a triangle crosses, as a mask of child indices. Along the box axes
// the test is exact: a child is left out when the triangle only touches its boundary from
// outside (a corner, edge or face it shares with a sibling the triangle does cross), since a
// ray that hits the triangle there also passes through that sibling. A triangle lying in a plane
// of constant x (y, z) counts as crossing the children on both sides of that plane when it lies
// on their common face. Other axes are tested conservatively.
unsigned crossed_children(const OctreeWorldTriangle& triangle, const AxisAlignedBoundingBoxType<float, 3>& box,
                          const Point3f& mid, const std::array<AxisAlignedBoundingBoxType<float, 3>, 8>& children) {
    unsigned sides[3] = {0, 0, 0};  // per axis: bit 0 the lower half, bit 1 the upper half
    for (int axis = 0; axis < 3; ++axis) {
        const float low = std::min({triangle.a[axis], triangle.b[axis], triangle.c[axis]});
        const float high = std::max({triangle.a[axis], triangle.b[axis], triangle.c[axis]});
        const float lower = box.min_point[axis];
        const float upper = box.max_point[axis];
        const float c = mid[axis];
        if (low == high) {
            sides[axis] = (lower <= low && low <= c ? 1u : 0u) | (c <= low && low <= upper ? 2u : 0u);
        } else {
            sides[axis] = (low < c && high > lower ? 1u : 0u) | (high > c && low < upper ? 2u : 0u);
        }
    }
    // The children on each side, per axis: bit i of a mask is child i.
    constexpr unsigned kHalves[3][2] = {{0x55u, 0xAAu}, {0x33u, 0xCCu}, {0x0Fu, 0xF0u}};
    unsigned mask = 0xFFu;
    for (int axis = 0; axis < 3; ++axis) {
        mask &= ((sides[axis] & 1u) != 0 ? kHalves[axis][0] : 0u) | ((sides[axis] & 2u) != 0 ? kHalves[axis][1] : 0u);
    }
    // At most one child (without a popcount instruction in the baseline instruction set).
    if ((mask & (mask - 1u)) == 0) {
        return mask;
    }
    // A child that a corner or an edge of the triangle enters holds a piece of the triangle there;
    // the others are tested by their separating axes.
    unsigned flat_axes = 0;
    for (int axis = 0; axis < 3; ++axis) {
        flat_axes |= triangle.a[axis] == triangle.b[axis] && triangle.a[axis] == triangle.c[axis] ? 1u << axis : 0u;
    }
    // A child with a corner of the triangle strictly inside holds a piece of it: no test needed.
    unsigned crossed = 0;
    for (const Point3f* corner : {&triangle.a, &triangle.b, &triangle.c}) {
        unsigned child = 0;
        bool strictly_inside = true;
        for (int axis = 0; axis < 3; ++axis) {
            const float x = (*corner)[axis];
            if (mid[axis] < x && x < box.max_point[axis]) {
                child |= 1u << axis;
            } else if (!(box.min_point[axis] < x && x < mid[axis])) {
                strictly_inside = false;
            }
        }
        crossed |= strictly_inside ? 1u << child : 0u;
    }
    crossed &= mask;
    const unsigned untested = mask & ~crossed;
    if (untested != 0) {
        const EdgeAcrossChildren edges[3] = {EdgeAcrossChildren(triangle.a, triangle.b, box, mid),
                                             EdgeAcrossChildren(triangle.b, triangle.c, box, mid),
                                             EdgeAcrossChildren(triangle.c, triangle.a, box, mid)};
        for (unsigned m = untested; m != 0; m &= m - 1) {
            const auto i = static_cast<unsigned>(std::countr_zero(m));
            if (edges[0].enters(i, children[i], flat_axes) || edges[1].enters(i, children[i], flat_axes) ||
                edges[2].enters(i, children[i], flat_axes) || may_cross(triangle, children[i])) {
                crossed |= 1u << i;
            }
        }
    }
    // Rounding cannot make the triangle vanish from every child it reaches.
    return crossed != 0 ? crossed : mask;
}

// Whether all nine corner coordinates of a laid-out triangle are finite.
bool corners_finite(const float* corners) {
    return std::all_of(corners, corners + 9, [](float x) { return std::isfinite(x); });
}

bool is_finite(const OctreeWorldTriangle& triangle) {
    return triangle.a.allFinite() && triangle.b.allFinite() && triangle.c.allFinite();
}

// Where a node's triangles go: the children's boxes, per triangle the mask of the children it
// crosses, and per child the number of triangles it receives.
struct ChildPlacement {
    std::array<AxisAlignedBoundingBoxType<float, 3>, 8> bounds;
    std::vector<std::uint8_t> masks;  // reused from node to node
    std::array<std::size_t, 8> counts{};
    std::size_t total = 0;  // the identifiers of all eight children
};

// The large nodes near the root hold most of the scene, one after another: the triangles of a
// node of at least this many are placed on all cores, and fetched ahead.
constexpr std::size_t kParallelPlacement = 16384;

// How many items ahead the build's loops over scattered triangles fetch the one they will read.
constexpr std::size_t kFetchAhead = 8;

// Fetches both cache lines that a triangle's 36 bytes of corners may span.
void fetch_corners(const void* corners) {
    __builtin_prefetch(corners);
    __builtin_prefetch(static_cast<const char*>(corners) + 9 * sizeof(float) - 1);
}

// Places the triangles `ids` of the node `box` in its children. Stops, and returns false, as soon
// as the children would list more than `limit` identifiers: a split that large is not made, and
// placing the rest of its triangles would be wasted.
bool place_in_children(const TriangleMeshesBoundsProvider3f& provider, const AxisAlignedBoundingBoxType<float, 3>& box,
                       const HugePageVector<SubShapeIdentifier>& ids, std::size_t limit, ChildPlacement& placement) {
    placement.bounds = split_bound(box);
    placement.counts = {};
    placement.total = 0;
    const Point3f mid = mid_point(box.min_point, box.max_point);
    if (placement.masks.size() < ids.size()) {
        placement.masks.resize(ids.size());
    }
    // The triangles of a large node lie scattered over the scene's list, beyond the caches: they
    // are fetched ahead. Those of a small one were mostly read by its parent just before.
    const bool fetch_ahead = ids.size() >= kParallelPlacement;
    // The masks of triangles [begin, end), with their counts per child added to `counts`; returns
    // how many identifiers they add, or stops once `listed` (those listed before) and they pass
    // the limit.
    const auto place = [&](std::size_t begin, std::size_t end, std::size_t listed,
                           std::array<std::size_t, 8>& counts) {
        std::size_t added = 0;
        for (std::size_t k = begin; k < end && listed + added <= limit; ++k) {
            if (fetch_ahead && k + kFetchAhead < end) {
                fetch_corners(&provider.triangle(ids[k + kFetchAhead]));
            }
            const OctreeWorldTriangle& triangle = provider.triangle(ids[k]);
            unsigned mask = 0;
            if (is_finite(triangle)) {
                mask = crossed_children(triangle, box, mid, placement.bounds);
            } else {
                // No ray hits a triangle with a non-finite corner; its box decides, as for any shape.
                const AxisAlignedBoundingBoxType<float, 3> triangle_box = provider.bounds(ids[k]);
                for (unsigned i = 0; i < 8; ++i) {
                    mask |= overlaps(triangle_box, placement.bounds[i]) ? 1u << i : 0u;
                }
            }
            placement.masks[k] = static_cast<std::uint8_t>(mask);
            for (; mask != 0; mask &= mask - 1) {
                ++counts[std::countr_zero(mask)];
                ++added;
            }
        }
        return added;
    };
    if (ids.size() < kParallelPlacement) {
        if (place(0, ids.size(), 0, placement.counts) > limit) {
            return false;
        }
    } else {
        // The parts done so far; a part that starts past the limit is skipped.
        std::atomic<std::size_t> listed = 0;
        tbb::enumerable_thread_specific<std::array<std::size_t, 8>> counts_of_thread(std::array<std::size_t, 8>{});
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ids.size(), 4096),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              const std::size_t before = listed.load(std::memory_order_relaxed);
                              if (before <= limit) {
                                  listed.fetch_add(place(range.begin(), range.end(), before, counts_of_thread.local()),
                                                   std::memory_order_relaxed);
                              }
                          });
        if (listed.load() > limit) {
            return false;
        }
        for (const std::array<std::size_t, 8>& counts : counts_of_thread) {
            for (int i = 0; i < 8; ++i) {
                placement.counts[i] += counts[i];
            }
        }
    }
    for (const std::size_t count : placement.counts) {
        placement.total += count;
    }
    return true;
}

// A leaf that may still be split, and its share of the cost of the rays through the tree: the
// triangles it lists times the chance that a ray through the root passes through it (a quarter
// per level, as a child's surface is a quarter of its parent's).
struct OpenLeaf {
    OctreeNode* node;
    unsigned depth;
    double cost;

    bool operator<(const OpenLeaf& other) const { return cost < other.cost; }
};

// A node with at most this many triangles is refined on its own, before any other: its
// triangles then stay in the cache while its subtree is built.
constexpr std::size_t kLocalRefinementSize = 4096;

// What entering one more node costs a query (its box test and its place in the ordered list), in
// triangle tests.
constexpr std::size_t kChildVisitCost = 4;

// The most triangles larger than its children that a node keeps itself.
constexpr std::size_t kMaxKeptTriangles = 4;

// Splits the leaves of a subtree, the costliest for rays first, until every leaf holds at most
// the description's maximum, cannot be split (the depth limit, a box that a float mid point
// cannot halve), holds triangles that do not separate, or the references would exceed a budget.
class OctreeRefinement {
public:
    explicit OctreeRefinement(const OctreeBuildDescription& description) : description_(description) {}

    // Refines the leaf `node` at `depth` (below the description's node) so that its subtree lists
    // at most `budget` identifiers; returns how many it lists.
    std::size_t refine(OctreeNode& node, unsigned depth, std::size_t budget) const {
        std::priority_queue<OpenLeaf> open;
        std::size_t open_references = 0;  // listed by the leaves in `open`
        const auto consider = [&](OctreeNode& leaf, unsigned leaf_depth) {
            const Point3f mid = mid_point(leaf.bounds.min_point, leaf.bounds.max_point);
            const bool cannot_shrink = (mid.array() == leaf.bounds.min_point.array()).any() ||
                                       (mid.array() == leaf.bounds.max_point.array()).any();
            const std::size_t count = leaf.sub_shape_ids.size();
            if (count > description_.max_sub_shapes_per_leaf &&
                leaf_depth + description_.depth < kMaxOctreeDepth && !cannot_shrink) {
                open.push(OpenLeaf{&leaf, leaf_depth, static_cast<double>(count) * std::ldexp(1.0, -2 * int(leaf_depth))});
                open_references += count;
            }
        };
        const bool whole_tree = node.sub_shape_ids.size() > kLocalRefinementSize;
        std::size_t references = node.sub_shape_ids.size();
        // Small leaves of the whole tree, refined afterwards side by side, each within its share.
        struct LocalRefinement {
            OpenLeaf leaf;
            std::size_t budget;
            std::size_t references = 0;
        };
        std::vector<LocalRefinement> local;
        consider(node, depth);
        while (!open.empty()) {
            const OpenLeaf leaf = open.top();
            open.pop();
            const std::size_t count = leaf.node->sub_shape_ids.size();
            open_references -= count;
            if (whole_tree && count <= kLocalRefinementSize) {
                // The leaf gets the share of the remaining budget that its references have
                // among those of all leaves still open; the whole share counts as used until
                // its subtree is built.
                const std::size_t share = (budget - references) * count / (open_references + count);
                local.push_back(LocalRefinement{leaf, count + share});
                references += share;
            } else {
                references = references - count + split(*leaf.node, budget - (references - count));
                for (auto& child : leaf.node->children) {
                    if (child) {
                        consider(*child, leaf.depth + 1);
                    }
                }
            }
        }
        // Subtrees apart from each other, on the cores the process may use; each task has its own
        // scratch space.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, local.size()),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              const OctreeRefinement refinement(description_);
                              for (std::size_t i = range.begin(); i != range.end(); ++i) {
                                  LocalRefinement& task = local[i];
                                  task.references = refinement.refine(*task.leaf.node, task.leaf.depth, task.budget);
                              }
                          });
        for (const LocalRefinement& task : local) {
            references = references - task.budget + task.references;
        }
        return references;
    }

private:
    // Splits the leaf into children when that pays and its children list at most `budget`
    // identifiers; returns how many the node (or its children) lists.
    std::size_t split(OctreeNode& node, std::size_t budget) const {
        const std::size_t count = node.sub_shape_ids.size();
        // Near the end of the budget, a split that would not fit is not tried: few splits add
        // less than a quarter of the node's triangles.
        if (budget < count + count / 4) {
            return count;
        }
        // A few triangles larger than a child stay at the node: a ray through it tests each of them
        // once, where in the children it would test them again in every leaf it passes. Many such
        // triangles go down like the others, as they would cost every ray through the node.
        const float child_side = 0.5f * (node.bounds.max_point - node.bounds.min_point).maxCoeff();
        HugePageVector<SubShapeIdentifier> kept;
        HugePageVector<SubShapeIdentifier> passed_down;
        const bool fetch_ahead = count >= kParallelPlacement;
        for (std::size_t k = 0; k < count; ++k) {
            if (fetch_ahead && k + kFetchAhead < count) {
                fetch_corners(&description_.bounds_provider->triangle(node.sub_shape_ids[k + kFetchAhead]));
            }
            const SubShapeIdentifier& id = node.sub_shape_ids[k];
            const AxisAlignedBoundingBoxType<float, 3> box = description_.bounds_provider->bounds(id);
            if ((box.max_point - box.min_point).maxCoeff() > child_side) {
                kept.push_back(id);
                if (kept.size() > kMaxKeptTriangles) {
                    kept.clear();
                    break;
                }
            }
        }
        if (!kept.empty()) {
            passed_down.reserve(count - kept.size());
            std::size_t next_kept = 0;
            for (const SubShapeIdentifier& id : node.sub_shape_ids) {
                const bool is_kept = next_kept < kept.size() && kept[next_kept].shape_id == id.shape_id &&
                                     kept[next_kept].sub_shape_id == id.sub_shape_id;
                if (is_kept) {
                    ++next_kept;
                } else {
                    passed_down.push_back(id);
                }
            }
        }
        const HugePageVector<SubShapeIdentifier>& ids = kept.empty() ? node.sub_shape_ids : passed_down;
        const std::size_t placed = ids.size();
        if (placed == 0) {
            return count;
        }
        // A ray through the node meets each child with the chance of a quarter (a child's share
        // of the node's surface), and then costs about kChildVisitCost triangle tests to enter it
        // and one per triangle there: a split pays only when that comes to fewer tests than the
        // node's own. Nor does a split pay whose every child holds all the node's triangles (around
        // a vertex that all of them share), however many children that is.
        //
        // Children that list more than this fail the budget, or the cost with one child entered:
        // the placement stops there.
        const std::size_t own_tests = 4 * count;
        const std::size_t tests_before_children = 4 * kept.size() + kChildVisitCost;
        const std::size_t limit = std::min(
            budget - kept.size(), own_tests > tests_before_children ? own_tests - tests_before_children - 1 : 0);
        ChildPlacement& placement = placement_;
        if (!place_in_children(*description_.bounds_provider, node.bounds, ids, limit, placement)) {
            return count;
        }
        const auto& counts = placement.counts;
        const bool separates =
            std::any_of(counts.begin(), counts.end(), [&](std::size_t c) { return c != 0 && c < placed; });
        const auto filled = static_cast<std::size_t>(
            std::count_if(counts.begin(), counts.end(), [](std::size_t c) { return c != 0; }));
        const std::size_t listed = kept.size() + placement.total;
        if ((!separates && filled > 1) || 4 * kept.size() + filled * kChildVisitCost + placement.total >= 4 * count ||
            listed > budget) {
            return count;
        }
        for (int i = 0; i < 8; ++i) {
            if (counts[i] != 0) {
                node.children[i] = make_octree_node(description_.node_room);
                node.children[i]->bounds = placement.bounds[i];
                node.children[i]->sub_shape_ids.reserve(counts[i]);
            }
        }
        if (placed < kParallelPlacement) {
            for (std::size_t k = 0; k < placed; ++k) {
                for (unsigned mask = placement.masks[k]; mask != 0; mask &= mask - 1) {
                    node.children[std::countr_zero(mask)]->sub_shape_ids.push_back(ids[k]);
                }
            }
        } else {
            // A large node's children are filled side by side, each by one task that reads every
            // mask: the first touch of their fresh pages is shared by the cores too.
            tbb::parallel_for(0, 8, [&](int i) {
                if (node.children[i] == nullptr) {
                    return;
                }
                HugePageVector<SubShapeIdentifier>& list = node.children[i]->sub_shape_ids;
                const auto bit = static_cast<std::uint8_t>(1u << i);
                for (std::size_t k = 0; k < placed; ++k) {
                    if ((placement.masks[k] & bit) != 0) {
                        list.push_back(ids[k]);
                    }
                }
            });
        }
        node.sub_shape_ids = std::move(kept);
        node.sub_shape_ids.shrink_to_fit();
        return listed;
    }

    const OctreeBuildDescription& description_;
    mutable ChildPlacement placement_;
};

// A word in front of every node says where its room came from ("heap" or "aren" in ASCII, so that
// a stray value is unlikely to match either).
constexpr std::size_t kNodeHeader = std::max(sizeof(std::uint64_t), alignof(OctreeNode));
constexpr std::uint64_t kHeapNode = 0x6865617000000000u;
constexpr std::uint64_t kArenaNode = 0x6172656e00000000u;

std::uint64_t& header_of(void* node) {
    return *reinterpret_cast<std::uint64_t*>(static_cast<std::byte*>(node) - kNodeHeader);
}

}  // namespace

void* OctreeNode::operator new(std::size_t bytes) {
    auto* room = static_cast<std::byte*>(::operator new(kNodeHeader + bytes));
    void* node = room + kNodeHeader;
    header_of(node) = kHeapNode;
    return node;
}

void OctreeNode::operator delete(void* node) noexcept {
    if (node != nullptr && header_of(node) == kHeapNode) {
        ::operator delete(static_cast<std::byte*>(node) - kNodeHeader);
    }
}

std::unique_ptr<OctreeNode> make_octree_node(ObjectArena* room) {
    if (room == nullptr) {
        return std::make_unique<OctreeNode>();
    }
    void* node = static_cast<std::byte*>(room->allocate()) + kNodeHeader;
    header_of(node) = kArenaNode;
    return std::unique_ptr<OctreeNode>(::new (node) OctreeNode());
}

ObjectArena make_octree_node_room() { return ObjectArena(kNodeHeader + sizeof(OctreeNode), kNodeHeader); }

std::unique_ptr<OctreeNode> build_octree(const OctreeBuildDescription& description) {
    const std::vector<SubShapeIdentifier>& ids = *description.sub_shape_ids;
    if (ids.empty()) {
        return nullptr;
    }
    std::unique_ptr<OctreeNode> root = make_octree_node(description.node_room);
    root->bounds = *description.bounds;
    root->sub_shape_ids.assign(ids.begin(), ids.end());
    OctreeRefinement(description).refine(*root, 0, ids.size() * kOctreeReferencesPerTriangle);
    return root;
}

std::size_t reference_count(const OctreeNode* node) {
    if (node == nullptr) {
        return 0;
    }
    std::size_t count = node->sub_shape_ids.size();
    for (const auto& child : node->children) {
        count += reference_count(child.get());
    }
    return count;
}

namespace {

// The per-node figures of a subtree, counted in arrays before they go into the ordered maps: an
// insertion into a map per node took longer than the rest of the walk, and the walk runs on every
// build, on a single core. Nodes of up to kDenseListSize triangles (nearly all) are counted by
// their size; larger ones, a few crowded leaves, go to maps of their own.
class StatsTally {
public:
    void add(const OctreeNode& node, int depth) {
        if (static_cast<std::size_t>(depth) >= nodes_at_depth_.size()) {
            nodes_at_depth_.resize(static_cast<std::size_t>(depth) + 1, 0);
        }
        ++nodes_at_depth_[static_cast<std::size_t>(depth)];
        const auto k = static_cast<int>(node.sub_shape_ids.size());
        count(node.is_leaf() ? leaves_ : interiors_, k);
        for (const auto& child : node.children) {
            if (child) {
                add(*child, depth + 1);
            }
        }
    }

    // Adds the counts to the statistics, as counting node by node would have.
    void add_to(OctreeStats& stats) const {
        for (std::size_t depth = 0; depth < nodes_at_depth_.size(); ++depth) {
            if (nodes_at_depth_[depth] != 0) {
                stats.depth_histogram[static_cast<int>(depth)] += nodes_at_depth_[depth];
            }
        }
        leaves_.for_each([&](int k, int nodes) {
            stats.node_count += nodes;
            stats.leaf_node_count += nodes;
            stats.sub_shape_count_histogram[k] += nodes;
            stats.memory_footprint_bytes += (8 * k + 8) * nodes;
            stats.total_sub_shape_count += k * nodes;
            stats.memory_histogram[8 * k + 8] += nodes;
        });
        // An interior node's own triangles count towards its memory.
        interiors_.for_each([&](int k, int nodes) {
            stats.node_count += nodes;
            stats.interior_node_count += nodes;
            stats.memory_footprint_bytes += (8 * k + 8) * nodes;
            stats.memory_histogram[8 * k + 8] += nodes;
        });
    }

private:
    static constexpr int kDenseListSize = 1024;

    // How many nodes list k triangles, per k.
    struct SizeCounts {
        std::vector<int> dense = std::vector<int>(kDenseListSize + 1, 0);
        std::map<int, int> sparse;

        template <typename Visit>
        void for_each(Visit visit) const {
            for (int k = 0; k <= kDenseListSize; ++k) {
                if (dense[static_cast<std::size_t>(k)] != 0) {
                    visit(k, dense[static_cast<std::size_t>(k)]);
                }
            }
            for (const auto& [k, nodes] : sparse) {
                visit(k, nodes);
            }
        }
    };

    static void count(SizeCounts& counts, int k) {
        if (k <= kDenseListSize) {
            ++counts.dense[static_cast<std::size_t>(k)];
        } else {
            ++counts.sparse[k];
        }
    }

    std::vector<int> nodes_at_depth_;
    SizeCounts leaves_;
    SizeCounts interiors_;
};

}  // namespace

void OctreeStats::collect_stats(const OctreeNode* node, int depth) {
    if (node == nullptr) {
        return;
    }
    StatsTally tally;
    tally.add(*node, depth);
    tally.add_to(*this);
}

OctreeStats::KeptTriangles OctreeStats::kept_triangles() const {
    // Both maps count the leaves of each size; the memory histogram counts interior nodes too.
    KeptTriangles kept;
    for (const auto& [bytes, nodes] : memory_histogram) {
        const std::size_t k = (static_cast<std::size_t>(bytes) - 8) / 8;
        const auto leaves = sub_shape_count_histogram.find(static_cast<int>(k));
        const int leaf_count = leaves == sub_shape_count_histogram.end() ? 0 : leaves->second;
        const auto interiors = static_cast<std::size_t>(std::max(nodes - leaf_count, 0));
        if (k != 0) {
            kept.nodes += interiors;
            kept.triangles += k * interiors;
        }
    }
    return kept;
}

void OctreeStats::plot_stats() const {
    log_info("DEPTH HISTOGRAM");
    for (const auto& [depth, count] : depth_histogram) {
        log_info(fmt::format("Depth: {} Count: {}", depth, count));
    }
    log_info("SUB SHPADE PER LEAVE");
    for (const auto& [sub_shapes, count] : sub_shape_count_histogram) {
        log_info(fmt::format("Sub shape count: {} Frequency: {}", sub_shapes, count));
    }
    log_info("MEMORY FOOTPRINT");
    for (const auto& [bytes, count] : memory_histogram) {
        log_info(fmt::format("Consumed memory in bytes: {} Frequency: {}", bytes, count));
    }
    // An empty tree reports its ratios as 0 rather than as the NaN of 0 / 0.
    const auto ratio = [](float numerator, float denominator) {
        return denominator > 0.f ? numerator / denominator : 0.f;
    };
    log_info(fmt::format("Total node count: {}", node_count));
    log_info(fmt::format("Number of interior nodes: {} ({}%)", interior_node_count,
                         ratio(static_cast<float>(interior_node_count), static_cast<float>(node_count)) * 100.f));
    log_info(fmt::format("Number of leaf nodes: {} ({}%)", leaf_node_count,
                         ratio(static_cast<float>(leaf_node_count), static_cast<float>(node_count)) * 100.f));
    log_info(fmt::format("Average number of triangles per leaf node: {}",
                         ratio(static_cast<float>(total_sub_shape_count), static_cast<float>(leaf_node_count))));
    log_info(fmt::format("Memory footprint: {} MB",
                         static_cast<float>(memory_footprint_bytes) * (1.f / 1024.f) * (1.f / 1024.f)));
}

namespace {

// Lists shorter than this keep their order: their builds take tens of milliseconds at most, on
// lists that the caches hold in any order, and the sort would cost more than it saves there.
constexpr std::size_t kMortonOrderMinTriangles = 65536;

Point3f centre_of(const OctreeWorldTriangle& t) { return (t.a + t.b + t.c) / 3.f; }

// Whether the list `ids` (of two triangles or more) already keeps nearby triangles together, as
// a mesh written strip by strip does: most of its triangles share a cell of a grid of 16 per axis
// with the one listed before them. Judged by pairs spread over the whole list.
bool in_coherent_order(const TriangleMeshesBoundsProvider3f& provider, const std::vector<SubShapeIdentifier>& ids,
                       const MortonGrid& grid) {
    constexpr std::size_t kPairs = 4096;
    // The bits of a code below those of its cell in the grid of 16 per axis.
    constexpr int kFinerBits = 3 * (MortonGrid::kBitsPerAxis - 4);
    const std::size_t pairs = std::min(kPairs, ids.size() - 1);
    std::size_t apart = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        const std::size_t k = i * (ids.size() - 1) / pairs;
        const std::uint32_t cell = grid.code(centre_of(provider.triangle(ids[k]))) >> kFinerBits;
        const std::uint32_t next_cell = grid.code(centre_of(provider.triangle(ids[k + 1]))) >> kFinerBits;
        apart += cell != next_cell ? 1 : 0;
    }
    return 2 * apart <= pairs;
}

// Puts the triangles `ids` in the Morton order of their centres in `box` where their own order is
// not coherent (a mesh listed in random order). A node's children keep its order, so each leaf
// then lists nearby triangles side by side: the leaves' hierarchies are split from lists whose
// neighbours go the same way (the builder moves them a short way, and its branches are taken
// alike for runs of items), and the placement's tests of neighbouring triangles take the same
// branches. A coherent list keeps its order: its triangles are then read from memory one after
// another, where Morton order would scatter the reads (the spheres' builds took 4-13 % longer
// sorted). The octree is the same in any order, and so are the records, whose ties go by the
// triangles' identifiers.
void order_by_morton_code(const TriangleMeshesBoundsProvider3f& provider, std::vector<SubShapeIdentifier>& ids,
                          const AxisAlignedBoundingBoxType<float, 3>& box) {
    const MortonGrid grid(box);
    if (ids.size() < kMortonOrderMinTriangles || ids.size() > std::numeric_limits<std::uint32_t>::max() ||
        in_coherent_order(provider, ids, grid)) {
        return;
    }
    HugePageVector<MortonCodedIndex> coded;
    reserve_in_huge_pages(coded, ids.size());
    coded.resize(ids.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ids.size(), 16384),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t k = range.begin(); k != range.end(); ++k) {
                              coded[k] = MortonCodedIndex{grid.code(centre_of(provider.triangle(ids[k]))),
                                                          static_cast<std::uint32_t>(k)};
                          }
                      });
    sort_by_morton_code(coded);
    HugePageVector<SubShapeIdentifier> unordered;
    reserve_in_huge_pages(unordered, ids.size());
    unordered.assign(ids.begin(), ids.end());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ids.size(), 16384),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t k = range.begin(); k != range.end(); ++k) {
                              ids[k] = unordered[coded[k].index];
                          }
                      });
}

}  // namespace

OctreeIntersector::OctreeIntersector(const PropertySet& /*properties*/) : node_room_(make_octree_node_room()) {
    log_info("Using octree integrator");
}

OctreeIntersector::~OctreeIntersector() = default;

std::string OctreeIntersector::to_string() const {
    return "OctreeIntersector";
}

void OctreeIntersector::build_acceleration_structure(std::vector<std::shared_ptr<ShapeType<float, 3>>> shapes) {
    require_triangle_meshes(shapes, "octree");

    shapes_ = std::move(shapes);
    root_.reset();
    node_room_.clear();
    meshes_.clear();
    meshes_.resize(shapes_.size());
    root_node_ = QueryNode{};
    query_nodes_.clear();
    jump_boxes_.clear();
    jump_targets_.clear();
    leaf_triangles_.clear();
    slot_corners_.clear();
    slot_ids_.clear();
    leaf_hierarchies_.clear();
    leaf_hierarchy_room_ = HugePageArena();
    largest_coordinate_ = 0.f;

    // Every triangle of the scene in world space, mesh by mesh; the build reads its boxes here.
    // Filled on all cores, into huge pages: for a mesh of millions of triangles, filling these
    // page by page cost more than the copy itself.
    HugePageVector<OctreeWorldTriangle> triangles;
    HugePageVector<SubShapeIdentifier> triangle_ids;
    std::size_t triangle_count = 0;
    for (std::size_t i = 0; i < shapes_.size(); ++i) {
        const auto& mesh = static_cast<const TriangleMesh<float>&>(*shapes_[i]);
        OctreeMeshCache& cache = meshes_[i];
        cache.shape = shapes_[i].get();
        cache.mesh = &mesh;
        cache.first_triangle = static_cast<std::uint32_t>(triangle_count);
        triangle_count += mesh.triangle_count();
    }
    triangles.resize(triangle_count);
    triangle_ids.resize(triangle_count);
    std::size_t first = 0;  // of the mesh's triangles in the scene's list
    for (std::size_t i = 0; i < shapes_.size(); ++i) {
        OctreeMeshCache& cache = meshes_[i];
        const TriangleMesh<float>& mesh = *cache.mesh;
        const Transform44f& transform = mesh.transform();
        const std::vector<Point3f>& positions = mesh.positions();
        HugePageVector<Point3f> world_positions(positions.size());
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, positions.size(), kTrianglesPerTask),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t k = range.begin(); k != range.end(); ++k) {
                                  world_positions[k] = transform * positions[k];
                              }
                          });
        const std::vector<std::uint32_t>& indices = mesh.position_indices();
        const auto shape_id = static_cast<std::uint32_t>(i);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, indices.size() / 3, kTrianglesPerTask),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t j = range.begin(); j != range.end(); ++j) {
                                  triangles[first + j] = OctreeWorldTriangle{world_positions[indices[3 * j]],
                                                                             world_positions[indices[3 * j + 1]],
                                                                             world_positions[indices[3 * j + 2]]};
                                  triangle_ids[first + j] = SubShapeIdentifier{shape_id, static_cast<std::uint32_t>(j)};
                              }
                          });
        first += indices.size() / 3;
        cache.world_normals.reserve(mesh.normals().size());
        for (const Normal3f& n : mesh.normals()) {
            cache.world_normals.push_back(transform * n);
        }
    }

    float largest_in_scene = 0.f;
    {
        const TriangleMeshesBoundsProvider3f provider(shapes_, meshes_, triangles);
        std::vector<SubShapeIdentifier> ids = provider.sub_shape_ids();
        const AxisAlignedBoundingBoxType<float, 3> box = provider.bounds();
        largest_in_scene = std::max(box.min_point.cwiseAbs().maxCoeff(), box.max_point.cwiseAbs().maxCoeff());
        const Vector3f extent = box.max_point - box.min_point;
        const float side = extent.maxCoeff();
        // min + side can round below max on an axis: the cube then ends just short of geometry
        // that lies on the scene's upper face. The far corner never lies below max.
        const Point3f far_corner = Point3f(box.min_point + Vector3f::Constant(side)).cwiseMax(box.max_point);
        root_bounds_ = AxisAlignedBoundingBoxType<float, 3>(box.min_point, far_corner);
        // Halving an infinite cube never ends.
        if (!is_finite(root_bounds_)) {
            throw Exception(fmt::format(
                "The octree intersector cannot enclose the scene: its extent ({}, {}, {}) overflows. "
                "Use the \"brute_force\" intersector for this scene",
                extent.x(), extent.y(), extent.z()));
        }
        order_by_morton_code(provider, ids, root_bounds_);
        OctreeBuildDescription description{&provider, &root_bounds_, &ids, kMaxSubShapesPerLeaf};
        description.node_room = &node_room_;
        root_ = build_octree(description);
        node_room_.give_back_spare_room();
    }

    OctreeStats stats;
    stats.collect_stats(root_.get(), 0);
    stats.plot_stats();

    if (!root_) {
        return;
    }
    // The layout's lists at their final sizes: growing them by doubling copied them near the end
    // and kept up to twice the room for good. Besides the leaves' triangles they hold, per
    // interior node that keeps triangles, those triangles after the box of their parts, and one
    // more query node for their list.
    const OctreeStats::KeptTriangles kept = stats.kept_triangles();
    leaf_triangles_.reserve(static_cast<std::size_t>(std::max(stats.total_sub_shape_count, 0)) + kept.triangles +
                            kKeptBoxEntries * kept.nodes +
                            kLeafBoxEntries * static_cast<std::size_t>(std::max(stats.leaf_node_count, 0)));
    query_nodes_.reserve(static_cast<std::size_t>(std::max(stats.node_count, 0)) + kept.nodes);
    // No query widens a box by less than the margin of the scene's largest coordinate.
    QueryLayoutLists lists{kTriangleBoxMargin * largest_in_scene,
                           std::vector<std::uint32_t>(triangles.size(), kNoSlot), {}, {}, {}};
    lists.triangle_of_slot.reserve(triangles.size());
    root_node_ = lay_out_for_queries(*root_, lists);
    std::vector<std::uint32_t>& slot_of_triangle = lists.slot_of_triangle;
    std::vector<std::uint32_t>& triangle_of_slot = lists.triangle_of_slot;
    slot_corners_.resize(9 * triangle_of_slot.size());
    slot_ids_.resize(triangle_of_slot.size());
    // On all cores, fetching ahead: the slots' triangles lie scattered over the scene's list.
    const auto lay_out_slots = [&](const tbb::blocked_range<std::size_t>& range, float largest) {
        for (std::size_t slot = range.begin(); slot != range.end(); ++slot) {
            if (slot + kFetchAhead < range.end()) {
                fetch_corners(&triangles[triangle_of_slot[slot + kFetchAhead]]);
            }
            const OctreeWorldTriangle& triangle = triangles[triangle_of_slot[slot]];
            float* corners = &slot_corners_[9 * slot];
            for (int axis = 0; axis < 3; ++axis) {
                corners[axis] = triangle.a[axis];
                corners[3 + axis] = triangle.b[axis];
                corners[6 + axis] = triangle.c[axis];
            }
            slot_ids_[slot] = triangle_ids[triangle_of_slot[slot]];
            if (is_finite(triangle)) {
                for (int axis = 0; axis < 3; ++axis) {
                    largest = std::max({largest, std::abs(triangle.a[axis]), std::abs(triangle.b[axis]),
                                        std::abs(triangle.c[axis])});
                }
            }
        }
        return largest;
    };
    largest_coordinate_ =
        tbb::parallel_reduce(tbb::blocked_range<std::size_t>(0, triangle_of_slot.size(), kTrianglesPerTask), 0.f,
                             lay_out_slots, [](float a, float b) { return std::max(a, b); });
    // From here on the slots hold the corners: the scene's list goes before the hierarchies take
    // their room.
    triangles = HugePageVector<OctreeWorldTriangle>();
    triangle_ids = HugePageVector<SubShapeIdentifier>();
    slot_of_triangle = std::vector<std::uint32_t>();
    triangle_of_slot = std::vector<std::uint32_t>();
    store_small_leaf_boxes(lists.box_margin);
    build_leaf_hierarchies(lists.large_leaf_cells);
    for (const KeptList& kept : lists.kept_lists) {
        store_kept_box(kept);
    }
}

namespace {

// Whether a box (lower corner, upper corner) in a leaf's cell, widened by `margin` on every side
// (but no wider than the cell), is worth testing: at most kLeafBoxAreaShare of the cell's surface.
bool box_pays(const float box[], const AxisAlignedBoundingBoxType<float, 3>& cell, float margin) {
    const auto surface = [](const float* e) { return e[0] * e[1] + e[1] * e[2] + e[2] * e[0]; };
    float side[3];
    float extent[3];
    for (int axis = 0; axis < 3; ++axis) {
        side[axis] = cell.max_point[axis] - cell.min_point[axis];
        extent[axis] = std::min(side[axis], box[3 + axis] - box[axis] + 2.f * margin);
    }
    return surface(extent) <= kLeafBoxAreaShare * surface(side);
}

}  // namespace

// The box of a small leaf's triangles (`count` slots from `slots`) inside its cell, where it is
// worth testing (see kLeafBoxAreaShare); `margin` is the least by which a query widens it. Each
// triangle's box is cut to the cell: the cut holds the triangle's part in the cell, and a ray that
// hits the triangle elsewhere finds it in the leaf of that place. A triangle that only touches the
// cell keeps its whole box, as a hierarchy's piece does.
bool OctreeIntersector::small_leaf_box(const std::uint32_t* slots, std::uint32_t count,
                                       const AxisAlignedBoundingBoxType<float, 3>& cell, float margin,
                                       float box[]) const {
    const float infinity = std::numeric_limits<float>::infinity();
    std::fill_n(box, 3, infinity);
    std::fill_n(box + 3, 3, -infinity);
    for (std::uint32_t k = 0; k < count; ++k) {
        const float* c = &slot_corners_[9 * static_cast<std::size_t>(slots[k])];
        if (!corners_finite(c)) {
            return false;
        }
        float whole_lower[3];
        float whole_upper[3];
        float lower[3];
        float upper[3];
        bool touches_only = false;
        for (int axis = 0; axis < 3; ++axis) {
            whole_lower[axis] = std::min({c[axis], c[3 + axis], c[6 + axis]});
            whole_upper[axis] = std::max({c[axis], c[3 + axis], c[6 + axis]});
            lower[axis] = std::max(whole_lower[axis], cell.min_point[axis]);
            upper[axis] = std::min(whole_upper[axis], cell.max_point[axis]);
            const bool flat = whole_lower[axis] == whole_upper[axis];
            touches_only = touches_only || lower[axis] > upper[axis] || (lower[axis] == upper[axis] && !flat);
        }
        for (int axis = 0; axis < 3; ++axis) {
            box[axis] = std::min(box[axis], touches_only ? whole_lower[axis] : lower[axis]);
            box[3 + axis] = std::max(box[3 + axis], touches_only ? whole_upper[axis] : upper[axis]);
        }
    }
    return box_pays(box, cell, margin);
}

// Fills in the box of every small leaf laid out with room for one (which holds the leaf's cell
// until then), on all cores. A leaf whose box is not worth its test goes without: its query node
// then names its slots, past the unused room.
void OctreeIntersector::store_small_leaf_boxes(float margin) {
    const auto store_all = [&](auto& nodes) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nodes.size(), kTrianglesPerTask),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t i = range.begin(); i != range.end(); ++i) {
                                  store_small_leaf_box(nodes[i], margin);
                              }
                          });
    };
    store_all(query_nodes_);
    store_all(jump_targets_);
    store_small_leaf_box(root_node_, margin);
}

void OctreeIntersector::store_small_leaf_box(QueryNode& leaf, float margin) {
    constexpr std::uint32_t kBoxedLeaf = kLeafFlag | kBoxedLeafFlags;
    if ((leaf.info & kBoxedLeaf) != kBoxedLeaf) {
        return;
    }
    std::uint32_t* const entries = leaf_triangles_.data() + leaf.first;
    float corners[kLeafBoxEntries];
    load_floats(entries, kLeafBoxEntries, corners);
    const AxisAlignedBoundingBoxType<float, 3> cell(Point3f(corners[0], corners[1], corners[2]),
                                                    Point3f(corners[3], corners[4], corners[5]));
    float box[kLeafBoxEntries];
    if (small_leaf_box(entries + kLeafBoxEntries, leaf_triangle_count(leaf.info), cell, margin, box)) {
        store_floats(box, kLeafBoxEntries, entries);
    } else {
        leaf.first += kLeafBoxEntries;
        leaf.info &= ~kLeafBvhFlag;
    }
}

void OctreeIntersector::store_kept_box(const KeptList& kept) {
    const float infinity = std::numeric_limits<float>::infinity();
    float box[kKeptBoxEntries] = {infinity, infinity, infinity, 0.f, -infinity, -infinity, -infinity, 0.f};
    for (std::uint32_t k = 0; k < kept.count; ++k) {
        const std::uint32_t slot = leaf_triangles_[kept.first + kKeptBoxEntries + k];
        const float* c = &slot_corners_[9 * static_cast<std::size_t>(slot)];
        if (!corners_finite(c)) {
            // Tested whenever the ray enters the node, as a box that holds everything.
            std::fill_n(box, 3, -infinity);
            std::fill_n(box + 4, 3, infinity);
            break;
        }
        const LeafHierarchyItem item = leaf_hierarchy_item(c, kept.cell, slot);
        for (int axis = 0; axis < 3; ++axis) {
            box[axis] = std::min(box[axis], item.lower[axis]);
            box[4 + axis] = std::max(box[4 + axis], item.upper[axis]);
        }
    }
    store_floats(box, kKeptBoxEntries, leaf_triangles_.data() + kept.first);
}

// Gives the large leaves their hierarchies on the cores the process may use: each leaf's is built
// on its own, from the leaf's run of leaf_triangles_, which it reorders.
void OctreeIntersector::build_leaf_hierarchies(const std::vector<LeafCell>& large_leaf_cells) {
    leaf_hierarchies_.clear();
    leaf_hierarchy_room_ = HugePageArena();
    // The large leaves, in the order of their lists (the order of large_leaf_cells).
    std::vector<QueryNode*> leaves;
    const auto collect = [&](QueryNode& node) {
        if ((node.info & kLeafFlag) != 0 && leaf_triangle_count(node.info) > kLeafBvhMinTriangles) {
            leaves.push_back(&node);
        }
    };
    collect(root_node_);
    for (QueryNode& node : query_nodes_) {
        collect(node);
    }
    for (QueryNode& node : jump_targets_) {
        collect(node);
    }
    std::sort(leaves.begin(), leaves.end(), [](const QueryNode* a, const QueryNode* b) { return a->first < b->first; });
    if (leaves.size() != large_leaf_cells.size()) {
        throw Exception("The octree's large leaves do not match their cells");
    }

    // Per thread, the lists a leaf's hierarchy is built in, kept from leaf to leaf (so their pages
    // are touched once, not for every leaf) where they fit in a huge page: a larger leaf takes
    // lists of its own, in huge pages, rather than have every thread hold such lists to the end.
    // The finished node lists go into the intersector's arena, one leaf at a time (a copy per
    // leaf, and one block partly filled rather than one per thread).
    struct ThreadRoom {
        HugePageVector<LeafHierarchyItem> items;
        HugePageVector<LeafHierarchyNode> nodes;
    };
    std::mutex room_for_nodes;
    tbb::enumerable_thread_specific<ThreadRoom> rooms;
    // Each leaf's hierarchy, its root first; null where the leaf keeps its plain list.
    std::vector<const LeafHierarchyNode*> built(leaves.size(), nullptr);
    const auto build_leaf = [&](std::size_t i) {
        const QueryNode& leaf = *leaves[i];
        const std::uint32_t count = leaf_triangle_count(leaf.info);
        const std::uint32_t* slots = &leaf_triangles_[leaf.first];
        // A thread that waits for the parts of this leaf's build takes no other leaf meanwhile:
        // the leaves in progress, and their item lists, stay as many as the threads, and a
        // thread's lists serve one leaf at a time.
        tbb::this_task_arena::isolate([&] {
            ThreadRoom& room = rooms.local();
            const bool fits = count * sizeof(LeafHierarchyItem) <= kHugePageSize;
            HugePageVector<LeafHierarchyItem> own_items;
            HugePageVector<LeafHierarchyNode> own_nodes;
            HugePageVector<LeafHierarchyItem>& items = fits ? room.items : own_items;
            HugePageVector<LeafHierarchyNode>& nodes = fits ? room.nodes : own_nodes;
            // Room for exactly this many, not twice what the list held before.
            items.reserve(count);
            items.resize(count);
            nodes.clear();
            // A leaf with a triangle that is not finite stays a plain list; the corners are checked
            // where they are read for the items (whose boxes are then of no use, but harmless).
            std::atomic<bool> all_finite = true;
            tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, count, 4096),
                              [&](const tbb::blocked_range<std::uint32_t>& range) {
                                  bool finite = true;
                                  for (std::uint32_t k = range.begin(); k != range.end(); ++k) {
                                      if (k + kFetchAhead < range.end()) {
                                          fetch_corners(&slot_corners_[9 * static_cast<std::size_t>(
                                                                               slots[k + kFetchAhead])]);
                                      }
                                      const float* c = &slot_corners_[9 * static_cast<std::size_t>(slots[k])];
                                      finite = finite && corners_finite(c);
                                      items[k] = leaf_hierarchy_item(c, large_leaf_cells[i].bounds, slots[k]);
                                  }
                                  if (!finite) {
                                      all_finite.store(false, std::memory_order_relaxed);
                                  }
                              });
            if (!all_finite.load(std::memory_order_relaxed)) {
                return;
            }
            std::uint32_t root = 0;
            if (build_leaf_hierarchy(items, leaf.first, nodes, root)) {
                // The hierarchy's leaves name runs of the leaf's list in the order of the items.
                for (std::uint32_t k = 0; k < count; ++k) {
                    leaf_triangles_[leaf.first + k] = items[k].slot;
                }
                // A large leaf's items go before its nodes are copied, which would otherwise need
                // both at once.
                own_items = HugePageVector<LeafHierarchyItem>();
                LeafHierarchyNode* kept = nullptr;
                {
                    const std::lock_guard<std::mutex> lock(room_for_nodes);
                    kept = static_cast<LeafHierarchyNode*>(leaf_hierarchy_room_.allocate(
                        nodes.size() * sizeof(LeafHierarchyNode), alignof(LeafHierarchyNode)));
                }
                std::uninitialized_copy(nodes.begin(), nodes.end(), kept);
                built[i] = kept;
            }
        });
    };
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, leaves.size()),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              build_leaf(i);
                          }
                      });
    leaf_hierarchy_room_.give_back_spare_room();
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        if (built[i] != nullptr) {
            leaves[i]->first = static_cast<std::uint32_t>(leaf_hierarchies_.size());
            leaves[i]->info |= kLeafBvhFlag;
            leaf_hierarchies_.push_back(built[i]);
        }
    }
}

OctreeIntersector::QueryNode OctreeIntersector::lay_out_for_queries(const OctreeNode& node, QueryLayoutLists& lists) {
    std::vector<std::uint32_t>& slot_of_triangle = lists.slot_of_triangle;
    std::vector<std::uint32_t>& triangle_of_slot = lists.triangle_of_slot;
    // Positions are 32-bit (below kLeafBvhFlag), a leaf's count 29-bit.
    if (leaf_triangles_.size() + node.sub_shape_ids.size() + kKeptBoxEntries >= kLeafBvhFlag ||
        query_nodes_.size() + 9 >= kLeafBvhFlag || node.sub_shape_ids.size() > kTriangleCountMask) {
        throw Exception("The octree is too large for its query layout");
    }
    // The node's own triangles as a list of slots.
    const auto list_triangles = [&]() {
        const QueryNode list{static_cast<std::uint32_t>(leaf_triangles_.size()),
                             kLeafFlag | static_cast<std::uint32_t>(node.sub_shape_ids.size())};
        for (const SubShapeIdentifier& id : node.sub_shape_ids) {
            const std::uint32_t triangle = meshes_[id.shape_id].first_triangle + id.sub_shape_id;
            if (slot_of_triangle[triangle] == kNoSlot) {
                slot_of_triangle[triangle] = static_cast<std::uint32_t>(triangle_of_slot.size());
                triangle_of_slot.push_back(triangle);
            }
            leaf_triangles_.push_back(slot_of_triangle[triangle]);
        }
        return list;
    };
    if (node.is_leaf()) {
        if (node.sub_shape_ids.size() > kLeafBvhMinTriangles) {
            lists.large_leaf_cells.push_back(
                LeafCell{static_cast<std::uint32_t>(leaf_triangles_.size()), node.bounds});
        }
        QueryNode list = list_triangles();
        const auto count = static_cast<std::uint32_t>(node.sub_shape_ids.size());
        static_assert(kLeafBvhMinTriangles <= kHintedCountMask);
        if (count != 0 && count <= kLeafBvhMinTriangles) {
            const std::uint32_t* slots = leaf_triangles_.data() + list.first;
            const std::uint32_t last_slot = *std::max_element(slots, slots + count);
            if (last_slot <= kHintedSlotMask) {
                list.info = kLeafFlag | kLastSlotFlag | last_slot << kHintedCountBits | count;
                // Room for a box ahead of the slots, which move up to make it, unless even a point
                // would not pay once widened (far from the origin, where leaves are a few float
                // steps wide); whether the leaf keeps it is decided once the corners are laid out.
                const float point[kLeafBoxEntries] = {};
                if (box_pays(point, node.bounds, lists.box_margin)) {
                    leaf_triangles_.resize(leaf_triangles_.size() + kLeafBoxEntries);
                    std::uint32_t* const entries = leaf_triangles_.data() + list.first;
                    std::copy_backward(entries, entries + count, entries + count + kLeafBoxEntries);
                    const Point3f& lower = node.bounds.min_point;
                    const Point3f& upper = node.bounds.max_point;
                    const float cell[kLeafBoxEntries] = {lower.x(), lower.y(), lower.z(),
                                                         upper.x(), upper.y(), upper.z()};
                    store_floats(cell, kLeafBoxEntries, entries);
                    list.info |= kBoxedLeafFlags;
                }
            }
        }
        return list;
    }
    std::uint32_t mask = 0;
    for (int i = 0; i < 8; ++i) {
        if (node.children[i]) {
            mask |= 1u << i;
        }
    }
    const bool keeps_triangles = !node.sub_shape_ids.empty();
    if (keeps_triangles) {
        mask |= kKeepsTrianglesFlag;
    }
    // The children side by side (and the list of the node's own triangles after them), then
    // their subtrees depth first.
    const QueryNode interior{static_cast<std::uint32_t>(query_nodes_.size()), mask};
    const auto child_count = static_cast<std::uint32_t>(std::popcount(mask & 0xFFu));
    query_nodes_.resize(query_nodes_.size() + child_count + (keeps_triangles ? 1 : 0));
    if (keeps_triangles) {
        // The box of the triangles' parts in the cell goes ahead of their list; it is filled in
        // once the corners are laid out.
        const auto box_position = static_cast<std::uint32_t>(leaf_triangles_.size());
        leaf_triangles_.resize(leaf_triangles_.size() + kKeptBoxEntries);
        const QueryNode list = list_triangles();
        lists.kept_lists.push_back(KeptList{box_position, list.info & kTriangleCountMask, node.bounds});
        query_nodes_[interior.first + child_count] = QueryNode{box_position, list.info};
    }
    std::uint32_t slot = interior.first;
    for (const auto& child : node.children) {
        if (!child) {
            continue;
        }
        // A chain of nodes with one child and no triangles of their own (around a small object in
        // a large empty scene) is passed in one step, to the first node that is not such.
        const OctreeNode* target = child.get();
        const auto single_child = [](const OctreeNode& n) -> const OctreeNode* {
            if (!n.sub_shape_ids.empty()) {
                return nullptr;
            }
            const OctreeNode* only = nullptr;
            for (const auto& c : n.children) {
                if (c) {
                    if (only != nullptr) {
                        return nullptr;
                    }
                    only = c.get();
                }
            }
            return only;
        };
        while (const OctreeNode* next = single_child(*target)) {
            target = next;
        }
        QueryNode laid_out = lay_out_for_queries(*target, lists);
        if (target != child.get()) {
            JumpBox box{};
            for (int axis = 0; axis < 3; ++axis) {
                box.lower[axis] = target->bounds.min_point[axis];
                box.upper[axis] = target->bounds.max_point[axis];
            }
            jump_boxes_.push_back(box);
            jump_targets_.push_back(laid_out);
            laid_out = QueryNode{static_cast<std::uint32_t>(jump_targets_.size() - 1), kJumpFlag};
        }
        query_nodes_[slot++] = laid_out;
    }
    return interior;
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

// Narrows [t_near, t_far] to the part of the ray inside the box widened by `margin` on every side.
void clip_to_box(const float* lower, const float* upper, float margin, const Point3f& origin, const Vector3f& inverse,
                 float& t_near, float& t_far) {
    for (int axis = 0; axis < 3; ++axis) {
        clip(slab_span((lower[axis] - margin - origin[axis]) * inverse[axis],
                       (upper[axis] + margin - origin[axis]) * inverse[axis]),
             t_near, t_far);
    }
}

// Whether the ray's segment [0, max_t] passes through the box widened by `margin` no farther than
// `limit`; `entry` is where it enters that box.
bool enters_widened_box(const float lower[3], const float upper[3], float margin, const Point3f& origin,
                        const Vector3f& inverse, float max_t, float limit, float& entry) {
    float t_near = 0.f;
    float t_far = max_t;
    clip_to_box(lower, upper, margin, origin, inverse, t_near, t_far);
    entry = t_near;
    return !(t_near > t_far) && !(t_near > limit);
}

// Lanes 0 to 2 of the result from `high` where the bit of that axis in the child index is set,
// else from `low`; lane 3 from `low`.
Lanes4f pick_by_bits(unsigned child, Lanes4f low, Lanes4f high) {
    return blend(child & 7u, low, high);
}

// The entry's box, distance and node. With SSE the distance and the node go in one 16-byte
// store, so that every part of an entry is written as it is read.
template <typename Entry, typename Node>
void write_entry(Entry& entry, Lanes4f lower, Lanes4f upper, float distance, const Node& node) {
    lower.store(entry.lower);
    upper.store(entry.upper);
#if defined(__SSE2__)
    static_assert(sizeof(Node) == 8 && offsetof(Entry, distance) == 32 && offsetof(Entry, node) == 36 &&
                  sizeof(Entry) == 48);
    // (distance, first, info, 0)
    const __m128i shifted = _mm_slli_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&node)), 4);
    const __m128 tail = _mm_move_ss(_mm_castsi128_ps(shifted), _mm_set_ss(distance));
    _mm_store_ps(&entry.distance, tail);
#else
    entry.distance = distance;
    entry.node = node;
#endif
}

// Lane k of the nine results holds the corners a.x, a.y, a.z, b.x, ..., c.z of triangle k (nine
// consecutive floats each). Inlined, as is the test below, into the triangle loop: as calls they
// passed the corners and the results through memory.
[[gnu::always_inline]] inline void load_corners(const float* const triangle[4], Lanes4f corner[9]) {
    Lanes4f r0 = Lanes4f::load_unaligned(triangle[0]);
    Lanes4f r1 = Lanes4f::load_unaligned(triangle[1]);
    Lanes4f r2 = Lanes4f::load_unaligned(triangle[2]);
    Lanes4f r3 = Lanes4f::load_unaligned(triangle[3]);
    transpose(r0, r1, r2, r3);
    corner[0] = r0, corner[1] = r1, corner[2] = r2, corner[3] = r3;
    r0 = Lanes4f::load_unaligned(triangle[0] + 4);
    r1 = Lanes4f::load_unaligned(triangle[1] + 4);
    r2 = Lanes4f::load_unaligned(triangle[2] + 4);
    r3 = Lanes4f::load_unaligned(triangle[3] + 4);
    transpose(r0, r1, r2, r3);
    corner[4] = r0, corner[5] = r1, corner[6] = r2, corner[7] = r3;
    corner[8] = Lanes4f(triangle[0][8], triangle[1][8], triangle[2][8], triangle[3][8]);
}

// Lane by lane the test of intersect_triangle_watertight, with its operations in the same order;
// in a lane where an edge function rounds to zero all three are redone exactly, as there.
// `origin` and `shear` hold the ray's origin on its axes kx, ky, kz and its shear factors in all
// four lanes. Returns the lanes where it reports a hit, and u and v of every lane; the distance of
// a hit lane is triangle_hit_distance's, as in the scalar test.
[[gnu::always_inline]] inline unsigned intersect_triangles_watertight(const WatertightRay<float>& ray,
                                                                     const Lanes4f origin[3], const Lanes4f shear[2],
                                                                     const Lanes4f corner[9], Lanes4f& u, Lanes4f& v) {
    Lanes4f x[3];
    Lanes4f y[3];
    Lanes4f z[3];
    for (int k = 0; k < 3; ++k) {
        const Lanes4f* c = corner + 3 * k;
        z[k] = c[ray.kz] - origin[2];
        x[k] = (c[ray.kx] - origin[0]) - shear[0] * z[k];
        y[k] = (c[ray.ky] - origin[1]) - shear[1] * z[k];
    }
    Lanes4f e0 = x[1] * y[2] - y[1] * x[2];
    Lanes4f e1 = x[2] * y[0] - y[2] * x[0];
    Lanes4f e2 = x[0] * y[1] - y[0] * x[1];
    const Lanes4f zero(0.f);
    const unsigned rounded_to_zero = equal(e0, zero) | equal(e1, zero) | equal(e2, zero);
    if (rounded_to_zero != 0) {
        alignas(16) float sheared[6][4];
        alignas(16) float edge[3][4];
        for (int k = 0; k < 3; ++k) {
            x[k].store(sheared[2 * k]);
            y[k].store(sheared[2 * k + 1]);
        }
        e0.store(edge[0]);
        e1.store(edge[1]);
        e2.store(edge[2]);
        for (unsigned bits = rounded_to_zero; bits != 0; bits &= bits - 1) {
            const int lane = std::countr_zero(bits);
            const auto corner_x = [&](int k) { return sheared[2 * k][lane]; };
            const auto corner_y = [&](int k) { return sheared[2 * k + 1][lane]; };
            edge[0][lane] = exact_edge_function(corner_x(1), corner_y(1), corner_x(2), corner_y(2));
            edge[1][lane] = exact_edge_function(corner_x(2), corner_y(2), corner_x(0), corner_y(0));
            edge[2][lane] = exact_edge_function(corner_x(0), corner_y(0), corner_x(1), corner_y(1));
        }
        e0 = Lanes4f::load(edge[0]);
        e1 = Lanes4f::load(edge[1]);
        e2 = Lanes4f::load(edge[2]);
    }
    const unsigned negative = less(e0, zero) | less(e1, zero) | less(e2, zero);
    const unsigned positive = greater(e0, zero) | greater(e1, zero) | greater(e2, zero);
    unsigned miss = negative & positive;
    const Lanes4f det = (e0 + e1) + e2;

    const Lanes4f a[3] = {corner[3] - corner[0], corner[4] - corner[1], corner[5] - corner[2]};
    const Lanes4f b[3] = {corner[6] - corner[0], corner[7] - corner[1], corner[8] - corner[2]};
    const Lanes4f nx = absolute(a[1] * b[2] - a[2] * b[1]);
    const Lanes4f ny = absolute(a[2] * b[0] - a[0] * b[2]);
    const Lanes4f nz = absolute(a[0] * b[1] - a[1] * b[0]);
    const Lanes4f n_max = select_greater(select_greater(nx, ny), nz);
    miss |= ~greater(absolute(det), Lanes4f(kParallelCosine) * n_max) & 0xFu;

    const Lanes4f inverse = Lanes4f(1.f) / det;
    u = e1 * inverse;
    v = e2 * inverse;
    return ~miss & 0xFu;
}

}  // namespace

struct OctreeIntersector::SlabRay {
    const RayType<float, 3>& ray;
    Lanes4f origin;             // lane 3 is 0
    Lanes4f inverse_direction;  // 1 / direction; lane 3 is 0
    // The ray of the triangle test, and its origin on the axes kx, ky, kz and its three shear
    // factors each in all four lanes, for testing four triangles at once.
    WatertightRay<float> test_ray;
    Lanes4f test_origin_x4[3];
    Lanes4f shear_x4[2];
    Vector3f inverse;  // 1 / direction
    // How far the boxes of a leaf's hierarchy are widened on every side: no less than the margin
    // around a triangle's box within which the triangle test keeps its hits.
    float box_margin;
    // Bit k set where the direction's component k is negative.
    unsigned octant;

    SlabRay(const RayType<float, 3>& r, const Vector3f& inverse_direction, float largest_coordinate)
        : ray(r),
          origin(r.origin.x(), r.origin.y(), r.origin.z(), 0.f),
          inverse_direction(inverse_direction.x(), inverse_direction.y(), inverse_direction.z(), 0.f),
          test_ray(r),
          test_origin_x4{Lanes4f(r.origin[test_ray.kx]), Lanes4f(r.origin[test_ray.ky]),
                         Lanes4f(r.origin[test_ray.kz])},
          shear_x4{Lanes4f(test_ray.shear_x), Lanes4f(test_ray.shear_y)},
          inverse(inverse_direction),
          box_margin(kTriangleBoxMargin * (r.origin.cwiseAbs().maxCoeff() + largest_coordinate)),
          octant((std::signbit(r.direction.x()) ? 1u : 0u) | (std::signbit(r.direction.y()) ? 2u : 0u) |
                 (std::signbit(r.direction.z()) ? 4u : 0u)) {}
};

// The nodes a query has still to visit, sorted so that the next one is last: by entry
// distance, the one inserted last first among equal ones. Its storage is reused from query to query and only grows.
class OctreeIntersector::OrderedNodeList {
public:
    void clear() { size_ = 0; }
    bool empty() const { return size_ == 0; }
    // The next entry; it stays valid until the next insertion.
    const OctreeNodeAndDistance& pop_next() { return storage_[--size_]; }

    // Inserts up to `count` entries, each where it belongs. The list's size and storage are held
    // in locals meanwhile: the entries are written through vector types, which may alias anything,
    // so members would be read again after every write. Entries taken from the list before are
    // invalid afterwards.
    class Insertion {
    public:
        [[gnu::always_inline]] Insertion(OrderedNodeList& list, std::size_t count) : list_(list) {
            if (list.size_ + count > list.capacity_) [[unlikely]] {
                list.grow(count);
            }
            entries_ = list.storage_.data();
            size_ = list.size_;
        }
        ~Insertion() { list_.size_ = size_; }
        Insertion(const Insertion&) = delete;
        Insertion& operator=(const Insertion&) = delete;

        // The entry is written in whole 16-byte parts: an entry that is read soon after it was
        // written then comes straight from the store buffer.
        void insert(Lanes4f lower, Lanes4f upper, float distance, const QueryNode& node) {
            std::size_t position = size_++;
            while (position > 0 && entries_[position - 1].distance < distance) {
                entries_[position] = entries_[position - 1];
                --position;
            }
            write_entry(entries_[position], lower, upper, distance, node);
        }

    private:
        OrderedNodeList& list_;
        OctreeNodeAndDistance* entries_;
        std::size_t size_;
    };

private:
    // Out of line: it runs a few times per thread, and the constructor that calls it is inlined
    // into the query's loop.
    [[gnu::noinline]] void grow(std::size_t count) {
        storage_.resize(2 * capacity_ + count);
        capacity_ = storage_.size();
    }

    std::vector<OctreeNodeAndDistance> storage_;
    std::size_t capacity_ = 0;  // storage_.size()
    std::size_t size_ = 0;
};

// The nearest hit found so far by a query: its distance, barycentric weights and slot.
struct OctreeIntersector::NearestHit {
    float t = std::numeric_limits<float>::infinity();
    float u = 0.f;
    float v = 0.f;
    std::uint32_t slot = 0;
    bool found = false;
};

// Leaves are tested in order of the distance at which the ray enters them. A hit is not tied
// to the leaf that found it (a rounded hit point can lie just outside every leaf that lists its
// triangle), so the query goes on until the next leaf begins beyond the nearest hit so far: no
// leaf left can then hold a nearer one. A node's entry distance is never below its parent's (its
// slab planes lie inside the parent's), so always taking the node of smallest entry distance
// from the list meets the leaves in order of entry distance without visiting the leaves behind
// the hit. The list is kept sorted, its nearest node last. Which of two nodes at the same
// distance comes first does not change the answer: both are visited before the query stops,
// and ties between hits are broken by the triangles' identifiers.
PELLUX_QUERY_CLONES
bool OctreeIntersector::traverse_ordered(const RayType<float, 3>& ray, MediumEventType<float, 3>& event) const {
    if (!root_) {
        return false;
    }
    const Vector3f inverse(1.f / ray.direction.x(), 1.f / ray.direction.y(), 1.f / ray.direction.z());
    float t_near = 0.f;
    float t_far = ray.max_t;
    clip_to_box(root_bounds_.min_point.data(), root_bounds_.max_point.data(), 0.f, ray.origin, inverse, t_near, t_far);
    if (t_near > t_far) {
        return false;
    }
    const Point3f& lower = root_bounds_.min_point;
    const Point3f& upper = root_bounds_.max_point;
    OctreeNodeAndDistance root;
    write_entry(root, Lanes4f(lower.x(), lower.y(), lower.z(), 0.f), Lanes4f(upper.x(), upper.y(), upper.z(), 0.f),
                t_near, root_node_);
    const SlabRay slab_ray(ray, inverse, largest_coordinate_);
    NearestHit best;
    if ((root_node_.info & kLeafFlag) != 0) {
        test_child_node_for_intersection_within_bounds(root_node_, slab_ray, best);
    } else {
        // Reused across the queries of a thread: no allocation once it has grown.
        thread_local OrderedNodeList list;
        list.clear();
        collect_intersected_child_nodes(root, slab_ray, list);
        if ((root_node_.info & kKeepsTrianglesFlag) != 0) {
            add_kept_triangles(root_node_, t_near, slab_ray, best, list);
        }
        while (!list.empty()) {
            const OctreeNodeAndDistance& node = list.pop_next();
            // A node that begins at the hit may hold a triangle that wins the tie; its rounded
            // entry distance can lie a little beyond the rounded distance of the hit.
            if (node.distance > best.t * kSlabFarScale) {
                break;
            }
            if ((node.node.info & kLeafFlag) == 0) {
                // Read before the children are inserted, which may write where `node` is.
                const QueryNode interior = node.node;
                const float entry = node.distance;
                collect_intersected_child_nodes(node, slab_ray, list);
                // Checked here: a call for every node cost more than the few lists it finds.
                if ((interior.info & kKeepsTrianglesFlag) != 0) {
                    add_kept_triangles(interior, entry, slab_ray, best, list);
                }
            } else {
                test_child_node_for_intersection_within_bounds(node.node, slab_ray, best);
            }
        }
    }
    if (!best.found) {
        return false;
    }

    const SubShapeIdentifier id = slot_ids_[best.slot];
    const OctreeMeshCache& cache = meshes_[id.shape_id];
    const float* c = &slot_corners_[9 * static_cast<std::size_t>(best.slot)];
    TriangleCornerNormals normals;
    if (cache.mesh->has_corner_normals(id.sub_shape_id)) {
        const std::uint32_t* normal_corners =
            cache.mesh->normal_indices().data() + 3 * static_cast<std::size_t>(id.sub_shape_id);
        normals = TriangleCornerNormals{&cache.world_normals[normal_corners[0]],
                                        &cache.world_normals[normal_corners[1]],
                                        &cache.world_normals[normal_corners[2]]};
    }
    build_triangle_hit_record(Point3f(c[0], c[1], c[2]), Point3f(c[3], c[4], c[5]), Point3f(c[6], c[7], c[8]),
                              best.t, best.u, best.v, normals, cache.mesh->corner_uvs(id.sub_shape_id), cache.shape,
                              event);
    return true;
}

void OctreeIntersector::fetch_for_visit(const QueryNode& node) const {
    if ((node.info & kLeafFlag) == 0) {
        // Its list of children, and the entry of its own triangles after them, which may end in
        // the next cache line.
        const QueryNode* const list = query_nodes_.data() + node.first;
        __builtin_prefetch(list);
        __builtin_prefetch(list + kBitCount[node.info & 0xFFu] - ((node.info & kKeepsTrianglesFlag) != 0 ? 0 : 1));
        return;
    }
    // Its slots (nothing useful for a leaf with a hierarchy, which is rare), after its box where it
    // has one.
    __builtin_prefetch(leaf_triangles_.data() + node.first);
    if ((node.info & kLastSlotFlag) != 0) {
        if ((node.info & kLeafBvhFlag) != 0) {
            const std::uint32_t* const slots = leaf_triangles_.data() + node.first + kLeafBoxEntries;
            __builtin_prefetch(slots + leaf_triangle_count(node.info) - 1);
        }
        // The corners of as many slots as the leaf lists, ending with those of its highest: four
        // fetches spread over them, which cover those of a leaf of up to five triangles whole (a
        // fetch of every cache line cost a tree that stays in the caches more than it saved).
        const std::uint32_t end_slot = hinted_last_slot(node.info) + 1u;
        const std::uint32_t first_slot = end_slot - std::min(end_slot, leaf_triangle_count(node.info));
        const float* const corners = slot_corners_.data();
        const auto* begin = reinterpret_cast<const char*>(corners + 9 * static_cast<std::size_t>(first_slot));
        const auto* end = reinterpret_cast<const char*>(corners + 9 * static_cast<std::size_t>(end_slot));
        const std::ptrdiff_t third = (end - begin) / 3;
        __builtin_prefetch(begin);
        __builtin_prefetch(begin + third);
        __builtin_prefetch(end - 1 - third);
        __builtin_prefetch(end - 1);
        // And the identifiers around the highest slot's, which the record of a hit reads.
        __builtin_prefetch(slot_ids_.data() + end_slot - 1);
    }
}

void OctreeIntersector::collect_intersected_child_nodes(const OctreeNodeAndDistance& node, const SlabRay& slab_ray,
                                                        OrderedNodeList& list) const {
    // Read before the first insert, which may write where `node` is.
    const Lanes4f lower = Lanes4f::load(node.lower);
    const Lanes4f upper = Lanes4f::load(node.upper);
    const std::uint32_t first_child = node.node.first;
    const unsigned child_mask = node.node.info & 0xFFu;
    // The children's planes are the node's and its mid point, exactly as split_bound makes them;
    // per axis the slab distances of the three planes.
    const Lanes4f mid = lower + (upper - lower) * Lanes4f(0.5f);
    const Lanes4f t_lower = (lower - slab_ray.origin) * slab_ray.inverse_direction;
    const Lanes4f t_mid = (mid - slab_ray.origin) * slab_ray.inverse_direction;
    const Lanes4f t_upper = (upper - slab_ray.origin) * slab_ray.inverse_direction;
    // Per axis the spans of the lower half [lower, mid] and of the upper half [mid, upper].
    const Lanes4f scale(kSlabFarScale);
    const Lanes4f near_low = select_less(t_mid, t_lower);
    const Lanes4f far_low = select_greater(t_lower, t_mid) * scale;
    const Lanes4f near_high = select_less(t_upper, t_mid);
    const Lanes4f far_high = select_greater(t_mid, t_upper) * scale;

    // Child i in lane i & 3 of the first (i < 4) or the second group: x from bit 0, y from bit 1,
    // z from bit 2. The interval is narrowed by x, y and z in turn, as for a single box.
    const Lanes4f near_xy = interleave_low(near_low, near_high);  // (low x, high x, low y, high y)
    const Lanes4f far_xy = interleave_low(far_low, far_high);
    Lanes4f t_near = select_greater(shuffle<0, 1, 0, 1>(near_xy), Lanes4f(0.f));
    Lanes4f t_far = select_less(shuffle<0, 1, 0, 1>(far_xy), Lanes4f(slab_ray.ray.max_t));
    t_near = select_greater(shuffle<2, 2, 3, 3>(near_xy), t_near);
    t_far = select_less(shuffle<2, 2, 3, 3>(far_xy), t_far);
    const Lanes4f t_near_low_z = select_greater(shuffle<2, 2, 2, 2>(near_low), t_near);
    const Lanes4f t_far_low_z = select_less(shuffle<2, 2, 2, 2>(far_low), t_far);
    const Lanes4f t_near_high_z = select_greater(shuffle<2, 2, 2, 2>(near_high), t_near);
    const Lanes4f t_far_high_z = select_less(shuffle<2, 2, 2, 2>(far_high), t_far);
    const unsigned missed = greater(t_near_low_z, t_far_low_z) | greater(t_near_high_z, t_far_high_z) << 4;
    unsigned entered = child_mask & ~missed;
    if (entered == 0) {
        return;
    }
    // `node` may lie in the list's storage: everything of it has been read above.
    OrderedNodeList::Insertion insertion(list, 8);
    const QueryNode* const nodes = query_nodes_.data();

    alignas(16) float distances[8];
    t_near_low_z.store(distances);
    t_near_high_z.store(distances + 4);
    // Farthest first along the ray's octant, so that the nearer children usually end in place,
    // with no entry to move: child i ^ octant is at bit i of `order`.
    const unsigned octant = slab_ray.octant;
    unsigned order = kMaskInOctantOrder[octant][entered];
    while (order != 0) {
        const int k = 31 - std::countl_zero(order);
        order &= ~(1u << k);
        const int i = k ^ static_cast<int>(octant);
        const QueryNode child = nodes[first_child + kBitCount[child_mask & ((1u << i) - 1u)]];
        if ((child.info & (kLeafFlag | kJumpFlag)) == kJumpFlag) {
            // Straight to the descendant, by its own box; the slab distances of its planes are
            // those that the nodes in between would have given. Narrowed by x, y and z in turn,
            // as for a single box.
            const JumpBox& box = jump_boxes_[child.first];
            const Lanes4f jump_lower = Lanes4f::load(box.lower);
            const Lanes4f jump_upper = Lanes4f::load(box.upper);
            const Lanes4f t0 = (jump_lower - slab_ray.origin) * slab_ray.inverse_direction;
            const Lanes4f t1 = (jump_upper - slab_ray.origin) * slab_ray.inverse_direction;
            const Lanes4f near = select_less(t1, t0);
            const Lanes4f far = select_greater(t0, t1) * scale;
            Lanes4f t_near_jump = select_greater(near, Lanes4f(0.f));
            Lanes4f t_far_jump = select_less(far, Lanes4f(slab_ray.ray.max_t));
            t_near_jump = select_greater(shuffle<1, 1, 1, 1>(near), t_near_jump);
            t_far_jump = select_less(shuffle<1, 1, 1, 1>(far), t_far_jump);
            t_near_jump = select_greater(shuffle<2, 2, 2, 2>(near), t_near_jump);
            t_far_jump = select_less(shuffle<2, 2, 2, 2>(far), t_far_jump);
            if ((greater(t_near_jump, t_far_jump) & 1u) == 0) {
                alignas(16) float entry[4];
                t_near_jump.store(entry);
                const QueryNode& target = jump_targets_[child.first];
                fetch_for_visit(target);
                insertion.insert(jump_lower, jump_upper, entry[0], target);
            }
            continue;
        }
        fetch_for_visit(child);
        const auto child_index = static_cast<unsigned>(i);
        insertion.insert(pick_by_bits(child_index, lower, mid), pick_by_bits(child_index, mid, upper), distances[i],
                         child);
    }
}

// An interior node's own triangles are tested when the ray reaches the box of their parts inside
// the node's cell, widened as a leaf hierarchy's boxes are, rather than when it enters the node:
// hits elsewhere are found in the other nodes that list those triangles. A floor kept at the root
// then waits until the ray has passed what stands on it. The entry stays no nearer than the
// node's own, as the order of the list requires.
PELLUX_QUERY_CLONES
void OctreeIntersector::add_kept_triangles(const QueryNode& interior, float node_entry, const SlabRay& slab_ray,
                                           const NearestHit& best, OrderedNodeList& list) const {
    const QueryNode kept = query_nodes_[interior.first + kBitCount[interior.info & 0xFFu]];
    float box[kKeptBoxEntries];
    std::memcpy(box, &leaf_triangles_[kept.first], sizeof(box));
    float entry = 0.f;
    if (enters_widened_box(box, box + 4, slab_ray.box_margin, slab_ray.ray.origin, slab_ray.inverse,
                           slab_ray.ray.max_t, best.t * kSlabFarScale, entry)) {
        OrderedNodeList::Insertion insertion(list, 1);
        insertion.insert(Lanes4f(0.f), Lanes4f(0.f), std::max(entry, node_entry),
                         QueryNode{kept.first + kKeptBoxEntries, kept.info});
    }
}

PELLUX_QUERY_CLONES
void OctreeIntersector::test_child_node_for_intersection_within_bounds(const QueryNode& leaf,
                                                                       const SlabRay& slab_ray,
                                                                       NearestHit& best) const {
    if ((leaf.info & kBoxedLeafFlags) == kBoxedLeafFlags) {
        float box[kLeafBoxEntries];
        std::memcpy(box, &leaf_triangles_[leaf.first], sizeof(box));
        float entry = 0.f;
        if (enters_widened_box(box, box + 3, slab_ray.box_margin, slab_ray.ray.origin, slab_ray.inverse,
                               slab_ray.ray.max_t, best.t * kSlabFarScale, entry)) {
            test_triangles(leaf.first + kLeafBoxEntries, leaf_triangle_count(leaf.info), slab_ray, best);
        }
    } else if ((leaf.info & kLeafBvhFlag) != 0) {
        test_leaf_bvh(leaf.first, slab_ray, best);
    } else {
        test_triangles(leaf.first, leaf_triangle_count(leaf.info), slab_ray, best);
    }
}

// Front to back, by the distances at which the ray enters the widened boxes, with the octree's own
// rule for stopping: a box that the ray enters beyond the nearest hit so far is skipped. The
// widening covers how far the rounded test can place a hit outside its triangle's box.
PELLUX_QUERY_CLONES
void OctreeIntersector::test_leaf_bvh(std::uint32_t hierarchy, const SlabRay& slab_ray, NearestHit& best) const {
    struct Pending {
        std::uint32_t node;
        float distance;
    };
    Pending pending[kMaxLeafHierarchyDepth + 1];
    std::size_t pending_count = 0;
    const LeafHierarchyNode* nodes = leaf_hierarchies_[hierarchy];
    const Point3f& origin = slab_ray.ray.origin;
    const float max_t = slab_ray.ray.max_t;
    std::uint32_t current = 0;
    for (;;) {
        const LeafHierarchyNode& node = nodes[current];
        if (node.count != 0) {
            test_triangles(node.first, node.count, slab_ray, best);
        } else {
            const LeafHierarchyNode& first = nodes[node.first];
            const LeafHierarchyNode& second = nodes[node.first + 1];
            const float limit = best.t * kSlabFarScale;
            float first_entry = 0.f;
            float second_entry = 0.f;
            const bool enters_first = enters_widened_box(first.lower, first.upper, slab_ray.box_margin, origin,
                                                         slab_ray.inverse, max_t, limit, first_entry);
            const bool enters_second = enters_widened_box(second.lower, second.upper, slab_ray.box_margin, origin,
                                                          slab_ray.inverse, max_t, limit, second_entry);
            if (enters_first && enters_second) {
                // The nearer first; of equal distances the first child, as a depth-first walk.
                const bool second_nearer = second_entry < first_entry;
                pending[pending_count++] = second_nearer ? Pending{node.first, first_entry}
                                                         : Pending{node.first + 1, second_entry};
                current = second_nearer ? node.first + 1 : node.first;
                continue;
            }
            if (enters_first || enters_second) {
                current = enters_first ? node.first : node.first + 1;
                continue;
            }
        }
        for (;;) {
            if (pending_count == 0) {
                return;
            }
            const Pending next = pending[--pending_count];
            if (!(next.distance > best.t * kSlabFarScale)) {
                current = next.node;
                break;
            }
        }
    }
}

PELLUX_QUERY_CLONES
void OctreeIntersector::test_triangles(std::uint32_t first_entry, std::uint32_t count, const SlabRay& slab_ray,
                                       NearestHit& best) const {
    const RayType<float, 3>& ray = slab_ray.ray;
    const std::uint32_t* slots = leaf_triangles_.data() + first_entry;
    // Start the loads of the triangles after the first four before testing those: they may
    // lie apart.
    for (std::uint32_t k = 4; k < count; ++k) {
        const float* corners = &slot_corners_[9 * static_cast<std::size_t>(slots[k])];
        __builtin_prefetch(corners);
        __builtin_prefetch(corners + 8);
    }

    // Of two hits at the same distance the brute-force intersector keeps the earlier mesh and,
    // within one mesh, the later triangle; a triangle listed again in a later leaf is not
    // preferred over itself.
    const auto wins_tie = [this, &best](std::uint32_t slot) {
        const SubShapeIdentifier a = slot_ids_[slot];
        const SubShapeIdentifier b = slot_ids_[best.slot];
        return a.shape_id < b.shape_id || (a.shape_id == b.shape_id && a.sub_shape_id > b.sub_shape_id);
    };

    for (std::uint32_t first = 0; first < count; first += 4) {
        const std::uint32_t lanes = std::min(count - first, 4u);
        const float* triangle[4];
        for (std::uint32_t k = 0; k < 4; ++k) {
            // Unused lanes repeat the last triangle; their results are dropped.
            triangle[k] = &slot_corners_[9 * static_cast<std::size_t>(slots[first + std::min(k, lanes - 1)])];
        }
        Lanes4f corner[9];
        load_corners(triangle, corner);
        Lanes4f u;
        Lanes4f v;
        unsigned hit = intersect_triangles_watertight(slab_ray.test_ray, slab_ray.test_origin_x4, slab_ray.shear_x4,
                                                      corner, u, v) &
                       ((1u << lanes) - 1u);
        if (hit == 0) {
            continue;
        }
        alignas(16) float us[4];
        alignas(16) float vs[4];
        u.store(us);
        v.store(vs);
        for (; hit != 0; hit &= hit - 1) {
            const int k = std::countr_zero(hit);
            const std::uint32_t slot = slots[first + static_cast<std::uint32_t>(k)];
            // The nearest hit so far, met again in another leaf that lists its triangle: the
            // same test gives the same distance, and a triangle does not win a tie against itself.
            if (best.found && slot == best.slot) {
                continue;
            }
            const float* c = triangle[k];
            const float t = triangle_hit_distance(slab_ray.test_ray, c, c + 3, c + 6);
            if (!(ray.min_t <= t && 0.f <= t && t <= ray.max_t)) {
                continue;
            }
            if (t < best.t || (t == best.t && best.found && wins_tie(slot))) {
                best = NearestHit{t, us[k], vs[k], slot, true};
            }
        }
    }
}

void register_OctreeIntersector() {
    ObjectFactoryType::instance().register_class<OctreeIntersector>("octree");
}

}  // namespace lumora
