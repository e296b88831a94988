#pragma once

#include <memory>

#include "core/property_set.h"
#include "imaging/image.h"
#include "pellux/rendering/texture/texture.h"

namespace lumora {

// The nearest texel of an OpenEXR, PNG or JPEG image; v = 0 is the file's first row.
class BitmapTexture : public Texture2D {
public:
    explicit BitmapTexture(const PropertySet& properties);

    Color3f evaluate(const TextureSample& sample) const override;

private:
    // Shared with the other textures of the scene that name the same file.
    std::shared_ptr<const Image3f> image_;
};

void register_BitmapTexture();

}  // namespace lumora
