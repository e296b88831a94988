#pragma once

#include <string>

#include "core/property_set.h"
#include "pellux/rendering/texture/texture.h"

namespace lumora {

// Two colours in cells 0.5 wide; the cells of index 0 span (-0.5, 0.5) since
// the cell index is truncated toward zero.
class Checkerboard : public Texture2D {
public:
    explicit Checkerboard(const PropertySet& properties);

    Color3f evaluate(const TextureSample& sample) const override;

    std::string to_string() const override { return "Checkerboard[\n]"; }

private:
    Color3f color1_;
    Color3f color0_;
};

void register_Checkerboard();

}  // namespace lumora
