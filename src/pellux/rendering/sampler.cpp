#include "pellux/rendering/sampler.h"

#include <fmt/format.h>

#include "core/exception.h"

namespace lumora {

template <typename T>
SamplerType<T>::SamplerType(const PropertySet& properties)
    : sample_count_(properties.get_property<int>("sample_count", 1)) {
    // No sample per pixel leaves every pixel's weight at zero: a black or NaN image.
    if (sample_count_ < 1) {
        throw Exception(fmt::format(
            "<sampler>: property \"sample_count\": value \"{}\" must be at least 1", sample_count_));
    }
}

template class SamplerType<float>;

}  // namespace lumora
