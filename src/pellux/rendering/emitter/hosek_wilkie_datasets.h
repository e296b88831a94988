#pragma once

namespace lumora {

// The published Hosek-Wilkie RGB datasets, one per channel in R, G, B order.
// A coefficient dataset holds 1080 values indexed
// [albedo 0..1][turbidity 1..10][control point 0..5][coefficient 0..8], a
// radiance dataset 120 values indexed [albedo][turbidity][control point].
// The build embeds them from data/sky/hosek_wilkie_rgb.txt (or the file that
// PELLUX_SKY_DATASET names).
using ArHosekSkyModel_Dataset = const double*;
using ArHosekSkyModel_Radiance_Dataset = const double*;

extern const ArHosekSkyModel_Dataset datasetsRGB[3];
extern const ArHosekSkyModel_Radiance_Dataset datasetsRGBRad[3];

inline constexpr int kSkyCoefficientDatasetSize = 1080;
inline constexpr int kSkyRadianceDatasetSize = 120;

}  // namespace lumora
