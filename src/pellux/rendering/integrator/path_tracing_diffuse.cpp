/*
 * Names the emitter-only BSDF path tracer and registers its float instantiation with the object
 * factory under "pt_diffuse".
 */
#include "pellux/rendering/integrator/path_tracing_diffuse.h"

#include "core/object_factory.h"

namespace lumora {

template <typename T>
std::string PathTracingDiffuse<T>::to_string() const {
    return "PathTracingDiffuse";
}

template class PathTracingDiffuse<float>;

void register_PathTracingDiffuse3f() {
    ObjectFactoryType::instance().register_class<PathTracingDiffuse<float>>("pt_diffuse");
}

}  // namespace lumora
