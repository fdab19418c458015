# cmake --install and the .deb (CPack), in the layout of GerInstallDirs.cmake:
#
#   ger17900-host, ger17900-server                      BINDIR
#   libPKG_GER17900.so, libger_host_rtl.so              LIBDIR/ger17900
#   ger17900-host.ini, server.conf (the service's)      SYSCONFDIR/ger17900
#   ger17900-demo.ini                                   DATADIR/ger17900
#   ger17900-server.service                             the systemd unit folder
#   ger17900-host.desktop                               DATADIR/applications
#   README.md, server-README.md, the example balancete  DATADIR/doc/ger17900
#
# The scenario runner and the screenshot tool are not installed: they drive the tests
# and the docs from a build tree (their defaults are the build's own files).
#
# The .deb: cpack --preset deb, after the release build (its prefix is /usr). Its
# maintainer scripts (packaging/deb) make the system user ger17900 and the service's
# token, and enable the service.

if(NOT TARGET ger17900-server)
  return()
endif()

# A folder under the prefix stays relative (cmake --install --prefix moves it); /etc and
# /var for the prefix /usr, or /etc/opt/... and /var/opt/..., are absolute.
function(ger_install_destination out full relative)
  if(full STREQUAL "${CMAKE_INSTALL_PREFIX}/${relative}")
    set(${out} "${relative}" PARENT_SCOPE)
  else()
    set(${out} "${full}" PARENT_SCOPE)
  endif()
endfunction()
ger_install_destination(ger_confdir "${GER_INSTALL_FULL_CONFDIR}" "${CMAKE_INSTALL_SYSCONFDIR}/ger17900")
set(GER_INSTALL_FULL_DATADIR "${CMAKE_INSTALL_FULL_DATADIR}/ger17900")
set(GER_INSTALL_FULL_DOCDIR "${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/ger17900")
set(GER_INSTALL_FULL_LIBEXECDIR "${CMAKE_INSTALL_FULL_LIBEXECDIR}/ger17900")
# systemd reads units from /lib/systemd/system on Debian 12; under another prefix the
# unit lies in PREFIX/lib/systemd/system for the administrator to link.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(GER_INSTALL_UNITDIR "/lib/systemd/system" CACHE STRING "Folder of the systemd unit")
else()
  set(GER_INSTALL_UNITDIR "lib/systemd/system" CACHE STRING "Folder of the systemd unit")
endif()

# The programs.
set(ger_programs ger17900-server)
if(TARGET ger17900-host)
  list(APPEND ger_programs ger17900-host)
endif()
install(TARGETS ${ger_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The package and the run-time it shares with the host, beside each other.
if(TARGET PKG_GER17900)
  set_target_properties(ger_host_rtl PKG_GER17900 PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ger_host_rtl PKG_GER17900 LIBRARY DESTINATION ${GER_INSTALL_PKGLIBDIR})
endif()

# The configuration: the host's and the service's (conffiles of the .deb), the demo's.
configure_file(${PROJECT_SOURCE_DIR}/packaging/ger17900-host.ini.in ${PROJECT_BINARY_DIR}/packaging/ger17900-host.ini
               @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/server.conf.in ${PROJECT_BINARY_DIR}/packaging/server.conf @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/ger17900-host.ini ${PROJECT_BINARY_DIR}/packaging/server.conf
        DESTINATION ${ger_confdir})
install(FILES ${PROJECT_SOURCE_DIR}/config/ger17900-demo.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/ger17900)

# The service's start script (the unit's, and a container's).
configure_file(${PROJECT_SOURCE_DIR}/packaging/ger17900-server-start.in
               ${PROJECT_BINARY_DIR}/packaging/ger17900-server-start @ONLY)
install(PROGRAMS ${PROJECT_BINARY_DIR}/packaging/ger17900-server-start
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/ger17900)

# The service and the desktop entry.
configure_file(${PROJECT_SOURCE_DIR}/packaging/ger17900-server.service.in
               ${PROJECT_BINARY_DIR}/packaging/ger17900-server.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/ger17900-server.service DESTINATION ${GER_INSTALL_UNITDIR})
if(TARGET ger17900-host)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/ger17900-host.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()

# What to read.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/balancete-01-2015.csv
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ger17900)
install(FILES ${PROJECT_SOURCE_DIR}/server/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ger17900
        RENAME server-README.md)

# The manual pages, the copyright and the changelog, compressed as Debian ships them
# (gzip -n: no name or time stamp, so the files are the same at every build).
find_program(GER_GZIP gzip REQUIRED)
set(ger_gzipped)
foreach(entry man/ger17900-server.1 man/ger17900-host.1 changelog)
  get_filename_component(name ${entry} NAME)
  set(out ${PROJECT_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${out} COMMAND ${GER_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/${entry} > ${out}
                     DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${entry} VERBATIM)
  list(APPEND ger_gzipped ${out})
endforeach()
add_custom_target(ger_packaging_docs ALL DEPENDS ${ger_gzipped})
install(FILES ${PROJECT_BINARY_DIR}/packaging/ger17900-server.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET ger17900-host)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/ger17900-host.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ger17900)

# The .deb.
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/${script}.in ${PROJECT_BINARY_DIR}/packaging/deb/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                 WORLD_EXECUTE)
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/packaging/deb/conffiles
     "${GER_INSTALL_FULL_CONFDIR}/ger17900-host.ini\n${GER_INSTALL_FULL_CONFDIR}/server.conf\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ger17900)
set(CPACK_PACKAGE_VENDOR "GER17900")
# The package's maintainer, as the Debian control file names it.
set(GER_MAINTAINER "GER17900 developers <ger17900-dev@example.org>" CACHE STRING "Maintainer of the .deb")
set(CPACK_PACKAGE_CONTACT "${GER_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ECF Y672 screen (Lucro Presumido), its desktop host and server")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "The desktop host ger17900-host with the screen GER17900, Outras\n"
       "Informações (Lucro Presumido): the lines of register Y672 of the ECF\n"
       "per company and year. The application server ger17900-server runs as\n"
       "the systemd service ger17900-server (SQLite database in\n"
       "${GER_INSTALL_FULL_STATEDIR}, settings and bearer token in\n"
       "${GER_INSTALL_FULL_CONFDIR}).")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
# Absolute destinations (/etc, /lib/systemd) are staged into the package too.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' packages come from dpkg-shlibdeps; adduser for the maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ".${GER_INSTALL_FULL_PKGLIBDIR}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
# Qt's own texts in Portuguese, and the fonts the screen was drawn with.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/packaging/deb/postinst ${PROJECT_BINARY_DIR}/packaging/deb/prerm
    ${PROJECT_BINARY_DIR}/packaging/deb/postrm ${PROJECT_BINARY_DIR}/packaging/deb/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
