/*
 * Gives the general path tracer its name and registers its float instantiation with the object
 * factory as "next".
 */
#include "pellux/rendering/integrator/next_integrator.h"

#include "core/object_factory.h"

namespace lumora {

template <typename T>
std::string NextIntegrator<T>::to_string() const {
    return "Next";
}

template class NextIntegrator<float>;

void register_NextIntegrator3f() {
    ObjectFactoryType::instance().register_class<NextIntegrator<float>>("next");
}

}  // namespace lumora
