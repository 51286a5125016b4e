# Relocatable install: <prefix>/bin/varnolt beside <prefix>/assets/default-ring.mp3, where
# the program looks for its ring (the parent of its own directory), plus the desktop files.
# Components: "runtime" (program and ring) and "desktop" (icons, desktop entry, metainfo,
# man page under <prefix>/share). A plain install gives both.
include(GNUInstallDirs)

install(TARGETS varnolt RUNTIME DESTINATION bin COMPONENT runtime)
install(FILES assets/default-ring.mp3 DESTINATION assets COMPONENT runtime)

if(VARNOLT_BUILD_TRAY)
  # Theme icons, drawn by the tray icon's own code at each size.
  add_executable(varnolt_render_icons tools/render_icons.cpp)
  target_link_libraries(varnolt_render_icons PRIVATE varnolt::tray)
  varnolt_target_defaults(varnolt_render_icons)
  set(VARNOLT_ICON_SIZES 16 22 32 48 64 128 256)
  set(VARNOLT_ICON_DIR "${CMAKE_BINARY_DIR}/icons/hicolor")
  set(icon_files "")
  foreach(size IN LISTS VARNOLT_ICON_SIZES)
    list(APPEND icon_files "${VARNOLT_ICON_DIR}/${size}x${size}/apps/org.varnolt.Varnolt.png")
  endforeach()
  add_custom_command(OUTPUT ${icon_files}
    COMMAND varnolt_render_icons "${VARNOLT_ICON_DIR}" ${VARNOLT_ICON_SIZES}
    DEPENDS varnolt_render_icons
    COMMENT "Rendering theme icons")
  add_custom_target(varnolt_icons ALL DEPENDS ${icon_files})
  install(DIRECTORY "${VARNOLT_ICON_DIR}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons"
          COMPONENT desktop)

  install(FILES data/org.varnolt.Varnolt.desktop
          DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT desktop)
  install(FILES data/org.varnolt.Varnolt.metainfo.xml
          DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT desktop)
endif()
install(FILES data/varnolt.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT desktop)
