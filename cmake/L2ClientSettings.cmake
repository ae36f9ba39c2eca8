# The game client's settings file, written byte for byte for the tunnel on every Play: 3504
# bytes in the client's protected format, beginning with the UTF-16LE text "Lineage2Ver413".
# The repository ships a placeholder of that shape; a real build passes the site's own file.
# Included from BuildSettings.cmake: sets OMRA_L2_INI_BYTES, the file as C string escapes.
set(OMRA_L2_INI_FILE "${CMAKE_SOURCE_DIR}/assets/l2/l2.ini" CACHE FILEPATH
    "The game client's settings file (3504 bytes) written for the tunnel")

if(NOT EXISTS "${OMRA_L2_INI_FILE}")
  message(FATAL_ERROR "OMRA_L2_INI_FILE: ${OMRA_L2_INI_FILE} does not exist")
endif()
file(READ "${OMRA_L2_INI_FILE}" omra_l2_ini_hex HEX)
string(LENGTH "${omra_l2_ini_hex}" omra_l2_ini_digits)
if(NOT omra_l2_ini_digits EQUAL 7008)
  math(EXPR omra_l2_ini_size "${omra_l2_ini_digits} / 2")
  message(FATAL_ERROR "OMRA_L2_INI_FILE: ${OMRA_L2_INI_FILE} has ${omra_l2_ini_size} bytes, not 3504")
endif()
# "Lineage2Ver413" in UTF-16LE.
string(SUBSTRING "${omra_l2_ini_hex}" 0 56 omra_l2_ini_head)
if(NOT omra_l2_ini_head STREQUAL "4c0069006e0065006100670065003200560065007200340031003300")
  message(FATAL_ERROR "OMRA_L2_INI_FILE: ${OMRA_L2_INI_FILE} does not begin with Lineage2Ver413")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" OMRA_L2_INI_BYTES "${omra_l2_ini_hex}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${OMRA_L2_INI_FILE}")
