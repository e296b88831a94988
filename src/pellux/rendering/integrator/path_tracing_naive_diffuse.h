#pragma once

#include <string>

#include "core/property_set.h"
#include "math/frame.h"
#include "pellux/rendering/integrator/integrator.h"

namespace lumora {

// A path tracer for diffuse scenes that ignores the BSDF's sampling: every path
// continues in a cosine-weighted direction around the shading normal, weighted
// by the surface's albedo (pi times the BSDF's value at normal incidence and
// reflection). Rays that leave the scene and hits at the maximum depth are
// black. In debug mode it records the vertices of its paths.
template <typename T>
class PathTracingNaiveDiffuse : public IntegratorType<T, 3> {
public:
    // Reads "max_depth" (integer, default 100), then "debug_mode" (boolean,
    // default false).
    explicit PathTracingNaiveDiffuse(const PropertySet& properties);

    ColorTypeRGB<float, 3> trace(const SceneType<T, 3>* scene, SamplerType<T>* sampler,
                                 const RayType<T, 3>& ray, int depth, float* aovs) const override;

    std::string to_string() const override;

    // A unit direction of the hemisphere around frame.n, cosine-distributed for
    // uniform `sample`s of the unit square.
    static VectorType<T, 3> cos_weighted_random_hemisphere_direction(const FrameType<T, 3>& frame,
                                                                     const PointType<T, 2>& sample);

    int max_depth() const { return max_depth_; }
    bool debug_mode() const { return debug_mode_; }

private:
    int max_depth_;
    bool debug_mode_;
};

extern template class PathTracingNaiveDiffuse<float>;
using PathTracingNaiveDiffuse3f = PathTracingNaiveDiffuse<float>;

void register_PathTracingNaiveDiffuse3f();

}  // namespace lumora
