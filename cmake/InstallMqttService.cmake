# Runs at install time: the bridge's unit and its configuration, with the unit's two paths (the
# program, the configuration) those of this install's prefix. For the prefix /usr, as the
# package installs, the configuration goes to /etc; for any other prefix it stays under it.
# Set by the install rule: QUORIX_SOURCE_DIR, QUORIX_STAGING_DIR, QUORIX_BINDIR, QUORIX_SYSCONFDIR.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sysconfdir /etc)
else()
  set(sysconfdir "${CMAKE_INSTALL_PREFIX}/${QUORIX_SYSCONFDIR}")
endif()
file(READ "${QUORIX_SOURCE_DIR}/data/quorix4600-mqtt.service" unit)
set(exec "\nExecStart=/usr/bin/quorix4600-mqtt --config /etc/quorix4600-mqtt.conf\n")
string(FIND "${unit}" "${exec}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the bridge's unit has no line ${exec}")
endif()
string(REPLACE "${exec}" "\nExecStart=${CMAKE_INSTALL_PREFIX}/${QUORIX_BINDIR}/quorix4600-mqtt --config ${sysconfdir}/quorix4600-mqtt.conf\n" unit "${unit}")
file(WRITE "${QUORIX_STAGING_DIR}/quorix4600-mqtt.service" "${unit}")
file(INSTALL "${QUORIX_STAGING_DIR}/quorix4600-mqtt.service"
  DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
file(INSTALL "${QUORIX_SOURCE_DIR}/data/quorix4600-mqtt.conf" DESTINATION "${sysconfdir}")
