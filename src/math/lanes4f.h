#pragma once

#include <cmath>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumora {

// Four floats worked on lane by lane, for running the scalar geometry code on four triangles at
// once. Every operation performs on each lane the one IEEE operation its name says (no fused or
// reordered arithmetic), and the selections keep the NaN rules of the scalar expressions they
// name, so a lane's result is bit for bit what the scalar code computes. SSE where the target
// has it, plain loops elsewhere.
class Lanes4f {
public:
    Lanes4f() = default;
    explicit Lanes4f(float all);
    Lanes4f(float lane0, float lane1, float lane2, float lane3);

    // From / to 16-byte aligned memory, or from any four consecutive floats.
    static Lanes4f load(const float* aligned);
    static Lanes4f load_unaligned(const float* floats);
    void store(float* aligned) const;

    friend Lanes4f operator+(Lanes4f a, Lanes4f b);
    friend Lanes4f operator-(Lanes4f a, Lanes4f b);
    friend Lanes4f operator*(Lanes4f a, Lanes4f b);
    friend Lanes4f operator/(Lanes4f a, Lanes4f b);
    // The sign bit flipped (as unary minus on a float).
    friend Lanes4f operator-(Lanes4f a);
    // The sign bit cleared (as std::abs on a float).
    friend Lanes4f absolute(Lanes4f a);
    friend Lanes4f square_root(Lanes4f a);

    // a < b ? a : b and a > b ? a : b in every lane (b where either is NaN).
    friend Lanes4f select_less(Lanes4f a, Lanes4f b);
    friend Lanes4f select_greater(Lanes4f a, Lanes4f b);
    // Lane i of the result from `if_set` where bit i of `bits` is set, else from `if_clear`.
    friend Lanes4f blend(unsigned bits, Lanes4f if_clear, Lanes4f if_set);

    // Bit i is set where the comparison holds in lane i (never with a NaN).
    friend unsigned less(Lanes4f a, Lanes4f b);
    friend unsigned greater(Lanes4f a, Lanes4f b);
    friend unsigned equal(Lanes4f a, Lanes4f b);

    // Lane i of the result is lane Ii of a.
    template <int I0, int I1, int I2, int I3>
    friend Lanes4f shuffle(Lanes4f a);
    // (a0, b0, a1, b1)
    friend Lanes4f interleave_low(Lanes4f a, Lanes4f b);
    // Rows to columns: afterwards lane j of r_i holds what lane i of r_j held.
    friend void transpose(Lanes4f& r0, Lanes4f& r1, Lanes4f& r2, Lanes4f& r3);

private:
#if defined(__SSE2__)
    explicit Lanes4f(__m128 value) : v_(value) {}
    __m128 v_;
#else
    float v_[4];
#endif
};

#if defined(__SSE2__)

namespace detail {
struct alignas(16) LaneMasks {
    std::uint32_t lanes[16][4];
};
inline constexpr LaneMasks kLaneMasks = [] {
    LaneMasks masks{};
    for (unsigned bits = 0; bits < 16; ++bits) {
        for (unsigned lane = 0; lane < 4; ++lane) {
            masks.lanes[bits][lane] = ((bits >> lane) & 1u) != 0 ? ~0u : 0u;
        }
    }
    return masks;
}();
}  // namespace detail

inline Lanes4f::Lanes4f(float all) : v_(_mm_set1_ps(all)) {}
inline Lanes4f::Lanes4f(float lane0, float lane1, float lane2, float lane3)
    : v_(_mm_setr_ps(lane0, lane1, lane2, lane3)) {}
inline Lanes4f Lanes4f::load(const float* aligned) { return Lanes4f(_mm_load_ps(aligned)); }
inline Lanes4f Lanes4f::load_unaligned(const float* floats) { return Lanes4f(_mm_loadu_ps(floats)); }
inline void Lanes4f::store(float* aligned) const { _mm_store_ps(aligned, v_); }

inline Lanes4f operator+(Lanes4f a, Lanes4f b) { return Lanes4f(_mm_add_ps(a.v_, b.v_)); }
inline Lanes4f operator-(Lanes4f a, Lanes4f b) { return Lanes4f(_mm_sub_ps(a.v_, b.v_)); }
inline Lanes4f operator*(Lanes4f a, Lanes4f b) { return Lanes4f(_mm_mul_ps(a.v_, b.v_)); }
inline Lanes4f operator/(Lanes4f a, Lanes4f b) { return Lanes4f(_mm_div_ps(a.v_, b.v_)); }
inline Lanes4f operator-(Lanes4f a) { return Lanes4f(_mm_xor_ps(a.v_, _mm_set1_ps(-0.f))); }
inline Lanes4f absolute(Lanes4f a) { return Lanes4f(_mm_andnot_ps(_mm_set1_ps(-0.f), a.v_)); }
inline Lanes4f square_root(Lanes4f a) { return Lanes4f(_mm_sqrt_ps(a.v_)); }

// minps and maxps return their second operand when the comparison fails.
inline Lanes4f select_less(Lanes4f a, Lanes4f b) { return Lanes4f(_mm_min_ps(a.v_, b.v_)); }
inline Lanes4f select_greater(Lanes4f a, Lanes4f b) { return Lanes4f(_mm_max_ps(a.v_, b.v_)); }
inline Lanes4f blend(unsigned bits, Lanes4f if_clear, Lanes4f if_set) {
    const __m128 mask = _mm_load_ps(reinterpret_cast<const float*>(detail::kLaneMasks.lanes[bits & 15u]));
    return Lanes4f(_mm_or_ps(_mm_and_ps(mask, if_set.v_), _mm_andnot_ps(mask, if_clear.v_)));
}

