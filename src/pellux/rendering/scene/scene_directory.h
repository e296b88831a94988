#pragma once

#include <string>
#include <string_view>

namespace lumora {

// The directory that a scene's files (meshes, textures, the output image,
// performance.json) are joined to with "/": the scene path's parent as written,
// or "." for a bare file name so that nothing lands at the file-system root.
std::string scene_directory(std::string_view scene_path);

}  // namespace lumora
