#include "imaging/image_memory.h"

#include <fmt/format.h>

#include "core/exception.h"
#include "core/usable_memory.h"

namespace lumora {
namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

}  // namespace

void check_image_memory(std::string_view path, std::uint64_t width, std::uint64_t height, double bytes_per_pixel,
                        std::uint64_t other_bytes, std::uint64_t available_bytes) {
    // Both sizes are below 2^32, so the product is exact enough in double and cannot wrap.
    const double bytes = static_cast<double>(width) * static_cast<double>(height) * bytes_per_pixel +
                         static_cast<double>(other_bytes);
    if (available_bytes != 0 && bytes > static_cast<double>(available_bytes)) {
        throw Exception(fmt::format(
            "Image file \"{}\": {} × {} pixels need {:.2f} GiB to read, more than the {:.2f} GiB of memory "
            "this process may use",
            path, width, height, bytes / kGiB, static_cast<double>(available_bytes) / kGiB));
    }
}

void check_image_memory(std::string_view path, std::uint64_t width, std::uint64_t height, double bytes_per_pixel,
                        std::uint64_t other_bytes) {
    check_image_memory(path, width, height, bytes_per_pixel, other_bytes, usable_memory_bytes());
}

}  // namespace lumora
