/*
 * Computes Morton codes: a point's cell in a grid of 128 cells per axis, with the bits of the
 * three cell indices interleaved. The codes are then sorted with a stable radix sort. A MortonGrid
 * is built once from a box, and its `code` is called for each point; the resulting
 * MortonCodedIndex list is passed to sort_by_morton_code.
 */
#include "pellux/rendering/intersector/morton_code.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace lumora {

namespace {

constexpr std::uint32_t kCellsPerAxis = 1u << MortonGrid::kBitsPerAxis;

// The low bits of x (up to ten), moved to every third bit.
std::uint32_t spread_bits(std::uint32_t x) {
    // Example: x = 3 (binary 11) ends with its bits at positions 0 and 3, giving 9.
    x &= kCellsPerAxis - 1u;
    x = (x | x << 16) & 0x030000FFu;
    x = (x | x << 8) & 0x0300F00Fu;
    x = (x | x << 4) & 0x030C30C3u;
    x = (x | x << 2) & 0x09249249u;
    return x;
}

}  // namespace

MortonGrid::MortonGrid(const AxisAlignedBoundingBoxType<float, 3>& box) : lower_(box.min_point) {
    for (int axis = 0; axis < 3; ++axis) {
        const float extent = box.max_point[axis] - box.min_point[axis];
        // A flat axis gets 0, so every point falls in cell 0 along it.
        cells_per_unit_[axis] = extent > 0.f ? static_cast<float>(kCellsPerAxis) / extent : 0.f;
    }
}

std::uint32_t MortonGrid::code(const Point3f& point) const {
    std::uint32_t code = 0;
    for (int axis = 0; axis < 3; ++axis) {
        if (!std::isfinite(point[axis])) {
            return 0;
        }
        // A NaN here (from a box that is not finite) fails both comparisons below: cell 0.
        const float cell = (point[axis] - lower_[axis]) * cells_per_unit_[axis];
        std::uint32_t index = 0;
        // Clamps points at or beyond the upper face: a point on it gives cell 128, which becomes
        // 127.
        if (cell >= static_cast<float>(kCellsPerAxis - 1u)) {
            index = kCellsPerAxis - 1u;
        } else if (cell > 0.f) {
            index = static_cast<std::uint32_t>(cell);
        }
        // Shifting by the axis puts x in bit 0, y in bit 1 and z in bit 2 of each three-bit group.
        code |= spread_bits(index) << axis;
    }
    return code;
}

void sort_by_morton_code(HugePageVector<MortonCodedIndex>& entries) {
    // Least significant digit first, each pass stable: a pass per axis's worth of bits.
    constexpr int kDigitBits = MortonGrid::kBitsPerAxis;
    constexpr std::uint32_t kDigits = 1u << kDigitBits;
    HugePageVector<MortonCodedIndex> sorted;
    reserve_in_huge_pages(sorted, entries.size());
    sorted.resize(entries.size());
    std::vector<std::size_t> starts(kDigits);
    // Three passes over the 21 code bits, with 128 buckets each.
    for (int shift = 0; shift < 3 * MortonGrid::kBitsPerAxis; shift += kDigitBits) {
        std::fill(starts.begin(), starts.end(), 0);
        for (const MortonCodedIndex& entry : entries) {
            ++starts[entry.code >> shift & (kDigits - 1u)];
        }
        // Turns each bucket's count into the position where its run starts.
        std::size_t next = 0;
        for (std::size_t& start : starts) {
            const std::size_t count = start;
            start = next;
            next += count;
        }
        for (const MortonCodedIndex& entry : entries) {
            sorted[starts[entry.code >> shift & (kDigits - 1u)]++] = entry;
        }
        // After each pass, `entries` holds that pass's result, so the final order ends up in the
        // caller's vector.
        entries.swap(sorted);
    }
}

}  // namespace lumora
