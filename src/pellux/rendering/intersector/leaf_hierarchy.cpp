#include "pellux/rendering/intersector/leaf_hierarchy.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>

#include "math/lanes4f.h"

namespace lumora {

namespace {

// A hierarchy's leaves hold at most this many triangles (those a query tests at once).
constexpr std::uint32_t kLeafSize = 4;
// Below this depth a hierarchy is split by the surface areas of its boxes, from it on at the
// median, so that no hierarchy is deeper than kMaxLeafHierarchyDepth.
constexpr unsigned kAreaSplitDepth = kMaxLeafHierarchyDepth - 32;
// Nodes of at most this many items are split at the median into two leaves: binning them cost
// more than their split was worth.
constexpr std::uint32_t kMedianSplitItems = 2 * kLeafSize;
constexpr int kBins = 16;
// Nodes of fewer items than this are binned into kFewBins.
constexpr std::uint32_t kFewItems = 64;
constexpr int kFewBins = 8;
// Nodes of at most this many items are split into a second buffer (see Builder).
constexpr std::uint32_t kScratchItems = 16384;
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

ItemBounds bounds_of(const LeafHierarchyItem* items, std::uint32_t begin, std::uint32_t end) {
    ItemBounds bounds;
    for (std::uint32_t k = begin; k < end; ++k) {
        bounds.add(items[k]);
    }
    return bounds;
}

float twice_centre(const LeafHierarchyItem& item, int axis) { return item.lower[axis] + item.upper[axis]; }

// The tests of four triangles at once that `count` triangles take: a part of five costs a query as
// much as one of eight, so splits that leave full leaves are preferred.
std::uint32_t triangle_groups(std::uint32_t count) { return (count + kLeafSize - 1) / kLeafSize; }

// The axis of the largest extent of the items' centres, where those centres begin on it and how
// far they reach.
struct CentreSpan {
    int axis = 0;
    float offset = 0.f;
    float extent = 0.f;

    explicit CentreSpan(const ItemBounds& bounds) {
        alignas(16) float centre_lower[4];
        alignas(16) float centre_extent[4];
        bounds.centre_lower.store(centre_lower);
        (bounds.centre_upper - bounds.centre_lower).store(centre_extent);
        for (int a = 1; a < 3; ++a) {
            if (centre_extent[a] > centre_extent[axis]) {
                axis = a;
            }
        }
        offset = centre_lower[axis];
        extent = centre_extent[axis];
    }
};

// The items of a node sorted into bins of equal width along the axis of its centres' span: per
// bin their number and bounds. Small nodes take fewer bins: setting up and sweeping sixteen would
// cost more than binning their few items.
struct Bins {
    // Most nodes are small: only the bins that set_up takes are emptied.
    Bins() {}  // NOLINT(modernize-use-equals-default): leaves the bins unset

    int axis = 0;
    int count = 0;
    float offset = 0.f;
    float scale = 0.f;
    std::uint32_t counts[kBins];
    union {
        ItemBounds bounds[kBins];
    };

    void set_up(const CentreSpan& span, std::uint32_t items) {
        axis = span.axis;
        count = items < kFewItems ? kFewBins : kBins;
        offset = span.offset;
        scale = static_cast<float>(count) / span.extent;
        for (int b = 0; b < count; ++b) {
            counts[b] = 0;
            std::construct_at(&bounds[b]);
        }
    }
    int bin_of(const LeafHierarchyItem& item) const {
        const float position = (twice_centre(item, axis) - offset) * scale;
        return position >= static_cast<float>(count - 1) ? count - 1 : std::max(0, static_cast<int>(position));
    }
    void add(const LeafHierarchyItem& item, int bin) {
        ++counts[bin];
        bounds[bin].add(item);
    }
};

// Builds the subtree of a node over items [begin, end). A node costs rays the surface area of its
// box (the chance that a ray through the root passes through it, times the root's area) times
// one box pair for an inner node or one test of four triangles for a leaf; a split is chosen by
// that cost, its parts' triangles counted in groups of four.
//
// A split of a node of at most kScratchItems items moves them between the item list and a scratch
// buffer of that size, each part's items in their order, without a branch on the part an item
// goes to (a partition in place mispredicts such a branch for about every other item), and bins
// each part's items for its own split on the way; a leaf copies its items back into the list where
// they lie in the scratch buffer. Larger nodes are split in place.
class Builder {
public:
    Builder(LeafHierarchyItem* items, std::uint8_t* bin_of_item, LeafHierarchyItem* scratch,
            std::uint8_t* scratch_bins, HugePageVector<LeafHierarchyNode>& nodes, std::uint32_t base,
            double cost_limit)
        : items_(items),
          bin_of_item_(bin_of_item),
          scratch_(scratch),
          scratch_bins_(scratch_bins),
          nodes_(nodes),
          base_(base),
          cost_limit_(cost_limit) {}

