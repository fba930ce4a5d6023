# The real-mode DOS build: port/dos, crt, client and the two programs as
# .COM files, nothing of the host side. The freestanding code sees only the
# headers of port/, client/ and crt/: a host-only include does not compile.
enable_language(ASM)

set(NW_FREESTANDING_INCLUDE ${PROJECT_BINARY_DIR}/freestanding-include)
file(MAKE_DIRECTORY ${NW_FREESTANDING_INCLUDE}/port)
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/port/port.h ${NW_FREESTANDING_INCLUDE}/port/port.h SYMBOLIC)
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/client ${NW_FREESTANDING_INCLUDE}/client SYMBOLIC)
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/crt ${NW_FREESTANDING_INCLUDE}/crt SYMBOLIC)

add_subdirectory(port/dos)
add_subdirectory(client)
add_subdirectory(crt)
add_subdirectory(crt/dos)
# The DOS console ends lines with CR LF.
target_compile_definitions(nwcrt PRIVATE NW_CONSOLE_CR_LF)
add_subdirectory(kestor)
add_subdirectory(mundivel)

# Links `target` as NAME.COM in the build folder with `stack` bytes reserved
# for its stack (checked by the start-up against the memory DOS gives).
function(nw_dos_program target name stack)
  set(com ${PROJECT_BINARY_DIR}/${name}.COM)
  target_link_libraries(${target} PRIVATE nwcrt_dos)
  target_link_options(${target} PRIVATE
    -Wl,-T,${PROJECT_SOURCE_DIR}/crt/dos/com.ld -Wl,--defsym=__stack_reserve=${stack}
    -Wl,-Map,$<TARGET_FILE:${target}>.map)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/crt/dos/com.ld)
  add_custom_command(OUTPUT ${com}
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${com}
    COMMAND ${CMAKE_COMMAND} -E echo "${name}.COM"
    DEPENDS ${target}
    VERBATIM)
  add_custom_target(${target}_com ALL DEPENDS ${com})
endfunction()

nw_dos_program(kestor KESTOR 10240)
nw_dos_program(mundivel MUNDIVEL 2048)
