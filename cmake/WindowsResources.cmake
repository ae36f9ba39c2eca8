# The executable's Windows resources (icon group, version information, manifest) as one
# object library: the launcher executable links it, and so does the test that reads them
# back. The icon file is assembled from the window icon at build time.
enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(OMRA_WIN_RESOURCE_DIR ${CMAKE_BINARY_DIR}/win-resources)
set(OMRA_WIN_ICON_FILE ${OMRA_WIN_RESOURCE_DIR}/launcher.ico)
set(OMRA_WIN_MANIFEST_FILE ${CMAKE_SOURCE_DIR}/assets/win/launcher.manifest)
if(NOT OMRA_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "OMRA_VERSION must be three dot-separated numbers, not ${OMRA_VERSION}")
endif()
set(OMRA_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3}")

add_custom_command(
  OUTPUT ${OMRA_WIN_ICON_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OMRA_WIN_RESOURCE_DIR}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/assets/win/make_icon.py
          ${CMAKE_SOURCE_DIR}/assets/window-icon.png ${OMRA_WIN_ICON_FILE}
  DEPENDS ${CMAKE_SOURCE_DIR}/assets/win/make_icon.py ${CMAKE_SOURCE_DIR}/assets/window-icon.png
  COMMENT "Assembling the icon group")
configure_file(${CMAKE_SOURCE_DIR}/assets/win/launcher.rc.in ${OMRA_WIN_RESOURCE_DIR}/launcher.rc
               @ONLY)
set_source_files_properties(${OMRA_WIN_RESOURCE_DIR}/launcher.rc PROPERTIES
                            OBJECT_DEPENDS "${OMRA_WIN_ICON_FILE};${OMRA_WIN_MANIFEST_FILE}")
add_library(omra_win_resources OBJECT ${OMRA_WIN_RESOURCE_DIR}/launcher.rc)
