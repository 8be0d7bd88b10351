# Builds the Debian packages from this build tree, unpacks each into a scratch root as dpkg would
# install it, and checks what a desktop, a server and apt need from them: quorix4600-monitor
# with the window, quorix4600-exporter with the exporter, its unit, its arguments as a conffile
# and the examples (EXAMPLES: paths below SOURCE_DIR, separated by commas), quorix4600-mqtt with
# the bridge, its unit and its configuration as a conffile.
string(REPLACE "," ";" EXAMPLES "${EXAMPLES}")
set(scratch "${BUILD_DIR}/package-check")
file(REMOVE_RECURSE "${scratch}")
execute_process(COMMAND "${CPACK}" -G DEB -B "${scratch}/out"
  WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc}):\n${out}")
endif()
file(GLOB debs RELATIVE "${scratch}/out" "${scratch}/out/*.deb")
list(SORT debs)
# Without the window (WINDOW off) the build makes no monitor package.
if(NOT WINDOW)
  if(NOT debs MATCHES "^quorix4600-exporter_([0-9.]+-[0-9]+)_([a-z0-9]+)\\.deb;quorix4600-mqtt_([0-9.]+-[0-9]+)_([a-z0-9]+)\\.deb$"
      OR NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_3 OR NOT CMAKE_MATCH_2 STREQUAL CMAKE_MATCH_4)
    message(FATAL_ERROR "expected quorix4600-exporter and quorix4600-mqtt of one version, found: ${debs}")
  endif()
  set(CMAKE_MATCH_5 "${CMAKE_MATCH_3}")
  set(CMAKE_MATCH_6 "${CMAKE_MATCH_4}")
elseif(NOT debs MATCHES "^quorix4600-exporter_([0-9.]+-[0-9]+)_([a-z0-9]+)\\.deb;quorix4600-monitor_([0-9.]+-[0-9]+)_([a-z0-9]+)\\.deb;quorix4600-mqtt_([0-9.]+-[0-9]+)_([a-z0-9]+)\\.deb$"
    OR NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_3 OR NOT CMAKE_MATCH_2 STREQUAL CMAKE_MATCH_4
    OR NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_5 OR NOT CMAKE_MATCH_2 STREQUAL CMAKE_MATCH_6)
  message(FATAL_ERROR "expected quorix4600-exporter, quorix4600-monitor and quorix4600-mqtt of one version, found: ${debs}")
endif()
set(monitor_deb "${scratch}/out/quorix4600-monitor_${CMAKE_MATCH_3}_${CMAKE_MATCH_4}.deb")
set(exporter_deb "${scratch}/out/quorix4600-exporter_${CMAKE_MATCH_1}_${CMAKE_MATCH_2}.deb")
set(mqtt_deb "${scratch}/out/quorix4600-mqtt_${CMAKE_MATCH_5}_${CMAKE_MATCH_6}.deb")

