# Debian package: `cpack` in the build directory writes varnolt_<version>-<release>_<arch>.deb.
#
# The program and its ring keep their relocatable layout under VARNOLT_PACKAGE_PREFIX
# (component "runtime"). The package adds, as files dpkg owns, what the desktop looks for in
# standard places (component "system_integration", never part of a plain `cmake --install`):
#   /usr/bin/varnolt                       link to <prefix>/bin/varnolt, so Exec=varnolt works
#   /usr/share/applications, icons/hicolor, metainfo, man/man1
# The program resolves its own path through links, so it still finds <prefix>/assets.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(VARNOLT_PACKAGE_PREFIX "/opt/varnolt" CACHE PATH
    "Where the Debian package puts the program and its ring")

set(package_dir "${CMAKE_BINARY_DIR}/package")
file(MAKE_DIRECTORY "${package_dir}")

# The link points into the package's own prefix; it dangles in the build tree.
file(CREATE_LINK "${VARNOLT_PACKAGE_PREFIX}/bin/varnolt" "${package_dir}/varnolt" SYMBOLIC)
install(FILES "${package_dir}/varnolt" DESTINATION /usr/bin
        COMPONENT system_integration EXCLUDE_FROM_ALL)

# Manual pages in /usr/share/man are compressed, without a name or time stamp in the header.
find_program(VARNOLT_GZIP gzip REQUIRED)
add_custom_command(OUTPUT "${package_dir}/varnolt.1.gz"
  COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_CURRENT_SOURCE_DIR}/data/varnolt.1" "${package_dir}/varnolt.1"
  COMMAND "${VARNOLT_GZIP}" -9nf "${package_dir}/varnolt.1"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/data/varnolt.1"
  COMMENT "Compressing the manual page")
add_custom_target(varnolt_package_files ALL DEPENDS "${package_dir}/varnolt.1.gz")
install(FILES "${package_dir}/varnolt.1.gz" DESTINATION /usr/share/man/man1
        COMPONENT system_integration EXCLUDE_FROM_ALL)

if(VARNOLT_BUILD_TRAY)
  install(DIRECTORY "${VARNOLT_ICON_DIR}" DESTINATION /usr/share/icons
          COMPONENT system_integration EXCLUDE_FROM_ALL)
  install(FILES data/org.varnolt.Varnolt.desktop DESTINATION /usr/share/applications
          COMPONENT system_integration EXCLUDE_FROM_ALL)
  install(FILES data/org.varnolt.Varnolt.metainfo.xml DESTINATION /usr/share/metainfo
          COMPONENT system_integration EXCLUDE_FROM_ALL)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnolt)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Varnolt developers")
set(CPACK_PACKAGE_CONTACT "Varnolt developers <varnolt@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray bell that rings seconds before a daily meeting")
set(CPACK_PACKAGE_DESCRIPTION
    "Varnolt sits in the system tray and, every day, rings a fixed number of
seconds before a meeting (by default 58 seconds before 13:00), so you join
on time. The tray icon shows when the next ring is due; a small window sets
the meeting time and the lead time. The ring is a bundled chime or your own
ring.mp3, played through ffplay, paplay or aplay. Headless modes print the
settings and the next trigger, play the ring once, or write the settings
file.")
set(CPACK_PACKAGING_INSTALL_PREFIX "${VARNOLT_PACKAGE_PREFIX}")
set(CPACK_STRIP_FILES ON)

# One package from the relocatable files plus the system links and desktop files.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL runtime system_integration)

set(CPACK_DEBIAN_PACKAGE_NAME varnolt)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The ring needs one command-line player; ffplay is the first one the program tries.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg | pulseaudio-utils | alsa-utils")

set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/")

include(CPack)
