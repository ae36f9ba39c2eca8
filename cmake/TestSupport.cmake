# The loopback servers and fixtures of tests/support (the site library's HTTP and TLS servers
# under the tests' names, the fake site, archives, a recording application handle). They need
# no test framework, so the benchmarks use them too, with the tests off.
file(GLOB_RECURSE OMRA_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(omra_test_support STATIC ${OMRA_TEST_SUPPORT_SOURCES})
target_include_directories(omra_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(omra_test_support PUBLIC omra_core omra_site)
omra_target_options(omra_test_support)
target_compile_definitions(omra_test_support PUBLIC OMRA_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
if(WIN32)
  # Under Wine the test archives are packed by the Linux 7zz (tests/support/archive_fixture.cpp).
  find_program(OMRA_TEST_7ZZ 7zz REQUIRED)
  target_compile_definitions(omra_test_support PRIVATE OMRA_TEST_UNIX_7ZZ="${OMRA_TEST_7ZZ}")
endif()
