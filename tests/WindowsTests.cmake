# The suites of the Windows build, run under Wine (scripts/test.sh). One executable per module
# folder, linked with what its tests include, and one CTest test per executable: starting a
# Windows program under Wine costs most of a second, so the cases are not listed one by one.
set(OMRA_WIN_TEST_MODULES text json crypto runtime log webview formats shell archive net tunnel
                          account l2 updater community modpack site)
# Test files that stay on Linux, each for its reason.
set(OMRA_WIN_LINUX_ONLY_TESTS
    # They hand the harness a data folder through XDG_DATA_HOME, which Windows does not read.
    community/community_invoke_test.cpp
    modpack/modpack_invoke_test.cpp
    # The Linux form of the swap (a shell script and signals); the Windows batch swap is tested
    # with the platform layer.
    updater/self_replace_test.cpp
    updater/self_update_end_to_end_test.cpp
    # The Java stand-ins they start are shell scripts.
    modpack/modpack_launch_steps_test.cpp
    modpack/modpack_process_test.cpp)

set(OMRA_WINE_ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine" "WINEDEBUG=-all"
                           "WINEDLLOVERRIDES=mscoree,mshtml=")

function(omra_windows_test name)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS "unit;windows"
                                          ENVIRONMENT "${OMRA_WINE_ENVIRONMENT}")
endfunction()

foreach(module IN LISTS OMRA_WIN_TEST_MODULES)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${module}/*.cpp)
  foreach(linux_only IN LISTS OMRA_WIN_LINUX_ONLY_TESTS)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${linux_only})
  endforeach()
  add_executable(test_${module} ${sources})
  omra_test_unity(test_${module})
  target_include_directories(test_${module} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(test_${module} PRIVATE omra_test_support GTest::gtest GTest::gmock
                                               GTest::gtest_main)
  omra_test_pch(test_${module})
  omra_windows_test(test_${module})
endforeach()
# The stand-in for the game client that Play installs and starts.
add_executable(fake_l2_client l2/programs/fake_l2_client.cpp)
omra_target_options(fake_l2_client)
add_dependencies(test_l2 fake_l2_client)
target_compile_definitions(test_l2 PRIVATE OMRA_FAKE_L2_CLIENT="$<TARGET_FILE:fake_l2_client>")
# Play and the update install end to end run the harness.
foreach(module IN ITEMS l2 updater)
  add_dependencies(test_${module} invoke)
  target_compile_definitions(test_${module} PRIVATE OMRA_INVOKE_TOOL="$<TARGET_FILE:invoke>")
endforeach()

# The 7z reader's memory bound reads the process's peak commit.
target_link_libraries(test_archive PRIVATE psapi)

# The window icon's pixels are read back with libpng.
if(TARGET test_webview)
  target_link_libraries(test_webview PRIVATE PNG::PNG)
endif()


# The platform layer's Windows implementations and the window activation, with the rules shared
# by both systems.
file(GLOB OMRA_WIN_PLATFORM_TEST_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/platform/win/*.cpp)
add_executable(test_platform_win ${OMRA_WIN_PLATFORM_TEST_SOURCES}
                                 ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows_rules_test.cpp
                                 ${CMAKE_CURRENT_SOURCE_DIR}/platform/positional_io_test.cpp
                                 ${CMAKE_CURRENT_SOURCE_DIR}/platform/file_lock_test.cpp)
target_include_directories(test_platform_win PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_platform_win PRIVATE omra_platform omra_window_activation GTest::gtest
                                                GTest::gmock GTest::gtest_main)
omra_test_unity(test_platform_win)
omra_windows_test(test_platform_win)

# The executable's resources read back through the Windows calls; the window icon it compares
# the first image with is the embedded one.
add_executable(test_winres winres/resources_test.cpp ${OMRA_GENERATED_DIR}/window_icon.cpp
                           $<TARGET_OBJECTS:omra_win_resources>)
target_include_directories(test_winres PRIVATE ${CMAKE_SOURCE_DIR}/src ${OMRA_GENERATED_DIR})
target_link_libraries(test_winres PRIVATE omra_version GTest::gtest GTest::gtest_main version gdi32)
omra_target_options(test_winres)
omra_windows_test(test_winres)

# Everything scripts/win/test.sh builds.
add_custom_target(omra_windows_tests)
foreach(module IN LISTS OMRA_WIN_TEST_MODULES ITEMS platform_win winres)
  add_dependencies(omra_windows_tests test_${module})
endforeach()

# The harness that runs commands through the real dispatcher, for the run under Wine in
# scripts/win/test.sh.
add_executable(invoke ${CMAKE_CURRENT_SOURCE_DIR}/tools/invoke.cpp
                      ${CMAKE_CURRENT_SOURCE_DIR}/support/recording_app_handle.cpp)
target_include_directories(invoke PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                                          ${CMAKE_SOURCE_DIR}/tools/devsite)
target_link_libraries(invoke PRIVATE omra_core)
omra_target_options(invoke)
# GCC 12 for mingw takes a comparison with a string literal for a read of an uninitialised
# temporary.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/tools/invoke.cpp PROPERTIES
                            COMPILE_OPTIONS -Wno-maybe-uninitialized)
