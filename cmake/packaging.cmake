# Install rules and the Debian package.
#
# ferrow_install_program(NAME) installs the executable target NAME with its
# manual page doc/NAME.1 and, if there is one, its bash completion
# contrib/NAME.bash-completion. The package carries every installed program
# and the service unit contrib/systemd/ferrow-monitor@.service.
#
# `cmake --build DIR --target deb` builds the .deb, byte-for-byte the same
# for one commit: cmake/deb.sh fixes the time stamps and the umask, the
# generated files are compressed without names or times, and the installed
# files' modes are fixed here.
include(GNUInstallDirs)

set(FERROW_MAINTAINER "ferrow developers <maintainers@ferrow.dev>"
    CACHE STRING "Maintainer of the Debian package (name <address>)")

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
set(ferrow_doc_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# gzip -9n: no name or time stamp in the header, as Debian's tools expect.
function(ferrow_gzip source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND gzip -9n -c ${source} > ${output}
    DEPENDS ${source})
endfunction()

function(ferrow_install_program name)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                      GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${name}.1.gz)
  ferrow_gzip(${PROJECT_SOURCE_DIR}/doc/${name}.1 ${page})
  add_custom_target(${name}-manpage ALL DEPENDS ${page})
  add_dependencies(deb ${name} ${name}-manpage)
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          PERMISSIONS ${ferrow_doc_mode})
  set(completion ${PROJECT_SOURCE_DIR}/contrib/${name}.bash-completion)
  if(EXISTS ${completion})
    install(FILES ${completion}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME ${name} PERMISSIONS ${ferrow_doc_mode})
  endif()
endfunction()

# The service unit: the install prefix is known only at install time (cpack
# and `cmake --install --prefix` choose their own), so a script writes it.
install(CODE "
  set(ferrow_unit_source \"${PROJECT_SOURCE_DIR}/contrib/systemd/ferrow-monitor@.service\")
  set(ferrow_unit_staging \"${CMAKE_CURRENT_BINARY_DIR}/unit\")
  set(ferrow_bindir \"${CMAKE_INSTALL_BINDIR}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install-unit.cmake)

# The copyright file in the machine-readable format, made from LICENSE so
# that the licence text has one home.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE ferrow_licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${ferrow_licence}")
set(ferrow_holder "${CMAKE_MATCH_1}")
string(FIND "${ferrow_licence}" "Permission" ferrow_start)
string(SUBSTRING "${ferrow_licence}" ${ferrow_start} -1 ferrow_licence)
string(STRIP "${ferrow_licence}" ferrow_licence)
string(REPLACE "\n\n" "\n.\n" ferrow_licence "${ferrow_licence}")
string(REPLACE "\n" "\n " ferrow_licence "${ferrow_licence}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${ferrow_holder}
License: Expat
 ${ferrow_licence}
")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)

set(ferrow_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
ferrow_gzip(${CMAKE_CURRENT_SOURCE_DIR}/doc/changelog ${ferrow_changelog})
add_custom_target(changelog ALL DEPENDS ${ferrow_changelog})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${ferrow_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} PERMISSIONS ${ferrow_doc_mode})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "ferrow developers")
set(CPACK_PACKAGE_CONTACT "${FERROW_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "time TCP handshakes to a host and port, again and again")
# The same text as in debian/control (tools/check-debian.sh compares them).
set(CPACK_PACKAGE_DESCRIPTION
"ferrow measures how long a TCP handshake to host:port takes, repeatedly,
the way an echo-request tool measures round trips, and ends with the
success ratio and the minimum, maximum and average reply time. It shows
whether a service port answers and how fast, from scripts and by hand.

ferrow-stats reads ferrow's output from a pipe or a file and adds loss,
percentiles, jitter and the longest run of failures, a histogram and a
sparkline, or JSON and an SVG picture, and serves the figures to
Prometheus.

The template unit ferrow-monitor@.service runs the two as a service, one
instance per target; it is not enabled on installation.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

add_custom_target(deb
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/deb.sh ${CMAKE_CPACK_COMMAND}
          ${CMAKE_SOURCE_DIR}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  VERBATIM)
add_dependencies(deb changelog)
