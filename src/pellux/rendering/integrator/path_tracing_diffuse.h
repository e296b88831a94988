#pragma once

#include <string>

#include "pellux/rendering/integrator/bsdf_path_tracer.h"

namespace lumora {

// A BSDF-sampling path lit only by emitting surfaces: rays that leave the scene are black
// (the scene-level emitter is not consulted), continuation rays start at the hit point
// itself, and a zero sample weight does not end the path.
template <typename T>
class PathTracingDiffuse : public BsdfPathTracer<T, kDiffusePathOptions> {
public:
    using BsdfPathTracer<T, kDiffusePathOptions>::BsdfPathTracer;

    std::string to_string() const override;
};

extern template class PathTracingDiffuse<float>;
using PathTracingDiffuse3f = PathTracingDiffuse<float>;

void register_PathTracingDiffuse3f();

}  // namespace lumora
