# The platform tests of the Windows build: the shared rules and the Windows forms (the POSIX
# tests beside them in tests/platform do not apply there). Cross-built, they run under Wine;
# the window test needs a desktop, which Wine gets from xvfb-run.
file(GLOB OMRA_PLATFORM_WIN_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(APPEND OMRA_PLATFORM_WIN_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../windows_rules_test.cpp)
# The sockets of the connection-owner test.
set(OMRA_PLATFORM_WIN_TEST_LIBS ws2_32)
