# The loopback servers and fixtures of tests/support (the site library's HTTP and TLS servers
# under the tests' names, the fake site, archives, a recording application handle). They need
# no test framework, so the benchmarks use them too, with the tests off.
#
# The fixtures that need only the lower modules (temp folders, archives packed by 7zz, the
# record documents) are a library of their own: the test programs of those modules link it
# alone, so a tree that builds only them (the sanitizer run) compiles none of the features.
set(OMRA_TEST_FIXTURE_SOURCES ${CMAKE_SOURCE_DIR}/tests/support/archive_fixture.cpp
                              ${CMAKE_SOURCE_DIR}/tests/support/record_dispatch.cpp
                              ${CMAKE_SOURCE_DIR}/tests/support/remove_tree.cpp)
add_library(omra_test_fixtures STATIC ${OMRA_TEST_FIXTURE_SOURCES})
target_include_directories(omra_test_fixtures PUBLIC ${CMAKE_SOURCE_DIR}/tests)
# The fixtures pack and read archives with libarchive themselves.
target_link_libraries(omra_test_fixtures PUBLIC omra_archive omra_formats omra_platform omra_text
                                                LibArchive::LibArchive)
omra_target_options(omra_test_fixtures)
target_compile_definitions(omra_test_fixtures PUBLIC OMRA_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
if(WIN32)
  # Under Wine the test archives are packed by the Linux 7zz (tests/support/archive_fixture.cpp).
  find_program(OMRA_TEST_7ZZ 7zz REQUIRED)
  target_compile_definitions(omra_test_fixtures PRIVATE OMRA_TEST_UNIX_7ZZ="${OMRA_TEST_7ZZ}")
endif()

file(GLOB_RECURSE OMRA_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
list(REMOVE_ITEM OMRA_TEST_SUPPORT_SOURCES ${OMRA_TEST_FIXTURE_SOURCES})
add_library(omra_test_support STATIC ${OMRA_TEST_SUPPORT_SOURCES})
target_link_libraries(omra_test_support PUBLIC omra_test_fixtures omra_core omra_site)
omra_target_options(omra_test_support)