    // Where a node's items lie: in the list at their places, or in the scratch buffer, at their
    // places less `window`.
    struct Place {
        bool in_scratch = false;
        std::uint32_t window = 0;
    };

    // False where the cost passed the limit; the subtree is then left unfinished. `bins` holds the
    // node's items binned for its split by area (and the bins at their place their bins) where
    // the split of its parent binned them; it is null where the node bins them itself.
    bool build(std::uint32_t node, std::uint32_t begin, std::uint32_t end, unsigned depth, const ItemBounds& bounds,
               const Bins* bins, Place place) {
        set_box(node, bounds);
        const std::uint32_t count = end - begin;
        if (count <= kLeafSize) {
            if (place.in_scratch) {
                std::copy_n(items_at(place, begin), count, items_ + begin);
            }
            nodes_[node].first = base_ + begin;
            nodes_[node].count = count;
            return add_cost(kTriangleGroupCost * bounds.half_area());
        }
        if (!add_cost(kBoxPairCost * bounds.half_area())) {
            return false;
        }
        const CentreSpan span(bounds);
        ItemBounds below;
        ItemBounds above;
        // The parts' items binned while they are moved; a part that is not split by area is left
        // unbinned.
        Bins part_bins[2];
        bool binned[2] = {false, false};
        Place part_place = place;
        std::uint32_t middle = begin;
        if (splits_by_area(depth, count, span)) {
            Bins own_bins;
            if (bins == nullptr) {
                own_bins.set_up(span, count);
                const LeafHierarchyItem* items = items_at(place, begin);
                std::uint8_t* bin_of_item = bins_at(place, begin);
                for (std::uint32_t k = 0; k < count; ++k) {
                    const int b = own_bins.bin_of(items[k]);
                    bin_of_item[k] = static_cast<std::uint8_t>(b);
                    own_bins.add(items[k], b);
                }
                bins = &own_bins;
            }
            middle = split_by_area(begin, end, depth, *bins, below, above, part_bins, binned, place, part_place);
        }
        if (middle == begin || middle == end) {
            // The half below the median rounded up to whole leaves, so that only the last leaf of a
            // run of median splits is not full.
            const std::uint32_t below_count = triangle_groups(count / 2) * kLeafSize;
            middle = begin + below_count;
            const int axis = span.axis;
            LeafHierarchyItem* items = items_at(place, begin);
            std::nth_element(items, items + below_count, items + count,
                             [axis](const LeafHierarchyItem& a, const LeafHierarchyItem& b) {
                                 return twice_centre(a, axis) < twice_centre(b, axis);
                             });
            below = bounds_of(items, 0, below_count);
            above = bounds_of(items, below_count, count);
            binned[0] = binned[1] = false;
            part_place = place;
        }
        const auto child = static_cast<std::uint32_t>(nodes_.size());
        nodes_.resize(nodes_.size() + 2);
        nodes_[node].first = child;
        nodes_[node].count = 0;
        return build(child, begin, middle, depth + 1, below, binned[0] ? &part_bins[0] : nullptr, part_place) &&
               build(child + 1, middle, end, depth + 1, above, binned[1] ? &part_bins[1] : nullptr, part_place);
    }

private:
    void set_box(std::uint32_t node, const ItemBounds& bounds) {
        alignas(16) float lower[4];
        alignas(16) float upper[4];
        bounds.lower.store(lower);
        bounds.upper.store(upper);
        for (int axis = 0; axis < 3; ++axis) {
            nodes_[node].lower[axis] = lower[axis];
            nodes_[node].upper[axis] = upper[axis];
        }
    }

