# Writes the version source of the release build from release/version.txt (cmake/Gui.cmake).
# cmake -DVERSION_FILE=... -DTEMPLATE=... -DOUTPUT=... -P ReleaseVersion.cmake
file(READ "${VERSION_FILE}" OMRA_VERSION)
string(STRIP "${OMRA_VERSION}" OMRA_VERSION)
# The version goes into a C++ string: digits first, then only letters, digits, '.' and '-'.
if(NOT OMRA_VERSION MATCHES "^[0-9][0-9A-Za-z.-]*$")
  message(FATAL_ERROR "${VERSION_FILE}: not a version: ${OMRA_VERSION}")
endif()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
