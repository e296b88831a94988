/*
 * Derives the base directory for a scene's files from the scene path, falling back to ".".
 */
#include "pellux/rendering/scene/scene_directory.h"

#include <filesystem>

namespace lumora {

std::string scene_directory(std::string_view scene_path) {
    const std::string parent = std::filesystem::path(scene_path).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

}  // namespace lumora