    bool add_cost(double node_cost) {
        cost_ += node_cost;
        return cost_ <= cost_limit_;
    }

    static bool splits_by_area(unsigned depth, std::uint32_t count, const CentreSpan& span) {
        return count > kMedianSplitItems && depth < kAreaSplitDepth && span.extent > 0.f;
    }

    // The first item, and its bin, of a node that begins at `begin`.
    LeafHierarchyItem* items_at(const Place& place, std::uint32_t begin) const {
        return place.in_scratch ? scratch_ + (begin - place.window) : items_ + begin;
    }
    std::uint8_t* bins_at(const Place& place, std::uint32_t begin) const {
        return place.in_scratch ? scratch_bins_ + (begin - place.window) : bin_of_item_ + begin;
    }

    // Binned surface-area split of a node at `depth` whose items (at `place`) `bins` holds;
    // returns where the second part begins (begin, the items unmoved, where no split separates
    // them), the bounds of both parts and where their items lie (`part_place`). A node of at
    // most kScratchItems items is moved into the other buffer by a pass that also bins the items
    // of each part for that part's own split (`binned` says which are), as the bounds of a part's
    // centres, and so its bins, follow from the bins here.
    std::uint32_t split_by_area(std::uint32_t begin, std::uint32_t end, unsigned depth, const Bins& bins,
                                ItemBounds& below, ItemBounds& above, Bins (&part_bins)[2], bool (&binned)[2],
                                const Place& place, Place& part_place) {
        const int bin_count = bins.count;
        // The cost of the part above each plane, then the best plane from below.
        std::array<float, kBins> above_cost{};
        ItemBounds sweep;
        std::uint32_t count = 0;
        for (int b = bin_count - 1; b > 0; --b) {
            count += bins.counts[b];
            sweep.add(bins.bounds[b]);
            above_cost[b] = count == 0 ? 0.f : static_cast<float>(triangle_groups(count)) * sweep.half_area();
        }
        sweep = ItemBounds();
        count = 0;
        int best_plane = 0;
        std::uint32_t best_count = 0;
        float best_cost = std::numeric_limits<float>::infinity();
        const std::uint32_t total = end - begin;
        for (int b = 1; b < bin_count; ++b) {
            count += bins.counts[b - 1];
            sweep.add(bins.bounds[b - 1]);
            if (count == 0 || count == total) {
                continue;
            }
            const float cost = static_cast<float>(triangle_groups(count)) * sweep.half_area() + above_cost[b];
            if (cost < best_cost) {
                best_cost = cost;
                best_plane = b;
                best_count = count;
            }
        }
        if (best_plane == 0) {
            return begin;
        }
        for (int b = 0; b < bin_count; ++b) {
            (b < best_plane ? below : above).add(bins.bounds[b]);
        }
        if (total > kScratchItems) {
            partition_in_place(begin, end, best_plane);
            return begin + best_count;
        }
        const std::uint32_t part_count[2] = {best_count, total - best_count};
        const ItemBounds* part_bounds[2] = {&below, &above};
        for (int part = 0; part < 2; ++part) {
            const CentreSpan span(*part_bounds[part]);
            binned[part] = splits_by_area(depth + 1, part_count[part], span);
            if (binned[part]) {
                part_bins[part].set_up(span, part_count[part]);
            }
        }
        // Into the scratch buffer, at the window of the ancestor that first moved there (the
        // subtree's items there lie side by side under it), or else from this node's first place
        // on; or back into the list, keeping the window for the parts' own moves.
        if (place.in_scratch) {
            part_place = Place{false, place.window};
        } else {
            const bool window_holds = place.window <= begin && end - place.window <= kScratchItems;
            part_place = Place{true, window_holds ? place.window : begin};
        }
        const LeafHierarchyItem* from = items_at(place, begin);
        const std::uint8_t* bin_from = bins_at(place, begin);
        LeafHierarchyItem* to = items_at(part_place, begin);
        std::uint8_t* bin_to = bins_at(part_place, begin);
        std::uint32_t next[2] = {0, best_count};
        for (std::uint32_t k = 0; k < total; ++k) {
            const int part = bin_from[k] >= best_plane ? 1 : 0;
            const std::uint32_t at = next[part]++;
            to[at] = from[k];
            if (binned[part]) {
                const int b = part_bins[part].bin_of(from[k]);
                bin_to[at] = static_cast<std::uint8_t>(b);
                part_bins[part].add(from[k], b);
            }
        }
        return begin + best_count;
    }

