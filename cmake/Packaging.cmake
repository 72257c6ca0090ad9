# Installation and the Debian package. The program, halvorctl and the device simulator go into bin/,
# the menu entry and the product mark into share/ where desktops look for them, halvorctl's manual
# page and the examples of a nightly fleet backup with it.
include(GNUInstallDirs)

install(TARGETS HalvorLoader halvorctl HalvorDeviceSim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/halvorctl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/resources/examples/halvorctl-fleet.service
              ${CMAKE_SOURCE_DIR}/resources/examples/halvorctl-fleet.timer
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/halvorloader/examples)
install(FILES ${CMAKE_SOURCE_DIR}/resources/halvorloader.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/halvorloader.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvorloader)
set(CPACK_PACKAGE_VENDOR "Halvor")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Backs up and restores the user partition of an industrial terminal over TCP")
set(CPACK_PACKAGE_DESCRIPTION
    "Norvane Remote Backup saves the user partition of a terminal into an image\n\
file (*.hpi) and writes such an image back over the network, for stream\n\
devices and FTP devices alike. halvorctl does the same from the command\n\
line, for verified, scripted and nightly backups of many devices. The\n\
package also holds HalvorDeviceSim, a simulated device to try the tool\n\
without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "HalvorLoader maintainers <halvorloader@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# dpkg-shlibdeps finds the libraries the executables link; Qt's platform plugins are loaded at run
# time, so the one that puts the window on an X or Wayland desktop is named by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
include(CPack)
