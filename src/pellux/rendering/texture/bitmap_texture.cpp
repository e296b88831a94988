/*
 * Loads an RGB image from filename resolved against parent_path through the shared texture loader,
 * and returns the three channels of the texel nearest to each lookup's uv.
 */
#include "pellux/rendering/texture/bitmap_texture.h"

#include <string>

#include "core/object_factory.h"
#include "core/scene_paths.h"
#include "pellux/rendering/texture/nearest_texel.h"
#include "pellux/rendering/texture/texture_image.h"

namespace lumora {

BitmapTexture::BitmapTexture(const PropertySet& properties) {
    const std::string filename = properties.get_property<std::string>("filename");
    const std::string parent_path = properties.get_property<std::string>("parent_path");
    const std::string path = resolve_scene_path(parent_path, filename);
    // The image readers deliver at least one pixel.
    image_ = load_texture_image(path);
}

Color3f BitmapTexture::evaluate(const TextureSample& sample) const {
    const Image3f& image = *image_;
    // In a 4 x 2 image, uv (0.6, 1.0) gives column 2 and row 2, which is clamped to row 1.
    const Point2i texel = nearest_texel(sample.uv, image.width(), image.height());
    return Color3f(image(texel.x(), texel.y(), 0), image(texel.x(), texel.y(), 1),
                   image(texel.x(), texel.y(), 2));
}

void register_BitmapTexture() {
    ObjectFactoryType::instance().register_class<BitmapTexture>("bitmap");
}

}  // namespace lumora
