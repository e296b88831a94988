#include "pellux/rendering/independent_sampler.h"

#include <random>

#include "core/object_factory.h"

namespace lumora {

template <typename T>
IndependentSamplerType<T>::IndependentSamplerType(const PropertySet& properties)
    : SamplerType<T>(properties) {
    deterministic_seed_ = properties.get_property<bool>("deterministic_seed", false);
    if (!deterministic_seed_) {
        rng_.seed(pcg_extras::seed_seq_from<std::random_device>());
    }
}

template <typename T>
T IndependentSamplerType<T>::next_1d() {
    // The 32-bit output scaled to [0, 1]; outputs close to 2^32 round up to
    // exactly 1 in float and are pulled back below it.
    const T u = static_cast<T>(rng_()) * T(0x1p-32);
    return u >= T(1) ? T(0.99999994f) : u;
}

template <typename T>
PointType<T, 2> IndependentSamplerType<T>::next_2d() {
    const T x = next_1d();
    const T y = next_1d();
    return PointType<T, 2>(x, y);
}

template <typename T>
std::unique_ptr<SamplerType<T>> IndependentSamplerType<T>::clone() const {
    PropertySet properties;
    properties.add_property("sample_count", this->sample_count_);
    properties.add_property("deterministic_seed", deterministic_seed_);
    return std::make_unique<IndependentSamplerType<T>>(properties);
}

template <typename T>
std::string IndependentSamplerType<T>::to_string() const {
    return "IndependentSampler";
}

template class IndependentSamplerType<float>;

void register_IndependentSampler() {
    ObjectFactoryType::instance().register_class<IndependentSamplerType<float>>("independent");
}

}  // namespace lumora
