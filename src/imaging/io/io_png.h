#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "imaging/image.h"

namespace lumora {

// Writes an 8-bit RGB PNG; each component is v * 255 clamped to [0, 255] and truncated
// (NaN gives 0). The file is replaced atomically: a failed store leaves the old one as it
// was. Returns false (and logs why) when the file cannot be opened; throws
// std::runtime_error naming the reason when writing fails.
bool store_png(const char* path, const Image3f& image);

namespace detail {
// store_png, but returns the reason the file could not be opened ("" once written).
std::string store_png_unless_unopenable(const char* path, const Image3f& image);
}  // namespace detail

// Decodes any PNG colour type and bit depth to 8-bit RGBA. Throws std::runtime_error when
// the file cannot be opened or decoded ("Invalid file format: " and libpng's reason), or
// claims more pixels than its IDAT chunks can hold; Exception when the image needs more
// memory than the process may use.
std::shared_ptr<Image4b> load_image_png_as_Image4b(std::string_view path);

// RGB of the 8-bit image divided by 255; alpha is dropped.
std::shared_ptr<Image3f> convert_to_Image3f(const Image4b* image);

// The PNG as float RGB; an empty pointer when the file is missing or cannot be read.
std::shared_ptr<Image3f> load_image_png(std::string_view path);

}  // namespace lumora
