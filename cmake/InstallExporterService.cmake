# Runs at install time: the exporter's unit and its arguments file, with the unit's two paths
# (the program, the arguments) those of this install's prefix. For the prefix /usr, as the
# package installs, the arguments go to /etc/default; for any other prefix they stay under it,
# so that an install into a scratch or home folder writes nothing to /etc.
# Set by the install rule: QUORIX_SOURCE_DIR, QUORIX_STAGING_DIR, QUORIX_BINDIR, QUORIX_SYSCONFDIR.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sysconfdir /etc)
else()
  set(sysconfdir "${CMAKE_INSTALL_PREFIX}/${QUORIX_SYSCONFDIR}")
endif()
file(READ "${QUORIX_SOURCE_DIR}/data/quorix4600-exporter.service" unit)
foreach(setting "ExecStart=/usr/bin/quorix4600-exporter "
    "EnvironmentFile=-/etc/default/quorix4600-exporter\n")
  string(FIND "${unit}" "\n${setting}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the exporter's unit has no line ${setting}")
  endif()
endforeach()
string(REPLACE "\nExecStart=/usr/bin/quorix4600-exporter "
  "\nExecStart=${CMAKE_INSTALL_PREFIX}/${QUORIX_BINDIR}/quorix4600-exporter " unit "${unit}")
string(REPLACE "\nEnvironmentFile=-/etc/default/quorix4600-exporter\n"
  "\nEnvironmentFile=-${sysconfdir}/default/quorix4600-exporter\n" unit "${unit}")
file(WRITE "${QUORIX_STAGING_DIR}/quorix4600-exporter.service" "${unit}")
file(INSTALL "${QUORIX_STAGING_DIR}/quorix4600-exporter.service"
  DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
file(INSTALL "${QUORIX_SOURCE_DIR}/data/quorix4600-exporter.default"
  DESTINATION "${sysconfdir}/default" RENAME quorix4600-exporter)
