#include "pellux/rendering/sampler.h"

namespace lumora {

template <typename T>
SamplerType<T>::SamplerType(const PropertySet& properties)
    : sample_count_(properties.get_property<int>("sample_count", 1)) {}

template class SamplerType<float>;

}  // namespace lumora
