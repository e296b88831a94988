#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace lumora {

// What a file of this mode (st_mode) is when it is not a regular file: "a directory", "a FIFO",
// "a character device", "a block device", "a socket" or "a special file"; null for a regular
// file.
const char* special_file_kind(mode_t mode);

// What `path` names when it is an existing entry other than a regular file: "a directory",
// "a FIFO", "a character device", "a block device", "a socket" or "a special file". Null for a
// regular file (also through symbolic links) and for a path that names nothing, which each
// reader reports in its own words. Opening a FIFO without a writer blocks for ever and a device
// never ends, so readers ask this before they open anything.
const char* special_file_kind(const std::string& path);

// Throws std::runtime_error "<description> cannot be read: it is <kind>, not a regular file."
// when special_file_kind names something; description names the file (for example
// "Image file \"a.png\"").
void require_regular_file(const std::string& path, std::string_view description);

// require_regular_file with the description "Mesh file <path>".
void require_regular_file(const std::string& path);

}  // namespace lumora
