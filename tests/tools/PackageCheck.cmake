# Builds the Debian package from this build tree, unpacks it into a scratch root as dpkg would
# install it, and checks what a desktop and apt need from it.
set(scratch "${BUILD_DIR}/package-check")
file(REMOVE_RECURSE "${scratch}")
execute_process(COMMAND "${CPACK}" -G DEB -B "${scratch}/out"
  WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc}):\n${out}")
endif()
file(GLOB debs "${scratch}/out/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one package, found: ${debs}")
endif()
get_filename_component(deb_name "${debs}" NAME)
if(NOT deb_name MATCHES "^quorix4600-monitor_[0-9.]+-[0-9]+_[a-z0-9]+\\.deb$")
  message(FATAL_ERROR "not a Debian package file name: ${deb_name}")
endif()

execute_process(COMMAND dpkg -x "${debs}" "${scratch}/root" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg -x failed: ${rc}")
endif()
set(share "${scratch}/root/usr/share")
foreach(f "${scratch}/root/usr/bin/Quorix4600Monitor"
    "${share}/applications/${APP_ID}.desktop"
    "${share}/metainfo/${APP_ID}.metainfo.xml"
    "${share}/icons/hicolor/scalable/apps/${ICON_NAME}.svg")
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "missing from the package: ${f}")
  endif()
endforeach()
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
execute_process(COMMAND "${APPSTREAMCLI}" validate-tree --no-net --explain "${scratch}/root"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "appstreamcli validate-tree failed (${rc}):\n${out}")
endif()

execute_process(COMMAND dpkg-deb -f "${debs}" Depends OUTPUT_VARIABLE depends RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT depends MATCHES "(^|[ ,])libqt6widgets6([ ,(]|$)")
  message(FATAL_ERROR "Depends does not name the Qt 6 widgets library: ${depends}")
endif()
# A new version needs its release entry, or software centres show the old one.
execute_process(COMMAND dpkg-deb -f "${debs}" Version OUTPUT_VARIABLE version
  OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "-[^-]*$" "" version "${version}")
file(READ "${share}/metainfo/${APP_ID}.metainfo.xml" metainfo)
if(NOT metainfo MATCHES "<release version=\"([^\"]*)\"" OR NOT CMAKE_MATCH_1 STREQUAL version)
  message(FATAL_ERROR "the newest release in the metainfo is not the package's version ${version}")
endif()
file(REMOVE_RECURSE "${scratch}")
