#include "pellux/rendering/intersector/leaf_hierarchy.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "math/lanes4f.h"

namespace lumora {

namespace {

// A hierarchy's leaves hold at most this many triangles (those a query tests at once).
constexpr std::uint32_t kLeafSize = 4;
// Below this depth a hierarchy is split by the surface areas of its boxes, from it on at the
// median, so that no hierarchy is deeper than kMaxLeafHierarchyDepth.
constexpr unsigned kAreaSplitDepth = kMaxLeafHierarchyDepth - 32;
constexpr int kBins = 16;
// Nodes of fewer items than this are binned into kFewBins.
constexpr std::uint32_t kFewItems = 64;
constexpr int kFewBins = 8;
// What a query pays to test the two boxes of an inner node and to test four triangles at once.
constexpr double kBoxPairCost = 1.0;
constexpr double kTriangleGroupCost = 2.0;

// The box of some items and the box of their centres, the centres taken twice (lower + upper).
struct ItemBounds {
    Lanes4f lower{std::numeric_limits<float>::infinity()};
    Lanes4f upper{-std::numeric_limits<float>::infinity()};
    Lanes4f centre_lower{std::numeric_limits<float>::infinity()};
    Lanes4f centre_upper{-std::numeric_limits<float>::infinity()};

    void add(const LeafHierarchyItem& item) {
        const Lanes4f item_lower = Lanes4f::load(item.lower);
        const Lanes4f item_upper = Lanes4f::load(item.upper);
        const Lanes4f centre = item_lower + item_upper;
        lower = select_less(lower, item_lower);
        upper = select_greater(upper, item_upper);
        centre_lower = select_less(centre_lower, centre);
        centre_upper = select_greater(centre_upper, centre);
    }
    static ItemBounds of(const LeafHierarchyItem& item) {
        ItemBounds bounds;
        bounds.add(item);
        return bounds;
    }
    void add(const ItemBounds& other) {
        lower = select_less(lower, other.lower);
        upper = select_greater(upper, other.upper);
        centre_lower = select_less(centre_lower, other.centre_lower);
        centre_upper = select_greater(centre_upper, other.centre_upper);
    }
    // Half the surface area of the box.
    float half_area() const {
        alignas(16) float extent[4];
        (upper - lower).store(extent);
        return extent[0] * extent[1] + extent[1] * extent[2] + extent[2] * extent[0];
    }
};

float twice_centre(const LeafHierarchyItem& item, int axis) { return item.lower[axis] + item.upper[axis]; }

ItemBounds bounds_of(const HugePageVector<LeafHierarchyItem>& items, std::uint32_t begin, std::uint32_t end) {
    ItemBounds bounds;
    for (std::uint32_t k = begin; k < end; ++k) {
        bounds.add(items[k]);
    }
    return bounds;
}

// Builds the subtree of a node over items [begin, end). A node costs rays the surface area of its
// box (the chance that a ray through the root passes through it, times the root's area) times
// one box pair for an inner node or one test of four triangles for a leaf.
class Builder {
public:
    Builder(HugePageVector<LeafHierarchyItem>& items, std::uint8_t* bin_of_item, HugePageVector<LeafHierarchyNode>& nodes,
            std::uint32_t base, double cost_limit)
        : items_(items), bin_of_item_(bin_of_item), nodes_(nodes), base_(base), cost_limit_(cost_limit) {}

    // False where the cost passed the limit; the subtree is then left unfinished.
    bool build(std::uint32_t node, std::uint32_t begin, std::uint32_t end, unsigned depth,
               const ItemBounds& bounds) {
        alignas(16) float lower[4];
        alignas(16) float upper[4];
        bounds.lower.store(lower);
        bounds.upper.store(upper);
        for (int axis = 0; axis < 3; ++axis) {
            nodes_[node].lower[axis] = lower[axis];
            nodes_[node].upper[axis] = upper[axis];
        }
        if (end - begin <= kLeafSize) {
            nodes_[node].first = base_ + begin;
            nodes_[node].count = end - begin;
            return add_cost(kTriangleGroupCost * bounds.half_area());
        }
        if (!add_cost(kBoxPairCost * bounds.half_area())) {
            return false;
        }
        alignas(16) float centre_lower[4];
        alignas(16) float centre_extent[4];
        bounds.centre_lower.store(centre_lower);
        (bounds.centre_upper - bounds.centre_lower).store(centre_extent);
        int axis = 0;
        for (int a = 1; a < 3; ++a) {
            if (centre_extent[a] > centre_extent[axis]) {
                axis = a;
            }
        }
        const float extent = centre_extent[axis];
        ItemBounds below;
        ItemBounds above;
        std::uint32_t middle = begin;
        if (depth < kAreaSplitDepth && extent > 0.f) {
            middle = split_by_area(begin, end, axis, centre_lower[axis], extent, below, above);
        }
        if (middle == begin || middle == end) {
            middle = begin + (end - begin) / 2;
            std::nth_element(items_.begin() + begin, items_.begin() + middle, items_.begin() + end,
                             [axis](const LeafHierarchyItem& a, const LeafHierarchyItem& b) {
                                 return twice_centre(a, axis) < twice_centre(b, axis);
                             });
            below = bounds_of(items_, begin, middle);
            above = bounds_of(items_, middle, end);
        }
        const auto child = static_cast<std::uint32_t>(nodes_.size());
        nodes_.resize(nodes_.size() + 2);
        nodes_[node].first = child;
        nodes_[node].count = 0;
        return build(child, begin, middle, depth + 1, below) && build(child + 1, middle, end, depth + 1, above);
    }

private:
    bool add_cost(double node_cost) {
        cost_ += node_cost;
        return cost_ <= cost_limit_;
    }

