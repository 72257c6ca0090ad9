# Installation and the Debian package. The program, halvorctl and the device simulator go into bin/,
# the menu entry and the product mark into share/ where desktops look for them, the three manual pages,
# the examples of a nightly fleet backup with halvorctl and the example device list that backup reads.
include(GNUInstallDirs)
find_program(HALVOR_GZIP gzip REQUIRED)

set(HALVOR_DEBIAN_DIR ${CMAKE_SOURCE_DIR}/cmake/debian)
set(HALVOR_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/halvorloader)

# The package's changelog and its version must agree, or dpkg and the changelog tell two stories.
file(STRINGS ${HALVOR_DEBIAN_DIR}/changelog HALVOR_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT HALVOR_CHANGELOG_TOP MATCHES "^halvorloader \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR
        "cmake/debian/changelog starts with \"${HALVOR_CHANGELOG_TOP}\": add an entry for ${PROJECT_VERSION}")
endif()

# Manual pages and the changelog are installed compressed with gzip -9n: -n leaves out the file's
# name and time, so that the same sources give the same package.
set(HALVOR_GZIPPED_DIR ${CMAKE_BINARY_DIR}/gzipped)
set(HALVOR_MAN_PAGES HalvorLoader.1 halvorctl.1 HalvorDeviceSim.1)
list(TRANSFORM HALVOR_MAN_PAGES PREPEND ${CMAKE_SOURCE_DIR}/docs/ OUTPUT_VARIABLE HALVOR_GZIPPED_SOURCES)
list(APPEND HALVOR_GZIPPED_SOURCES ${HALVOR_DEBIAN_DIR}/changelog)
foreach(source IN LISTS HALVOR_GZIPPED_SOURCES)
    get_filename_component(name ${source} NAME)
    add_custom_command(OUTPUT ${HALVOR_GZIPPED_DIR}/${name}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${HALVOR_GZIPPED_DIR}/${name}
        COMMAND ${HALVOR_GZIP} -9nf ${HALVOR_GZIPPED_DIR}/${name}
        DEPENDS ${source}
        VERBATIM)
    list(APPEND HALVOR_GZIPPED ${HALVOR_GZIPPED_DIR}/${name}.gz)
endforeach()
add_custom_target(halvor_gzipped_docs ALL DEPENDS ${HALVOR_GZIPPED})

install(TARGETS HalvorLoader halvorctl HalvorDeviceSim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(page IN LISTS HALVOR_MAN_PAGES)
    install(FILES ${HALVOR_GZIPPED_DIR}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${HALVOR_GZIPPED_DIR}/changelog.gz ${HALVOR_DEBIAN_DIR}/copyright DESTINATION ${HALVOR_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/resources/examples/halvorctl-fleet.service
              ${CMAKE_SOURCE_DIR}/resources/examples/halvorctl-fleet.timer
              ${CMAKE_SOURCE_DIR}/resources/examples/halvorctl-fleet-failed@.service
        DESTINATION ${HALVOR_DOC_DIR}/examples)
install(FILES ${CMAKE_SOURCE_DIR}/resources/halvorloader.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/halvorloader.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The example device list is configuration: under /usr (the package) it belongs in /etc, as
# GNUInstallDirs has it, and an install into a folder of one's own keeps it in that folder's etc/.
if(CMAKE_INSTALL_FULL_SYSCONFDIR STREQUAL "/etc")
    set(HALVOR_DEVICES_DIR /etc/halvorctl)
else()
    set(HALVOR_DEVICES_DIR ${CMAKE_INSTALL_SYSCONFDIR}/halvorctl)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/resources/examples/devices DESTINATION ${HALVOR_DEVICES_DIR})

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
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "HalvorLoader maintainers <maintainers@halvorloader.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The installed programs carry no symbols; a debugger is used on a build of the same sources.
set(CPACK_STRIP_FILES ON)
# The device list is the technician's own once edited: as a conffile, an upgrade or a remove keeps
# the edited file, and only a purge takes it away.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${HALVOR_DEBIAN_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps finds the libraries the executables link; Qt's platform plugins are loaded at run
# time, so the one that puts the window on an X or Wayland desktop is named by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
include(CPack)
