#pragma once

#include <string_view>

#include "imaging/image.h"

namespace lumora {

// Writes a scan-line OpenEXR file: float R, G, B channels, ZIP compression and a
// "comments" attribute. Errors of the OpenEXR library propagate.
void store_open_exr(const std::string_view& path, const Image3f& image);

// Reads the R, G and B channels of the file's data window; a channel the file lacks reads
// as the largest finite float.
Image3f load_image_openexr(std::string_view path);

}  // namespace lumora
