# Writes `content` to `file` only when it differs, so that unchanged generated sources cost
# no recompilation.
function(omra_write_if_changed file content)
  set(old "")
  if(EXISTS "${file}")
    file(READ "${file}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${file}" "${content}")
  endif()
endfunction()
