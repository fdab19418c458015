# Where the product lies once installed (GNUInstallDirs), and the build tree laid out the
# same way, so that a program finds what it needs relative to its own folder in both:
#
#   BINDIR/ger17900-host, ger17900-server              the programs
#   LIBDIR/ger17900/libPKG_GER17900.so, libger_host_rtl.so
#                                                      the screen's package and the host's
#                                                      shared run-time, private to the product
#   SYSCONFDIR/ger17900/ger17900-host.ini              the host's configuration
#   SYSCONFDIR/ger17900/server.conf, token             the service's settings and bearer token
#   LOCALSTATEDIR/lib/ger17900/                        the service's database
#   DATADIR/ger17900/ger17900-demo.ini                 the demo configuration
#
# With the prefix /usr, SYSCONFDIR is /etc and LOCALSTATEDIR /var (the .deb); under any
# other prefix they are PREFIX/etc and PREFIX/var (or /etc/opt/..., /var/opt/... for /opt/...).
# The prefix is fixed when configuring (-DCMAKE_INSTALL_PREFIX); stage an install with
# DESTDIR rather than with --prefix, since the programs hold the relative paths below.
include(GNUInstallDirs)

set(GER_INSTALL_PKGLIBDIR "${CMAKE_INSTALL_LIBDIR}/ger17900")
set(GER_INSTALL_FULL_PKGLIBDIR "${CMAKE_INSTALL_PREFIX}/${GER_INSTALL_PKGLIBDIR}")
set(GER_INSTALL_FULL_CONFDIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/ger17900")
set(GER_INSTALL_FULL_STATEDIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/ger17900")

# What the programs look for, relative to their own folder (compile definitions of the shell).
file(RELATIVE_PATH GER_PACKAGE_FROM_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}"
     "${GER_INSTALL_FULL_PKGLIBDIR}/libPKG_GER17900.so")
file(RELATIVE_PATH GER_HOST_CONFIG_FROM_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}"
     "${GER_INSTALL_FULL_CONFDIR}/ger17900-host.ini")
file(RELATIVE_PATH ger_pkglibdir_from_bindir "${CMAKE_INSTALL_FULL_BINDIR}" "${GER_INSTALL_FULL_PKGLIBDIR}")

# Installed programs find the private libraries through their RPATH, relative to
# themselves; the libraries beside each other (GerInstall.cmake sets theirs to $ORIGIN).
set(CMAKE_INSTALL_RPATH "$ORIGIN/${ger_pkglibdir_from_bindir}")

# The build tree mirrors the installed layout: programs in bin, the product's shared
# libraries and packages in LIBDIR/ger17900.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_BINDIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${GER_INSTALL_PKGLIBDIR})
