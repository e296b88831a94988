#pragma once

#include "core/property_set.h"
#include "pellux/rendering/integrator/integrator.h"

namespace lumora {

// The ways in which the path tracers that follow their BSDF's samples differ.
struct BsdfPathOptions {
    // A ray that leaves the scene takes the scene-level emitter's radiance, else black.
    bool environment_on_miss;
    // A sample weight of exactly zero ends the path, else the continuation is traced and
    // multiplied by it.
    bool end_on_zero_weight;
    // Continuation rays start 1e-4 along their direction, else at the hit point itself.
    bool offset_continuation_origin;
};

// A path tracer that adds the emission of every surface it meets and continues along the
// direction the hit surface's BSDF samples, weighted by the sample weight. Paths end at a
// miss, at the maximum depth or (when the options say so) at a zero weight; no light
// sampling, no Russian roulette. The options are compile-time, so each kind gets a bounce
// loop without their branches.
template <typename T, BsdfPathOptions Options>
class BsdfPathTracer : public IntegratorType<T, 3> {
public:
    // Reads "max_depth" (integer, default 100).
    explicit BsdfPathTracer(const PropertySet& properties);

    ColorTypeRGB<float, 3> trace(const SceneType<T, 3>* scene, SamplerType<T>* sampler,
                                 const RayType<T, 3>& ray, int depth, float* aovs) const override;

    int max_depth() const { return max_depth_; }

private:
    int max_depth_;
};

inline constexpr BsdfPathOptions kNextPathOptions{
    .environment_on_miss = true, .end_on_zero_weight = true, .offset_continuation_origin = true};
inline constexpr BsdfPathOptions kDiffusePathOptions{
    .environment_on_miss = false, .end_on_zero_weight = false, .offset_continuation_origin = false};

extern template class BsdfPathTracer<float, kNextPathOptions>;
extern template class BsdfPathTracer<float, kDiffusePathOptions>;

}  // namespace lumora
