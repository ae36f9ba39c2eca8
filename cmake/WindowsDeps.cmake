# The libraries of the Windows build, from the cache that scripts/win/deps.sh fills. Each one
# is an imported target under the name its Linux package gives it, so the modules link the
# same names on both systems. The static libraries' own system libraries are named here too:
# nothing is searched for.
set(OMRA_WIN_DEPS "${CMAKE_BINARY_DIR}/deps" CACHE PATH "Cross-built libraries for Windows")
if(DEFINED ENV{OMRA_WIN_DEPS} AND OMRA_WIN_DEPS STREQUAL "${CMAKE_BINARY_DIR}/deps")
  set(OMRA_WIN_DEPS "$ENV{OMRA_WIN_DEPS}" CACHE PATH "Cross-built libraries for Windows" FORCE)
endif()
set(deps ${OMRA_WIN_DEPS})
if(NOT EXISTS ${deps}/READY-openssl)
  message(FATAL_ERROR "No Windows libraries in ${deps}: run scripts/win/deps.sh first")
endif()

function(omra_win_library name file)
  cmake_parse_arguments(L "" "" "LINKS;DEFS" ${ARGN})
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${deps}/lib/${file}
                                           INTERFACE_INCLUDE_DIRECTORIES ${deps}/include
                                           INTERFACE_LINK_LIBRARIES "${L_LINKS}"
                                           INTERFACE_COMPILE_DEFINITIONS "${L_DEFS}")
endfunction()

# zlib is the mingw package's, which the compiler finds in its own system folder.
add_library(ZLIB::ZLIB INTERFACE IMPORTED GLOBAL)
set_target_properties(ZLIB::ZLIB PROPERTIES INTERFACE_LINK_LIBRARIES z)

omra_win_library(OpenSSL::Crypto libcrypto.a LINKS ws2_32 gdi32 crypt32 advapi32 user32)
omra_win_library(OpenSSL::SSL libssl.a LINKS OpenSSL::Crypto)
omra_win_library(CURL::libcurl libcurl.a DEFS CURL_STATICLIB
                 LINKS OpenSSL::SSL ZLIB::ZLIB ws2_32 crypt32 bcrypt wldap32 iphlpapi)
omra_win_library(LibLZMA::LibLZMA liblzma.a DEFS LZMA_API_STATIC)
omra_win_library(LibArchive::LibArchive libarchive.a DEFS LIBARCHIVE_STATIC
                 LINKS LibLZMA::LibLZMA ZLIB::ZLIB bcrypt)
omra_win_library(PNG::PNG libpng16.a LINKS ZLIB::ZLIB)

# Header-only: fmt, spdlog (over the external fmt) and Asio. fmt is header-only for every
# target, since some use spdlog's headers without linking the log module.
add_compile_definitions(FMT_HEADER_ONLY=1)
add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${deps}/include)
add_library(spdlog::spdlog INTERFACE IMPORTED GLOBAL)
set_target_properties(spdlog::spdlog PROPERTIES INTERFACE_LINK_LIBRARIES fmt::fmt)
set(ASIO_INCLUDE_DIR ${deps}/include)

set(GTest_DIR ${deps}/lib/cmake/GTest)

# Windows 10 interfaces; no min/max macros; one static executable with no runtime DLLs.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX)
add_link_options(-static)
