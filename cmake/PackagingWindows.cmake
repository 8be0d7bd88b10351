# The Windows package: the program beside the Qt libraries, the windows platform plugin and the
# mingw runtime it runs with (what windeployqt would copy; Debian packages none), the licences,
# and from them a ZIP and a 64-bit NSIS installer through CPack.
if(NOT QUORIX_BUILD_WINDOW)
  return()
endif()

install(TARGETS Quorix4600Monitor RUNTIME DESTINATION . COMPONENT monitor)

set(quorix_qt_bin ${QUORIX_WINDOWS_QT}/bin)
set(quorix_qt_plugins ${QUORIX_WINDOWS_QT}/plugins)
install(FILES ${quorix_qt_bin}/Qt6Core.dll ${quorix_qt_bin}/Qt6Gui.dll ${quorix_qt_bin}/Qt6Widgets.dll
  DESTINATION . COMPONENT monitor)
# Qt looks for its plugins beside the program.
install(FILES ${quorix_qt_plugins}/platforms/qwindows.dll DESTINATION platforms COMPONENT monitor)
if(EXISTS ${quorix_qt_plugins}/styles/qwindowsvistastyle.dll)
  install(FILES ${quorix_qt_plugins}/styles/qwindowsvistastyle.dll DESTINATION styles
    COMPONENT monitor)
endif()
# The mingw runtime the program and Qt link to.
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE quorix_runtime_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${quorix_runtime_dll}")
    # libwinpthread is not in the compiler's own folders but in the target's.
    set(quorix_runtime_dll /usr/x86_64-w64-mingw32/lib/${dll})
  endif()
  install(FILES ${quorix_runtime_dll} DESTINATION . COMPONENT monitor)
endforeach()

# The program's licence, Qt's, and where Qt's source comes from.
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT monitor)
install(DIRECTORY ${QUORIX_WINDOWS_QT}/licenses/ DESTINATION licenses/qt COMPONENT monitor)

set(CPACK_PACKAGE_NAME Quorix4600Monitor)
set(CPACK_PACKAGE_VENDOR "The Quorix 4600 Monitor developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Monitor for the Quorix 4600 RF gateway and sensor meter")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME Quorix4600Monitor-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Quorix 4600 Monitor")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_NSIS_DISPLAY_NAME "Quorix 4600 Monitor")
set(CPACK_NSIS_PACKAGE_NAME "Quorix 4600 Monitor")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# A 64-bit installer: the 32-bit one does not start without 32-bit Windows parts.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALLED_ICON_NAME Quorix4600Monitor.exe)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
# The program keeps its settings file in the folder it starts in, and nothing may be written in
# Program Files: the Start-menu entry starts it in a folder of the user's own.
set(CPACK_NSIS_CREATE_ICONS_EXTRA "
  RMDir '$SMPROGRAMS\\\\$STARTMENU_FOLDER'
  SetShellVarContext current
  CreateDirectory '$APPDATA\\\\Quorix 4600 Monitor'
  CreateDirectory '$SMPROGRAMS\\\\$STARTMENU_FOLDER'
  SetOutPath '$APPDATA\\\\Quorix 4600 Monitor'
  CreateShortCut '$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\Quorix 4600 Monitor.lnk' '$INSTDIR\\\\Quorix4600Monitor.exe'
  SetOutPath '$INSTDIR'
")
# The settings folder stays: it holds the user's entries.
set(CPACK_NSIS_DELETE_ICONS_EXTRA "
  SetShellVarContext current
  Delete '$SMPROGRAMS\\\\$MUI_TEMP\\\\Quorix 4600 Monitor.lnk'
  Delete '$SMPROGRAMS\\\\$MUI_TEMP\\\\Uninstall.lnk'
  RMDir '$SMPROGRAMS\\\\$MUI_TEMP'
")
include(CPack)
