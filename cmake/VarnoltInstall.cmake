# Relocatable install: <prefix>/bin/varnolt beside <prefix>/assets/default-ring.mp3, where
# the program looks for its ring (the parent of its own directory), plus the desktop files.
# Components: "runtime" (program and ring) and "desktop" (icons, desktop entry, metainfo,
# man page under <prefix>/share). A plain install gives both. The Debian package lays the
# same files out under /usr from a component of its own (VarnoltPackage.cmake).
include(GNUInstallDirs)

install(TARGETS varnolt RUNTIME DESTINATION bin COMPONENT runtime)
install(FILES assets/default-ring.mp3 DESTINATION assets COMPONENT runtime)

if(VARNOLT_BUILD_TRAY)
  # Theme icons, rendered into VARNOLT_ICON_DIR by tools/ (target varnolt_icons).
  install(DIRECTORY "${VARNOLT_ICON_DIR}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons"
          COMPONENT desktop)

  install(FILES data/org.varnolt.Varnolt.desktop
          DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT desktop)
  install(FILES data/org.varnolt.Varnolt.metainfo.xml
          DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT desktop)
endif()
install(FILES data/varnolt.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT desktop)
