# Cross-building for another Debian architecture on this one: the toolchain of
# crossbuild-essential-<arch>, the target's libraries installed beside ours (multiarch), and the
# -dev packages that do not co-install with ours (libevent, yaml-cpp) unpacked by scripts/package
# under build/cross-dev/<arch>. Included by toolchain-<arch>.cmake, which sets QUORIX_CROSS_ARCH,
# QUORIX_CROSS_TRIPLET, QUORIX_CROSS_PROCESSOR and QUORIX_CROSS_QEMU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${QUORIX_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${QUORIX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUORIX_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QUORIX_CROSS_TRIPLET})
# Plain qemu, not -L /usr/<triplet>: the target's libc6 is installed in /lib/<triplet>, and a
# second C library under -L mixes with it (threaded tests spin).
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORIX_CROSS_QEMU})

get_filename_component(quorix_dev "${CMAKE_CURRENT_LIST_DIR}/../build/cross-dev/${QUORIX_CROSS_ARCH}" ABSOLUTE)
set(ENV{PKG_CONFIG_LIBDIR}
  "${quorix_dev}/usr/lib/${QUORIX_CROSS_TRIPLET}/pkgconfig:/usr/lib/${QUORIX_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Host programs (python3, mosquitto, prometheus) from the host; libraries and headers only of the
# target's architecture.
set(CMAKE_FIND_ROOT_PATH / "${quorix_dev}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# Without it CPack labels the packages with the host's architecture.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QUORIX_CROSS_ARCH})
# The window's cross build: Qt's host tools (moc, rcc) from this machine's Qt, its libraries from
# the target's qt6-base-dev:ARCH.
set(QT_HOST_PATH /usr)
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH OUTPUT_VARIABLE quorix_build_triplet
  OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${quorix_build_triplet}/cmake)
