# Installs the build into a temporary prefix and checks the files a desktop needs (WINDOW on), and that the
# exporter's and the bridge's units run their programs and read the arguments and configuration
# installed under that prefix (nothing
# goes to /etc unless the prefix is /usr).
set(prefix "${BUILD_DIR}/install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(window_files)
if(WINDOW)
  set(window_files bin/Quorix4600Monitor
    share/applications/org.quorix4600monitor.monitor.desktop
    share/metainfo/org.quorix4600monitor.monitor.metainfo.xml
    share/icons/hicolor/scalable/apps/quorix4600-monitor.svg
    share/icons/hicolor/48x48/apps/quorix4600-monitor.png
    share/icons/hicolor/256x256/apps/quorix4600-monitor.png)
endif()
foreach(f ${window_files}
    bin/quorix4600-exporter
    lib/systemd/system/quorix4600-exporter.service
    etc/default/quorix4600-exporter
    bin/quorix4600-mqtt
    lib/systemd/system/quorix4600-mqtt.service
    etc/quorix4600-mqtt.conf)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "missing after install: ${f}")
  endif()
endforeach()
if(WINDOW)
  file(READ "${prefix}/share/applications/org.quorix4600monitor.monitor.desktop" desktop)
  if(NOT desktop MATCHES "Exec=Quorix4600Monitor" OR NOT desktop MATCHES "Icon=quorix4600-monitor")
    message(FATAL_ERROR "the desktop file does not start the monitor with its icon")
  endif()
endif()
file(READ "${prefix}/lib/systemd/system/quorix4600-exporter.service" unit)
if(NOT unit MATCHES "\nExecStart=${prefix}/bin/quorix4600-exporter \\$ARGS\n"
    OR NOT unit MATCHES "\nEnvironmentFile=-${prefix}/etc/default/quorix4600-exporter\n")
  message(FATAL_ERROR "the unit does not name the program and arguments under ${prefix}:\n${unit}")
endif()
file(READ "${prefix}/lib/systemd/system/quorix4600-mqtt.service" unit)
if(NOT unit MATCHES "\nExecStart=${prefix}/bin/quorix4600-mqtt --config ${prefix}/etc/quorix4600-mqtt.conf\n")
  message(FATAL_ERROR "the bridge's unit does not name the program and configuration under ${prefix}:\n${unit}")
endif()
file(REMOVE_RECURSE "${prefix}")
