/*
 * Cooks and evaluates the Hosek-Wilkie sky. For each channel, arhosek_rgb_skymodelstate_alloc_init
 * interpolates nine distribution coefficients and one radiance scale from the built-in datasets.
 * It blends control points over solar elevation and weights linearly over turbidity and ground
 * albedo. arhosek_tristim_skymodel_radiance then multiplies the closed-form distribution at a view
 * direction by that channel's scale. The state lives on the heap and must be released with
 * arhosekskymodelstate_free.
 */
#include "pellux/rendering/emitter/hosek_wilkie_sky_model.h"

#include <cmath>
#include <numbers>

namespace lumora {

namespace {

// Half of the sun's apparent diameter of 0.51 degrees, in radians.
constexpr double kTerrestrialSolarRadius = 0.00445058959258554;

// Where a cook reads: the turbidity row (and the weight of the row after it)
// and the blend position of the elevation.
struct CookRows {
    int turbidity_index;   // the truncated turbidity
    double turbidity_rem;  // weight of the next turbidity row
    double x;              // the cube root of the normalised elevation
};

CookRows cook_rows(double turbidity, double solar_elevation) {
    CookRows rows;
    // Truncation splits a turbidity of 2.5 into row 2, with weight 0.5 going to row 3.
    rows.turbidity_index = static_cast<int>(turbidity);
    rows.turbidity_rem = turbidity - static_cast<double>(rows.turbidity_index);
    // An elevation of pi/2 gives x = 1 and an elevation of 0 gives x = 0, the two ends of the
    // blend.
    rows.x = std::pow(solar_elevation / (std::numbers::pi / 2.0), 1.0 / 3.0);
    return rows;
}

// Quintic Bernstein blend of six control points spaced `stride` apart.
double blend(const double* control_points, int stride, double x) {
    // At x = 0 only the first control point counts, and at x = 1 only the sixth. The six weights
    // sum to 1 for any x.
    return std::pow(1.0 - x, 5.0) * control_points[0] +
           5.0 * std::pow(1.0 - x, 4.0) * x * control_points[stride] +
           10.0 * std::pow(1.0 - x, 3.0) * std::pow(x, 2.0) * control_points[2 * stride] +
           10.0 * std::pow(1.0 - x, 2.0) * std::pow(x, 3.0) * control_points[3 * stride] +
           5.0 * (1.0 - x) * std::pow(x, 4.0) * control_points[4 * stride] +
           std::pow(x, 5.0) * control_points[5 * stride];
}

}  // namespace

void ArHosekSkyModel_CookConfiguration(ArHosekSkyModel_Dataset dataset,
                                       ArHosekSkyModelConfiguration config, double turbidity,
                                       double albedo, double solar_elevation) {
    const CookRows rows = cook_rows(turbidity, solar_elevation);
    const int t = rows.turbidity_index;
    const double r = rows.turbidity_rem;

    // Each albedo block holds ten turbidity rows of 6 control points times 9 coefficients. Row t
    // therefore starts at 54 (t - 1), and the albedo 1 block starts 540 values later; turbidity 3
    // reads from offset 108.
    const double* albedo0_low = dataset + 9 * 6 * (t - 1);
    const double* albedo1_low = dataset + (9 * 6 * 10 + 9 * 6 * (t - 1));
    // A stride of 9 steps from one control point of coefficient i to the next.
    for (int i = 0; i < 9; ++i) {
        config[i] = (1.0 - albedo) * (1.0 - r) * blend(albedo0_low + i, 9, rows.x);
    }
    for (int i = 0; i < 9; ++i) {
        config[i] += albedo * (1.0 - r) * blend(albedo1_low + i, 9, rows.x);
    }
    // Turbidity 10 has no following row to blend with, so the low row stands alone.
    if (t == 10) {
        return;
    }

    const double* albedo0_high = dataset + 9 * 6 * t;
    const double* albedo1_high = dataset + (9 * 6 * 10 + 9 * 6 * t);
    for (int i = 0; i < 9; ++i) {
        config[i] += (1.0 - albedo) * r * blend(albedo0_high + i, 9, rows.x);
    }
    for (int i = 0; i < 9; ++i) {
        config[i] += albedo * r * blend(albedo1_high + i, 9, rows.x);
    }
}

double ArHosekSkyModel_CookRadianceConfiguration(ArHosekSkyModel_Radiance_Dataset dataset,
                                                 double turbidity, double albedo,
                                                 double solar_elevation) {
    const CookRows rows = cook_rows(turbidity, solar_elevation);
    const int t = rows.turbidity_index;
    const double r = rows.turbidity_rem;

    // The radiance dataset has one value per control point, so rows are 6 apart and the albedo 1
    // block starts at 60. The blend therefore reads with stride 1.
    double result = (1.0 - albedo) * (1.0 - r) * blend(dataset + 6 * (t - 1), 1, rows.x);
    result += albedo * (1.0 - r) * blend(dataset + (6 * 10 + 6 * (t - 1)), 1, rows.x);
    if (t == 10) {
        return result;
    }
    result += (1.0 - albedo) * r * blend(dataset + 6 * t, 1, rows.x);
    result += albedo * r * blend(dataset + (6 * 10 + 6 * t), 1, rows.x);
    return result;
}

double ArHosekSkyModel_GetRadianceInternal(const ArHosekSkyModelConfiguration configuration,
                                           double theta, double gamma) {
    const double cos_gamma = std::cos(gamma);
    const double cos_theta = std::cos(theta);
    const double exp_m = std::exp(configuration[4] * gamma);
    const double ray_m = cos_gamma * cos_gamma;
    const double mie_m =
        (1.0 + cos_gamma * cos_gamma) /
        std::pow(1.0 + configuration[8] * configuration[8] - 2.0 * configuration[8] * cos_gamma,
                 1.5);
    const double zenith = std::sqrt(cos_theta);

    // Adding 0.01 keeps the divisor away from zero at the horizon, where cos_theta is 0.
    return (1.0 + configuration[0] * std::exp(configuration[1] / (cos_theta + 0.01))) *
           (configuration[2] + configuration[3] * exp_m + configuration[5] * ray_m +
            configuration[6] * mie_m + configuration[7] * zenith);
}

ArHosekSkyModelState* arhosek_rgb_skymodelstate_alloc_init(double turbidity, double albedo,
                                                           double elevation) {
    // Value-initialisation zeroes the arrays, so channels 3 to 10 and both correction-factor
    // arrays stay 0.
    auto* state = new ArHosekSkyModelState{};
    state->solar_radius = kTerrestrialSolarRadius;
    state->turbidity = turbidity;
    state->albedo = albedo;
    state->elevation = elevation;

    for (int channel = 0; channel < 3; ++channel) {
        ArHosekSkyModel_CookConfiguration(datasetsRGB[channel], state->configs[channel],
                                          turbidity, albedo, elevation);
        state->radiances[channel] = ArHosekSkyModel_CookRadianceConfiguration(
            datasetsRGBRad[channel], turbidity, albedo, elevation);
    }
    return state;
}

double arhosek_tristim_skymodel_radiance(const ArHosekSkyModelState* state, double theta,
                                         double gamma, int channel) {
    // channel must be 0, 1 or 2, the only channels that are cooked.
    return ArHosekSkyModel_GetRadianceInternal(state->configs[channel], theta, gamma) *
           state->radiances[channel];
}

// Pairs with the new in arhosek_rgb_skymodelstate_alloc_init.
void arhosekskymodelstate_free(ArHosekSkyModelState* state) { delete state; }

}  // namespace lumora
