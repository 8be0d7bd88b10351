# What a desktop needs to show the program (entry, icons, AppStream metainfo), what a server
# needs to run the exporter (its systemd unit, its arguments, the examples for Prometheus and
# Grafana), the checks of those files, and the two Debian packages built from the install
# rules with CPack, one a component: quorix4600-monitor, quorix4600-exporter and quorix4600-mqtt
# (the bridge, its unit and configuration). Included after
# the install rules of the programs themselves, since CPack packs every rule given before it.

# The AppStream id; the desktop entry is named after it, so software centres find its launcher.
set(QUORIX_APP_ID org.quorix4600monitor.monitor)
set(QUORIX_ICON_NAME quorix4600-monitor)

if(QUORIX_BUILD_WINDOW)
  install(FILES data/${QUORIX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
    COMPONENT monitor)
  install(FILES data/${QUORIX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
    COMPONENT monitor)
  install(FILES data/${QUORIX_ICON_NAME}.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT monitor)

  # Bitmaps for desktops and software centres that do not read SVG, rendered from the one source.
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)
  set(icon_pngs)
  foreach(size 48 256)
    set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/${QUORIX_ICON_NAME}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --keep-aspect-ratio
        --output ${png} ${CMAKE_CURRENT_SOURCE_DIR}/data/${QUORIX_ICON_NAME}.svg
      DEPENDS data/${QUORIX_ICON_NAME}.svg
      COMMENT "Rendering the ${size} px icon"
      VERBATIM)
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
      COMPONENT monitor)
    list(APPEND icon_pngs ${png})
  endforeach()
  add_custom_target(icons ALL DEPENDS ${icon_pngs})
endif()

# Each package's licence, where Debian looks for it.
if(QUORIX_BUILD_WINDOW)
  install(FILES data/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorix4600-monitor
    COMPONENT monitor)
endif()
install(FILES data/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorix4600-exporter
  COMPONENT exporter)
install(FILES data/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorix4600-mqtt
  COMPONENT mqtt)

# Each package's Debian changelog and manual pages, compressed as Debian keeps them (gzip -9n).
# The pages of the exporter and the bridge are made from their own --help and --version at build
# time (help2man runs the programs; a cross build's run under qemu through binfmt), so a page
# never disagrees with its program; the window takes no arguments and has a page of its own.
set(QUORIX_MAINTAINER "Quorix 4600 Monitor maintainers <maintainers@quorix4600monitor.example>")
find_program(GZIP gzip REQUIRED)
find_program(HELP2MAN help2man REQUIRED)
set(debian_doc_files)
set(quorix_packages exporter mqtt)
if(QUORIX_BUILD_WINDOW)
  list(APPEND quorix_packages monitor)
endif()
foreach(component IN LISTS quorix_packages)
  set(package quorix4600-${component})
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/${component}-changelog/changelog.Debian)
  set(PACKAGE ${package})
  set(VERSION ${PROJECT_VERSION}-1)
  set(UPSTREAM ${PROJECT_VERSION})
  set(MAINTAINER ${QUORIX_MAINTAINER})
  configure_file(data/debian/changelog.in ${changelog} @ONLY)
  add_custom_command(OUTPUT ${changelog}.gz
    COMMAND ${GZIP} -9nkf ${changelog}
    DEPENDS ${changelog}
    VERBATIM)
  install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    COMPONENT ${component})
  list(APPEND debian_doc_files ${changelog}.gz)
  # These packages are not uploads to Debian: no bug of Debian's asks for them, none to close.
  set(overrides ${CMAKE_CURRENT_BINARY_DIR}/debian/${component}-lintian/${package})
  file(WRITE ${overrides} "${package}: initial-upload-closes-no-bugs\n")
  install(FILES ${overrides} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    COMPONENT ${component})
endforeach()
set(man_dir ${CMAKE_CURRENT_BINARY_DIR}/man)
foreach(entry "exporter|Prometheus exporter for RF plug gateways and sensor meters"
    "mqtt|MQTT bridge for RF plug gateways and sensor meters")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 summary)
  set(program quorix4600-${component})
  add_custom_command(OUTPUT ${man_dir}/${program}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
    # Found on PATH, so that the usage line names the program, not the build's path to it.
    COMMAND ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:${program}>:$ENV{PATH}"
      ${HELP2MAN} --no-info --section=1 --name=${summary} --output=${man_dir}/${program}.1 ${program}
    COMMAND ${GZIP} -9nf ${man_dir}/${program}.1
    DEPENDS ${program}
    COMMENT "Writing the manual page of ${program} from its --help"
    VERBATIM)
  install(FILES ${man_dir}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT ${component})
  list(APPEND debian_doc_files ${man_dir}/${program}.1.gz)
