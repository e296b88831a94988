#pragma once

#include <memory>
#include <string>

#include <pcg_random.hpp>

#include "pellux/rendering/sampler.h"

namespace lumora {

// pcg32 random numbers, either from pcg32's fixed default state
// ("deterministic_seed") or seeded from the system random device.
template <typename T>
class IndependentSamplerType : public SamplerType<T> {
public:
    explicit IndependentSamplerType(const PropertySet& properties);

    T next_1d() override;
    PointType<T, 2> next_2d() override;
    std::unique_ptr<SamplerType<T>> clone() const override;
    std::string to_string() const override;

private:
    bool deterministic_seed_ = false;
    pcg32 rng_;
};

extern template class IndependentSamplerType<float>;

void register_IndependentSampler();

}  // namespace lumora
