#pragma once

#include <string>

#include "pellux/rendering/integrator/bsdf_path_tracer.h"

namespace lumora {

// The general path tracer: a BSDF-sampling path that takes the scene-level emitter's
// radiance where it leaves the scene and ends at a zero sample weight.
template <typename T>
class NextIntegrator : public BsdfPathTracer<T, kNextPathOptions> {
public:
    using BsdfPathTracer<T, kNextPathOptions>::BsdfPathTracer;

    std::string to_string() const override;
};

extern template class NextIntegrator<float>;
using NextIntegrator3f = NextIntegrator<float>;

void register_NextIntegrator3f();

}  // namespace lumora
