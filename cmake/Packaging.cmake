# What a desktop needs to show the program (entry, icons, AppStream metainfo), the checks of
# those files, and the Debian package built from the install rules with CPack. Included after
# the install rules of the program itself, since CPack packs every rule given before it.

# The AppStream id; the desktop entry is named after it, so software centres find its launcher.
set(QUORIX_APP_ID org.quorix4600monitor.monitor)
set(QUORIX_ICON_NAME quorix4600-monitor)

install(FILES data/${QUORIX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/${QUORIX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES data/${QUORIX_ICON_NAME}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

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
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  list(APPEND icon_pngs ${png})
endforeach()
add_custom_target(icons ALL DEPENDS ${icon_pngs})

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
    add_test(NAME PackageInstallsTheProgramForTheDesktop
      COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DCPACK=${CMAKE_CPACK_COMMAND}
        -DAPPSTREAMCLI=${APPSTREAMCLI} -DAPP_ID=${QUORIX_APP_ID} -DICON_NAME=${QUORIX_ICON_NAME}
        -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/PackageCheck.cmake)
  endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorix4600-monitor)
set(CPACK_PACKAGE_VENDOR "Quorix 4600 Monitor maintainers")
set(CPACK_PACKAGE_CONTACT "Quorix 4600 Monitor maintainers <maintainers@quorix4600monitor.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitor for an RF plug gateway and a sensor meter")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Quorix 4600 Monitor polls an RF gateway with up to 16 radio plugs and a sensor meter with up\n"
  "to 8 sensors on the local network once a second, and shows in one window the plug states,\n"
  "a table of every sensor, each device's date, time and firmware, and a sensor display with\n"
  "the user's own offset, multiplier and unit.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Depends: from the libraries the binary links, so it names this system's Qt 6 packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
