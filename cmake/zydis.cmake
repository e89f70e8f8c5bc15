# The Zydis 4.0 instruction decoder, the reference the tests hold the
# inline-hook engine's own decoder against (the product does not link it),
# as the static, position-independent, decoder-only archive that
# scripts/setup.sh builds from Debian's source package for each
# architecture. The Zycore headers it needs come from libzycore-dev; no
# Zycore code is linked.
set(RISK_ZYDIS_DIR "${CMAKE_SOURCE_DIR}/build/third_party/zydis/${RISK_ARCH}" CACHE PATH
    "Install prefix of the static Zydis decoder for this architecture")
if(NOT EXISTS "${RISK_ZYDIS_DIR}/lib/libZydis.a" OR NOT EXISTS "${RISK_ZYDIS_DIR}/include/Zydis/Zydis.h")
  message(FATAL_ERROR "No Zydis decoder archive in ${RISK_ZYDIS_DIR}: run scripts/setup.sh")
endif()
find_path(RISK_ZYCORE_INCLUDE_DIR Zycore/Zycore.h REQUIRED)
add_library(risk_zydis STATIC IMPORTED)
set_target_properties(risk_zydis PROPERTIES
  IMPORTED_LOCATION "${RISK_ZYDIS_DIR}/lib/libZydis.a"
  INTERFACE_INCLUDE_DIRECTORIES "${RISK_ZYDIS_DIR}/include;${RISK_ZYCORE_INCLUDE_DIR}"
  INTERFACE_COMPILE_DEFINITIONS "ZYDIS_STATIC_BUILD;ZYDIS_DISABLE_ENCODER;ZYDIS_DISABLE_FORMATTER")
