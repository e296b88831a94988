#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "imaging/image.h"
#include "imaging/io/io_jpeg.h"
#include "imaging/io/io_openexr.h"
#include "imaging/io/io_png.h"

namespace lumora {

// Stores the image as OpenEXR (".exr") or PNG (".png"), chosen by the path's suffix
// (case-sensitive); any other suffix throws std::runtime_error "Invalid file extension: ..."
// naming the path and the accepted suffixes.
// The file is replaced atomically (AtomicFileWriter: a new file beside it, synced, renamed
// over it): on a failure the old file stays as it was. A file that cannot be written throws
// std::runtime_error "Could not write image file <path>: <reason>".
void store_image(std::string_view path, const Image3f& image);
void store_image(std::string_view path, const std::shared_ptr<Image3f>& image);

// Throws what store_image would throw for a path it cannot store to (suffix, missing or
// unwritable directory, a directory in the way, a file the kernel would not let this process
// replace), so a caller can find out before the work that makes the image. Creates nothing.
void check_image_writable(std::string_view path);

// The text from the last "." of the whole path (directories included) to its end, or "".
std::string extract_file_extension(std::string_view path);

// Reads an OpenEXR (".exr"), JPEG (".jpg") or PNG (".png") file as float RGB.
Image3f load_image(std::string_view path);

// Reads a PNG file as float RGBA (alpha 1 where the file has none).
Image4f load_image_asImage4f(std::string_view path);

}  // namespace lumora
