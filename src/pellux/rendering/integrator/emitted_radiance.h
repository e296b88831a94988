#pragma once

#include "pellux/rendering/emitter/emitter.h"
#include "pellux/rendering/shape/shape.h"

namespace lumora {

// The radiance the surface at a path vertex emits: its emitter's, or black when
// the hit shape does not emit.
template <typename T>
ColorTypeRGB<float, 3> emitted_radiance(const MediumEventType<T, 3>& me) {
    return me.shape->is_emitter() ? me.shape->emitter()->evaluate() : ColorTypeRGB<float, 3>(0.0f, 0.0f, 0.0f);
}

}  // namespace lumora
