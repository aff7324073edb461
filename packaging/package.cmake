# The Debian package: cpack -G DEB in the build folder writes zldrserver_<version>_amd64.deb.
# The maintainer scripts make the system user and the program folder and enable the service
# unit the package ships; the unit is written at build time by the code `zldrserver install`
# writes units with (packaging/write_unit.cpp), for the settings the package starts with.
set(ZLDR_PACKAGE_MAINTAINER "Zeldar terminal server team <zldrserver@zeldar.example>"
  CACHE STRING "The Maintainer field of the Debian package and its changelog")
set(ZLDR_PACKAGE_USER zldr)
set(ZLDR_PACKAGE_HOME /var/lib/zldrserver)
set(ZLDR_PACKAGE_DATABASE TSD_DEPOT)
set(ZLDR_PACKAGE_PORT 6001)
# The service name rule (ServiceZLDRServer_<DATABASE>_<PORT>); the tool refuses another.
set(ZLDR_PACKAGE_UNIT ServiceZLDRServer_${ZLDR_PACKAGE_DATABASE}_${ZLDR_PACKAGE_PORT}.service)
set(ZLDR_PACKAGE_OUT ${CMAKE_BINARY_DIR}/packaging)
set(ZLDR_PACKAGE_PREFIX /usr)

add_executable(zldr-write-unit ${CMAKE_CURRENT_LIST_DIR}/write_unit.cpp)
target_include_directories(zldr-write-unit PRIVATE ${CMAKE_BINARY_DIR}/layers/app)
target_link_libraries(zldr-write-unit PRIVATE zldr_app)
add_custom_command(OUTPUT ${ZLDR_PACKAGE_OUT}/unit/${ZLDR_PACKAGE_UNIT}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZLDR_PACKAGE_OUT}/unit
  COMMAND zldr-write-unit ${ZLDR_PACKAGE_OUT}/unit ${ZLDR_PACKAGE_UNIT} ${ZLDR_PACKAGE_PREFIX}/bin/zldrserver
    ${ZLDR_PACKAGE_HOME}/ ${ZLDR_PACKAGE_USER} ${ZLDR_PACKAGE_DATABASE} ${ZLDR_PACKAGE_PORT}
  DEPENDS zldr-write-unit
  COMMENT "Writing the service unit of the package")

# The changelog names the version being built.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ZLDR_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT ZLDR_CHANGELOG_TOP MATCHES "^zldrserver \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog.in does not begin with version ${PROJECT_VERSION}: ${ZLDR_CHANGELOG_TOP}")
endif()
foreach(f changelog copyright postinst prerm postrm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/${f}.in ${ZLDR_PACKAGE_OUT}/debian/${f} @ONLY)
endforeach()
# Debian keeps changelogs compressed, reproducibly (no name, no time stamp).
add_custom_command(OUTPUT ${ZLDR_PACKAGE_OUT}/changelog.gz
  COMMAND gzip -9nc ${ZLDR_PACKAGE_OUT}/debian/changelog > ${ZLDR_PACKAGE_OUT}/changelog.gz
  DEPENDS ${ZLDR_PACKAGE_OUT}/debian/changelog)
set(ZLDR_PACKAGE_FILES ${ZLDR_PACKAGE_OUT}/unit/${ZLDR_PACKAGE_UNIT} ${ZLDR_PACKAGE_OUT}/changelog.gz)
foreach(page zldrserver.1 zldr-term.1)
  add_custom_command(OUTPUT ${ZLDR_PACKAGE_OUT}/man/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZLDR_PACKAGE_OUT}/man
    COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/man/${page} > ${ZLDR_PACKAGE_OUT}/man/${page}.gz
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/man/${page})
  list(APPEND ZLDR_PACKAGE_FILES ${ZLDR_PACKAGE_OUT}/man/${page}.gz)
endforeach()
add_custom_target(zldr-package-files ALL DEPENDS ${ZLDR_PACKAGE_FILES})

install(TARGETS zldrserver zldr-term RUNTIME DESTINATION bin)
install(FILES ${ZLDR_PACKAGE_OUT}/unit/${ZLDR_PACKAGE_UNIT} DESTINATION /lib/systemd/system)
install(FILES ${ZLDR_PACKAGE_OUT}/man/zldrserver.1.gz ${ZLDR_PACKAGE_OUT}/man/zldr-term.1.gz DESTINATION share/man/man1)
set(ZLDR_DOC share/doc/zldrserver)
install(FILES README.md ${ZLDR_PACKAGE_OUT}/debian/copyright ${ZLDR_PACKAGE_OUT}/changelog.gz DESTINATION ${ZLDR_DOC})
# What README refers to, in the same places beside it.
install(DIRECTORY docs DESTINATION ${ZLDR_DOC})
install(DIRECTORY tools/mssql DESTINATION ${ZLDR_DOC}/tools)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zldrserver)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${ZLDR_PACKAGE_PREFIX})
set(CPACK_PACKAGE_CONTACT "${ZLDR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZLDR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "server for warehouse barcode terminals")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Serves warehouse barcode terminals over TCP (port ${ZLDR_PACKAGE_PORT}) from an
embedded SQLite database or SQL Server shared with the accounting system.
It runs as the systemd service ${ZLDR_PACKAGE_UNIT}
of the system user ${ZLDR_PACKAGE_USER} in ${ZLDR_PACKAGE_HOME}.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the binaries link, found by dpkg-shlibdeps; the rest the scripts and the
# SQL Server route need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, passwd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tdsodbc, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${ZLDR_PACKAGE_OUT}/debian/postinst ${ZLDR_PACKAGE_OUT}/debian/prerm ${ZLDR_PACKAGE_OUT}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
