# Installs the service unit, at install time (see packaging.cmake): the
# programs it starts are where this install puts them, and it goes where
# systemd looks: /lib/systemd/system for the /usr prefix (where Debian 12's
# debhelper and dpkg keep units), PREFIX/lib/systemd/system for any other.
set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(unit_dir /lib/systemd/system)
endif()
file(READ "${ferrow_unit_source}" unit)
string(REPLACE " /usr/bin/" " ${CMAKE_INSTALL_PREFIX}/${ferrow_bindir}/"
       unit "${unit}")
get_filename_component(name "${ferrow_unit_source}" NAME)
file(WRITE "${ferrow_unit_staging}/${name}" "${unit}")
file(INSTALL DESTINATION "${unit_dir}" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES "${ferrow_unit_staging}/${name}")
