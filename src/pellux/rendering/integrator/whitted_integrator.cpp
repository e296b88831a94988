/*
 * Fixes the normal integrator to absolute-value shading, names it, and registers its float
 * instantiation as "whitted".
 */
#include "pellux/rendering/integrator/whitted_integrator.h"

#include "core/object_factory.h"

namespace lumora {

// Passes true to the protected constructor, so no "abs_normals" property is read.
template <typename T>
WhittedIntegrator<T>::WhittedIntegrator(const PropertySet& /*properties*/) : NormalIntegrator<T>(true) {}

template <typename T>
std::string WhittedIntegrator<T>::to_string() const {
    return "WhittedIntegrator[\n]";
}

template class WhittedIntegrator<float>;

void register_WhittedIntegrator3f() {
    ObjectFactoryType::instance().register_class<WhittedIntegrator<float>>("whitted");
}

}  // namespace lumora
