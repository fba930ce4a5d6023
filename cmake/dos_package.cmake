# The DOS package, NWQUEUE.ZIP in the build folder, in the layout DOS
# package managers use: the DOS programs in BIN\, their documentation as DOS
# text in DOC\NWQUEUE\ (the man pages formatted, and plain texts from
# docs/dos/), the package's description in APPINFO\NWQUEUE.LSM.
#   cmake --build <build> --target dos-package
find_program(NW_GROFF groff)
find_program(NW_COL col)
find_program(NW_FOLD fold)

# The release day of package.cmake's NW_RELEASE_DATE, as the LSM gives it.
if(NOT NW_RELEASE_DATE MATCHES "^[A-Z][a-z][a-z], ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "NW_RELEASE_DATE is not a date as a Debian changelog gives it: ${NW_RELEASE_DATE}")
endif()
set(nw_day ${CMAKE_MATCH_1})
set(nw_year ${CMAKE_MATCH_3})
set(nw_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND nw_months ${CMAKE_MATCH_2} nw_month)
math(EXPR nw_month "${nw_month} + 1" OUTPUT_FORMAT DECIMAL)
if(nw_month LESS 10)
  set(nw_month 0${nw_month})
endif()
set(NW_RELEASE_DAY ${nw_year}-${nw_month}-${nw_day})

set(nw_dos_stage ${PROJECT_BINARY_DIR}/dos-package)
configure_file(${PROJECT_SOURCE_DIR}/docs/dos/nwqueue.lsm.in ${PROJECT_BINARY_DIR}/nwqueue.lsm @ONLY)
set(NW_DOS_PACKAGE ${PROJECT_BINARY_DIR}/NWQUEUE.ZIP)
set(nw_dos_texts docs/dos/readme.txt docs/dos/serve.txt docs/dos/nwlink.txt docs/man/kestor.1
    docs/man/mundivel.1 LICENSE)
list(TRANSFORM nw_dos_texts PREPEND ${PROJECT_SOURCE_DIR}/)
add_custom_command(OUTPUT ${NW_DOS_PACKAGE}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DDOS_DIR=${NW_DOS_BUILD_DIR}
          -DSTAGE=${nw_dos_stage} -DLSM=${PROJECT_BINARY_DIR}/nwqueue.lsm -DZIP=${NW_DOS_PACKAGE}
          "-DMTIME=${NW_RELEASE_DAY} 12:00:00" -DGROFF=${NW_GROFF} -DCOL=${NW_COL} -DFOLD=${NW_FOLD}
          -P ${PROJECT_SOURCE_DIR}/cmake/make_dos_package.cmake
  DEPENDS ${NW_DOS_PROGRAM_FILES} ${nw_dos_texts} ${PROJECT_BINARY_DIR}/nwqueue.lsm
          ${PROJECT_SOURCE_DIR}/cmake/make_dos_package.cmake ${PROJECT_SOURCE_DIR}/cmake/dos_text.cmake
  COMMENT "Making the DOS package NWQUEUE.ZIP"
  VERBATIM)
add_custom_target(dos-package DEPENDS ${NW_DOS_PACKAGE})
add_dependencies(dos-package dos_programs)

# Its listing and its texts, checked on the zip the target makes.
if(BUILD_TESTING)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME dos_package_build
           COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target dos-package)
  set_tests_properties(dos_package_build PROPERTIES FIXTURES_SETUP dos_package)
  add_test(NAME dos_package_layout
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/dos_package/dos_package_check.py
                   ${NW_DOS_PACKAGE} ${NW_DOS_BUILD_DIR} ${PROJECT_VERSION})
  set_tests_properties(dos_package_layout PROPERTIES FIXTURES_REQUIRED dos_package)
endif()
