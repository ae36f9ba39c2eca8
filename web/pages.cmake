# Prepares the pages for embedding: every file under web/ (this script aside) is
# copied to a sources folder beside the output folder, and in the HTML files the
# build settings the pages show are filled in. Scripts, styles and images are
# copied byte for byte, so their script hashes do not depend on the build
# settings. Then cmake/bundle_pages.py packs each page's own modules into its one
# page script; the shared module that both page scripts import, the style sheets
# and the images stay files of their own.
#
# In a configure run: include() it after the build settings and call
#   omra_configure_pages(<out_dir> <files_var>)
# which fills <files_var> with the page paths relative to <out_dir>.
# As a script:
#   cmake -DOMRA_PAGES_OUT=<dir> [-DOMRA_SITE_HOST=...] -P web/pages.cmake

set(OMRA_PAGES_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

set(OMRA_CONTACT_HANDLE "@omra_support" CACHE STRING "Messenger handle shown as the contact on the launcher page")
set(OMRA_CONTACT_URL "https://contact.example/omra_support" CACHE STRING "Messenger link behind the contact handle")
set(OMRA_DEV_CHANNEL_ALLOWLIST "" CACHE STRING "Comma-separated account names offered the dev channel")
if(NOT DEFINED OMRA_SITE_HOST)
  set(OMRA_SITE_HOST "localhost")
endif()

function(omra_check_page_setting name)
  # The values land inside HTML text and attributes unescaped.
  if("${${name}}" MATCHES "[<>\"'&]")
    message(FATAL_ERROR "${name} must not contain any of < > \" ' &: ${${name}}")
  endif()
endfunction()

function(omra_configure_pages out_dir files_var)
  foreach(setting OMRA_SITE_HOST OMRA_CONTACT_HANDLE OMRA_CONTACT_URL OMRA_DEV_CHANNEL_ALLOWLIST)
    omra_check_page_setting(${setting})
  endforeach()

  if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB_RECURSE sources RELATIVE ${OMRA_PAGES_SOURCE_DIR} ${OMRA_PAGES_SOURCE_DIR}/*)
  else()
    file(GLOB_RECURSE sources RELATIVE ${OMRA_PAGES_SOURCE_DIR} CONFIGURE_DEPENDS ${OMRA_PAGES_SOURCE_DIR}/*)
  endif()
  list(REMOVE_ITEM sources pages.cmake)
  list(SORT sources)
  set(staged ${out_dir}.sources)
  foreach(rel IN LISTS sources)
    if(rel MATCHES "\\.html$")
      configure_file(${OMRA_PAGES_SOURCE_DIR}/${rel} ${staged}/${rel} @ONLY)
    else()
      configure_file(${OMRA_PAGES_SOURCE_DIR}/${rel} ${staged}/${rel} COPYONLY)
    endif()
  endforeach()

  find_program(OMRA_PYTHON3 python3 REQUIRED)
  set(bundler ${OMRA_PAGES_SOURCE_DIR}/../cmake/bundle_pages.py)
  execute_process(
    COMMAND ${OMRA_PYTHON3} ${bundler} ${staged} ${out_dir}
    OUTPUT_VARIABLE packed
    ERROR_VARIABLE bundle_error
    RESULT_VARIABLE bundle_status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT bundle_status EQUAL 0)
    message(FATAL_ERROR "packing the pages failed: ${bundle_error}")
  endif()
  if(CMAKE_SCRIPT_MODE_FILE)
    file(REMOVE_RECURSE ${staged})
  else()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${bundler})
  endif()
  string(REPLACE "\n" ";" packed "${packed}")
  set(${files_var} ${packed} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT OMRA_PAGES_OUT)
    message(FATAL_ERROR "pass -DOMRA_PAGES_OUT=<dir>")
  endif()
  omra_configure_pages(${OMRA_PAGES_OUT} files)
  foreach(f IN LISTS files)
    message(STATUS "${f}")
  endforeach()
endif()
