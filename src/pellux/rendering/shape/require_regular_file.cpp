/*
 * Checks a mesh path before any reader opens it: its status, found by following links, either lets
 * the call return or raises a std::runtime_error that names what kind of entry the path is.
 */
#include "pellux/rendering/shape/require_regular_file.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

namespace lumora {

namespace {

// Gives the phrase that completes "it is ..." in the error message; types without a case of their
// own, such as unknown, fall to the default phrase.
const char* describe(std::filesystem::file_type type) {
    switch (type) {
        case std::filesystem::file_type::directory:
            return "a directory";
        case std::filesystem::file_type::fifo:
            return "a FIFO";
        case std::filesystem::file_type::character:
            return "a character device";
        case std::filesystem::file_type::block:
            return "a block device";
        case std::filesystem::file_type::socket:
            return "a socket";
        default:
            return "not a regular file";
    }
}

}  // namespace

void require_regular_file(const std::string& path) {
    std::error_code error;
    // Follows symbolic links: a link to a regular file is fine.
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    const std::filesystem::file_type type = status.type();
    // A status that could not be read passes just like a missing path, so a failed query never
    // raises an error here.
    if (error || type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::regular) {
        return;
    }
    throw std::runtime_error(
        fmt::format("Mesh file {} cannot be read: it is {}, not a regular file.", path, describe(type)));
}

}  // namespace lumora
