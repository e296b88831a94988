#pragma once

#include <string>

#include "core/object.h"
#include "math/ray.h"
#include "math/vector_types.h"

namespace lumora {

// A light source. Attached to a shape, evaluate() is the radiance leaving its
// surface; as the scene-level emitter, evaluate(ray) is the radiance arriving
// along a ray that left the scene.
//
// Subclasses that override only evaluate() should add
// `using EmitterType<ScalarType, Dimension>::evaluate;` so the ray overload
// stays visible through them.
template <typename ScalarType, unsigned Dimension>
class EmitterType : public Object {
public:
    ~EmitterType() override = default;

    std::string to_string() const override { return "Emitter"; }

    // Radiance without regard to direction.
    virtual ColorTypeRGB<float, 3> evaluate() const = 0;

    // Radiance arriving along a ray that left the scene; direction-free emitters
    // return evaluate().
    virtual ColorTypeRGB<float, 3> evaluate(const RayType<float, 3>& ray) const {
        static_cast<void>(ray);
        return evaluate();
    }
};

using EmitterType3f = EmitterType<float, 3>;

}  // namespace lumora
