#include "pellux/rendering/texture/checkerboard.h"

#include <cmath>

#include "core/object_factory.h"
#include "pellux/rendering/color_property.h"

namespace lumora {
namespace {

// Parity (0 or 1) of 2x truncated toward zero. Done in float: it equals the
// integer remainder wherever that exists and stays defined for huge or
// non-finite x (NaN, which then selects color0).
float cell_parity(float x) {
    float p = std::fmod(std::trunc(2.0f * x), 2.0f);
    if (p < 0.0f) {
        p += 2.0f;
    }
    return p;
}

}  // namespace

Checkerboard::Checkerboard(const PropertySet& properties) {
    color0_ = read_color(properties, "texture type=\"checkerboard\"", "color0");
    color1_ = read_color(properties, "texture type=\"checkerboard\"", "color1");
}

Color3f Checkerboard::evaluate(const TextureSample& sample) const {
    const float p = cell_parity(sample.uv.x());
    const float q = cell_parity(sample.uv.y());
    return (2.0f * p - 1.0f) * (2.0f * q - 1.0f) == 1.0f ? color1_ : color0_;
}

void register_Checkerboard() {
    ObjectFactoryType::instance().register_class<Checkerboard>("checkerboard");
}

}  // namespace lumora
