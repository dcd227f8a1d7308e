# Install rules and the Debian package.
#
# ferrow_install_program(NAME) installs the executable target NAME with its
# manual page doc/NAME.1 and, if there is one, its bash completion
# contrib/NAME.bash-completion. The package carries every installed program,
# the service units contrib/systemd/ferrow-monitor@.service and (with the
# exporter) ferrow-exporter.service with its targets file for
# /etc/ferrow/targets, a conffile, and the monitoring examples
# (contrib/prometheus, alertmanager, grafana) under
# share/doc/ferrow/examples. debian/rules builds with these same rules, so
# both packages hold the same files. This file is included once the
# programs' targets are defined, so that it knows whether the exporter is
# built.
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

# The service units: the install prefix is known only at install time (cpack
# and `cmake --install --prefix` choose their own), so a script writes them.
set(ferrow_units ${PROJECT_SOURCE_DIR}/contrib/systemd/ferrow-monitor@.service)
set(ferrow_targets "")
if(TARGET ferrow-exporter)
  list(APPEND ferrow_units ${PROJECT_SOURCE_DIR}/contrib/systemd/ferrow-exporter.service)
  set(ferrow_targets ${PROJECT_SOURCE_DIR}/contrib/systemd/targets)
endif()
install(CODE "
  set(ferrow_unit_sources \"${ferrow_units}\")
  set(ferrow_targets_source \"${ferrow_targets}\")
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

# The examples for the monitoring around the service, as they are in the
# tree (Debian keeps examples uncompressed too).
foreach(example prometheus alertmanager grafana)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/contrib/${example}
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
          FILE_PERMISSIONS ${ferrow_doc_mode}
          DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
endforeach()

set(ferrow_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
ferrow_gzip(${CMAKE_CURRENT_SOURCE_DIR}/doc/changelog ${ferrow_changelog})
add_custom_target(changelog ALL DEPENDS ${ferrow_changelog})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${ferrow_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} PERMISSIONS ${ferrow_doc_mode})

# The package's version carries a Debian revision (below), so the .deb made
# here has the Debian changelog and lintian's overrides, as the one built
# from debian/ has them from debhelper (whose build turns this off). Only
# into /usr, where a package installs: not into /usr/local.
option(FERROW_DEBIAN_FILES
       "Install the Debian changelog and lintian overrides (for the .deb)" ON)
if(FERROW_DEBIAN_FILES)
  set(ferrow_debian_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
  ferrow_gzip(${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog ${ferrow_debian_changelog})
  add_custom_target(debian-changelog ALL DEPENDS ${ferrow_debian_changelog})
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\"
           TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
           FILES \"${ferrow_debian_changelog}\")
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/lintian/overrides\"
           TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
           FILES \"${CMAKE_CURRENT_SOURCE_DIR}/debian/ferrow.lintian-overrides\"
           RENAME ferrow)
    endif()")
endif()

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

ferrow-exporter probes a fleet of targets, listed in a file with labels,
from one process on its own schedule, and serves each target's counters,
histogram and recent percentiles to Prometheus on one port, with a
blackbox-style /probe.

The units ferrow-exporter.service (every target of /etc/ferrow/targets)
and ferrow-monitor@.service (one instance per target) run them as
services; neither is enabled on installation.")
# One version for both packages: the Debian revision of debian/changelog's
# first entry, whose upstream part must be the project's. Two packages of
# one name whose versions differ would have dpkg take one for an upgrade of
# the other.
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog ferrow_debian_entry
     LIMIT_COUNT 1)
if(NOT ferrow_debian_entry MATCHES "^ferrow \\(([^)-]+)-([^)]+)\\)")
  message(FATAL_ERROR "debian/changelog: no version in '${ferrow_debian_entry}'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "debian/changelog is at ${CMAKE_MATCH_1}-${CMAKE_MATCH_2}, "
                      "the project at ${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/debian/changelog)

# The maintainer scripts: debian/'s, with what debhelper would put in
# place of #DEBHELPER# written out in cmake/deb/ (the exporter's unit is
# reloaded, started if enabled, restarted on an upgrade, stopped on removal
# and its links removed on purge; without the exporter there is none of
# that).
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/control)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "")
foreach(script postinst prerm postrm)
  file(READ ${PROJECT_SOURCE_DIR}/debian/ferrow.${script} ferrow_script)
  set(ferrow_part "")
  if(ferrow_targets)
    file(READ ${CMAKE_CURRENT_LIST_DIR}/deb/${script} ferrow_part)
  endif()
  string(REPLACE "#DEBHELPER#\n" "${ferrow_part}" ferrow_script "${ferrow_script}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/control/${script} "${ferrow_script}")
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
       ${CMAKE_CURRENT_BINARY_DIR}/control/${script})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/debian/ferrow.${script}
               ${CMAKE_CURRENT_LIST_DIR}/deb/${script})
endforeach()
# The exporter's targets file is the user's: a conffile, as debhelper marks
# every file under /etc.
if(ferrow_targets)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/control/conffiles "/etc/ferrow/targets\n")
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
       ${CMAKE_CURRENT_BINARY_DIR}/control/conffiles)
endif()
# Scripts 0755, whatever the umask made of the file.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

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
if(FERROW_DEBIAN_FILES)
  add_dependencies(deb debian-changelog)
endif()
