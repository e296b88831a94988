#include "pellux/rendering/film_size.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "core/exception.h"

namespace lumora {
namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
// The film is stored as an image of three values per pixel, counted in int.
constexpr std::uint64_t kMaximumImageValues = 2147483647;

}  // namespace

void check_film_size(int width, int height, unsigned int channel_count, std::uint64_t available_bytes) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    // A sum per channel and a weight per pixel, all floats; below 2^62 * 2^34, so in
    // double without overflow.
    const double bytes = static_cast<double>(pixels) * (static_cast<double>(channel_count) + 1.0) * sizeof(float);
    if (available_bytes != 0 && bytes > static_cast<double>(available_bytes)) {
        throw Exception(fmt::format(
            "<film>: properties \"width\" and \"height\": film {} × {} needs {:.1f} GiB for its sums and "
            "weights, more than the {:.1f} GiB of physical memory",
            width, height, bytes / kGiB, static_cast<double>(available_bytes) / kGiB));
    }
    if (pixels * 3 > kMaximumImageValues) {
        throw Exception(fmt::format(
            "<film>: properties \"width\" and \"height\": film {} × {} has {} pixels, more than an image "
            "holds ({})",
            width, height, pixels, kMaximumImageValues / 3));
    }
}

}  // namespace lumora
