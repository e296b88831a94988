#pragma once

#include <memory>
#include <string>

#include "imaging/image.h"

namespace lumora {

// The image file at path as float RGB (load_image) or, for PNG, RGBA (load_image_asImage4f).
// While a scene loads, a file that several textures name is read once, shared by all of them
// and charged to the scene's memory account once.
std::shared_ptr<const Image3f> load_texture_image(const std::string& path);
std::shared_ptr<const Image4f> load_texture_image_rgba(const std::string& path);

}  // namespace lumora
