# The modules of src/ and the edges between them. Arrows point down only: a module may link
# (and include) exactly the modules named after it. Keep this table and
# scripts/check_includes.py's in step.
#
#   foundations: json text log config crypto formats runtime platform net tunnel archive failure
#   shell:       the command table and dispatch, events, folders, settings
#   features:    account l2 updater community modpack
#   webview:     the window host's core (pages, bridge, permissions)
#   app:         the composition root
set(OMRA_WARNINGS -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wpedantic)
if(OMRA_WERROR)
  list(APPEND OMRA_WARNINGS -Werror)
endif()

# Our own compile options, for every target built from our sources.
function(omra_target_options target)
  target_compile_options(${target} PRIVATE ${OMRA_WARNINGS})
  target_compile_definitions(${target} PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED SPDLOG_FMT_EXTERNAL)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # asio looks for clang's coroutines under their pre-standard feature macro only.
    target_compile_definitions(${target} PUBLIC ASIO_HAS_CO_AWAIT=1)
  endif()
endfunction()

# PER_OS: the module's folder also holds one folder per system ("linux", "win") with the
# implementations behind its headers; the one of the system built for is added.
# PARTS: folders below the module's own whose files belong to the module.
if(WIN32)
  set(OMRA_OS_DIR win)
else()
  set(OMRA_OS_DIR linux)
endif()

# The trees that exist only to run the tests (scripts/test.sh) also compile each module's files
# in combined batches, as they do the test programs' (tests/CMakeLists.txt): most of a file's
# time goes to the headers it shares with its neighbours (Asio, spdlog, the JSON codecs).
# Off by default, so that a change while working compiles one file, not its batch.
option(OMRA_MODULE_UNITY "Compile each module's files in combined batches" OFF)

