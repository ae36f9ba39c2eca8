# The launcher executable: main.cpp, the WebKitGTK window host and the embedded pages.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

# The window host's backend stays out of the modules below it: nothing but the executable and
# the window tests links GTK and WebKit.
file(GLOB_RECURSE OMRA_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/webview/gtk/*.cpp)
add_library(omra_webview_gtk STATIC ${OMRA_GTK_SOURCES})
target_link_libraries(omra_webview_gtk PUBLIC omra_webview PkgConfig::WEBKIT)
omra_target_options(omra_webview_gtk)
if(OMRA_AUTOMATION)
  target_compile_definitions(omra_webview_gtk PRIVATE OMRA_AUTOMATION=1)
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/src/main.cpp)
  # main.cpp once, for the launcher and for the launcher of a published release below.
  add_library(omra_launcher_main OBJECT ${CMAKE_SOURCE_DIR}/src/main.cpp)
  target_link_libraries(omra_launcher_main PUBLIC omra_app omra_webview_gtk)
  omra_target_options(omra_launcher_main)
  # GTK and WebKit first: the loader binds every symbol by searching the libraries in the
  # order the executable names them, and most of the lookups at start-up are the toolkit's
  # own, which then do not pass the network and archive libraries first. Link options come
  # before the objects and every library on the command line, so these are named even where
  # the linker names only the libraries that an object before them needs.
  list(JOIN WEBKIT_LINK_LIBRARIES " " omra_toolkit_libraries)
  function(omra_launcher_executable target)
    add_executable(${target} ${ARGN})
    target_link_libraries(${target} PRIVATE omra_launcher_main)
    target_link_options(${target} PRIVATE
                        "SHELL:-Wl,--no-as-needed ${omra_toolkit_libraries} -Wl,--as-needed")
    omra_target_options(${target})
  endfunction()
  omra_launcher_executable(omra-launcher)

  # The launcher of this build with another version, for the development site's `publish`:
  # release/version.txt names the version, and its build compiles that one file and links it
  # with this build's objects and libraries. Its definition of the version comes before the
  # libraries on the command line, so the linker takes it and leaves omra_version's unread.
  set(OMRA_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)
  if(NOT EXISTS ${OMRA_RELEASE_DIR}/version.txt)
    file(WRITE ${OMRA_RELEASE_DIR}/version.txt "${OMRA_VERSION}\n")
  endif()
  add_custom_command(
    OUTPUT ${OMRA_RELEASE_DIR}/version.cpp
    COMMAND ${CMAKE_COMMAND} -DVERSION_FILE=${OMRA_RELEASE_DIR}/version.txt
            -DTEMPLATE=${CMAKE_SOURCE_DIR}/cmake/version.cpp.in
            -DOUTPUT=${OMRA_RELEASE_DIR}/version.cpp -P ${CMAKE_SOURCE_DIR}/cmake/ReleaseVersion.cmake
    DEPENDS ${OMRA_RELEASE_DIR}/version.txt ${CMAKE_SOURCE_DIR}/cmake/version.cpp.in
            ${CMAKE_SOURCE_DIR}/cmake/ReleaseVersion.cmake
    COMMENT "The version of the release build")
  omra_launcher_executable(omra-launcher-release ${OMRA_RELEASE_DIR}/version.cpp)
  target_include_directories(omra-launcher-release PRIVATE ${OMRA_GENERATED_DIR})
  set_target_properties(omra-launcher-release PROPERTIES EXCLUDE_FROM_ALL ON
                        RUNTIME_OUTPUT_DIRECTORY ${OMRA_RELEASE_DIR} OUTPUT_NAME omra-launcher)
endif()

# tests/gui drives real windows; its target exists only once tests/ has been read. It reads
# the web processes' font configuration with fontconfig itself.
function(omra_link_window_tests)
  if(TARGET test_gui)
    pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
    target_link_libraries(test_gui PRIVATE omra_webview_gtk PkgConfig::FONTCONFIG)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL omra_link_window_tests)
