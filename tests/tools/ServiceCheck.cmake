# Checks a program's systemd unit without starting it (no root, no running systemd). PROGRAM is
# the program's name (default quorix4600-exporter), EXPORTER its built file.
#   MODE=verify:   systemd-analyze verify on a copy whose ExecStart is the built program, since
#                  the installed path does not exist here. Any remark fails: systemd ignores a
#                  misspelt setting with a warning, and a misspelt hardening setting is one lost.
#   MODE=security: the overall exposure systemd-analyze security gives the unit, at most
#                  MAX_EXPOSURE.
if(NOT PROGRAM)
  set(PROGRAM quorix4600-exporter)
endif()
if(MODE STREQUAL "verify")
  set(scratch "${BUILD_DIR}/service-check")
  file(REMOVE_RECURSE "${scratch}")
  file(MAKE_DIRECTORY "${scratch}")
  file(READ "${UNIT}" unit)
  string(REGEX REPLACE "\nExecStart=/usr/bin/${PROGRAM} " "\nExecStart=${EXPORTER} "
    copy "${unit}")
  if(copy STREQUAL unit)
    message(FATAL_ERROR "no ExecStart=/usr/bin/${PROGRAM} in ${UNIT}")
  endif()
  get_filename_component(name "${UNIT}" NAME)
  file(WRITE "${scratch}/${name}" "${copy}")
  execute_process(COMMAND "${SYSTEMD_ANALYZE}" verify --man=no "${scratch}/${name}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  file(REMOVE_RECURSE "${scratch}")
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "systemd-analyze verify (${rc}):\n${out}")
  endif()
elseif(MODE STREQUAL "security")
  execute_process(COMMAND "${SYSTEMD_ANALYZE}" security --offline=true --no-pager "${UNIT}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "Overall exposure level for [^:]*: ([0-9]+\\.[0-9]+)")
    message(FATAL_ERROR "systemd-analyze security (${rc}):\n${out}")
  endif()
  set(exposure "${CMAKE_MATCH_1}")
  if(exposure GREATER MAX_EXPOSURE)
    message(FATAL_ERROR "exposure ${exposure}, more than ${MAX_EXPOSURE}:\n${out}")
  endif()
  message(STATUS "exposure ${exposure} (at most ${MAX_EXPOSURE})")
else()
  message(FATAL_ERROR "MODE is verify or security, not '${MODE}'")
endif()