    // Binned surface-area split along `axis`; returns where the second part begins (begin or end
    // when no split separates the items) and the bounds of both parts. Small nodes take fewer bins:
    // setting up and sweeping sixteen would cost more than binning their few items.
    std::uint32_t split_by_area(std::uint32_t begin, std::uint32_t end, int axis, float offset, float extent,
                                ItemBounds& below, ItemBounds& above) {
        const int bin_count = end - begin < kFewItems ? kFewBins : kBins;
        const float scale = static_cast<float>(bin_count) / extent;
        std::array<std::uint32_t, kBins> counts{};
        std::array<ItemBounds, kBins> bins;
        for (std::uint32_t k = begin; k < end; ++k) {
            const float position = (twice_centre(items_[k], axis) - offset) * scale;
            const int b = position >= static_cast<float>(bin_count - 1) ? bin_count - 1
                                                                         : std::max(0, static_cast<int>(position));
            bin_of_item_[k] = static_cast<std::uint8_t>(b);
            ++counts[b];
            bins[b].add(items_[k]);
        }
        // The cost of the part above each plane, then the best plane from below.
        std::array<float, kBins> above_cost{};
        ItemBounds sweep;
        std::uint32_t count = 0;
        for (int b = bin_count - 1; b > 0; --b) {
            count += counts[b];
            sweep.add(bins[b]);
            above_cost[b] = count == 0 ? 0.f : static_cast<float>(count) * sweep.half_area();
        }
        sweep = ItemBounds();
        count = 0;
        int best_plane = 0;
        float best_cost = std::numeric_limits<float>::infinity();
        const std::uint32_t total = end - begin;
        for (int b = 1; b < bin_count; ++b) {
            count += counts[b - 1];
            sweep.add(bins[b - 1]);
            if (count == 0 || count == total) {
                continue;
            }
            const float cost = static_cast<float>(count) * sweep.half_area() + above_cost[b];
            if (cost < best_cost) {
                best_cost = cost;
                best_plane = b;
            }
        }
        if (best_plane == 0) {
            return begin;
        }
        for (int b = 0; b < bin_count; ++b) {
            (b < best_plane ? below : above).add(bins[b]);
        }
        // The items of the bins below the plane first, by the bins recorded above.
        std::uint32_t i = begin;
        std::uint32_t j = end;
        for (;;) {
            while (i < j && bin_of_item_[i] < best_plane) {
                ++i;
            }
            while (i < j && bin_of_item_[j - 1] >= best_plane) {
                --j;
            }
            if (i == j) {
                return i;
            }
            std::swap(items_[i], items_[j - 1]);
            std::swap(bin_of_item_[i], bin_of_item_[j - 1]);
            ++i;
            --j;
        }
    }

