# The real-mode DOS build: port/dos, crt, client and the two programs as
# .COM files, nothing of the host side. The freestanding code sees only the
# headers of port/, client/ and crt/: a host-only include does not compile.
enable_language(ASM)
# Smallest code, whatever the build type asks for (this comes last on the line).
add_compile_options(-Oz)

set(NW_FREESTANDING_INCLUDE ${PROJECT_BINARY_DIR}/freestanding-include)
file(MAKE_DIRECTORY ${NW_FREESTANDING_INCLUDE}/port)
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/port/port.h ${NW_FREESTANDING_INCLUDE}/port/port.h SYMBOLIC)
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/port/dos_errors.h ${NW_FREESTANDING_INCLUDE}/port/dos_errors.h SYMBOLIC)
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/client ${NW_FREESTANDING_INCLUDE}/client SYMBOLIC)
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/crt ${NW_FREESTANDING_INCLUDE}/crt SYMBOLIC)

add_subdirectory(port/dos)
add_subdirectory(client)
add_subdirectory(crt)
add_subdirectory(crt/dos)
# The DOS console ends lines with CR LF.
target_compile_definitions(nwcrt PRIVATE NW_CONSOLE_CR_LF)
# Measured: the library's small functions are shorter called than inlined
# (KESTOR.COM 160 bytes smaller); the port's stay inlined.
target_compile_options(nwclient PRIVATE -fno-inline-small-functions)
add_subdirectory(kestor)
add_subdirectory(mundivel)

set(libraries $<TARGET_FILE:nwclient> $<TARGET_FILE:nwcrt> $<TARGET_FILE:nwport_dos>
              $<TARGET_OBJECTS:nwcrt_dos>)
add_custom_command(OUTPUT no_static_constructors.stamp
  COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} "-DFILES=${libraries}"
          -DSTAMP=no_static_constructors.stamp
          -P ${PROJECT_SOURCE_DIR}/cmake/dos_no_static_constructors.cmake
  DEPENDS ${libraries} ${PROJECT_SOURCE_DIR}/cmake/dos_no_static_constructors.cmake
  VERBATIM)
add_custom_target(no_static_constructors ALL DEPENDS no_static_constructors.stamp)

# Links `target` as NAME.COM in the current build folder and prints its size
# and stack report. STACK bytes are reserved for its stack: the start-up
# refuses to run with less memory than the program and that stack need, and
# the build fails when the deepest call chain plus the allowance for the
# machine's own use of the stack would not fit. SIZE_GOAL is reported, not
# enforced; it may be left out.
set(NW_DOS_STACK_ALLOWANCE 1024)
function(nw_dos_program target)
  cmake_parse_arguments(PARSE_ARGV 1 COM "" "NAME;STACK;SIZE_GOAL" "")
  set(com ${CMAKE_CURRENT_BINARY_DIR}/${COM_NAME}.COM)
  target_link_libraries(${target} PRIVATE nwcrt_dos)
  target_link_options(${target} PRIVATE
    -Wl,-T,${PROJECT_SOURCE_DIR}/crt/dos/com.ld -Wl,--defsym=__stack_reserve=${COM_STACK}
    -Wl,-Map,$<TARGET_FILE:${target}>.map)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/crt/dos/com.ld)
  set(report ${CMAKE_COMMAND} -DNAME=${COM_NAME} -DCOM=${com} "-DSIZE_GOAL=${COM_SIZE_GOAL}"
      -DCALL_GRAPH=$<TARGET_FILE:${target}>.ltrans0.ltrans.ci -DRESERVE=${COM_STACK}
      -DALLOWANCE=${NW_DOS_STACK_ALLOWANCE} -DNM=${CMAKE_NM} -DELF=$<TARGET_FILE:${target}>
      -P ${PROJECT_SOURCE_DIR}/cmake/dos_program_report.cmake)
  set(make_com COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${com})
  if(COM_SIZE_GOAL)
    # A program's figures show on every build, not only when it is linked.
    add_custom_target(${target}_report ALL COMMAND ${report} DEPENDS ${com}
      COMMENT "${COM_NAME}.COM size and stack" VERBATIM)
  else()
    list(APPEND make_com COMMAND ${report})
  endif()
  add_custom_command(OUTPUT ${com} ${make_com}
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/dos_program_report.cmake
    COMMENT "Making ${COM_NAME}.COM"
    VERBATIM)
  add_custom_target(${target}_com ALL DEPENDS ${com})
endfunction()

nw_dos_program(kestor NAME KESTOR STACK 13312 SIZE_GOAL 12288)
nw_dos_program(mundivel NAME MUNDIVEL STACK 4096 SIZE_GOAL 8192)
add_subdirectory(resident)

# SERVE.BAT, the print server built from KESTOR, as DOS text.
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/SERVE.BAT
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/kestor/serve.bat
          -DOUT=${PROJECT_BINARY_DIR}/SERVE.BAT -P ${PROJECT_SOURCE_DIR}/cmake/dos_text.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/kestor/serve.bat ${PROJECT_SOURCE_DIR}/cmake/dos_text.cmake
  VERBATIM)
add_custom_target(serve_bat ALL DEPENDS ${PROJECT_BINARY_DIR}/SERVE.BAT)

enable_testing()
add_subdirectory(tests/dos)
add_subdirectory(tests/dosbox_bridge)