    // The items of a node in the list whose bins lie below `plane` first.
    void partition_in_place(std::uint32_t begin, std::uint32_t end, int plane) {
        std::uint32_t i = begin;
        std::uint32_t j = end;
        for (;;) {
            while (i < j && bin_of_item_[i] < plane) {
                ++i;
            }
            while (i < j && bin_of_item_[j - 1] >= plane) {
                --j;
            }
            if (i == j) {
                return;
            }
            std::swap(items_[i], items_[j - 1]);
            std::swap(bin_of_item_[i], bin_of_item_[j - 1]);
            ++i;
            --j;
        }
    }

    LeafHierarchyItem* items_;
    // Scratch per item (the same index as in items_): its bin in the split being made.
    std::uint8_t* bin_of_item_;
    // Room for the items of a node of up to kScratchItems items, and their bins.
    LeafHierarchyItem* scratch_;
    std::uint8_t* scratch_bins_;
    HugePageVector<LeafHierarchyNode>& nodes_;
    std::uint32_t base_;
    double cost_limit_;
    double cost_ = 0.0;
};

// Room for the corners of a clipped polygon. Each plane adds at most one corner to a convex
// polygon, so a triangle clipped to a box has at most nine; the rest is room for the corners that
// rounding adds where nearly equal corners lie on both sides of a plane.
constexpr std::size_t kClipRoom = 16;
// What clip_to_slab returns where the clipped polygon would not fit.
constexpr std::size_t kNoClipRoom = kClipRoom + 1;

// Clips a convex polygon of `count` corners to the slab lower <= x[Axis] <= upper into `clipped`
// (room for kClipRoom); returns its corners there, or kNoClipRoom. Both planes of the axis are met
// in one pass over the edges (a pass per plane would wait for the one before twice as often), and
// the axis is a constant so that a triangle's few corners are clipped without looking it up.
template <int Axis>
std::size_t clip_to_slab(const double (*polygon)[3], std::size_t count, double lower, double upper,
                         double (*clipped)[3]) {
    std::size_t kept = 0;
    // The point where the edge from p to q meets the plane at `at`.
    const auto cross = [&](const double* p, const double* q, double at) {
        const double f = (at - p[Axis]) / (q[Axis] - p[Axis]);
        double* crossing = clipped[kept++];
        for (int a = 0; a < 3; ++a) {
            crossing[a] = a == Axis ? at : p[a] + (q[a] - p[a]) * f;
        }
    };
    // -1 below the slab, 0 inside it (its planes included), 1 above it.
    const auto side = [&](const double* x) { return x[Axis] < lower ? -1 : (x[Axis] > upper ? 1 : 0); };
    const double* p = polygon[count - 1];
    int p_side = side(p);
    for (std::size_t k = 0; k < count; ++k) {
        // An edge adds at most three corners.
        if (kept + 3 > kClipRoom) {
            return kNoClipRoom;
        }
        const double* q = polygon[k];
        const int q_side = side(q);
        // The planes between p and q, in the order the edge meets them.
        if (p_side < 0 && q_side >= 0) {
            cross(p, q, lower);
            if (q_side > 0) {
                cross(p, q, upper);
            }
        } else if (p_side > 0 && q_side <= 0) {
            cross(p, q, upper);
            if (q_side < 0) {
                cross(p, q, lower);
            }
        } else if (p_side == 0 && q_side != 0) {
            cross(p, q, q_side < 0 ? lower : upper);
        }
        if (q_side == 0) {
            std::copy_n(q, 3, clipped[kept++]);
        }
        p = q;
        p_side = q_side;
    }
    return kept;
}

// The largest float not above d. Whether the conversion to the nearest float rounded up is as
// good as random, so the step down is chosen without a branch (or a call into the maths library).
float float_below(double d) {
    const float nearest = static_cast<float>(d);
    const auto bits = std::bit_cast<std::uint32_t>(nearest);
    // One step towards minus infinity: down in magnitude for a positive float, up for a negative
    // one; a zero steps from minus zero.
    const std::uint32_t from = (bits << 1) == 0 ? 0x80000000u : bits;
    const std::uint32_t stepped = from + 2 * (from >> 31) - 1;
    const std::uint32_t rounded_up = static_cast<double>(nearest) > d ? ~0u : 0u;
    return std::bit_cast<float>((stepped & rounded_up) | (bits & ~rounded_up));
}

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
        // The polygon is clipped from one buffer into the other, slab by slab.
        double buffers[2][kClipRoom][3];
        double (*polygon)[3] = buffers[0];
        double (*clipped)[3] = buffers[1];
        std::size_t count = 3;
        for (std::size_t k = 0; k < 3; ++k) {
            for (std::size_t axis = 0; axis < 3; ++axis) {
                polygon[k][axis] = static_cast<double>(corners[3 * k + axis]);
            }
        }
        // Slabs that the triangle lies within cut nothing off.
        const auto clip = [&]<int Axis>() {
            const bool crossed =
                !(cell.min_point[Axis] <= item.lower[Axis] && item.upper[Axis] <= cell.max_point[Axis]);
            if (count != 0 && count != kNoClipRoom && crossed) {
                count = clip_to_slab<Axis>(polygon, count, static_cast<double>(cell.min_point[Axis]),
                                           static_cast<double>(cell.max_point[Axis]), clipped);
                std::swap(polygon, clipped);
            }
        };
        clip.template operator()<0>();
        clip.template operator()<1>();
        clip.template operator()<2>();
        if (count == kNoClipRoom) {
            // The piece lies within both the triangle's box and the cell.
            for (int axis = 0; axis < 3; ++axis) {
                item.lower[axis] = std::max(item.lower[axis], cell.min_point[axis]);
                item.upper[axis] = std::min(item.upper[axis], cell.max_point[axis]);
            }
            return item;
        }
        for (std::size_t axis = 0; axis < 3 && count != 0; ++axis) {
            double low = polygon[0][axis];
            double high = polygon[0][axis];
            for (std::size_t k = 1; k < count; ++k) {
                low = std::min(low, polygon[k][axis]);
                high = std::max(high, polygon[k][axis]);
            }
            item.lower[axis] = float_below(low);
            item.upper[axis] = -float_below(-high);
        }
    }
    return item;
}

bool build_leaf_hierarchy(HugePageVector<LeafHierarchyItem>& items, std::uint32_t base,
                          HugePageVector<LeafHierarchyNode>& nodes, std::uint32_t& root) {
    const auto count = static_cast<std::uint32_t>(items.size());
    const ItemBounds bounds = bounds_of(items.data(), 0, count);
    // A ray through the leaf's cell that meets crowded slivers visits many boxes; where the
    // estimate says that costs more than the plain list, the list stays.
    const double list_cost = kTriangleGroupCost * static_cast<double>(triangle_groups(count));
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
    // Scratch that the builder writes before it reads: left unset.
    const std::uint32_t scratch_count = std::min(count, kScratchItems);
    const std::unique_ptr<std::uint8_t[]> bin_of_item(new std::uint8_t[count + scratch_count]);
    const std::unique_ptr<LeafHierarchyItem[]> scratch(new LeafHierarchyItem[scratch_count]);
    Builder builder(items.data(), bin_of_item.get(), scratch.get(), bin_of_item.get() + count, nodes, base, cost_limit);
    if (!builder.build(root, 0, count, 0, bounds, nullptr, Builder::Place{})) {
        nodes.resize(first_node);
        return false;
    }
    return true;
}

}  // namespace lumora
