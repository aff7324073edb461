# The Debian package: cpack -G DEB in the build folder writes zldrserver_<version>_amd64.deb.
# The maintainer scripts make the system user, the program folder and the service unit.
install(TARGETS zldrserver zldr-term RUNTIME DESTINATION bin)
install(FILES README.md DESTINATION share/doc/zldrserver)
install(DIRECTORY docs/walkthrough DESTINATION share/doc/zldrserver)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zldrserver)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Zeldar terminal server for warehouse barcode terminals")
set(CPACK_PACKAGE_DESCRIPTION
  "Serves warehouse barcode terminals over TCP (port 6001) from an embedded SQLite database or SQL Server; runs as the systemd service of the system user zldr in /var/lib/zldrserver.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Zeldar terminal server team <zldr@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The libraries the binaries link, found by dpkg-shlibdeps; the rest the scripts and the
# SQL Server route need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, passwd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tdsodbc, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
