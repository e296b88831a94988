#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/property_set.h"
#include "pellux/rendering/integrator/integrator.h"
#include "pellux/rendering/integrator/path_tracing_naive_diffuse.h"

namespace lumora {

// Fills nine film channels per sample: the colour of a nested naive diffuse
// path tracer, the shading normal at the first hit (unmapped) and the albedo
// at the first hit. The film's first three channels, and so the stored image,
// show the nested path tracer's colour.
template <typename T>
class AOVIntegrator : public IntegratorType<T, 3> {
public:
    // Builds the nested path tracer from the same properties ("max_depth",
    // "debug_mode").
    explicit AOVIntegrator(const PropertySet& properties);

    std::vector<std::string> aov_names() const override;

    // Writes nine floats to `aovs` (which must hold at least that many) and
    // returns (1, 0, 0); throws Exception when `aovs` is null.
    ColorTypeRGB<float, 3> trace(const SceneType<T, 3>* scene, SamplerType<T>* sampler,
                                 const RayType<T, 3>& ray, int depth, float* aovs) const override;

    std::string to_string() const override;

private:
    enum class AovKind { IntegratorColor, ShadingNormal, Albedo };

    std::vector<AovKind> aov_kinds_;
    std::shared_ptr<PathTracingNaiveDiffuse<T>> integrator_;
    std::vector<std::string> aov_names_;
};

extern template class AOVIntegrator<float>;
using AOVIntegrator3f = AOVIntegrator<float>;

void register_AOVIntegrator3f();

}  // namespace lumora
