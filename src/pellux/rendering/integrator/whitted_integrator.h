#pragma once

#include <string>

#include "core/property_set.h"
#include "pellux/rendering/integrator/normal_integrator.h"

namespace lumora {

// Absolute shading normals as colours, as "normal" shades them by default; rays
// that escape are black.
template <typename T>
class WhittedIntegrator : public NormalIntegrator<T> {
public:
    // Has no properties.
    explicit WhittedIntegrator(const PropertySet& properties);

    std::string to_string() const override;
};

extern template class WhittedIntegrator<float>;
using WhittedIntegrator3f = WhittedIntegrator<float>;

void register_WhittedIntegrator3f();

}  // namespace lumora