# Unpacks DEB into ROOT; sets <prefix>_files (every file and link, as paths from /),
# <prefix>_depends and <prefix>_control (the names of the control members).
function(unpack deb root prefix)
  execute_process(COMMAND dpkg-deb -x "${deb}" "${root}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -x ${deb} failed: ${rc}")
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  list(TRANSFORM files PREPEND "/")
  list(SORT files)
  execute_process(COMMAND dpkg-deb -f "${deb}" Depends OUTPUT_VARIABLE depends
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND dpkg-deb -e "${deb}" "${root}.control" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -e ${deb} failed: ${rc}")
  endif()
  file(GLOB control RELATIVE "${root}.control" "${root}.control/*")
  list(SORT control)
  set(${prefix}_files "${files}" PARENT_SCOPE)
  set(${prefix}_depends "${depends}" PARENT_SCOPE)
  set(${prefix}_control "${control}" PARENT_SCOPE)
endfunction()

function(expect_list what actual expected)
  if(NOT actual STREQUAL expected)
    string(REPLACE ";" "\n  " actual "${actual}")
    string(REPLACE ";" "\n  " expected "${expected}")
    message(FATAL_ERROR "${what}:\n  ${actual}\nexpected:\n  ${expected}")
  endif()
endfunction()

# Debian's place for a package's licence.
# The page made from the program's --help: it names one of the program's options.
function(expect_manual_page root program option)
  execute_process(COMMAND gzip -dc "${root}/usr/share/man/man1/${program}.1.gz"
    OUTPUT_VARIABLE page RESULT_VARIABLE status)
  string(REPLACE "\\-" "-" page "${page}")
  if(NOT status EQUAL 0 OR NOT page MATCHES "\n\\.TH " OR NOT page MATCHES "${option}"
      OR page MATCHES "/build/")
    message(FATAL_ERROR "the manual page of ${program} is not its --help:\n${page}")
  endif()
endfunction()

function(expect_copyright root package)
  set(f "${root}/usr/share/doc/${package}/copyright")
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "missing from the package: ${f}")
  endif()
  file(SHA256 "${f}" got)
  file(SHA256 "${SOURCE_DIR}/data/debian/copyright" want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${f} is not data/debian/copyright")
  endif()
endfunction()

if(WINDOW)
  # The monitor: the window, its desktop entry, metainfo and icons, and nothing of the exporter.
  set(root "${scratch}/monitor")
  unpack("${monitor_deb}" "${root}" monitor)
  set(share "${root}/usr/share")
  foreach(f "${root}/usr/bin/Quorix4600Monitor"
      "${share}/applications/${APP_ID}.desktop"
      "${share}/metainfo/${APP_ID}.metainfo.xml"
      "${share}/icons/hicolor/scalable/apps/${ICON_NAME}.svg"
      "${share}/man/man1/Quorix4600Monitor.1.gz"
      "${share}/doc/quorix4600-monitor/changelog.Debian.gz")
    if(NOT EXISTS "${f}")
      message(FATAL_ERROR "missing from the package: ${f}")
    endif()
  endforeach()
  expect_copyright("${root}" quorix4600-monitor)
  if(monitor_files MATCHES "exporter|mqtt|systemd|^/etc/|;/etc/")
    message(FATAL_ERROR "the monitor's package holds the exporter's files: ${monitor_files}")
  endif()
  foreach(size 48 256)
    set(png "${share}/icons/hicolor/${size}x${size}/apps/${ICON_NAME}.png")
    if(NOT EXISTS "${png}")
      message(FATAL_ERROR "missing from the package: ${png}")
    endif()
    # The PNG header holds width and height as 32-bit big-endian numbers from byte 16 on.
    file(READ "${png}" header OFFSET 16 LIMIT 8 HEX)
    math(EXPR expected "${size}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${expected}" 2 -1 expected)
    string(LENGTH "${expected}" digits)
    math(EXPR pad "8 - ${digits}")
    string(REPEAT "0" ${pad} zeros)
    if(NOT header STREQUAL "${zeros}${expected}${zeros}${expected}")
      message(FATAL_ERROR "${png} is not ${size} x ${size} pixels (header ${header})")
    endif()
  endforeach()

  # The metainfo's launchable must name the desktop entry installed beside it.
  execute_process(COMMAND "${APPSTREAMCLI}" validate-tree --no-net --explain "${root}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "appstreamcli validate-tree failed (${rc}):\n${out}")
  endif()

  if(NOT monitor_depends MATCHES "(^|[ ,])libqt6widgets6([ ,(]|$)")
    message(FATAL_ERROR "Depends does not name the Qt 6 widgets library: ${monitor_depends}")
  endif()
  expect_list("the monitor's control members" "${monitor_control}" "control;md5sums")
  # A new version needs its release entry, or software centres show the old one.
  execute_process(COMMAND dpkg-deb -f "${monitor_deb}" Version OUTPUT_VARIABLE version
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "-[^-]*$" "" version "${version}")
  file(READ "${share}/metainfo/${APP_ID}.metainfo.xml" metainfo)
  if(NOT metainfo MATCHES "<release version=\"([^\"]*)\"" OR NOT CMAKE_MATCH_1 STREQUAL version)
    message(FATAL_ERROR "the newest release in the metainfo is not the package's version ${version}")
  endif()
endif()

# The exporter: exactly its program, unit, arguments, licence and examples; no Qt, no window.
set(root "${scratch}/exporter")
unpack("${exporter_deb}" "${root}" exporter)
set(examples /usr/share/doc/quorix4600-exporter/examples)
set(expected
  /etc/default/quorix4600-exporter
  /usr/bin/quorix4600-exporter
  /usr/lib/systemd/system/quorix4600-exporter.service
  /usr/share/doc/quorix4600-exporter/changelog.Debian.gz
  /usr/share/doc/quorix4600-exporter/copyright
  /usr/share/lintian/overrides/quorix4600-exporter
  /usr/share/man/man1/quorix4600-exporter.1.gz)
foreach(f ${EXAMPLES})
  get_filename_component(name "${f}" NAME)
  list(APPEND expected "${examples}/${name}")
  file(SHA256 "${SOURCE_DIR}/${f}" want)
  file(SHA256 "${root}${examples}/${name}" got)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${examples}/${name} is not ${f}")
  endif()
endforeach()
list(SORT expected)
expect_list("the exporter's package holds" "${exporter_files}" "${expected}")
expect_copyright("${root}" quorix4600-exporter)
expect_manual_page("${root}" quorix4600-exporter "--web.config.file")
# The unit's ExecReload runs kill, from procps.
if(NOT exporter_depends MATCHES "(^|[ ,])procps([ ,(]|$)")
  message(FATAL_ERROR "the exporter's Depends should name procps: ${exporter_depends}")
endif()

if(exporter_depends MATCHES "[Qq][Tt]6" OR NOT exporter_depends MATCHES "(^|[ ,])libc6([ ,(]|$)")
  message(FATAL_ERROR "the exporter's Depends should name libc6 and no Qt: ${exporter_depends}")
endif()
execute_process(COMMAND ldd "${root}/usr/bin/quorix4600-exporter" OUTPUT_VARIABLE libraries)
if(libraries MATCHES "libQt")
  message(FATAL_ERROR "the exporter links Qt:\n${libraries}")
endif()

# An upgrade keeps the user's arguments: the file is a conffile.
expect_list("the exporter's control members" "${exporter_control}"
  "conffiles;control;md5sums;postinst;postrm;prerm")
file(STRINGS "${root}.control/conffiles" conffiles)
expect_list("the exporter's conffiles" "${conffiles}" "/etc/default/quorix4600-exporter")

# The unit runs the packaged program with the packaged arguments, and the install leaves it off:
# no maintainer script enables, starts or (re)starts it, only try-restart on upgrade.
file(READ "${root}/usr/lib/systemd/system/quorix4600-exporter.service" unit)
if(NOT unit MATCHES "\nExecStart=/usr/bin/quorix4600-exporter \\$ARGS\n"
    OR NOT unit MATCHES "\nEnvironmentFile=-/etc/default/quorix4600-exporter\n")
  message(FATAL_ERROR "the unit does not run the packaged program with its arguments:\n${unit}")
endif()
file(STRINGS "${root}/etc/default/quorix4600-exporter" args REGEX "^ARGS=")
expect_list("the arguments file's ARGS line" "${args}" "ARGS=\"\"")
function(expect_service_left_off root what)
  foreach(script postinst prerm postrm)
    file(READ "${root}.control/${script}" text)
    if(text MATCHES "(systemctl|deb-systemd-invoke|deb-systemd-helper|update-rc\\.d)[^\n]*( enable| start| restart| reload-or-restart| --now| unmask)")
      message(FATAL_ERROR "${script} enables or starts ${what}:\n${text}")
    endif()
    execute_process(COMMAND sh -n "${root}.control/${script}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${script} is not a shell script sh can read")
    endif()
  endforeach()
endfunction()
expect_service_left_off("${root}" "the exporter")

# The bridge: its program, unit, configuration and licence; no Qt.
set(root "${scratch}/mqtt")
unpack("${mqtt_deb}" "${root}" mqtt)
expect_list("the bridge's package holds" "${mqtt_files}" "/etc/quorix4600-mqtt.conf;/usr/bin/quorix4600-mqtt;/usr/lib/systemd/system/quorix4600-mqtt.service;/usr/share/doc/quorix4600-mqtt/changelog.Debian.gz;/usr/share/doc/quorix4600-mqtt/copyright;/usr/share/lintian/overrides/quorix4600-mqtt;/usr/share/man/man1/quorix4600-mqtt.1.gz")
expect_manual_page("${root}" quorix4600-mqtt "--check")
expect_copyright("${root}" quorix4600-mqtt)
if(mqtt_depends MATCHES "[Qq][Tt]6" OR NOT mqtt_depends MATCHES "(^|[ ,])libmosquitto1([ ,(]|$)")
  message(FATAL_ERROR "the bridge's Depends should name libmosquitto1 and no Qt: ${mqtt_depends}")
endif()
execute_process(COMMAND ldd "${root}/usr/bin/quorix4600-mqtt" OUTPUT_VARIABLE libraries)
if(libraries MATCHES "libQt")
  message(FATAL_ERROR "the bridge links Qt:\n${libraries}")
endif()
expect_list("the bridge's control members" "${mqtt_control}"
  "conffiles;control;md5sums;postinst;postrm;prerm")
file(STRINGS "${root}.control/conffiles" conffiles)
expect_list("the bridge's conffiles" "${conffiles}" "/etc/quorix4600-mqtt.conf")
file(READ "${root}/usr/lib/systemd/system/quorix4600-mqtt.service" unit)
if(NOT unit MATCHES "\nExecStart=/usr/bin/quorix4600-mqtt --config /etc/quorix4600-mqtt.conf\n")
  message(FATAL_ERROR "the unit does not run the packaged program with its configuration:\n${unit}")
endif()
# Every key is there, commented: the file as shipped sets nothing.
file(STRINGS "${root}/etc/quorix4600-mqtt.conf" set ENCODING UTF-8 REGEX "^[ \t]*[^;# \t[]")
expect_list("lines that set something in the shipped configuration" "${set}" "")
foreach(key broker username password_file ca_file cert_file key_file client_id base_topic
    discovery_prefix interval heartbeat offline_after address name sensor1.unit
    sensor1.device_class sensor1.state_class sensor1.precision)
  file(STRINGS "${root}/etc/quorix4600-mqtt.conf" line ENCODING UTF-8 REGEX "^;${key} =")
  if(NOT line)
    message(FATAL_ERROR "the shipped configuration does not show the key ${key}")
  endif()
endforeach()
expect_service_left_off("${root}" "the bridge")
file(REMOVE_RECURSE "${scratch}")
