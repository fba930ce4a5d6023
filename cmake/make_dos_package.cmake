# Makes ZIP, the DOS package, from a fresh folder STAGE: BIN\ with the DOS
# build's programs from DOS_DIR, DOC\NWQUEUE\ with the documentation as DOS
# text, APPINFO\NWQUEUE.LSM from LSM; every entry dated MTIME.
#   cmake -DSOURCE=... -DDOS_DIR=... -DSTAGE=... -DLSM=... -DZIP=... -DMTIME=...
#         -DGROFF=... -DCOL=... -DFOLD=... -P make_dos_package.cmake
foreach(tool GROFF COL FOLD)
  if(NOT ${tool} OR ${tool} MATCHES "-NOTFOUND$")
    string(TOLOWER ${tool} name)
    message(FATAL_ERROR "the DOS package needs ${name}, which is not installed")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/BIN ${STAGE}/DOC/NWQUEUE ${STAGE}/APPINFO ${STAGE}/formatted)
foreach(program KESTOR.COM MUNDIVEL.COM NWLINK.COM SERVE.BAT)
  file(COPY_FILE ${DOS_DIR}/${program} ${STAGE}/BIN/${program})
endforeach()

# The man pages as a terminal shows them, without bold or underlining, and
# their few longer lines (examples of messages) folded at 80 columns.
foreach(page kestor mundivel)
  execute_process(
    COMMAND ${GROFF} -man -Tascii -P-c -ww ${SOURCE}/docs/man/${page}.1
    COMMAND ${COL} -bx
    COMMAND ${FOLD} -s -w 80
    OUTPUT_FILE ${STAGE}/formatted/${page}
    ERROR_VARIABLE errors
    RESULTS_VARIABLE results)
  if(NOT results STREQUAL "0;0;0" OR NOT errors STREQUAL "")
    message(FATAL_ERROR "formatting docs/man/${page}.1 failed (${results}): ${errors}")
  endif()
  string(TOUPPER ${page} name)
  set(IN ${STAGE}/formatted/${page})
  set(OUT ${STAGE}/DOC/NWQUEUE/${name}.TXT)
  include(${CMAKE_CURRENT_LIST_DIR}/dos_text.cmake)
endforeach()
foreach(text "docs/dos/readme.txt;README.TXT" "docs/dos/serve.txt;SERVE.TXT"
             "docs/dos/nwlink.txt;NWLINK.TXT" "LICENSE;LICENSE.TXT")
  list(GET text 0 IN)
  list(GET text 1 name)
  set(IN ${SOURCE}/${IN})
  set(OUT ${STAGE}/DOC/NWQUEUE/${name})
  include(${CMAKE_CURRENT_LIST_DIR}/dos_text.cmake)
endforeach()
set(IN ${LSM})
set(OUT ${STAGE}/APPINFO/NWQUEUE.LSM)
include(${CMAKE_CURRENT_LIST_DIR}/dos_text.cmake)
file(REMOVE_RECURSE ${STAGE}/formatted)

file(REMOVE ${ZIP})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip --mtime=${MTIME} APPINFO BIN DOC
  WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${ZIP})
  message(FATAL_ERROR "cmake -E tar could not write ${ZIP}")
endif()
