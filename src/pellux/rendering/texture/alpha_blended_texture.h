#pragma once

#include <memory>
#include <string>

#include "core/property_set.h"
#include "pellux/rendering/texture/texture.h"

namespace lumora {

// Two RGBA PNG images blended by the alpha of the first (source over destination),
// each sampled at its nearest texel with its own size.
class AlphaBlendedTexture : public Texture2D {
public:
    explicit AlphaBlendedTexture(const PropertySet& properties);
    ~AlphaBlendedTexture() override;

    Color3f evaluate(const TextureSample& sample) const override;

    std::string to_string() const override { return "AlphaBlendedTexture"; }

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

void register_AlphaBlendedTexture();

}  // namespace lumora
