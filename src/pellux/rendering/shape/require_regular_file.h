#pragma once

#include <string>

namespace lumora {

// Throws std::runtime_error when `path` names an existing entry that is not a regular file (a
// directory, a FIFO, a device, a socket), which a mesh reader would read without end or not at
// all. A path that names nothing passes: each reader reports a missing file in its own words.
void require_regular_file(const std::string& path);

}  // namespace lumora
