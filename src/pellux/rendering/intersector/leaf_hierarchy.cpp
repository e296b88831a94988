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

ItemBounds bounds_of(const std::vector<LeafHierarchyItem>& items, std::uint32_t begin, std::uint32_t end) {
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
    Builder(std::vector<LeafHierarchyItem>& items, std::vector<LeafHierarchyNode>& nodes, std::uint32_t base,
            double cost_limit)
        : items_(items), nodes_(nodes), base_(base), cost_limit_(cost_limit) {}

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
    // when no split separates the items) and the bounds of both parts.
    std::uint32_t split_by_area(std::uint32_t begin, std::uint32_t end, int axis, float offset, float extent,
                                ItemBounds& below, ItemBounds& above) {
        const float scale = static_cast<float>(kBins) / extent;
        const auto bin_of = [&](const LeafHierarchyItem& item) {
            const float position = (twice_centre(item, axis) - offset) * scale;
            return position >= static_cast<float>(kBins - 1) ? kBins - 1 : std::max(0, static_cast<int>(position));
        };
        std::array<std::uint32_t, kBins> counts{};
        std::array<ItemBounds, kBins> bins;
        for (std::uint32_t k = begin; k < end; ++k) {
            const int b = bin_of(items_[k]);
            ++counts[b];
            bins[b].add(items_[k]);
        }
        // The cost of the part above each plane, then the best plane from below.
        std::array<float, kBins> above_cost{};
        ItemBounds sweep;
        std::uint32_t count = 0;
        for (int b = kBins - 1; b > 0; --b) {
            count += counts[b];
            sweep.add(bins[b]);
            above_cost[b] = count == 0 ? 0.f : static_cast<float>(count) * sweep.half_area();
        }
        sweep = ItemBounds();
        count = 0;
        int best_plane = 0;
        float best_cost = std::numeric_limits<float>::infinity();
        const std::uint32_t total = end - begin;
        for (int b = 1; b < kBins; ++b) {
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
        for (int b = 0; b < kBins; ++b) {
            (b < best_plane ? below : above).add(bins[b]);
        }
        const auto second = std::partition(items_.begin() + begin, items_.begin() + end,
                                           [&](const LeafHierarchyItem& item) { return bin_of(item) < best_plane; });
        return static_cast<std::uint32_t>(second - items_.begin());
    }

    std::vector<LeafHierarchyItem>& items_;
    std::vector<LeafHierarchyNode>& nodes_;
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
        // Each of the six planes adds at most one corner to a convex polygon.
        std::array<std::array<double, 3>, 9> polygon;
        std::array<std::array<double, 3>, 9> clipped;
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
            const auto inside = [&](const std::array<double, 3>& p) {
                return keep_above ? p[axis] - at : at - p[axis];
            };
            std::size_t kept = 0;
            for (std::size_t k = 0; k < count; ++k) {
                const std::array<double, 3>& p = polygon[k];
                const std::array<double, 3>& q = polygon[k + 1 == count ? 0 : k + 1];
                const double dp = inside(p);
                const double dq = inside(q);
                if (dp >= 0.0) {
                    clipped[kept++] = p;
                }
                if ((dp >= 0.0) != (dq >= 0.0)) {
                    const double f = dp / (dp - dq);
                    std::array<double, 3>& crossing = clipped[kept++];
                    for (int a = 0; a < 3; ++a) {
                        crossing[a] = a == axis ? at : p[a] + (q[a] - p[a]) * f;
                    }
                }
            }
            std::copy_n(clipped.begin(), kept, polygon.begin());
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

bool build_leaf_hierarchy(std::vector<LeafHierarchyItem>& items, std::uint32_t base,
                          std::vector<LeafHierarchyNode>& nodes, std::uint32_t& root) {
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
    // A hierarchy has fewer nodes than twice its triangles; growing by doubling keeps the copies
    // of a long list few.
    if (nodes.capacity() < first_node + 2 * count) {
        nodes.reserve(std::max(first_node + 2 * count, 2 * nodes.capacity()));
    }
    root = static_cast<std::uint32_t>(first_node);
    nodes.emplace_back();
    Builder builder(items, nodes, base, cost_limit);
    if (!builder.build(root, 0, count, 0, bounds)) {
        nodes.resize(first_node);
        return false;
    }
    return true;
}

}  // namespace lumora
