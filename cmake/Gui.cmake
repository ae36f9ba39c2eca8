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
  add_executable(omra-launcher ${CMAKE_SOURCE_DIR}/src/main.cpp)
  target_link_libraries(omra-launcher PRIVATE omra_app omra_webview_gtk)
  # GTK and WebKit first: the loader binds every symbol by searching the libraries in the
  # order the executable names them, and most of the lookups at start-up are the toolkit's
  # own, which then do not pass the network and archive libraries first. Link options come
  # before the objects and every library on the command line, so these are named even where
  # the linker names only the libraries that an object before them needs.
  list(JOIN WEBKIT_LINK_LIBRARIES " " omra_toolkit_libraries)
  target_link_options(omra-launcher PRIVATE
                      "SHELL:-Wl,--no-as-needed ${omra_toolkit_libraries} -Wl,--as-needed")
  omra_target_options(omra-launcher)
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
