#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/huge_page_allocator.h"
#include "core/huge_page_arena.h"
#include "core/object_arena.h"
#include "core/property_set.h"
#include "math/aabb.h"
#include "math/ray.h"
#include "math/vector_types.h"
#include "pellux/rendering/intersector/intersector.h"
#include "pellux/rendering/intersector/leaf_hierarchy.h"
#include "pellux/rendering/shape/shape.h"

namespace lumora {

template <typename T>
class TriangleMesh;

// One triangle of the scene: the shape index and the triangle index within that mesh.
struct SubShapeIdentifier {
    std::uint32_t shape_id = 0;
    std::uint32_t sub_shape_id = 0;
};

// Where the octree build gets its boxes from.
template <typename ScalarType, unsigned Dimension>
class IShapesSubBoundsProvider {
public:
    virtual std::vector<SubShapeIdentifier> sub_shape_ids() const = 0;
    // The box of everything that is placed.
    virtual AxisAlignedBoundingBoxType<ScalarType, Dimension> bounds() const = 0;
    virtual AxisAlignedBoundingBoxType<ScalarType, Dimension> bounds(const SubShapeIdentifier& id) const = 0;
    virtual ~IShapesSubBoundsProvider() = default;
};

// World-space corners of one triangle.
struct OctreeWorldTriangle {
    Point3f a;
    Point3f b;
    Point3f c;
};

// World-space data of one mesh, computed once at build time with the mesh's own transform
// products, so that every query sees exactly the values a per-query transform gives.
struct OctreeMeshCache {
    const ShapeType<float, 3>* shape = nullptr;
    const TriangleMesh<float>* mesh = nullptr;
    std::uint32_t first_triangle = 0;  // its triangle 0 in the scene-wide triangle list
    std::vector<Normal3f> world_normals;  // empty: the mesh has no vertex normals
};

// Triangle boxes over a list of triangle meshes; lives only during a build.
class TriangleMeshesBoundsProvider3f final : public IShapesSubBoundsProvider<float, 3> {
public:
    TriangleMeshesBoundsProvider3f(std::vector<std::shared_ptr<ShapeType<float, 3>>> shapes,
                                   const std::vector<OctreeMeshCache>& meshes,
                                   const HugePageVector<OctreeWorldTriangle>& triangles);

    // Every triangle that a ray can hit: those with two equal corners are left out.
    std::vector<SubShapeIdentifier> sub_shape_ids() const override;
    // The union of the world-space boxes of those triangles (triangles with a non-finite
    // corner left out): unlike the meshes' own bounds() it encloses rotated meshes.
    AxisAlignedBoundingBoxType<float, 3> bounds() const override;
    AxisAlignedBoundingBoxType<float, 3> bounds(const SubShapeIdentifier& id) const override;
    // The world-space corners of one triangle, which the build places by its surface.
    const OctreeWorldTriangle& triangle(const SubShapeIdentifier& id) const;

private:
    std::vector<std::shared_ptr<ShapeType<float, 3>>> shapes_;
    const std::vector<OctreeMeshCache>& meshes_;
    const HugePageVector<OctreeWorldTriangle>& triangles_;
};

struct OctreeNode {
    // A leaf's triangles; at an interior node the few large triangles that it keeps instead of
    // passing them down.
    HugePageVector<SubShapeIdentifier> sub_shape_ids;
    AxisAlignedBoundingBoxType<float, 3> bounds;
    // Child i takes the upper half in x when bit 0 of i is set, in y for bit 1, in z for
    // bit 2; null where a child holds no triangle. All null in a leaf.
    std::array<std::unique_ptr<OctreeNode>, 8> children;

    bool is_leaf() const {
        return std::none_of(children.begin(), children.end(), [](const auto& child) { return child != nullptr; });
    }

