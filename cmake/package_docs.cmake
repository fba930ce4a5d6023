# The package's documents in share/doc/<name>: the licence as a copyright
# file in Debian's machine-readable format, made from LICENSE, and a
# changelog in Debian's format, gzipped as Debian keeps it.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE nw_license_lines)
set(nw_copyright_holder "")
set(nw_license_text "")
set(nw_in_text FALSE)
foreach(line IN LISTS nw_license_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(nw_copyright_holder ${CMAKE_MATCH_1})
    set(nw_in_text TRUE)
  elseif(nw_in_text)
    # In a field's text a line starts with a blank; an empty line is " .".
    if(line STREQUAL "")
      string(APPEND nw_license_text "\n .")
    else()
      string(APPEND nw_license_text "\n ${line}")
    endif()
  endif()
endforeach()
if(NOT nw_copyright_holder)
  message(FATAL_ERROR "LICENSE has no \"Copyright (c) ...\" line")
endif()
string(REGEX REPLACE "^\n \\.\n" "\n" nw_license_text "${nw_license_text}")
file(WRITE ${PROJECT_BINARY_DIR}/package/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${nw_copyright_holder}
License: Expat

License: Expat${nw_license_text}
")

configure_file(${PROJECT_SOURCE_DIR}/cmake/debian-changelog.in ${PROJECT_BINARY_DIR}/package/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/package/changelog.gz
  COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/package/changelog > ${PROJECT_BINARY_DIR}/package/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/package/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/package/changelog.gz)

install(FILES ${PROJECT_BINARY_DIR}/package/copyright ${PROJECT_BINARY_DIR}/package/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
