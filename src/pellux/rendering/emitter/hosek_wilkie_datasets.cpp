/*
 * Throws if any of the three channels lacks its coefficient or radiance dataset, because cooking a
 * sky reads through those pointers for every channel.
 */
#include "pellux/rendering/emitter/hosek_wilkie_datasets.h"

#include "core/exception.h"

namespace lumora {

void check_sky_datasets_built_in(const ArHosekSkyModel_Dataset (&coefficients)[3],
                                 const ArHosekSkyModel_Radiance_Dataset (&radiances)[3]) {
    for (int channel = 0; channel < 3; ++channel) {
        if (coefficients[channel] == nullptr || radiances[channel] == nullptr) {
            throw Exception(
                "The sky model's datasets were not built in: configure the build with "
                "PELLUX_SKY_DATASET set to the published Hosek-Wilkie RGB datasets "
                "(hosek_wilkie_rgb.txt) to use \"sunsky\"");
        }
    }
}

}  // namespace lumora