    // A node made by `new` comes from the heap; the build makes its nodes in an arena where it is
    // given one (make_octree_node). Deleting a node frees its room only where it came from the heap.
    static void* operator new(std::size_t bytes);
    static void operator delete(void* node) noexcept;
};

// A new node with empty lists and no children, in `room` (null: on the heap).
std::unique_ptr<OctreeNode> make_octree_node(ObjectArena* room);
// The room make_octree_node takes per node.
ObjectArena make_octree_node_room();

struct OctreeBuildDescription {
    // The build places triangles by their surfaces, not only by their boxes.
    const TriangleMeshesBoundsProvider3f* bounds_provider = nullptr;
    const AxisAlignedBoundingBoxType<float, 3>* bounds = nullptr;
    const std::vector<SubShapeIdentifier>* sub_shape_ids = nullptr;
    unsigned max_sub_shapes_per_leaf = 10;
    unsigned depth = 0;  // of the node to build; the root is at 0
    // Where the nodes go (see make_octree_node), to be kept as long as the tree; null: the heap.
    ObjectArena* node_room = nullptr;
};

// Below this depth a node with more than the leaf's share of triangles is split; at it, it stays
// a leaf. A cube halved this often is a few billionths of the scene's size.
inline constexpr unsigned kMaxOctreeDepth = 32;
// The nodes of a tree list at most this many identifiers per triangle of the scene in all.
inline constexpr std::size_t kOctreeReferencesPerTriangle = 8;

// Per axis a + (b - a) * 0.5.
Point3f mid_point(const Point3f& a, const Point3f& b);
// The eight child boxes around the mid point, in child index order.
std::array<AxisAlignedBoundingBoxType<float, 3>, 8> split_bound(const AxisAlignedBoundingBoxType<float, 3>& box);
// The tree for the description, or null when its identifier list is empty. A triangle goes to the
// children its surface crosses; a node keeps up to four triangles larger than its children
// itself. Leaves are split, the costliest for rays first, until they hold at most the
// description's maximum, cannot be split (the depth limit, a box that a float mid point cannot
// halve), a split does not pay (the triangles do not separate, or the children would cost rays
// more tests than the node), or the references would exceed the budget of
// kOctreeReferencesPerTriangle per triangle.
std::unique_ptr<OctreeNode> build_octree(const OctreeBuildDescription& description);
// Identifiers listed by the tree's leaves and kept by its interior nodes, the figure the
// reference budget bounds; 0 for a null tree.
std::size_t reference_count(const OctreeNode* node);

struct OctreeStats {
    std::int32_t total_sub_shape_count = 0;
    std::int32_t node_count = 0;
    std::int32_t interior_node_count = 0;
    std::int32_t leaf_node_count = 0;
    std::int32_t memory_footprint_bytes = 0;
    std::map<int, int> depth_histogram;
    std::map<int, int> sub_shape_count_histogram;
    std::map<int, int> memory_histogram;

    void collect_stats(const OctreeNode* node, int depth);
    void plot_stats() const;

    // The interior nodes that keep triangles of their own, and those triangles.
    struct KeptTriangles {
        std::size_t nodes = 0;
        std::size_t triangles = 0;
    };
    KeptTriangles kept_triangles() const;
};

// An octree over the triangles of the scene's meshes; accepts triangle meshes only. Each leaf lists
// the triangles whose surfaces cross its box; a node may keep a few triangles larger than its
// children itself. A query tests the nodes along the ray (a leaf's triangles, an interior node's
// own, from where the ray reaches their parts in the node) in order of the distance at which the
// ray enters them and stops once the next node begins beyond the nearest hit found so far. A leaf
// that stays large (slivers crowding a point, triangles as long as the scene) is searched front to
// back, with the same stopping rule, through a bounding-volume hierarchy over the pieces of its
// triangles inside its box, where that costs rays less than its plain list. It reports the hit that
// testing every triangle would (ties broken as the brute-force intersector does), with the same
// triangle test.
class OctreeIntersector : public IntersectorType<float, 3> {
private:
    // One node of the tree as queries read it. The children of an interior node lie side by
    // side in query_nodes_, in child index order; a node's box is not stored but derived from
    // its parent's box during a query, exactly as split_bound makes it.
    struct QueryNode {
        std::uint32_t first = 0;  // interior: its first child in query_nodes_; leaf: in leaf_triangles_
        // leaf: kLeafFlag | triangle count (a small leaf's with its highest slot, kLastSlotFlag);
        // interior: the child mask, and kKeepsTrianglesFlag when
        // the entry after its children lists triangles it keeps itself (that entry's `first` names
        // the box of their parts in the node's cell, which their slots follow)
        std::uint32_t info = 0;
    };

    // The box of a node that a query reaches straight from an ancestor: nodes in between that
    // have one child and no triangles of their own are left out of the query layout.
    struct alignas(16) JumpBox {
        float lower[4];  // lane 3 is 0
        float upper[4];  // lane 3 is 0
    };

public:
    // One entry of a query's ordered list of nodes to visit: the node, its box, and the distance
    // at which the ray enters that box.
    struct alignas(16) OctreeNodeAndDistance {
        float lower[4];  // the box's minimum corner; lane 3 is 0
        float upper[4];  // the box's maximum corner; lane 3 is 0
        float distance;
        QueryNode node;
    };

    explicit OctreeIntersector(const PropertySet& properties);
    ~OctreeIntersector() override;

    std::string to_string() const override;

    // Throws Exception for a shape that is not a triangle mesh.
    void build_acceleration_structure(std::vector<std::shared_ptr<ShapeType<float, 3>>> shapes) override;

    bool intersect(const RayType<float, 3>& ray, MediumEventType<float, 3>& event) const override;

    const OctreeNode* root() const { return root_.get(); }

private:
    struct SlabRay;
    struct NearestHit;
    class OrderedNodeList;

    // A leaf that may get a hierarchy: its first entry in leaf_triangles_ and its box.
    struct LeafCell {
        std::uint32_t first = 0;
        AxisAlignedBoundingBoxType<float, 3> bounds;
    };
    // The list of an interior node's own triangles: where its box begins in leaf_triangles_ (the
    // triangles follow it), how many there are, and the node's cell.
    struct KeptList {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        AxisAlignedBoundingBoxType<float, 3> cell;
    };