function(omra_module name)
  cmake_parse_arguments(M "PER_OS" "DIR" "DEPS;LIBS;PARTS" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR ${name})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${M_DIR}/*.cpp)
  if(M_PER_OS)
    file(GLOB os_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${M_DIR}/${OMRA_OS_DIR}/*.cpp)
    list(APPEND sources ${os_sources})
  endif()
  foreach(part IN LISTS M_PARTS)
    file(GLOB part_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${M_DIR}/${part}/*.cpp)
    list(APPEND sources ${part_sources})
  endforeach()
  add_library(omra_${name} STATIC ${sources})
  target_include_directories(omra_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${OMRA_GENERATED_DIR})
  target_include_directories(omra_${name} SYSTEM PUBLIC ${ASIO_INCLUDE_DIR})
  omra_target_options(omra_${name})
  if(OMRA_MODULE_UNITY)
    set_target_properties(omra_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # A file's own types in an anonymous namespace, held by a class of a file included after
      # it in the same batch, are warned of; they are the file's own either way.
      target_compile_options(omra_${name} PRIVATE -Wno-subobject-linkage)
    endif()
    if(WIN32)
      # The files that include the Windows headers compile on their own: <windows.h> before
      # <winsock2.h> in one batch declares the sockets twice.
      foreach(src IN LISTS sources)
        file(STRINGS ${src} win_includes REGEX
             "^#include [<\"](windows|winsock2|ws2tcpip|iphlpapi|shlobj|shellapi)\\.h|^#include \"platform/win/")
        if(win_includes)
          set_source_files_properties(${src} PROPERTIES
                                      SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endif()
  endif()
  set(deps)
  foreach(d IN LISTS M_DEPS)
    list(APPEND deps omra_${d})
  endforeach()
  target_link_libraries(omra_${name} PUBLIC ${deps} ${M_LIBS} Threads::Threads)
  if(WIN32)
    # Asio's sockets, wherever its headers are used.
    target_link_libraries(omra_${name} PUBLIC ws2_32 mswsock)
  endif()
endfunction()

omra_module(text)
omra_module(json DEPS text)
omra_module(log DEPS text LIBS spdlog::spdlog fmt::fmt)
omra_module(config)
# The version alone, in a library of its own: the launcher of a published release links the same
# modules with another definition of it before them (cmake/Gui.cmake), so the linker never takes
# this one there.
add_library(omra_version STATIC ${OMRA_GENERATED_DIR}/omra/version.cpp)
target_include_directories(omra_version PRIVATE ${OMRA_GENERATED_DIR})
omra_target_options(omra_version)
target_link_libraries(omra_config PUBLIC omra_version)
omra_module(crypto DEPS config text LIBS OpenSSL::Crypto)
omra_module(runtime LIBS spdlog::spdlog fmt::fmt)
# Finding and raising the running launcher's window: a target of its own, linked by the
# executable and the window tests only.
if(WIN32)
  omra_module(platform PER_OS DEPS crypto text log
              LIBS crypt32 iphlpapi shell32 ole32 advapi32)
  omra_module(window_activation PER_OS DIR platform/window_activation DEPS platform LIBS user32)
else()
  omra_module(platform PER_OS DEPS crypto text log LIBS ${CMAKE_DL_LIBS})
  omra_module(window_activation PER_OS DIR platform/window_activation DEPS platform
              LIBS X11::X11)
endif()
omra_module(formats DEPS json platform crypto)
# On Linux libcurl and libarchive are loaded with their first use, not with the executable
# (net/curl_library.hpp): their modules take only their headers.
if(WIN32)
  omra_module(net DEPS config crypto runtime platform text log LIBS CURL::libcurl OpenSSL::Crypto)
else()
  omra_module(net DEPS config crypto runtime platform text log LIBS OpenSSL::Crypto)
  target_include_directories(omra_net SYSTEM PUBLIC
                             $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(omra_net PRIVATE OMRA_LOAD_CURL_ON_FIRST_USE=1)
endif()
omra_module(tunnel DEPS platform runtime text log LIBS OpenSSL::SSL OpenSSL::Crypto)
if(WIN32)
  # GCC 12 takes Asio's coroutine frames, which bring their own operator new and delete, for
  # a mismatched pair when it optimises for mingw.
  foreach(f tls_relay relay_connection relay_socket)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/src/tunnel/${f}.cpp PROPERTIES
                                COMPILE_OPTIONS -Wno-mismatched-new-delete)
  endforeach()
endif()
# seven_zip: our own 7z reader, beside the general reader on libarchive.
if(WIN32)
  omra_module(archive PARTS seven_zip DEPS platform runtime text log
              LIBS LibArchive::LibArchive LibLZMA::LibLZMA ZLIB::ZLIB)
else()
  omra_module(archive PARTS seven_zip DEPS platform runtime text log LIBS LibLZMA::LibLZMA ZLIB::ZLIB)
  target_include_directories(omra_archive SYSTEM PUBLIC
                             $<TARGET_PROPERTY:LibArchive::LibArchive,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(omra_archive PRIVATE OMRA_LOAD_LIBARCHIVE_ON_FIRST_USE=1)
endif()
# A feature step's failure, with the kinds of the download and the unpacking under its text.
omra_module(failure DEPS net archive)
omra_module(shell DEPS json formats config crypto runtime platform text log)
set(OMRA_FEATURE_DEPS shell json formats config crypto runtime platform net tunnel archive failure
    text log)
omra_module(account DEPS ${OMRA_FEATURE_DEPS} LIBS PNG::PNG ZLIB::ZLIB)
omra_module(l2 DEPS ${OMRA_FEATURE_DEPS})
omra_module(updater DEPS ${OMRA_FEATURE_DEPS})
omra_module(community DEPS ${OMRA_FEATURE_DEPS})
omra_module(modpack DEPS ${OMRA_FEATURE_DEPS})
omra_module(webview DEPS shell json formats config crypto runtime platform text log)
omra_module(app DEPS webview account l2 updater community modpack window_activation ${OMRA_FEATURE_DEPS})

# Everything below the window host's backend, for the tests, the harness programs and the
# benchmarks.
add_library(omra_core INTERFACE)
target_link_libraries(omra_core INTERFACE omra_app)
