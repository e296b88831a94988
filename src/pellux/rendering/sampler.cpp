#include "pellux/rendering/sampler.h"

#include <fmt/format.h>

#include "core/exception.h"
#include "core/logging/logging.h"

namespace lumora {

template <typename T>
SamplerType<T>::SamplerType(const PropertySet& properties)
    : sample_count_(properties.get_property<int>("sample_count", 1)) {
    if (sample_count_ < 0) {
        throw Exception(fmt::format(
            "<sampler>: property \"sample_count\": value \"{}\" must not be negative", sample_count_));
    }
    // Stored scenes may ask for no samples; the render then adds nothing to the film.
    if (sample_count_ == 0) {
        log_warning("<sampler>: property \"sample_count\": value \"0\" takes no sample: the image will be black");
    }
}

template class SamplerType<float>;

}  // namespace lumora
