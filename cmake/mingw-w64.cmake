# Cross build for 64-bit Windows with mingw-w64 (the POSIX-threads variant, which std::jthread
# needs). The libraries come from the dependency cache that scripts/win/deps.sh fills; the
# project's CMakeLists names them one by one instead of searching a find root, because a
# root-restricted search loses the libraries that libarchive itself links (LZMA).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(OMRA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OMRA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OMRA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${OMRA_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${OMRA_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${OMRA_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
# Test programs run under Wine when CMake or CTest has to start them.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
