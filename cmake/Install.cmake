# Install layout:
#   lib/murmelo/murmelo_hub, lib/murmelo/murmelo_hub_window, lib/murmelo/murmelo_desk,
#   lib/murmelo/Skins/...
#   bin/murmelo_hub, bin/murmelo_desk          relative symlinks into lib/murmelo
#   share/applications/murmelo-*.desktop, share/icons/hicolor/*/apps/murmelo-*.{png,svg}
#   lib/systemd/user/murmelo-hub.service, share/doc/murmelo/README.md
# The desk finds its skins beside its own file, and Qt reports that file through
# /proc/self/exe, symlinks resolved; so the programs live in a folder of their own and bin/
# only points there.
include(GNUInstallDirs)

set(MURMELO_PRIVATE_DIR lib/murmelo)
set(murmelo_icon_sizes 16 22 24 32 48 64 128 256)
file(RELATIVE_PATH murmelo_bin_to_private
     /${CMAKE_INSTALL_BINDIR} /${MURMELO_PRIVATE_DIR})

function(murmelo_install_program target icon)
  install(TARGETS ${target} RUNTIME DESTINATION ${MURMELO_PRIVATE_DIR})
  set(link ${CMAKE_BINARY_DIR}/launchers/${target})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/launchers)
  file(CREATE_LINK ${murmelo_bin_to_private}/${target} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/${icon}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size ${murmelo_icon_sizes})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/${size}x${size}/${icon}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/scalable/${icon}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endfunction()

murmelo_install_program(murmelo_hub murmelo-hub)
# The hub's windows, which murmelo_hub starts from its own folder; nobody calls it by name.
install(TARGETS murmelo_hub_window RUNTIME DESTINATION ${MURMELO_PRIVATE_DIR})
# systemd looks for user units in lib/systemd/user below both /usr and /usr/local.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/murmelo-hub.service DESTINATION lib/systemd/user)

murmelo_install_program(murmelo_desk murmelo-desk)
# The trailing slash installs the sample skins themselves into Skins/, not a skins/ folder.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/skins/ DESTINATION ${MURMELO_PRIVATE_DIR}/Skins)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)
