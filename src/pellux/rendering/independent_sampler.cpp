#include "pellux/rendering/independent_sampler.h"

#include <atomic>
#include <cstdint>
#include <random>

#include "core/object_factory.h"

namespace lumora {
namespace {

// splitmix64's finaliser: a bijection of 64-bit values whose outputs for
// consecutive inputs look independent.
std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Seeds for samplers that do not start from the fixed default state. The system
// random device is read once per run (a read costs a system call, and the
// render loops clone a sampler for every tile of every pass); each sampler then
// takes the next number of a counter, and its stream and state are that number
// mixed with the device's words. Distinct numbers give distinct streams, so no
// two samplers of a run repeat each other's sequence.
class RandomSeeds {
public:
    RandomSeeds() {
        pcg_extras::seed_seq_from<std::random_device> device;
        std::uint32_t words[4];
        device.generate(words, words + 4);
        stream_base_ = words[0] + (std::uint64_t{words[1]} << 32);
        state_base_ = words[2] + (std::uint64_t{words[3]} << 32);
    }

    void seed(pcg32& engine) {
        const std::uint64_t n = next_.fetch_add(1, std::memory_order_relaxed);
        const std::uint64_t stream = mix(stream_base_ + n * 0x9e3779b97f4a7c15ULL);
        const std::uint64_t state = mix(state_base_ ^ mix(n + 0x632be59bd9b4e019ULL));
        engine.seed(state, stream);
    }

private:
    std::uint64_t stream_base_ = 0;
    std::uint64_t state_base_ = 0;
    std::atomic<std::uint64_t> next_{0};
};

RandomSeeds& random_seeds() {
    static RandomSeeds seeds;
    return seeds;
}

}  // namespace

template <typename T>
IndependentSamplerType<T>::IndependentSamplerType(const PropertySet& properties)
    : SamplerType<T>(properties) {
    deterministic_seed_ = properties.get_property<bool>("deterministic_seed", false);
    if (!deterministic_seed_) {
        random_seeds().seed(rng_);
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
    properties.add_property("deterministic_seed", deterministic_seed_);
    auto copy = std::make_unique<IndependentSamplerType<T>>(properties);
    copy->sample_count_ = this->sample_count_;
    return copy;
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
