# One Debian package, murmelo, with both programs: `cpack -G DEB` in a build folder.
# Build it from a build without sanitizers, or dpkg-shlibdeps makes it depend on libasan.

# The package carries the version text the programs show and send.
file(STRINGS ${PROJECT_SOURCE_DIR}/protocol/Protocol.h murmelo_version_line
     REGEX "kVersion = \"[^\"]+\"")
string(REGEX REPLACE ".*kVersion = \"([^\"]+)\".*" "\\1" murmelo_version "${murmelo_version_line}")
if(NOT murmelo_version)
  message(FATAL_ERROR "No kVersion text found in protocol/Protocol.h")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME murmelo)
set(CPACK_PACKAGE_VERSION ${murmelo_version})
set(CPACK_PACKAGE_VENDOR "Murmelo")
set(CPACK_PACKAGE_CONTACT "Murmelo developers <murmelo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text chat for a local network: the hub and the desk")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Murmelo is a text chat for a local network. One operator runs the hub,\n\
murmelo_hub, which admits and relays everyone over TCP port 3242; each\n\
participant runs the desk, murmelo_desk, with a nick in its own colour, a\n\
user list, private conversations and skins.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# dpkg-shlibdeps names, with versions, the packages of every library the programs link
# (libc6, libstdc++6, libqt6core6, libqt6gui6, libqt6widgets6, libqt6network6, libqt6dbus6,
# libjpeg62-turbo, ...). What Qt loads at run time instead of linking is named here: the X11
# platform plugin, the fonts that stand in for "Arial" and carry the Cyrillic glyphs, and the
# Russian catalogue of Qt's own dialog and menu texts.
set(murmelo_runtime_depends
    "qt6-qpa-plugins, fonts-liberation2, fonts-dejavu-core, qt6-translations-l10n")
find_program(MURMELO_DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${murmelo_runtime_depends}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme")

include(CPack)
