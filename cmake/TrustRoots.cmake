# Builds the public root authorities the TLS tunnels trust into omra_tunnel: one generated
# C++ source holds every certificate of the system's PEM bundle (Debian's ca-certificates by
# default) and defines omra::tunnel::builtin_trust_roots_pem(). The tunnels consult nothing
# else at run time, so the set is fixed when the launcher is built.
#
# Included from the top-level CMakeLists.txt after the modules. Run as a script (the build step):
#   cmake -DOMRA_TRUST_ROOTS_INPUT=<pem bundle> -DOMRA_TRUST_ROOTS_OUTPUT=<cpp> -P cmake/TrustRoots.cmake
include(${CMAKE_CURRENT_LIST_DIR}/WriteIfChanged.cmake)

function(omra_write_trust_roots input output)
  file(READ "${input}" bundle)
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[A-Za-z0-9+/=\r\n]+-----END CERTIFICATE-----"
         certificates "${bundle}")
  list(LENGTH certificates count)
  if(count EQUAL 0)
    message(FATAL_ERROR "no certificate in ${input}")
  endif()

  set(code "// Generated at build time from the system's root certificate bundle; do not edit.\n")
  string(APPEND code "#include \"tunnel/tls_relay.hpp\"\n\n")
  string(APPEND code "namespace omra::tunnel {\n\nnamespace {\n\n")
  string(APPEND code "// ${count} certificates.\nconstexpr char roots[] =\n")
  foreach(certificate IN LISTS certificates)
    string(REPLACE "\r" "" certificate "${certificate}")
    # PEM text holds no parenthesis, so a raw literal carries it unchanged.
    string(APPEND code "    R\"PEM(${certificate}\n)PEM\"\n")
  endforeach()
  string(APPEND code "    ;\n\n}  // namespace\n\n")
  string(APPEND code "std::string_view builtin_trust_roots_pem() { return {roots, sizeof roots - 1}; }\n\n")
  string(APPEND code "}  // namespace omra::tunnel\n")

  omra_write_if_changed("${output}" "${code}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  omra_write_trust_roots("${OMRA_TRUST_ROOTS_INPUT}" "${OMRA_TRUST_ROOTS_OUTPUT}")
  return()
endif()

set(OMRA_TRUST_ROOTS_FILE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of the public root authorities built into the TLS tunnels")
if(NOT EXISTS "${OMRA_TRUST_ROOTS_FILE}")
  message(FATAL_ERROR "OMRA_TRUST_ROOTS_FILE (${OMRA_TRUST_ROOTS_FILE}) does not exist; "
                      "install ca-certificates or point it at a PEM bundle")
endif()

set(OMRA_TRUST_ROOTS_OUTPUT ${OMRA_GENERATED_DIR}/trust_roots.cpp)
add_custom_command(
  OUTPUT ${OMRA_TRUST_ROOTS_OUTPUT}
  COMMAND ${CMAKE_COMMAND} -DOMRA_TRUST_ROOTS_INPUT=${OMRA_TRUST_ROOTS_FILE}
          -DOMRA_TRUST_ROOTS_OUTPUT=${OMRA_TRUST_ROOTS_OUTPUT} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${OMRA_TRUST_ROOTS_FILE} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Building in the trusted root certificates"
  VERBATIM)
target_sources(omra_tunnel PRIVATE ${OMRA_TRUST_ROOTS_OUTPUT})
