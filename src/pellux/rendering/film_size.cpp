#include "pellux/rendering/film_size.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "core/exception.h"
#include "core/memory_account.h"

namespace lumora {
namespace {

// The film is stored as an image of three values per pixel, counted in int.
constexpr std::uint64_t kMaximumImageValues = 2147483647;

}  // namespace

double film_bytes_per_pixel(unsigned int channel_count) {
    return (static_cast<double>(channel_count) + 1.0 + 3.0) * sizeof(float);
}

void check_film_size(int width, int height, unsigned int channel_count, std::uint64_t available_bytes) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    // What is alive at once when the image is stored: a sum per channel and a weight per
    // pixel, and the final image of three floats per pixel. All below 2^62 * 2^36, so in
    // double without overflow.
    const double bytes = static_cast<double>(pixels) * film_bytes_per_pixel(channel_count);
    // The bound of every machine first, then what is left on this one.
    if (pixels * 3 > kMaximumImageValues) {
        throw Exception(fmt::format(
            "<film>: properties \"width\" and \"height\": film {} × {} has {} pixels, more than an image "
            "holds ({})",
            width, height, pixels, kMaximumImageValues / 3));
    }
    if (available_bytes != 0 && bytes > static_cast<double>(available_bytes)) {
        throw Exception(fmt::format(
            "<film>: properties \"width\" and \"height\": film {} × {} needs {} for its sums and weights and "
            "the final image, {}",
            width, height, format_bytes(bytes), memory_limit_text(available_bytes)));
    }
}

}  // namespace lumora
