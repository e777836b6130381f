# What cmake --install puts where, the libqx package for other projects, and
# the two Debian packages of the same tree: sigwire (the programs) and
# libqx-dev (the library). Tests, benchmark and fuzz target install nothing.
include(CMakePackageConfigHelpers)

# The packages and the components of the install that they hold.
set(package_of_programs sigwire)
set(package_of_dev libqx-dev)
foreach(component programs dev)
  set(component_of_${package_of_${component}} ${component})
endforeach()

# cmake/install_layout.txt lists every installed file with its package. The
# manual pages and the documents are installed by that list; the programs,
# the library, its headers, and its CMake and pkg-config files come from the
# rules of their targets below, and the install check holds those to the list.
set(sigwire_layout_file ${PROJECT_SOURCE_DIR}/cmake/install_layout.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sigwire_layout_file})
file(STRINGS ${sigwire_layout_file} sigwire_layout REGEX "^[^#]")
set(sigwire_layout_pages)   # section:page:component, e.g. 1:sigwire-client.1:programs
set(sigwire_layout_docs)    # directory:file:component, e.g. sigwire:copyright:programs
foreach(entry IN LISTS sigwire_layout)
  if(NOT entry MATCHES "^([^ ]+) +([^ ]+)$")
    message(FATAL_ERROR "cmake/install_layout.txt: '${entry}' is not a package and a path")
  endif()
  set(package ${CMAKE_MATCH_1})
  set(path ${CMAKE_MATCH_2})
  if(NOT DEFINED component_of_${package})
    message(FATAL_ERROR "cmake/install_layout.txt: no package ${package}")
  endif()
  set(component ${component_of_${package}})
  if(path MATCHES "^share/man/man([1-9])/([^/]+)\\.gz$")
    list(APPEND sigwire_layout_pages ${CMAKE_MATCH_1}:${CMAKE_MATCH_2}:${component})
  elseif(path MATCHES "^share/doc/([^/]+)/([^/]+)$")
    list(APPEND sigwire_layout_docs ${CMAKE_MATCH_1}:${CMAKE_MATCH_2}:${component})
  endif()
endforeach()

# The build tree keeps "server" and "client"; installed, those names would
# clash with common commands.
install(PROGRAMS $<TARGET_FILE:server> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME sigwire-server COMPONENT programs)
install(PROGRAMS $<TARGET_FILE:client> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME sigwire-client COMPONENT programs)
# cmake --install --strip, and cpack: the programs lose their symbols, the
# archive its debug information, as Debian strips them.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program sigwire-server sigwire-client)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()" COMPONENT programs)

# The manual pages of the layout go in gzip -9n, with the version on their
# .Os line.
find_program(SIGWIRE_GZIP gzip REQUIRED)
set(sigwire_page_files)
foreach(entry IN LISTS sigwire_layout_pages)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 section)
  list(GET entry 1 page)
  list(GET entry 2 component)
  set(out ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/man/${page} -DOUT=${out}
            -DVERSION=${PROJECT_VERSION} -DGZIP=${SIGWIRE_GZIP}
            -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page} ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
    COMMENT "Manual page ${page}.gz")
  list(APPEND sigwire_page_files ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${sigwire_page_files})

# find_package(libqx) gives libqx::qx.
set(libqx_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/libqx)
install(TARGETS qx EXPORT libqxTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/libqx COMPONENT dev)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment
      --remove-section=.note --enable-deterministic-archives
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:qx>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT dev)
install(EXPORT libqxTargets NAMESPACE libqx:: DESTINATION ${libqx_cmake_dir} COMPONENT dev)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/libqxConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES cmake/libqxConfig.cmake ${PROJECT_BINARY_DIR}/libqxConfigVersion.cmake
        DESTINATION ${libqx_cmake_dir} COMPONENT dev)

# pkg-config: libqx.pc finds the prefix from where it lies, so the tree works
# wherever it is moved. It sits in <libdir>/pkgconfig; this is the way up.
file(RELATIVE_PATH libqx_pc_to_prefix
     /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" libqx_pc_to_prefix "${libqx_pc_to_prefix}")
configure_file(cmake/libqx.pc.in ${PROJECT_BINARY_DIR}/libqx.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/libqx.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)

# Each package's copyright (Debian's machine-readable form, with the licence
# of LICENSE) and its changelog, named as Debian names it for a version
# without a Debian revision.
file(READ LICENSE sigwire_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${sigwire_license}")
set(sigwire_copyright_holder "${CMAKE_MATCH_1}")
string(FIND "${sigwire_license}" "Permission" sigwire_license_start)
string(SUBSTRING "${sigwire_license}" ${sigwire_license_start} -1 sigwire_license)
string(STRIP "${sigwire_license}" sigwire_license)
string(REPLACE "\n\n" "\n.\n" sigwire_license "${sigwire_license}")
string(REPLACE "\n" "\n " sigwire_license "${sigwire_license}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: sigwire

Files: *
Copyright: ${sigwire_copyright_holder}
License: Expat
 ${sigwire_license}
")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND ${SIGWIRE_GZIP} -9nc ${PROJECT_SOURCE_DIR}/cmake/debian/changelog > changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Package changelog")
add_custom_target(package_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
# Both go in each package's documents, as the layout lists them.
foreach(entry IN LISTS sigwire_layout_docs)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 directory)
  list(GET entry 1 file)
  list(GET entry 2 component)
  install(FILES ${PROJECT_BINARY_DIR}/${file} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${directory}
          COMPONENT ${component})
endforeach()

# cpack: one .deb per component.
set(SIGWIRE_PACKAGE_MAINTAINER "sigwire developers <sigwire@example.org>"
    CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sigwire)
set(CPACK_PACKAGE_CONTACT ${SIGWIRE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SIGWIRE_PACKAGE_MAINTAINER})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs dev)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME ${package_of_programs})
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${package_of_dev})
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The first line of each is the package's synopsis.
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
    "pass a text message between two processes with SIGUSR1 and SIGUSR2
sigwire-server prints its pid and rebuilds a message sent to it one bit per
signal, acknowledging every bit; sigwire-client sends a message to that pid
one bit per acknowledgement and traces every bit.")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "string, memory, base conversion and formatted output routines (static)
libqx is the static library sigwire is built with: string, memory, decimal,
base conversion and unbuffered output routines, and the qx_printf
formatted-output engine, with its C++17 headers, a CMake package and a
pkg-config file.")
# The programs' dependencies come from the shared libraries they link; the
# library's users bring their own C library.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
# A cross build's packages are for the target: dpkg names its architecture.
# This machine's package database knows nothing of the target's libraries, so
# there the dependency on the C library is written out.
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS libc6)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
include(CPack)
