/*
 * Gives 0.5 for every coordinate, so each sample lies at the centre of the unit square. Only the
 * float version is instantiated, and it is registered under "static".
 */
#include "pellux/rendering/constant_sampler.h"

#include "core/object_factory.h"

namespace lumora {

template <typename T>
ConstantSamplerType<T>::ConstantSamplerType(const PropertySet& properties)
    : SamplerType<T>(properties) {}

template <typename T>
T ConstantSamplerType<T>::next_1d() {
    return T(0.5);
}

template <typename T>
PointType<T, 2> ConstantSamplerType<T>::next_2d() {
    return PointType<T, 2>(T(0.5), T(0.5));
}

template <typename T>
std::unique_ptr<SamplerType<T>> ConstantSamplerType<T>::clone() const {
    // The copy is built from an empty property set and then takes this sampler's sample count, the
    // only state it carries over.
    auto copy = std::make_unique<ConstantSamplerType<T>>(PropertySet{});
    copy->sample_count_ = this->sample_count_;
    return copy;
}

template <typename T>
std::string ConstantSamplerType<T>::to_string() const {
    return "PixelCenterSampler";
}

template class ConstantSamplerType<float>;

void register_ConstantSampler() {
    ObjectFactoryType::instance().register_class<ConstantSamplerType<float>>("static");
}

}  // namespace lumora
