#pragma once

#include <memory>
#include <string>

#include "pellux/rendering/sampler.h"

namespace lumora {

// Always the centre of the unit square: every sample sits at a pixel centre.
template <typename T>
class ConstantSamplerType : public SamplerType<T> {
public:
    explicit ConstantSamplerType(const PropertySet& properties);

    T next_1d() override;
    PointType<T, 2> next_2d() override;
    std::unique_ptr<SamplerType<T>> clone() const override;
    std::string to_string() const override;
};

extern template class ConstantSamplerType<float>;

void register_ConstantSampler();

}  // namespace lumora
