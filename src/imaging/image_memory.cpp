/*
 * Estimates the memory an image read needs, as width times height times bytes per pixel plus fixed
 * extra bytes, and throws Exception naming the file when that exceeds the limit. The shorter
 * overload takes its limit from available_memory_bytes.
 */
#include "imaging/image_memory.h"

#include <fmt/format.h>

#include "core/exception.h"
#include "core/memory_account.h"

namespace lumora {

void check_image_memory(std::string_view path, std::uint64_t width, std::uint64_t height, double bytes_per_pixel,
                        std::uint64_t other_bytes, std::uint64_t available_bytes) {
    // Both sizes are below 2^32, so the product is exact enough in double and cannot wrap.
    const double bytes = static_cast<double>(width) * static_cast<double>(height) * bytes_per_pixel +
                         static_cast<double>(other_bytes);
    // A limit of 0 turns the check off. For example, 10000 × 10000 pixels at 12 bytes each need
    // 1.2e9 bytes, which is refused when 1e9 are available.
    if (available_bytes != 0 && bytes > static_cast<double>(available_bytes)) {
        throw Exception(fmt::format("Image file \"{}\": {} × {} pixels need {} to read, {}", path, width, height,
                                    format_bytes(bytes), memory_limit_text(available_bytes)));
    }
}

void check_image_memory(std::string_view path, std::uint64_t width, std::uint64_t height, double bytes_per_pixel,
                        std::uint64_t other_bytes) {
    check_image_memory(path, width, height, bytes_per_pixel, other_bytes, available_memory_bytes());
}

}  // namespace lumora
