/*
 * Classifies a file-system entry by the type bits of its stat mode, so readers can refuse
 * directories, FIFOs and devices before opening them. require_regular_file turns any named kind
 * into a std::runtime_error that carries the caller's description.
 */
#include "core/regular_file.h"

#include <sys/stat.h>

#include <stdexcept>

#include <fmt/format.h>

namespace lumora {

const char* special_file_kind(mode_t mode) {
    // S_IFMT keeps only the file-type field and drops the permission bits.
    switch (mode & S_IFMT) {
        case S_IFREG:
            return nullptr;
        case S_IFDIR:
            return "a directory";
        case S_IFIFO:
            return "a FIFO";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFSOCK:
            return "a socket";
        default:
            return "a special file";
    }
}

const char* special_file_kind(const std::string& path) {
    // Follows symbolic links: a link to a regular file is fine.
    struct stat status {};
    // A failed stat returns null, which leaves a missing path for the reader's own open to report.
    if (::stat(path.c_str(), &status) != 0) {
        return nullptr;
    }
    return special_file_kind(status.st_mode);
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