inline unsigned less(Lanes4f a, Lanes4f b) {
    return static_cast<unsigned>(_mm_movemask_ps(_mm_cmplt_ps(a.v_, b.v_)));
}
inline unsigned greater(Lanes4f a, Lanes4f b) {
    return static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(a.v_, b.v_)));
}
inline unsigned equal(Lanes4f a, Lanes4f b) {
    return static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(a.v_, b.v_)));
}

template <int I0, int I1, int I2, int I3>
inline Lanes4f shuffle(Lanes4f a) {
    return Lanes4f(_mm_shuffle_ps(a.v_, a.v_, _MM_SHUFFLE(I3, I2, I1, I0)));
}
inline Lanes4f interleave_low(Lanes4f a, Lanes4f b) { return Lanes4f(_mm_unpacklo_ps(a.v_, b.v_)); }
inline void transpose(Lanes4f& r0, Lanes4f& r1, Lanes4f& r2, Lanes4f& r3) {
    _MM_TRANSPOSE4_PS(r0.v_, r1.v_, r2.v_, r3.v_);
}

#else

namespace detail {
template <typename Operation>
inline Lanes4f each_lane(const float* a, const float* b, Operation operation) {
    return Lanes4f(operation(a[0], b[0]), operation(a[1], b[1]), operation(a[2], b[2]), operation(a[3], b[3]));
}
template <typename Comparison>
inline unsigned lane_bits(const float* a, const float* b, Comparison comparison) {
    unsigned bits = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
        bits |= comparison(a[lane], b[lane]) ? 1u << lane : 0u;
    }
    return bits;
}
}  // namespace detail

inline Lanes4f::Lanes4f(float all) : v_{all, all, all, all} {}
inline Lanes4f::Lanes4f(float lane0, float lane1, float lane2, float lane3)
    : v_{lane0, lane1, lane2, lane3} {}
inline Lanes4f Lanes4f::load(const float* aligned) { return load_unaligned(aligned); }
inline Lanes4f Lanes4f::load_unaligned(const float* floats) {
    return Lanes4f(floats[0], floats[1], floats[2], floats[3]);
}
inline void Lanes4f::store(float* aligned) const {
    for (unsigned lane = 0; lane < 4; ++lane) {
        aligned[lane] = v_[lane];
    }
}

inline Lanes4f operator+(Lanes4f a, Lanes4f b) {
    return detail::each_lane(a.v_, b.v_, [](float x, float y) { return x + y; });
}
inline Lanes4f operator-(Lanes4f a, Lanes4f b) {
    return detail::each_lane(a.v_, b.v_, [](float x, float y) { return x - y; });
}
inline Lanes4f operator*(Lanes4f a, Lanes4f b) {
    return detail::each_lane(a.v_, b.v_, [](float x, float y) { return x * y; });
}
inline Lanes4f operator/(Lanes4f a, Lanes4f b) {
    return detail::each_lane(a.v_, b.v_, [](float x, float y) { return x / y; });
}
inline Lanes4f operator-(Lanes4f a) { return Lanes4f(-a.v_[0], -a.v_[1], -a.v_[2], -a.v_[3]); }
inline Lanes4f absolute(Lanes4f a) {
    return Lanes4f(std::abs(a.v_[0]), std::abs(a.v_[1]), std::abs(a.v_[2]), std::abs(a.v_[3]));
}
inline Lanes4f square_root(Lanes4f a) {
    return Lanes4f(std::sqrt(a.v_[0]), std::sqrt(a.v_[1]), std::sqrt(a.v_[2]), std::sqrt(a.v_[3]));
}

inline Lanes4f select_less(Lanes4f a, Lanes4f b) {
    return detail::each_lane(a.v_, b.v_, [](float x, float y) { return x < y ? x : y; });
}
inline Lanes4f select_greater(Lanes4f a, Lanes4f b) {
    return detail::each_lane(a.v_, b.v_, [](float x, float y) { return x > y ? x : y; });
}
inline Lanes4f blend(unsigned bits, Lanes4f if_clear, Lanes4f if_set) {
    Lanes4f result = if_clear;
    for (unsigned lane = 0; lane < 4; ++lane) {
        if (((bits >> lane) & 1u) != 0) {
            result.v_[lane] = if_set.v_[lane];
        }
    }
    return result;
}

inline unsigned less(Lanes4f a, Lanes4f b) {
    return detail::lane_bits(a.v_, b.v_, [](float x, float y) { return x < y; });
}
inline unsigned greater(Lanes4f a, Lanes4f b) {
    return detail::lane_bits(a.v_, b.v_, [](float x, float y) { return x > y; });
}
inline unsigned equal(Lanes4f a, Lanes4f b) {
    return detail::lane_bits(a.v_, b.v_, [](float x, float y) { return x == y; });
}

template <int I0, int I1, int I2, int I3>
inline Lanes4f shuffle(Lanes4f a) {
    return Lanes4f(a.v_[I0], a.v_[I1], a.v_[I2], a.v_[I3]);
}
inline Lanes4f interleave_low(Lanes4f a, Lanes4f b) { return Lanes4f(a.v_[0], b.v_[0], a.v_[1], b.v_[1]); }
inline void transpose(Lanes4f& r0, Lanes4f& r1, Lanes4f& r2, Lanes4f& r3) {
    Lanes4f* rows[4] = {&r0, &r1, &r2, &r3};
    for (unsigned i = 0; i < 4; ++i) {
        for (unsigned j = i + 1; j < 4; ++j) {
            std::swap(rows[i]->v_[j], rows[j]->v_[i]);
        }
    }
}

#endif

}  // namespace lumora