endforeach()
if(QUORIX_BUILD_WINDOW)
  add_custom_command(OUTPUT ${man_dir}/Quorix4600Monitor.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/data/quorix4600-monitor.1
      ${man_dir}/Quorix4600Monitor.1
    COMMAND ${GZIP} -9nf ${man_dir}/Quorix4600Monitor.1
    DEPENDS data/quorix4600-monitor.1
    VERBATIM)
  install(FILES ${man_dir}/Quorix4600Monitor.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT monitor)
  list(APPEND debian_doc_files ${man_dir}/Quorix4600Monitor.1.gz)
endif()
add_custom_target(debian_docs ALL DEPENDS ${debian_doc_files})

# The exporter's unit goes where systemd looks for the units of packages (/usr/lib/systemd/system
# in the package), its arguments to /etc/default. It is neither enabled nor started: what the
# exporter may reach and where it listens is the user's choice, made in its arguments first.
install(CODE "
  set(QUORIX_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(QUORIX_STAGING_DIR \"${CMAKE_CURRENT_BINARY_DIR}/exporter-install\")
  set(QUORIX_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(QUORIX_SYSCONFDIR \"${CMAKE_INSTALL_SYSCONFDIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallExporterService.cmake\")
" COMPONENT exporter)
# The bridge's unit and configuration likewise: neither enabled nor started, since the broker
# and the devices are the user's to name first.
install(CODE "
  set(QUORIX_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(QUORIX_STAGING_DIR \"${CMAKE_CURRENT_BINARY_DIR}/mqtt-install\")
  set(QUORIX_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(QUORIX_SYSCONFDIR \"${CMAKE_INSTALL_SYSCONFDIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallMqttService.cmake\")
" COMPONENT mqtt)
# The scrape configuration and its two target files go together: it reads them from its folder.
set(QUORIX_EXPORTER_EXAMPLES
  data/prometheus/prometheus.yml
  data/prometheus/quorix4600-meters.yml
  data/prometheus/quorix4600-gateways.yml
  data/prometheus/quorix4600-rules.yml
  data/quorix4600-exporter.web.yml
  data/grafana/quorix4600.json)
install(FILES ${QUORIX_EXPORTER_EXAMPLES}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorix4600-exporter/examples COMPONENT exporter)

if(BUILD_TESTING)
  # Missing tools are not skipped: the test fails to start, and CI says so.
  find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
  find_program(APPSTREAMCLI appstreamcli)
  if(NOT DESKTOP_FILE_VALIDATE)
    set(DESKTOP_FILE_VALIDATE desktop-file-validate)
  endif()
  if(NOT APPSTREAMCLI)
    set(APPSTREAMCLI appstreamcli)
  endif()
  # desktop-file-validate exits 0 on warnings; appstreamcli fails on them by itself.
  add_test(NAME DesktopEntryIsValid
    COMMAND ${DESKTOP_FILE_VALIDATE} ${CMAKE_CURRENT_SOURCE_DIR}/data/${QUORIX_APP_ID}.desktop)
  set_tests_properties(DesktopEntryIsValid PROPERTIES FAIL_REGULAR_EXPRESSION "error:;warning:")
  add_test(NAME MetainfoIsValid
    COMMAND ${APPSTREAMCLI} validate --no-net --explain
      ${CMAKE_CURRENT_SOURCE_DIR}/data/${QUORIX_APP_ID}.metainfo.xml)
  # A package built from sanitizer binaries would depend on the sanitizer runtimes.
  if(NOT QUORIX_SANITIZE)
    # A list in a test's command would be split into arguments: commas instead.
    string(REPLACE ";" "," examples "${QUORIX_EXPORTER_EXAMPLES}")
    add_test(NAME PackagesHoldTheMonitorTheExporterAndTheBridge
      COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DCPACK=${CMAKE_CPACK_COMMAND}
        -DAPPSTREAMCLI=${APPSTREAMCLI} -DAPP_ID=${QUORIX_APP_ID} -DICON_NAME=${QUORIX_ICON_NAME}
        -DEXAMPLES=${examples} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWINDOW=${QUORIX_BUILD_WINDOW}
        -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/PackageCheck.cmake)
  endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorix4600-monitor)
set(CPACK_PACKAGE_VENDOR "Quorix 4600 Monitor maintainers")
set(CPACK_PACKAGE_CONTACT "${QUORIX_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
# The exporter's arguments live in /etc, outside the prefix: the packages are staged through
# DESTDIR with the prefix /usr, so every path is the one apt installs.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
if(QUORIX_BUILD_WINDOW)
  set(CPACK_COMPONENTS_ALL monitor exporter mqtt)
else()
  set(CPACK_COMPONENTS_ALL exporter mqtt)
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Depends: from the libraries each package's binary links (dpkg-shlibdeps on each), so the
# monitor names this system's Qt 6 packages and the exporter none of them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_MONITOR_PACKAGE_NAME quorix4600-monitor)
# Debian's extended description: lines of at most 80 columns.
string(CONCAT CPACK_DEBIAN_MONITOR_DESCRIPTION
  "monitor for an RF plug gateway and a sensor meter\n"
  "Quorix 4600 Monitor polls an RF gateway with up to 16 radio plugs and a sensor\n"
  "meter with up to 8 sensors on the local network once a second, and shows in one\n"
  "window the plug states, a table of every sensor, each device's date, time and\n"
  "firmware, and a sensor display with the user's own offset, multiplier and unit.")

set(CPACK_DEBIAN_EXPORTER_PACKAGE_NAME quorix4600-exporter)
string(CONCAT CPACK_DEBIAN_EXPORTER_DESCRIPTION
  "Prometheus exporter for RF plug gateways and sensor meters\n"
  "quorix4600-exporter reads the sensor meters and RF gateways Prometheus names in\n"
  "each scrape and answers with their values, limits and plug states as metrics.\n"
  "It ships a systemd unit (not enabled on install), example scrape configuration\n"
  "and alert rules, and a Grafana dashboard.")
# The unit's ExecReload runs kill, which procps installs.
set(CPACK_DEBIAN_EXPORTER_PACKAGE_DEPENDS procps)
set(CPACK_DEBIAN_EXPORTER_PACKAGE_SUGGESTS prometheus)
# The arguments are the user's: dpkg keeps an edited copy on upgrade and asks before replacing it.
set(exporter_control ${CMAKE_CURRENT_BINARY_DIR}/debian/exporter)
file(WRITE ${exporter_control}/conffiles "/etc/default/quorix4600-exporter\n")
foreach(script postinst prerm postrm)
  configure_file(data/debian/quorix4600-exporter.${script} ${exporter_control}/${script} COPYONLY)
endforeach()
set(CPACK_DEBIAN_EXPORTER_PACKAGE_CONTROL_EXTRA
  ${exporter_control}/conffiles ${exporter_control}/postinst ${exporter_control}/prerm
  ${exporter_control}/postrm)

set(CPACK_DEBIAN_MQTT_PACKAGE_NAME quorix4600-mqtt)
string(CONCAT CPACK_DEBIAN_MQTT_DESCRIPTION
  "MQTT bridge for RF plug gateways and sensor meters\n"
  "quorix4600-mqtt polls the sensor meters and RF gateways its configuration names\n"
  "and publishes their values and plug states to an MQTT broker, with Home\n"
  "Assistant's discovery, so that Home Assistant, openHAB, ioBroker and Node-RED\n"
  "find them by themselves. It ships a systemd unit, not enabled on install.")
set(CPACK_DEBIAN_MQTT_PACKAGE_SUGGESTS mosquitto)
set(mqtt_control ${CMAKE_CURRENT_BINARY_DIR}/debian/mqtt)
file(WRITE ${mqtt_control}/conffiles "/etc/quorix4600-mqtt.conf\n")
foreach(script postinst prerm postrm)
  configure_file(data/debian/quorix4600-mqtt.${script} ${mqtt_control}/${script} COPYONLY)
endforeach()
set(CPACK_DEBIAN_MQTT_PACKAGE_CONTROL_EXTRA
  ${mqtt_control}/conffiles ${mqtt_control}/postinst ${mqtt_control}/prerm ${mqtt_control}/postrm)
include(CPack)
