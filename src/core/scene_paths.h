#pragma once

#include <string>
#include <string_view>

namespace lumora {

// The directory that a scene's files (meshes, textures, the output image,
// performance.json) are resolved against: the scene path's parent as written,
// or "." for a bare file name so that nothing lands at the file-system root.
std::string scene_directory(std::string_view scene_path);

// A file name from a scene resolved against the scene directory: the directory, "/" and
// the name, a slash always inserted. An absolute name is used as it is, and so is any name
// when the directory is empty (it is then relative to the working directory).
std::string resolve_scene_path(std::string_view directory, std::string_view name);

}  // namespace lumora
