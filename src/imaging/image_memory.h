#pragma once

#include <cstdint>
#include <string_view>

namespace lumora {

// Refuses, before anything of that size is allocated, to read the image file at path into
// width x height pixels when that takes more than available_bytes (0 means unknown: no
// bound). bytes_per_pixel is what the reader holds per pixel at its peak, other_bytes what
// it holds besides (a decoder's whole-image buffers).
void check_image_memory(std::string_view path, std::uint64_t width, std::uint64_t height, double bytes_per_pixel,
                        std::uint64_t other_bytes, std::uint64_t available_bytes);

// check_image_memory against what is left of the memory this process may use
// (available_memory_bytes: while a scene loads, what its other elements leave).
void check_image_memory(std::string_view path, std::uint64_t width, std::uint64_t height, double bytes_per_pixel,
                        std::uint64_t other_bytes = 0);

}  // namespace lumora
