# `cpack -G DEB` in a build directory packs what `cmake --install` installs,
# under /usr. dpkg-shlibdeps finds the package's dependencies from the shared
# libraries the installed programs link.
set(NW_PACKAGE_MAINTAINER "nwqueue maintainers <maintainers@nwqueue.invalid>" CACHE STRING
    "Maintainer field of the Debian package")
# The day this version was released, in the changelog; set with the version.
set(NW_RELEASE_DATE "Thu, 24 Dec 2026 12:00:00 +0000")
include(${CMAKE_CURRENT_LIST_DIR}/package_docs.cmake)

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DOS print queue server and queue member tools, with a simulated workstation")
set(CPACK_PACKAGE_DESCRIPTION
"KESTOR serves one job of a file server print queue into printq.out;
MUNDIVEL adds a user to a queue's Q_SERVERS set or deletes one from it.
On Linux they run against a simulated workstation and file servers described
by a world directory, which nwstation creates and inspects. A demo world is
installed under /usr/share/nwqueue/demo-world.")
set(CPACK_PACKAGE_CONTACT ${NW_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dosbox-bridge runs the DOS programs in DOSBox; tshark reads the traces.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "dosbox, tshark")

include(CPack)
