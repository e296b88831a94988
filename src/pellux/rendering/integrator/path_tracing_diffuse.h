#pragma once

#include <string>

#include "core/property_set.h"
#include "pellux/rendering/integrator/integrator.h"

namespace lumora {

// A path tracer lit only by emitting surfaces: it continues along the BSDF's
// sampled direction, weighted by the sample weight, even when that weight is
// zero; rays that leave the scene are black (the scene-level emitter is not
// consulted). Paths end at a miss or at the maximum depth.
template <typename T>
class PathTracingDiffuse : public IntegratorType<T, 3> {
public:
    // Reads "max_depth" (integer, default 100).
    explicit PathTracingDiffuse(const PropertySet& properties);

    ColorTypeRGB<float, 3> trace(const SceneType<T, 3>* scene, SamplerType<T>* sampler,
                                 const RayType<T, 3>& ray, int depth, float* aovs) const override;

    std::string to_string() const override;

    int max_depth() const { return max_depth_; }

private:
    int max_depth_;
};

extern template class PathTracingDiffuse<float>;
using PathTracingDiffuse3f = PathTracingDiffuse<float>;

void register_PathTracingDiffuse3f();

}  // namespace lumora