    // What laying out the tree for queries fills: per triangle its slot and per slot its triangle;
    // the cells of large leaves and the interior nodes' own lists, in order. A small leaf's box
    // pays where, widened by `box_margin`, it covers little of the leaf's cell.
    struct QueryLayoutLists {
        float box_margin;
        std::vector<std::uint32_t> slot_of_triangle;
        std::vector<std::uint32_t> triangle_of_slot;
        std::vector<LeafCell> large_leaf_cells;
        std::vector<KeptList> kept_lists;
    };

    // Appends the node's subtree to the query layout.
    QueryNode lay_out_for_queries(const OctreeNode& node, QueryLayoutLists& lists);
    // Where a small leaf's box is worth its test, writes it to `box` (lower corner, upper corner).
    bool small_leaf_box(const std::uint32_t* slots, std::uint32_t count,
                        const AxisAlignedBoundingBoxType<float, 3>& cell, float margin, float box[]) const;
    // Once the corners are laid out: gives the small leaves their boxes, or takes away those not
    // worth their test.
    void store_small_leaf_boxes(float margin);
    void store_small_leaf_box(QueryNode& leaf, float margin);

    bool traverse_ordered(const RayType<float, 3>& ray, MediumEventType<float, 3>& event) const;
    // Adds the children of an interior node whose boxes the ray passes through to the ordered
    // list, with their boxes and entry distances.
    // Inlined into the query's loop (it runs once per interior node the ray enters).
    [[gnu::always_inline]] inline void collect_intersected_child_nodes(const OctreeNodeAndDistance& node,
                                                                       const SlabRay& ray,
                                                                       OrderedNodeList& list) const;
    // Starts loading what a visit to the node will read first: an interior node's children, a
    // leaf's slots and, where it names its highest slot, the corners and identifiers they likely
    // lead to.
    [[gnu::always_inline]] inline void fetch_for_visit(const QueryNode& node) const;
    // Tests every triangle of the leaf (or of an interior node's own list) and keeps the nearer
    // one in `best`; a small leaf with a box, only where the ray passes through that box.
    void test_child_node_for_intersection_within_bounds(const QueryNode& leaf, const SlabRay& ray,
                                                        NearestHit& best) const;
    // Adds the list of the triangles an interior node keeps (for a node with kKeepsTrianglesFlag)
    // to the ordered list, where the ray reaches them; `node_entry` is where it enters the node.
    void add_kept_triangles(const QueryNode& interior, float node_entry, const SlabRay& ray, const NearestHit& best,
                            OrderedNodeList& list) const;
    // Tests `count` triangles of leaf_triangles_ from `first` on.
    void test_triangles(std::uint32_t first, std::uint32_t count, const SlabRay& ray, NearestHit& best) const;
    // Tests the triangles of a large leaf whose boxes the ray passes through, by its hierarchy.
    void test_leaf_bvh(std::uint32_t hierarchy, const SlabRay& ray, NearestHit& best) const;
    // Gives every leaf that lists many triangles a hierarchy over the pieces of them inside its
    // cell (reordering its run of leaf_triangles_).
    void build_leaf_hierarchies(const std::vector<LeafCell>& large_leaf_cells);
    // Writes the box of a kept list's triangles' parts inside its node's cell ahead of the list.
    void store_kept_box(const KeptList& kept);

    std::vector<std::shared_ptr<ShapeType<float, 3>>> shapes_;
    // The tree's nodes lie here: a tree over a million triangles has hundreds of thousands of them,
    // which taken from the heap one by one cost a page fault per 4 KiB. Declared before root_, so
    // that the nodes go before their room.
    ObjectArena node_room_;
    std::unique_ptr<OctreeNode> root_;
    std::vector<OctreeMeshCache> meshes_;  // indexed by shape index

    // The query layout: the root node and its box, the other nodes, the leaves' triangle lists
    // (as slots), and per slot the triangle's world-space corners (9 floats: a, b, c) and its
    // identifier. Slots number the triangles that some leaf lists, in order of first use by the
    // leaves in depth-first order, so that the triangles of nearby leaves lie close in memory.
    QueryNode root_node_;
    AxisAlignedBoundingBoxType<float, 3> root_bounds_;
    HugePageVector<QueryNode> query_nodes_;
    // Per jump (a node with kJumpFlag names its index): the box and the node reached.
    std::vector<JumpBox> jump_boxes_;
    std::vector<QueryNode> jump_targets_;
    HugePageVector<std::uint32_t> leaf_triangles_;
    HugePageVector<float> slot_corners_;
    HugePageVector<SubShapeIdentifier> slot_ids_;
    // The hierarchies of the large leaves, each a node list of its own (its root first) in the
    // room of leaf_hierarchy_room_ (built side by side, they are not copied into one list), and
    // the largest coordinate of any finite corner (how far a rounded triangle test may reach
    // beyond a triangle's box grows with it).
    std::vector<const LeafHierarchyNode*> leaf_hierarchies_;
    HugePageArena leaf_hierarchy_room_;
    float largest_coordinate_ = 0.f;
};

void register_OctreeIntersector();

}  // namespace lumora