    HugePageVector<LeafHierarchyItem>& items_;
    // Scratch per item (the same index as in items_): its bin in the split being made.
    std::uint8_t* bin_of_item_;
    HugePageVector<LeafHierarchyNode>& nodes_;
    std::uint32_t base_;
    double cost_limit_;
    double cost_ = 0.0;
};

}  // namespace

LeafHierarchyItem leaf_hierarchy_item(const float* corners, const AxisAlignedBoundingBoxType<float, 3>& cell,
                                      std::uint32_t slot) {
    LeafHierarchyItem item{};
    item.slot = slot;
    bool inside_cell = true;
    for (int axis = 0; axis < 3; ++axis) {
        item.lower[axis] = std::min({corners[axis], corners[3 + axis], corners[6 + axis]});
        item.upper[axis] = std::max({corners[axis], corners[3 + axis], corners[6 + axis]});
        inside_cell =
            inside_cell && cell.min_point[axis] <= item.lower[axis] && item.upper[axis] <= cell.max_point[axis];
    }
    if (!inside_cell) {
        // Each of the six planes adds at most one corner to a convex polygon; the polygon is clipped
        // from one buffer into the other.
        double buffers[2][9][3];
        double (*polygon)[3] = buffers[0];
        double (*clipped)[3] = buffers[1];
        std::size_t count = 3;
        for (std::size_t k = 0; k < 3; ++k) {
            for (std::size_t axis = 0; axis < 3; ++axis) {
                polygon[k][axis] = static_cast<double>(corners[3 * k + axis]);
            }
        }
        for (int plane = 0; plane < 6 && count != 0; ++plane) {
            const int axis = plane / 2;
            const bool keep_above = plane % 2 == 0;
            // Planes that the triangle does not cross cut nothing off.
            if (keep_above ? cell.min_point[axis] <= item.lower[axis] : item.upper[axis] <= cell.max_point[axis]) {
                continue;
            }
            const double at = static_cast<double>(keep_above ? cell.min_point[axis] : cell.max_point[axis]);
            // Signed distance, not negative on the side that is kept.
            const double sign = keep_above ? 1.0 : -1.0;
            std::size_t kept = 0;
            double dp = sign * (polygon[count - 1][axis] - at);
            for (std::size_t k = 0; k < count; ++k) {
                // The edge from the previous corner p to this one, q.
                const double* p = polygon[k == 0 ? count - 1 : k - 1];
                const double* q = polygon[k];
                const double dq = sign * (q[axis] - at);
                if ((dp >= 0.0) != (dq >= 0.0)) {
                    const double f = dp / (dp - dq);
                    double* crossing = clipped[kept++];
                    for (int a = 0; a < 3; ++a) {
                        crossing[a] = a == axis ? at : p[a] + (q[a] - p[a]) * f;
                    }
                }
                if (dq >= 0.0) {
                    std::copy_n(q, 3, clipped[kept++]);
                }
                dp = dq;
            }
            std::swap(polygon, clipped);
            count = kept;
        }
        for (std::size_t axis = 0; axis < 3 && count != 0; ++axis) {
            double low = polygon[0][axis];
            double high = polygon[0][axis];
            for (std::size_t k = 1; k < count; ++k) {
                low = std::min(low, polygon[k][axis]);
                high = std::max(high, polygon[k][axis]);
            }
            float& lower = item.lower[axis];
            float& upper = item.upper[axis];
            lower = static_cast<float>(low);
            if (static_cast<double>(lower) > low) {
                lower = std::nextafter(lower, -std::numeric_limits<float>::infinity());
            }
            upper = static_cast<float>(high);
            if (static_cast<double>(upper) < high) {
                upper = std::nextafter(upper, std::numeric_limits<float>::infinity());
            }
        }
    }
    return item;
}

bool build_leaf_hierarchy(HugePageVector<LeafHierarchyItem>& items, std::uint32_t base,
                          HugePageVector<LeafHierarchyNode>& nodes, std::uint32_t& root) {
    const auto count = static_cast<std::uint32_t>(items.size());
    const ItemBounds bounds = bounds_of(items, 0, count);
    // A ray through the leaf's cell that meets crowded slivers visits many boxes; where the
    // estimate says that costs more than the plain list, the list stays.
    const double list_cost = kTriangleGroupCost * static_cast<double>((count + kLeafSize - 1) / kLeafSize);
    const double cost_limit = list_cost * bounds.half_area();
    // The leaves alone cost at least this much: a leaf's box is no smaller than that of any of its
    // triangles.
    double leaf_cost_bound = 0.0;
    for (const LeafHierarchyItem& item : items) {
        leaf_cost_bound += kTriangleGroupCost / kLeafSize * ItemBounds::of(item).half_area();
    }
    if (!(cost_limit > 0.0) || leaf_cost_bound > cost_limit) {
        return false;
    }
    const std::size_t first_node = nodes.size();
    // A hierarchy has fewer nodes than twice its triangles, and with leaves of up to four mostly
    // fewer than its triangles: room for that many, the list grows in the rare other case.
    nodes.reserve(first_node + count);
    root = static_cast<std::uint32_t>(first_node);
    nodes.emplace_back();
    HugePageVector<std::uint8_t> bin_of_item(count);
    Builder builder(items, bin_of_item.data(), nodes, base, cost_limit);
    if (!builder.build(root, 0, count, 0, bounds)) {
        nodes.resize(first_node);
        return false;
    }
    return true;
}

}  // namespace lumora
