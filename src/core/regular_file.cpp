#include "core/regular_file.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

namespace lumora {

const char* special_file_kind(const std::string& path) {
    std::error_code error;
    // Follows symbolic links: a link to a regular file is fine.
    const std::filesystem::file_type type = std::filesystem::status(path, error).type();
    if (error) {
        return nullptr;
    }
    switch (type) {
        case std::filesystem::file_type::not_found:
        case std::filesystem::file_type::regular:
            return nullptr;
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
            return "a special file";
    }
}

void require_regular_file(const std::string& path, std::string_view description) {
    if (const char* kind = special_file_kind(path)) {
        throw std::runtime_error(fmt::format("{} cannot be read: it is {}, not a regular file.", description, kind));
    }
}

void require_regular_file(const std::string& path) {
    require_regular_file(path, fmt::format("Mesh file {}", path));
}

}  // namespace lumora
