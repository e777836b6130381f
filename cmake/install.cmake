# What cmake --install puts where, the libqx package for other projects, and
# the Debian package of the same tree. Tests, benchmark and fuzz target install
# nothing.
include(CMakePackageConfigHelpers)

# The build tree keeps "server" and "client"; installed, those names would
# clash with common commands.
install(PROGRAMS $<TARGET_FILE:server> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME sigwire-server)
install(PROGRAMS $<TARGET_FILE:client> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME sigwire-client)
install(FILES man/sigwire-server.1 man/sigwire-client.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES man/qx_printf.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

# find_package(libqx) gives libqx::qx.
set(libqx_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/libqx)
install(TARGETS qx EXPORT libqxTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/libqx)
install(EXPORT libqxTargets NAMESPACE libqx:: DESTINATION ${libqx_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/libqxConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES cmake/libqxConfig.cmake ${PROJECT_BINARY_DIR}/libqxConfigVersion.cmake
        DESTINATION ${libqx_cmake_dir})

# pkg-config: the .pc is written when it is installed, so it names the prefix
# of that install (cmake --install --prefix, or /usr inside the .deb).
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(libdir \"${CMAKE_INSTALL_LIBDIR}\")
  set(includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(version \"${PROJECT_VERSION}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/libqx.pc.in\"
                 \"${PROJECT_BINARY_DIR}/libqx.pc\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/libqx.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# cpack: a .deb of the install tree.
set(SIGWIRE_PACKAGE_MAINTAINER "sigwire developers <sigwire@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sigwire)
set(CPACK_PACKAGE_CONTACT ${SIGWIRE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "pass a text message between two processes with SIGUSR1 and SIGUSR2")
# The summary is the first line of the control file's Description; this is
# the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "sigwire-server prints its pid and rebuilds a message sent to it one bit per
signal, acknowledging every bit; sigwire-client sends a message to that pid
one bit per acknowledgement and traces every bit.

Also holds libqx, the static library both are built with (string, memory,
decimal, base conversion and unbuffered output routines, and the qx_printf
formatted-output engine), with its C++ headers, a CMake package and a
pkg-config file.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SIGWIRE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES OFF)
include(CPack)
