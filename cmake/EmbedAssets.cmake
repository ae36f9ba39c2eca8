# Embeds the pages under web/ into the static library omra_assets: one generated C++
# source holds every file's exact bytes under its path relative to web/, and the
# Content-Security-Policy hash source ('sha256-BASE64') of every script file.
#
# Included from the top-level CMakeLists.txt after the modules: stages the pages (through
# web/pages.cmake when the pages provide it, else a plain copy of web/), and adds the
# build step that regenerates the source whenever a staged file changes.
# Run as a script (the build step itself):
#   cmake -DOMRA_EMBED_STAGE_DIR=<dir> -DOMRA_EMBED_LIST=<file> -DOMRA_EMBED_OUTPUT=<cpp>
#         -P cmake/EmbedAssets.cmake
include(${CMAKE_CURRENT_LIST_DIR}/WriteIfChanged.cmake)

# Padded standard base64 of the bytes given as hexadecimal digits.
function(omra_hex_to_base64 hex out_var)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" hex_length)
  set(result "")
  set(pos 0)
  while(pos LESS hex_length)
    math(EXPR left "${hex_length} - ${pos}")
    if(left GREATER 6)
      set(left 6)
    endif()
    string(SUBSTRING "${hex}" ${pos} ${left} group)
    math(EXPR group_bytes "${left} / 2")
    if(group_bytes EQUAL 1)
      string(APPEND group "0000")
    elseif(group_bytes EQUAL 2)
      string(APPEND group "00")
    endif()
    math(EXPR value "0x${group}")
    set(chars "")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${value} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 char)
      string(APPEND chars "${char}")
    endforeach()
    if(group_bytes EQUAL 1)
      string(SUBSTRING "${chars}" 0 2 chars)
      string(APPEND chars "==")
    elseif(group_bytes EQUAL 2)
      string(SUBSTRING "${chars}" 0 3 chars)
      string(APPEND chars "=")
    endif()
    string(APPEND result "${chars}")
    math(EXPR pos "${pos} + 6")
  endwhile()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# A C++ string literal holding `text`.
