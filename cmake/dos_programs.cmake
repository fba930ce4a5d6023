# Every host build makes the DOS programs too: KESTOR.COM, MUNDIVEL.COM,
# NWLINK.COM and SERVE.BAT, in a build of their own with
# cmake/dos-toolchain.cmake, set up as the dos preset's. The program
# scenarios run them under dosrun, and the install and the package carry them.
#
# The folder is <build>/dos unless NW_DOS_BUILD_DIR names another; the
# default and asan presets name build/dos, the dos preset's own, and so does
# a build in build/. It is always built with Ninja, as the preset is.
include(ExternalProject)

set(NW_DOS_BUILD_DIR ${PROJECT_BINARY_DIR}/dos CACHE PATH
    "Build folder of the DOS programs (a build with cmake/dos-toolchain.cmake)")
set(NW_DOS_PROGRAM_FILES ${NW_DOS_BUILD_DIR}/KESTOR.COM ${NW_DOS_BUILD_DIR}/MUNDIVEL.COM
    ${NW_DOS_BUILD_DIR}/NWLINK.COM ${NW_DOS_BUILD_DIR}/SERVE.BAT)
# What dosbox-bridge puts on drive C besides them: PRESS.COM types its keys,
# FIND.COM stands in for DOS's FIND, which DOSBox lacks.
set(NW_DOSBOX_BRIDGE_HELPERS ${NW_DOS_BUILD_DIR}/tests/dosbox_bridge/PRESS.COM
    ${NW_DOS_BUILD_DIR}/tests/dosbox_bridge/FIND.COM)

find_program(NW_NINJA NAMES ninja ninja-build REQUIRED)
# Set up on every build (a fraction of a second), so that the folder may be
# removed or shared with the dos preset and is always made right.
ExternalProject_Add(dos_programs
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${NW_DOS_BUILD_DIR}
  CONFIGURE_COMMAND ""
  BUILD_COMMAND
    ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${NW_DOS_BUILD_DIR} -G Ninja
      -DCMAKE_MAKE_PROGRAM=${NW_NINJA}
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/dos-toolchain.cmake
      -DCMAKE_BUILD_TYPE=MinSizeRel -DNW_WERROR=${NW_WERROR}
  COMMAND ${CMAKE_COMMAND} --build ${NW_DOS_BUILD_DIR}
  BUILD_ALWAYS TRUE
  BUILD_BYPRODUCTS ${NW_DOS_PROGRAM_FILES} ${NW_DOSBOX_BRIDGE_HELPERS}
  INSTALL_COMMAND ""
  TEST_COMMAND ""
  USES_TERMINAL_BUILD TRUE)
