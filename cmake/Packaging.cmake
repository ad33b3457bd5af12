# Installing Vostrel (cmake --install) and its Debian package (cpack, or the "package"
# target), both from the same install rules. The binary's own rule lives beside its
# target; the icons' rules beside the icons. The package takes whatever the rules
# install, and Debian's layout is laid over it only in CPack's staging tree
# (cmake/DebianLayout.cmake), so a plain install keeps the upstream layout.

set(VOSTREL_HOMEPAGE "https://vostrel.example/" CACHE STRING
    "Homepage shown in the Debian package and its copyright file")
set(VOSTREL_MAINTAINER "The Vostrel developers <developers@vostrel.example>" CACHE STRING
    "Maintainer of the Debian package, as \"Name <address>\"")

# Directories made by the install rules are 755 whatever the umask of the one installing.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(FILES ${PROJECT_SOURCE_DIR}/man/vostrel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# A launcher script that keeps the contract and a stand-in for Tarnwick, to try it with;
# read and run through a shell, never on their own, so not executable.
install(FILES ${PROJECT_SOURCE_DIR}/examples/demo-launcher.sh
              ${PROJECT_SOURCE_DIR}/examples/tarnwick-standin.sh
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# Debian's machine-readable copyright file, its license text taken from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n+(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no \"Copyright (c) ...\" line followed by the license text")
endif()
set(VOSTREL_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n\n+" "\n.\n" license_body "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " VOSTREL_LICENSE_BODY " ${license_body}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in
               ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vostrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Vostrel developers")
set(CPACK_PACKAGE_CONTACT "${VOSTREL_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${VOSTREL_HOMEPAGE}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "status icon that keeps Tarnwick company")
set(CPACK_PACKAGE_DESCRIPTION [=[
Vostrel sits in the desktop panel's tray beside Tarnwick, a program that runs
in a terminal, for as long as Tarnwick runs. Its menu brings Tarnwick's
terminal to the front, checks for updates and installs them through
Tarnwick's launcher script, and quits Tarnwick. It checks quietly at start-up
and every 15 minutes, and marks a found update with a dot on its glyph.

It shows in panels that host StatusNotifier items and in XEmbed trays, and
finds Tarnwick's terminal on X11, sway, i3 and KDE Plasma. It keeps no
settings, writes no files and prints nothing. Tarnwick starts it.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The one component by name (see CMAKE_INSTALL_DEFAULT_COMPONENT_NAME): the package's
# staging install leaves the plain install's manifest alone.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};vostrel;/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VOSTREL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VOSTREL_HOMEPAGE}")
# Depends from the libraries the binary links (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its Wayland platform as a plugin, which no linked library names: without it a
# Wayland session falls back to XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Read by cmake/DebianLayout.cmake inside cpack, which sees only CPACK_ variables.
set(CPACK_VOSTREL_COPYRIGHT ${PROJECT_BINARY_DIR}/debian/copyright)
set(CPACK_VOSTREL_CHANGELOG ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
set(CPACK_VOSTREL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_VOSTREL_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_VOSTREL_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianLayout.cmake)

# Sources only: "package_source" must not sweep up build trees.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build/" "/build-[^/]*/" "/out/" "[.]swp$")

include(CPack)

# Takes away what the last plain "cmake --install" of this build tree installed, as its
# install_manifest.txt lists it.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
  COMMENT "Removing what cmake --install installed"
  VERBATIM)
