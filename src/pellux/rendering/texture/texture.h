#pragma once

#include <string>

#include "core/object.h"
#include "math/vector_types.h"

namespace lumora {

// Lookup record of a texture: the texture coordinates, u first.
struct TextureSample {
    Point2f uv;
};

// A colour as a function of texture coordinates. evaluate is const, lock-free
// and allocation-free; it is called from every render thread.
class Texture2D : public Object {
public:
    ~Texture2D() override = default;

    std::string to_string() const override { return "Texture"; }

    virtual Color3f evaluate(const TextureSample& sample) const = 0;
};

}  // namespace lumora
