# 64-bit Windows with Debian's mingw-w64, the posix threads variant (the win32 one has no
# std::thread), tests under wine. The Qt libraries come from scripts/package's cross build of
# Debian's qt6-base source (QUORIX_WINDOWS_QT, its install prefix), its host tools (moc, rcc,
# uic) from this machine's Qt.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(quorix_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${quorix_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${quorix_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${quorix_mingw}-windres)
set(QUORIX_WINDOWS_QT "" CACHE PATH "Install prefix of the Qt cross-built for Windows")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run "--qt=${QUORIX_WINDOWS_QT}")
set(CMAKE_FIND_ROOT_PATH /usr/${quorix_mingw} ${QUORIX_WINDOWS_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(QT_HOST_PATH /usr)
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH OUTPUT_VARIABLE quorix_build_triplet
  OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${quorix_build_triplet}/cmake)
