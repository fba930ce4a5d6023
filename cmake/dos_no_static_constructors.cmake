# Fails when an object of the freestanding libraries holds a static
# constructor: nothing on DOS would run it. The programs' own objects are
# checked by the linker script as they are linked.
#
#   cmake -DREADELF=readelf -DFILES=a.a;b.a -DSTAMP=file -P dos_no_static_constructors.cmake
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${READELF} -S -W ${file} OUTPUT_VARIABLE sections RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${READELF} could not read ${file}")
  endif()
  # An archive names each member before its sections.
  string(REGEX MATCHALL "File: [^\n]*|[ ]\\.(init_array|ctors|preinit_array)[ .]" found "${sections}")
  set(object ${file})
  foreach(item IN LISTS found)
    if(item MATCHES "^File: (.*)$")
      set(object ${CMAKE_MATCH_1})
    else()
      message(FATAL_ERROR "static constructors are not allowed in the freestanding code: ${object}")
    endif()
  endforeach()
endforeach()
file(TOUCH ${STAMP})
