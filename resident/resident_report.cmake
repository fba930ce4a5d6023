# Prints NWLINK.COM's file size and the memory its resident part keeps (from
# its PSP to __resident_end, what INT 21h 31h is given, plus the memory
# block's header) against the goal; fails when the resident part outgrows it.
#
#   cmake -DCOM=NWLINK.COM -DNM=nm -DELF=nwlink -DGOAL=8192 -P resident_report.cmake

file(SIZE ${COM} size)
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols)
if(NOT symbols MATCHES "([0-9a-f]+) [A-Za-z] __resident_end")
  message(FATAL_ERROR "${ELF} has no __resident_end")
endif()
math(EXPR resident "0x${CMAKE_MATCH_1} + 16")
math(EXPR under "${GOAL} - ${resident}")
message(STATUS "NWLINK.COM: ${size} bytes; resident ${resident} bytes of memory with its PSP "
               "and memory block header; goal ${GOAL} bytes, ${under} bytes to spare")
if(resident GREATER GOAL)
  message(FATAL_ERROR "NWLINK's resident part takes ${resident} bytes, more than ${GOAL}")
endif()
