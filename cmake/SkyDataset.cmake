# Embeds the Hosek-Wilkie RGB sky datasets into pellux_rendering. The project
# carries them (data/sky/hosek_wilkie_rgb.txt, under their own BSD licence, see
# data/sky/NOTICE); PELLUX_SKY_DATASET may name another copy in the same layout.
# The build generates a source file from it in the build tree, so a build without
# the datasets is not possible: a setting that names no file stops configuring.
if(NOT EXISTS "${PELLUX_SKY_DATASET}" OR IS_DIRECTORY "${PELLUX_SKY_DATASET}")
  message(FATAL_ERROR "Sky model datasets not found: PELLUX_SKY_DATASET is '${PELLUX_SKY_DATASET}', "
                      "which is not a file. Leave it unset to use the project's "
                      "data/sky/hosek_wilkie_rgb.txt.")
endif()
message(STATUS "Sky model datasets: ${PELLUX_SKY_DATASET}")

set(_sky_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/hosek_wilkie_datasets_data.cpp)
add_custom_command(
  OUTPUT ${_sky_cpp}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PELLUX_SKY_DATASET} -DOUTPUT=${_sky_cpp}
          -P ${CMAKE_SOURCE_DIR}/cmake/GenerateSkyDataset.cmake
  DEPENDS ${PELLUX_SKY_DATASET} ${CMAKE_SOURCE_DIR}/cmake/GenerateSkyDataset.cmake
  COMMENT "Embedding the Hosek-Wilkie sky datasets"
  VERBATIM)
target_sources(pellux_rendering PRIVATE ${_sky_cpp})
