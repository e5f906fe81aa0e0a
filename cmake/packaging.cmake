# What a user installs: on Linux a Debian package (cpack -G DEB), on Windows a zip of the two
# programs (cpack -G ZIP). scripts/package makes both. Every version in them is PROJECT_VERSION.

set(ORLA_PACKAGE_MAINTAINER "HALVERN <orla@halvern.example>" CACHE STRING
    "Maintainer named in the Debian package and its changelog")

if(WIN32)
    configure_file(packaging/README-windows.txt.in packaging/README.txt @ONLY NEWLINE_STYLE CRLF)
    install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/README.txt" DESTINATION .)
else()
    set(docDir ${CMAKE_INSTALL_DATADIR}/doc/orla)
    set(changelog "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog")
    orla_configure_compressed("${PROJECT_SOURCE_DIR}/packaging/changelog.in" "${changelog}")
    add_custom_target(package-changelog ALL DEPENDS "${changelog}.gz")
    install(FILES README.md packaging/copyright "${changelog}.gz" DESTINATION ${docDir})
endif()

set(CPACK_PACKAGE_NAME orla)
set(CPACK_PACKAGE_VENDOR HALVERN)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware update for the RV-KT9 wireless accessory")
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORLA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
Orla updates the firmware of the RV-KT9 wireless accessory over Bluetooth
Low Energy, through the USB wireless update adapter, which the computer sees
as a serial port. It finds the adapter, scans for the accessory, connects,
sends the firmware image with a progress display, has the accessory verify
a checksum and tells it to finish.
.
This package holds the dialog (orla), the command line for service benches,
production lines and scripts (orla-cli), a live page of a production line's
record for a screen on the wall (orla-line), and a simulated adapter with
accessories in range (orla-sim) to try them without hardware.]=])
# Directories and files as Debian packages have them, whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The zip, and the one folder in it.
set(CPACK_PACKAGE_FILE_NAME "orla-${PROJECT_VERSION}-windows-x64")

include(CPack)
