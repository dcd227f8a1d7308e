# Installs the service units, at install time (see packaging.cmake): the
# programs they start are where this install puts them, and they go where
# systemd looks: /lib/systemd/system for the /usr prefix (where Debian 12's
# debhelper and dpkg keep units), PREFIX/lib/systemd/system for any other.
# With the exporter's unit comes its targets file, /etc/ferrow/targets for
# the /usr prefix and PREFIX/etc/ferrow/targets for any other, which the
# unit then reads; an existing one is left as it is, since it is the
# user's (a package's staging tree never has one).
set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
set(etc_dir "${CMAKE_INSTALL_PREFIX}/etc")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(unit_dir /lib/systemd/system)
  set(etc_dir /etc)
endif()
foreach(source IN LISTS ferrow_unit_sources)
  file(READ "${source}" unit)
  # `exec /usr/bin/x` in the monitor's shell command, `ExecStart=/usr/bin/x`
  # in the exporter's.
  string(REGEX REPLACE "([ =])/usr/bin/" "\\1${CMAKE_INSTALL_PREFIX}/${ferrow_bindir}/"
         unit "${unit}")
  string(REPLACE " /etc/ferrow/" " ${etc_dir}/ferrow/" unit "${unit}")
  get_filename_component(name "${source}" NAME)
  file(WRITE "${ferrow_unit_staging}/${name}" "${unit}")
  file(INSTALL DESTINATION "${unit_dir}" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES "${ferrow_unit_staging}/${name}")
endforeach()
if(ferrow_targets_source AND NOT EXISTS "$ENV{DESTDIR}${etc_dir}/ferrow/targets")
  file(INSTALL DESTINATION "${etc_dir}/ferrow" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES "${ferrow_targets_source}")
endif()
