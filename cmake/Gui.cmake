# The launcher executable: main.cpp, the WebKitGTK window host and the embedded pages.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

file(GLOB_RECURSE OMRA_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/webview/gtk/*.cpp)
if(EXISTS ${CMAKE_SOURCE_DIR}/src/main.cpp)
  add_executable(omra-launcher ${CMAKE_SOURCE_DIR}/src/main.cpp ${OMRA_GTK_SOURCES})
  target_link_libraries(omra-launcher PRIVATE omra_core PkgConfig::WEBKIT)
endif()
