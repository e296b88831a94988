#pragma once

#include <string>

#include "pellux/rendering/texture/texture.h"

namespace lumora {

// One colour everywhere; the diffuse BSDF's plain reflectance.
class SpectrumConstantTexture : public Texture2D {
public:
    explicit SpectrumConstantTexture(const Color3f& color) : color_(color) {}

    Color3f evaluate(const TextureSample& /*sample*/) const override { return color_; }

    std::string to_string() const override { return "SpectrumConstantTexture"; }

private:
    Color3f color_;
};

}  // namespace lumora
