#pragma once

#include <concepts>
#include <numbers>

namespace lumora {

// Single-precision constants shared by the sampling and geometry code.
inline constexpr float kPi = std::numbers::pi_v<float>;
inline constexpr float kInvPi = std::numbers::inv_pi_v<float>;
inline constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Degree and radian conversion factors, each the value of T nearest to the exact ratio
// (for float, 0.017453292 radians per degree).
template <std::floating_point T>
inline constexpr T kRadiansPerDegree = static_cast<T>(std::numbers::pi / 180.0);
template <std::floating_point T>
inline constexpr T kDegreesPerRadian = static_cast<T>(180.0 / std::numbers::pi);

}  // namespace lumora
