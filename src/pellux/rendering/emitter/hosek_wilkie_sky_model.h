#pragma once

#include "pellux/rendering/emitter/hosek_wilkie_datasets.h"

namespace lumora {

using ArHosekSkyModelConfiguration = double[9];

// The cooked sky of one turbidity, ground albedo and solar elevation: the
// distribution coefficients and radiance scale per channel (the RGB variant
// uses channels 0 to 2).
struct ArHosekSkyModelState {
    ArHosekSkyModelConfiguration configs[11];
    double radiances[11];
    double turbidity;
    double solar_radius;
    double emission_correction_factor_sky[11];
    double emission_correction_factor_sun[11];
    double albedo;
    double elevation;
};

// Interpolates a coefficient dataset over albedo, turbidity and elevation.
// The turbidity must lie in [1, 10].
void ArHosekSkyModel_CookConfiguration(ArHosekSkyModel_Dataset dataset,
                                       ArHosekSkyModelConfiguration config, double turbidity,
                                       double albedo, double solar_elevation);

// Interpolates a radiance dataset over albedo, turbidity and elevation.
double ArHosekSkyModel_CookRadianceConfiguration(ArHosekSkyModel_Radiance_Dataset dataset,
                                                 double turbidity, double albedo,
                                                 double solar_elevation);

// The model's closed-form distribution at view zenith angle theta and angle gamma to the sun.
double ArHosekSkyModel_GetRadianceInternal(const ArHosekSkyModelConfiguration configuration,
                                           double theta, double gamma);

// A new state cooked from the built-in RGB datasets. Free it with
// arhosekskymodelstate_free.
ArHosekSkyModelState* arhosek_rgb_skymodelstate_alloc_init(double turbidity, double albedo,
                                                           double elevation);

double arhosek_tristim_skymodel_radiance(const ArHosekSkyModelState* state, double theta,
                                         double gamma, int channel);

void arhosekskymodelstate_free(ArHosekSkyModelState* state);

}  // namespace lumora