function(omra_cpp_string_literal text out_var)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out_var} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(omra_write_embedded_source stage_dir list_file output)
  file(STRINGS "${list_file}" paths ENCODING UTF-8)
  list(SORT paths)

  set(arrays "")
  set(entries "")
  set(hashes "")
  set(index 0)
  foreach(path IN LISTS paths)
    set(file "${stage_dir}/${path}")
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    if(size EQUAL 0)
      set(body "0")
    else()
      # Sixteen bytes to a line keeps the generated source readable in a diff tool.
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
      string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line_pattern)
      string(REGEX REPLACE "(${line_pattern})" "\\1\n    " body "${body}")
    endif()
    string(APPEND arrays "// ${path}\nconst unsigned char file_${index}[] = {\n    ${body}};\n\n")
    omra_cpp_string_literal("${path}" path_literal)
    string(APPEND entries "    {${path_literal}, file_${index}, ${size}},\n")

    if(path MATCHES "\\.m?js$")
      file(SHA256 "${file}" digest_hex)
      omra_hex_to_base64("${digest_hex}" digest_b64)
      string(APPEND hashes "    \"'sha256-${digest_b64}'\",\n")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()

  set(code "// Generated from the pages at build time; do not edit.\n")
  string(APPEND code "#include \"webview/embedded_assets.hpp\"\n\n")
  string(APPEND code "namespace omra::webview {\n")
  if(index GREATER 0)
    string(APPEND code "namespace {\n\n${arrays}")
    string(APPEND code "constexpr EmbeddedFile files[] = {\n${entries}};\n\n")
    if(hashes)
      string(APPEND code "constexpr std::string_view hash_sources[] = {\n${hashes}};\n\n")
    endif()
    string(APPEND code "}  // namespace\n\n")
    string(APPEND code "std::span<const EmbeddedFile> embedded_files() { return files; }\n")
  else()
    string(APPEND code "\nstd::span<const EmbeddedFile> embedded_files() { return {}; }\n")
  endif()
  if(hashes)
    string(APPEND code "std::span<const std::string_view> embedded_script_hash_sources() { return hash_sources; }\n")
  else()
    string(APPEND code "std::span<const std::string_view> embedded_script_hash_sources() { return {}; }\n")
  endif()
  string(APPEND code "\n}  // namespace omra::webview\n")

  omra_write_if_changed("${output}" "${code}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  omra_write_embedded_source("${OMRA_EMBED_STAGE_DIR}" "${OMRA_EMBED_LIST}" "${OMRA_EMBED_OUTPUT}")
  return()
endif()

# Configure run: stage the pages and declare the library.
set(OMRA_PAGES_STAGE_DIR ${CMAKE_BINARY_DIR}/pages)
set(OMRA_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(OMRA_PAGE_FILES "")
if(EXISTS ${OMRA_WEB_DIR}/pages.cmake)
  # The pages fill in the build settings their HTML shows while staging.
  include(${OMRA_WEB_DIR}/pages.cmake)
  omra_configure_pages(${OMRA_PAGES_STAGE_DIR} OMRA_PAGE_FILES)
elseif(EXISTS ${OMRA_WEB_DIR})
  file(GLOB_RECURSE OMRA_PAGE_FILES RELATIVE ${OMRA_WEB_DIR} CONFIGURE_DEPENDS ${OMRA_WEB_DIR}/*)
  list(FILTER OMRA_PAGE_FILES EXCLUDE REGEX "\\.cmake$")
  list(SORT OMRA_PAGE_FILES)
  foreach(rel IN LISTS OMRA_PAGE_FILES)
    configure_file(${OMRA_WEB_DIR}/${rel} ${OMRA_PAGES_STAGE_DIR}/${rel} COPYONLY)
  endforeach()
endif()

set(OMRA_EMBED_LIST ${OMRA_GENERATED_DIR}/embedded_pages.list)
set(OMRA_EMBED_OUTPUT ${OMRA_GENERATED_DIR}/embedded_assets.cpp)
string(REPLACE ";" "\n" omra_page_lines "${OMRA_PAGE_FILES}")
file(CONFIGURE OUTPUT ${OMRA_EMBED_LIST} CONTENT "${omra_page_lines}\n" @ONLY)

set(omra_staged_pages "")
foreach(rel IN LISTS OMRA_PAGE_FILES)
  list(APPEND omra_staged_pages ${OMRA_PAGES_STAGE_DIR}/${rel})
endforeach()

add_custom_command(
  OUTPUT ${OMRA_EMBED_OUTPUT}
  COMMAND ${CMAKE_COMMAND} -DOMRA_EMBED_STAGE_DIR=${OMRA_PAGES_STAGE_DIR}
          -DOMRA_EMBED_LIST=${OMRA_EMBED_LIST} -DOMRA_EMBED_OUTPUT=${OMRA_EMBED_OUTPUT}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${omra_staged_pages} ${OMRA_EMBED_LIST} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the pages"
  VERBATIM)

# The default window icon (32 x 32, 8-bit RGBA, opaque) is not one of the pages: it is embedded
# beside them, from assets/, and never served.
set(OMRA_WINDOW_ICON_FILE ${CMAKE_SOURCE_DIR}/assets/window-icon.png)
set(OMRA_WINDOW_ICON_OUTPUT ${OMRA_GENERATED_DIR}/window_icon.cpp)
file(READ ${OMRA_WINDOW_ICON_FILE} omra_window_icon_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," omra_window_icon_bytes "${omra_window_icon_hex}")
string(LENGTH "${omra_window_icon_hex}" omra_window_icon_digits)
math(EXPR omra_window_icon_size "${omra_window_icon_digits} / 2")
omra_write_if_changed(${OMRA_WINDOW_ICON_OUTPUT} "// Generated from assets/window-icon.png; do not edit.
#include \"webview/embedded_assets.hpp\"

namespace omra::webview {
namespace {
const unsigned char window_icon[] = {${omra_window_icon_bytes}};
}  // namespace

std::string_view embedded_window_icon() {
  return {reinterpret_cast<const char*>(window_icon), ${omra_window_icon_size}};
}

}  // namespace omra::webview
")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${OMRA_WINDOW_ICON_FILE})

add_library(omra_assets STATIC ${OMRA_EMBED_OUTPUT} ${OMRA_WINDOW_ICON_OUTPUT})
target_include_directories(omra_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(omra_webview PUBLIC omra_assets)

# The tests compare the embedded bytes with the staged files.
function(omra_point_tests_at_pages)
  if(TARGET test_webview)
    target_compile_definitions(test_webview PRIVATE OMRA_PAGES_STAGE_DIR="${OMRA_PAGES_STAGE_DIR}"
                                                    OMRA_EMBED_LIST="${OMRA_EMBED_LIST}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL omra_point_tests_at_pages)
