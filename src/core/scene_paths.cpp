/*
 * Derives the directory that a scene's referenced files resolve against, and joins names onto it.
 */
#include "core/scene_paths.h"

#include <filesystem>

namespace lumora {

std::string scene_directory(std::string_view scene_path) {
    const std::string parent = std::filesystem::path(scene_path).parent_path().string();
    // A bare "scene.xml" has an empty parent, which becomes ".".
    return parent.empty() ? std::string(".") : parent;
}

std::string resolve_scene_path(std::string_view directory, std::string_view name) {
    // "/m.obj" stays as written.
    if (directory.empty() || name.starts_with('/')) {
        return std::string(name);
    }
    std::string path;
    path.reserve(directory.size() + 1 + name.size());
    path.append(directory).append("/").append(name);
    return path;
}

}  // namespace lumora
