#pragma once

#include <numbers>

namespace lumora {

// Single-precision constants shared by the sampling code.
inline constexpr float kInvPi = std::numbers::inv_pi_v<float>;
inline constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

}  // namespace lumora
