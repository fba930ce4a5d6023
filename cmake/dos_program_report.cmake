# Prints a .COM program's size against its size goal and its deepest stack
# against the stack its start-up reserves; fails when the reserve is too small.
#
#   cmake -DNAME=KESTOR -DCOM=KESTOR.COM [-DSIZE_GOAL=12288] -DCALL_GRAPH=kestor.ci
#         -DRESERVE=13312 -DALLOWANCE=1024 -DNM=nm -DELF=kestor -P dos_program_report.cmake
#
# CALL_GRAPH is the compiler's call graph with each function's stack use
# (-fcallgraph-info=su). A function's figure includes the return address its
# caller pushed; the deepest chain starts at the start-up's nw_dos_start.
# ALLOWANCE covers what the compiler cannot see: the registers the port's
# assembly pushes, interrupt frames, and resident handlers and the requester,
# which run on the program's stack.

file(SIZE ${COM} size)

file(STRINGS ${CALL_GRAPH} lines)
set(titles "")
set(names "")
set(frames "")
foreach(line IN LISTS lines)
  if(line MATCHES "^node: { title: \"([^\"]+)\" label: \"([^\"]*)\"")
    set(title ${CMAKE_MATCH_1})
    set(label ${CMAKE_MATCH_2})
    string(REGEX REPLACE "\\\\n.*" "" name "${label}")
    set(bytes 0)
    if(label MATCHES "\\\\n([0-9]+) bytes \\(([a-z,]+)\\)")
      set(bytes ${CMAKE_MATCH_1})
      if(CMAKE_MATCH_2 STREQUAL "dynamic")
        message(FATAL_ERROR "${NAME}: ${name} uses an unbounded amount of stack")
      endif()
    endif()
    list(APPEND titles "${title}")
    list(APPEND names "${name}")
    list(APPEND frames ${bytes})
  endif()
endforeach()

# Callees of each node, by index, each once.
foreach(line IN LISTS lines)
  if(line MATCHES "^edge: { sourcename: \"([^\"]+)\" targetname: \"([^\"]+)\"")
    list(FIND titles "${CMAKE_MATCH_1}" from)
    list(FIND titles "${CMAKE_MATCH_2}" to)
    if(to EQUAL -1)
      # A function of an object compiled without the call graph: the memory
      # routines, whose few bytes the allowance covers.
      continue()
    endif()
    list(APPEND callees_${from} ${to})
    list(REMOVE_DUPLICATES callees_${from})
  endif()
endforeach()

# Walks every chain from node `i`, `used` bytes deep above it; deepest and
# deepest_chain (global properties) hold the deepest found. A function may
# come back on a chain once: the library's requester detection can be reached
# from its own probe, and a flag it sets first stops it there. A third visit
# means recursion the program does not bound.
set_property(GLOBAL PROPERTY deepest 0)
function(walk i used chain)
  list(GET names ${i} name)
  get_property(visits GLOBAL PROPERTY visits_${i})
  if(NOT visits)
    set(visits 0)
  endif()
  if(visits EQUAL 2)
    message(FATAL_ERROR "${NAME}: ${name} is recursive; its stack need has no bound")
  endif()
  math(EXPR visits "${visits} + 1")
  set_property(GLOBAL PROPERTY visits_${i} ${visits})
  list(GET frames ${i} own)
  math(EXPR used "${used} + ${own}")
  list(APPEND chain "${name} ${own}")
  get_property(deepest GLOBAL PROPERTY deepest)
  if(used GREATER deepest)
    set_property(GLOBAL PROPERTY deepest ${used})
    set_property(GLOBAL PROPERTY deepest_chain ${chain})
  endif()
  foreach(callee IN LISTS callees_${i})
    get_property(callee_visits GLOBAL PROPERTY visits_${callee})
    if(NOT callee_visits EQUAL 2)
      walk(${callee} ${used} "${chain}")
    endif()
  endforeach()
  math(EXPR visits "${visits} - 1")
  set_property(GLOBAL PROPERTY visits_${i} ${visits})
endfunction()

set(root -1)
set(index 0)
foreach(title IN LISTS titles)
  if(title MATCHES "(^|:)nw_dos_start$")
    set(root ${index})
  endif()
  math(EXPR index "${index} + 1")
endforeach()
if(root EQUAL -1)
  message(FATAL_ERROR "${NAME}: nw_dos_start is not in ${CALL_GRAPH}")
endif()
walk(${root} 0 "")
get_property(depth GLOBAL PROPERTY deepest)
get_property(chain GLOBAL PROPERTY deepest_chain)
list(JOIN chain " > " chain_text)
math(EXPR need "${depth} + ${ALLOWANCE}")

if(NOT SIZE_GOAL)
  message(STATUS "${NAME}.COM: ${size} bytes")
elseif(size GREATER SIZE_GOAL)
  math(EXPR over "${size} - ${SIZE_GOAL}")
  message(STATUS "${NAME}.COM: ${size} bytes; goal ${SIZE_GOAL} bytes, ${over} bytes over")
else()
  math(EXPR under "${SIZE_GOAL} - ${size}")
  message(STATUS "${NAME}.COM: ${size} bytes; goal ${SIZE_GOAL} bytes, ${under} bytes to spare")
endif()
message(STATUS "${NAME}.COM stack: ${depth} bytes in the deepest call chain + ${ALLOWANCE} allowance = ${need}; ${RESERVE} reserved")
message(STATUS "  deepest chain (bytes per function): ${chain_text}")
# What the start-up asks of DOS: the PSP, the image, the zeroed storage and
# the reserved stack.
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols)
if(symbols MATCHES "([0-9a-f]+) A __memory_needed")
  math(EXPR memory "0x${CMAKE_MATCH_1}")
  message(STATUS "${NAME}.COM runs in ${memory} bytes of memory: PSP, program, data and stack")
endif()
if(need GREATER RESERVE)
  message(FATAL_ERROR "${NAME}: the stack needs ${need} bytes but the start-up reserves ${RESERVE}")
endif()
