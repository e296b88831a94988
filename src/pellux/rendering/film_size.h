#pragma once

#include <cstdint>

namespace lumora {

// Bytes per pixel of a film with channel_count channels at its peak, when it is stored:
// its sums and weight and the final three-channel image.
double film_bytes_per_pixel(unsigned int channel_count);

// Refuses a film of width x height pixels (both at least 1) with channel_count
// channels whose peak (film_bytes_per_pixel) needs more than available_bytes (0 means
// unknown: no memory bound), or whose image would hold more values than an
// image can (width x height x 3 at most 2^31 - 1, which also keeps every tile
// count and pixel index inside the int range).
void check_film_size(int width, int height, unsigned int channel_count, std::uint64_t available_bytes);

}  // namespace lumora
