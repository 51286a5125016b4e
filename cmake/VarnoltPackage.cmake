# Debian package: `cpack` in the build directory writes varnolt_<version>-<release>_<arch>.deb.
#
# The package has its own install component, "deb", which a plain `cmake --install` never
# installs, so source installs keep their relocatable <prefix>/bin + <prefix>/assets layout.
# The package lays the same files out as Debian policy wants them, under /usr:
#   /usr/lib/varnolt/bin/varnolt           the program
#   /usr/lib/varnolt/assets/               its ring, where the program looks (beside bin/)
#   /usr/bin/varnolt                       relative link to ../lib/varnolt/bin/varnolt
#   /usr/share/applications, icons/hicolor, metainfo, man/man1 (compressed)
#   /usr/share/doc/varnolt/                copyright, changelog.Debian.gz, examples/
# The program resolves its own path through links, so it finds /usr/lib/varnolt/assets.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(VARNOLT_PACKAGE_RELEASE 1)
set(package_component deb)
# The program's private tree, relative to the package's /usr. Spelled out rather than taken
# from CMAKE_INSTALL_LIBDIR, which names the multiarch directory on Debian.
set(package_tree lib/varnolt)
set(package_docdir share/doc/varnolt)
set(package_dir "${CMAKE_BINARY_DIR}/package")
file(MAKE_DIRECTORY "${package_dir}")

install(TARGETS varnolt RUNTIME DESTINATION "${package_tree}/bin"
        COMPONENT ${package_component} EXCLUDE_FROM_ALL)
install(FILES assets/default-ring.mp3 DESTINATION "${package_tree}/assets"
        COMPONENT ${package_component} EXCLUDE_FROM_ALL)
# CPACK_STRIP_FILES strips the symbols only; like dh_strip, also drop the compiler's
# .comment and .note sections, which nothing reads at run time.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${package_tree}/bin/varnolt\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT ${package_component} EXCLUDE_FROM_ALL)

# The link is relative, so it holds in any root the package is unpacked into; it dangles in
# the build tree.
file(CREATE_LINK "../${package_tree}/bin/varnolt" "${package_dir}/varnolt" SYMBOLIC)
install(FILES "${package_dir}/varnolt" DESTINATION bin
        COMPONENT ${package_component} EXCLUDE_FROM_ALL)

# Manual pages and Debian changelogs are compressed, without a name or time stamp in the
# header, so the package is the same from one build to the next.
find_program(VARNOLT_GZIP gzip REQUIRED)
function(varnolt_package_gzip source compressed)
  get_filename_component(name "${compressed}" NAME_WLE)
  add_custom_command(OUTPUT "${package_dir}/${compressed}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_CURRENT_SOURCE_DIR}/${source}" "${package_dir}/${name}"
    COMMAND "${VARNOLT_GZIP}" -9nf "${package_dir}/${name}"
    DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${source}"
    COMMENT "Compressing ${source}")
endfunction()
varnolt_package_gzip(data/varnolt.1 varnolt.1.gz)
varnolt_package_gzip(packaging/changelog changelog.Debian.gz)
add_custom_target(varnolt_package_files ALL
  DEPENDS "${package_dir}/varnolt.1.gz" "${package_dir}/changelog.Debian.gz")

install(FILES "${package_dir}/varnolt.1.gz" DESTINATION share/man/man1
        COMPONENT ${package_component} EXCLUDE_FROM_ALL)
install(FILES packaging/copyright "${package_dir}/changelog.Debian.gz"
        DESTINATION "${package_docdir}" COMPONENT ${package_component} EXCLUDE_FROM_ALL)
install(FILES docs/org.varnolt.Varnolt-autostart.desktop DESTINATION "${package_docdir}/examples"
        COMPONENT ${package_component} EXCLUDE_FROM_ALL)

if(VARNOLT_BUILD_TRAY)
  install(DIRECTORY "${VARNOLT_ICON_DIR}" DESTINATION share/icons
          COMPONENT ${package_component} EXCLUDE_FROM_ALL)
  install(FILES data/org.varnolt.Varnolt.desktop DESTINATION share/applications
          COMPONENT ${package_component} EXCLUDE_FROM_ALL)
  install(FILES data/org.varnolt.Varnolt.metainfo.xml DESTINATION share/metainfo
          COMPONENT ${package_component} EXCLUDE_FROM_ALL)
endif()

# The changelog's newest entry names the version the package is built as.
file(STRINGS packaging/changelog changelog_head LIMIT_COUNT 1)
set(package_version "${PROJECT_VERSION}-${VARNOLT_PACKAGE_RELEASE}")
if(NOT changelog_head MATCHES "^varnolt \\(${package_version}\\) ")
  message(WARNING "packaging/changelog begins with \"${changelog_head}\", "
                  "not with an entry for ${package_version}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnolt)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Varnolt developers")
set(CPACK_PACKAGE_CONTACT "Varnolt developers <varnolt@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray bell that rings seconds before a daily meeting")
set(CPACK_PACKAGE_DESCRIPTION
    "Varnolt sits in the system tray and rings a fixed number of seconds before
a daily meeting (by default 58 seconds before 13:00), so you join on time:
every day, or only on the days of the week you choose. The tray icon shows
when the next ring is due; a small window sets the meeting time, the lead
time and the days. The ring is a bundled chime or your own ring.mp3, played
through ffplay or paplay. It also rings before the meetings of your
calendars: an .ics file, a folder of them as CalDAV sync tools keep them, or
a subscription address such as Google Calendar's secret iCal address.
Headless modes print the settings and the next trigger, play the ring once,
or write the settings file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories the package creates are 0755 whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# One package, from the package's own component only.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL ${package_component})

set(CPACK_DEBIAN_PACKAGE_NAME varnolt)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VARNOLT_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps adds the shared libraries to these.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the program starts by name. Ringing is its purpose, so a player that decodes the
# bundled MP3 ring is a dependency: ffplay, the first one the program tries, or paplay, the
# lighter choice where PulseAudio or PipeWire runs (apt takes the first unless one is there).
# aplay (alsa-utils) decodes no MP3, so it cannot stand in for them. Config help opens the
# configuration directory with xdg-open. libcurl fetches calendar addresses; the program
# loads it only when it meets one, so dpkg-shlibdeps cannot see it (Debian 13's
# libcurl4t64 provides libcurl4). It needs 7.85 or later (CURLOPT_PROTOCOLS_STR).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, ffmpeg | pulseaudio-utils, libcurl4 (>= 7.85.0)")
# Qt's platform plugin for Wayland sessions; without it Qt falls back to XWayland. The
# certificates that libcurl checks an https:// calendar address against (without them every
# such fetch fails, "the server's certificate is not trusted"; files and folders need none).
# Evolution Data Server holds the desktop's calendars (GNOME Online Accounts, CalDAV); the
# program loads its libraries only for the "desktop" calendar source.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, ca-certificates, evolution-data-server")

set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/")

include(CPack)
