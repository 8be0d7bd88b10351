# Debian armhf (32-bit ARM, EABI hard float), tests under qemu-user. See DebianCross.cmake.
set(QUORIX_CROSS_ARCH armhf)
set(QUORIX_CROSS_TRIPLET arm-linux-gnueabihf)
set(QUORIX_CROSS_PROCESSOR arm)
set(QUORIX_CROSS_QEMU /usr/bin/qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
