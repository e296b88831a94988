# Builds the benchmark client's root bundle from Debian's ca-certificates at
# build time: every Mozilla root in PEM form, each preceded by "# <name>".
set(PELLUX_CA_DIRECTORY "/usr/share/ca-certificates/mozilla" CACHE PATH
    "Directory of public root certificates (one .crt per authority) built into the upload client")
set(_root_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/root_certificates_data.cpp)
# Re-configures when certificates are added or removed; edits re-run the generator.
file(GLOB _root_certificates CONFIGURE_DEPENDS "${PELLUX_CA_DIRECTORY}/*.crt")
add_custom_command(
  OUTPUT ${_root_cpp}
  COMMAND ${CMAKE_COMMAND} -DCA_DIRECTORY=${PELLUX_CA_DIRECTORY} -DOUTPUT=${_root_cpp}
          -P ${CMAKE_SOURCE_DIR}/cmake/GenerateRootCertificates.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/GenerateRootCertificates.cmake ${_root_certificates}
  COMMENT "Generating the built-in root certificate bundle"
  VERBATIM)
target_sources(pellux_frontend PRIVATE ${_root_cpp})
