#pragma once

#include <string>

#include <fmt/format.h>

namespace lumora {

// A texture file name resolved against the scene directory ("" keeps it as is).
inline std::string join_texture_path(const std::string& parent_path, const std::string& filename) {
    return parent_path.empty() ? filename : fmt::format("{}/{}", parent_path, filename);
}

}  // namespace lumora
