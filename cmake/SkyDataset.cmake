# Embeds the published Hosek-Wilkie RGB sky datasets into pellux_rendering.
# They are third-party data and stay outside the project: the build reads them
# from PELLUX_SKY_DATASET and generates a source file in the build tree. Without
# the file the build still succeeds and "sunsky" reports that the datasets are missing.
set(_sky_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/hosek_wilkie_datasets_data.cpp)
get_target_property(_sky_target_type pellux_rendering TYPE)
if(_sky_target_type STREQUAL "INTERFACE_LIBRARY")
  return()
endif()

if(PELLUX_SKY_DATASET AND EXISTS "${PELLUX_SKY_DATASET}" AND NOT IS_DIRECTORY "${PELLUX_SKY_DATASET}")
  message(STATUS "Sky model datasets: ${PELLUX_SKY_DATASET}")
  add_custom_command(
    OUTPUT ${_sky_cpp}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PELLUX_SKY_DATASET} -DOUTPUT=${_sky_cpp}
            -P ${CMAKE_SOURCE_DIR}/cmake/GenerateSkyDataset.cmake
    DEPENDS ${PELLUX_SKY_DATASET} ${CMAKE_SOURCE_DIR}/cmake/GenerateSkyDataset.cmake
    COMMENT "Embedding the Hosek-Wilkie sky datasets"
    VERBATIM)
else()
  message(WARNING "Sky model datasets not found at '${PELLUX_SKY_DATASET}': building without "
                  "them, so the \"sunsky\" emitter is unavailable. Set PELLUX_SKY_DATASET to the "
                  "published Hosek-Wilkie RGB datasets (hosek_wilkie_rgb.txt) to build them in.")
  set(_sky_stub [=[
// Generated at configure time: this build has no sky model datasets; do not edit.
#include "pellux/rendering/emitter/hosek_wilkie_datasets.h"

namespace lumora {

const ArHosekSkyModel_Dataset datasetsRGB[3] = {nullptr, nullptr, nullptr};
const ArHosekSkyModel_Radiance_Dataset datasetsRGBRad[3] = {nullptr, nullptr, nullptr};

}  // namespace lumora
]=])
  file(CONFIGURE OUTPUT ${_sky_cpp} CONTENT "${_sky_stub}" @ONLY)
endif()
target_sources(pellux_rendering PRIVATE ${_sky_cpp})
