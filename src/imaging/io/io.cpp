/*
 * Chooses the image format from the path's lower-case suffix. Writes go to OpenEXR or PNG, and
 * each writer failure is rethrown as one runtime_error naming the path and its reason. Reads first
 * check that the path exists and is a regular file, then pick the JPEG, OpenEXR or PNG reader.
 * check_image_writable runs the suffix check and a writability check before any image is made.
 */
#include "imaging/io/io.h"

#include <filesystem>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "core/atomic_file_writer.h"
#include "core/regular_file.h"

namespace lumora {
namespace {

bool is_missing(const std::string& path) {
    // status() reports a missing entry (or a non-directory component) as not_found and
    // throws only for other failures, which callers let propagate.
    return std::filesystem::status(path).type() == std::filesystem::file_type::not_found;
}

// Opening a FIFO would wait for a writer for ever and a device may never end: image files
// are refused like scene and mesh files unless they are regular files.
void require_regular_image_file(const std::string& path) {
    require_regular_file(path, fmt::format("Image file \"{}\"", path));
}

}  // namespace

namespace {

[[noreturn]] void throw_unwritable(std::string_view path, const std::string& reason) {
    throw std::runtime_error(fmt::format("Could not write image file {}: {}", path, reason));
}

void check_suffix(std::string_view path) {
    // The match is case-sensitive, so "out.EXR" is refused.
    if (!path.ends_with(".exr") && !path.ends_with(".png")) {
        throw std::runtime_error(
            fmt::format("Invalid file extension: \"{}\" (images are stored as \".exr\" or \".png\", in lower case)", path));
    }
}

}  // namespace

void store_image(std::string_view path, const Image3f& image) {
    check_suffix(path);
    if (path.ends_with(".exr")) {
        try {
            // A FileWriteError thrown while writing is rethrown below with the path, in the same
            // form as the PNG branch uses.
            store_open_exr(path, image);
        } catch (const FileWriteError& error) {
            throw_unwritable(path, error.reason());
        }
    } else {
        // An unopenable PNG would be reported at info level only and the rendered image
        // lost silently, so the caller hears about it.
        const std::string reason = detail::store_png_unless_unopenable(std::string(path).c_str(), image);
        if (!reason.empty()) {
            throw_unwritable(path, reason);
        }
    }
}

void check_image_writable(std::string_view path) {
    check_suffix(path);
    try {
        // This uses the same rewrapping as store_image, so an early check reports a bad path in
        // the same form.
        check_file_writable(std::string(path));
    } catch (const FileWriteError& error) {
        throw_unwritable(path, error.reason());
    }
}

void store_image(std::string_view path, const std::shared_ptr<Image3f>& image) {
    store_image(path, *image);
}

std::string extract_file_extension(std::string_view path) {
    // The last dot in the whole path is used, and the dot is kept: "a.tar.gz" gives ".gz", and
    // "dir.v2/file" gives ".v2/file".
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    return std::string(path.substr(dot));
}

Image3f load_image(std::string_view path) {
    const std::string filename(path);
    // The extension test comes first, so "scene" reports a missing extension even when no such
    // file exists.
    if (extract_file_extension(path).empty()) {
        throw std::runtime_error(
            fmt::format("A filename (\"{}\") has been provided without an extension.", filename));
    }
    if (is_missing(filename)) {
        throw std::runtime_error(fmt::format("File \"{}\" does not exist.", filename));
    }
    // This runs before any reader opens the file, so a FIFO or device is refused instead of
    // blocking.
    require_regular_image_file(filename);
    // Matching is case-sensitive, so ".JPG" and ".jpeg" fall through to the unsupported-extension
    // error.
    if (path.ends_with(".exr")) {
        return load_image_openexr(path);
    }
    if (path.ends_with(".jpg")) {
        return load_image_jpeg(filename.c_str());
    }
    if (path.ends_with(".png")) {
        std::shared_ptr<Image4b> bytes;
        try {
            bytes = load_image_png_as_Image4b(path);
        } catch (const std::exception& error) {
            throw std::runtime_error(fmt::format("Could not read PNG file \"{}\": {}", filename, error.what()));
        }
        Image3f image = std::move(*convert_to_Image3f(bytes.get()));
        return image;
    }
    throw std::runtime_error(
        fmt::format("Unsupported file extension (\"{}\").", extract_file_extension(path)));
}

Image4f load_image_asImage4f(std::string_view path) {
    // Unlike load_image, this has no extension check first: existence and file type come before
    // the suffix.
    if (is_missing(std::string(path))) {
        throw std::runtime_error(fmt::format("File \"{}\" does not exist.", path));
    }
    require_regular_image_file(std::string(path));
    if (!path.ends_with(".png")) {
        throw std::runtime_error(
            fmt::format("Invalid file extension: \"{}\" (only \".png\" files are read with alpha, in lower case)", path));
    }
    const std::shared_ptr<Image4b> bytes = load_image_png_as_Image4b(path);
    Image4f image(bytes->width(), bytes->height());
    const unsigned char* source = bytes->data();
    float* target = image.data();
    // Every byte, alpha included, is scaled from 0..255 to 0..1, so 128 becomes about 0.502. The
    // loop relies on the byte image having the same size and four channels.
    for (int i = 0; i < image.element_count(); ++i) {
        target[i] = static_cast<float>(source[i]) / 255.0f;
    }
    return image;
}

}  // namespace lumora
