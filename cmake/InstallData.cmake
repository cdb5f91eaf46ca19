# Installs what the two programs need beside them: the desktop entry and
# AppStream metadata under one ID, the icon as SVG and as PNGs of the usual
# sizes (drawn from the SVG with rsvg-convert when it is there), the help
# pages, the manual pages and the bash and zsh completions.
include(GNUInstallDirs)
set(DRAVO_APP_ID org.dravoiso.DravoISO)

install(FILES ${PROJECT_SOURCE_DIR}/resources/${DRAVO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/${DRAVO_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/dravoiso.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/help/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dravoiso/help)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/man/dravoiso.1
              ${PROJECT_SOURCE_DIR}/packaging/man/dravoiso-cli.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/completion/dravoiso-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME dravoiso-cli)
# zsh's own folder for completions that come with a program; Debian's zsh
# looks in vendor-completions instead (scripts/make-deb.sh moves it there).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/completion/_dravoiso-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)

set(DRAVO_ICON_SIZES 16 22 24 32 48 64 128 256)
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  set(pngs "")
  foreach(size IN LISTS DRAVO_ICON_SIZES)
    set(png ${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/dravoiso.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png}
              ${PROJECT_SOURCE_DIR}/resources/icons/dravoiso.svg
      DEPENDS ${PROJECT_SOURCE_DIR}/resources/icons/dravoiso.svg
      VERBATIM)
    list(APPEND pngs ${png})
  endforeach()
  add_custom_target(dravo_icons ALL DEPENDS ${pngs})
  install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/hicolor
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
else()
  message(STATUS "rsvg-convert not found (package librsvg2-bin): the icon is installed as SVG only")
endif()
