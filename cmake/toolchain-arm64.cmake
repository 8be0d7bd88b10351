# Debian arm64 (aarch64), tests under qemu-user. See DebianCross.cmake.
set(QUORIX_CROSS_ARCH arm64)
set(QUORIX_CROSS_TRIPLET aarch64-linux-gnu)
set(QUORIX_CROSS_PROCESSOR aarch64)
set(QUORIX_CROSS_QEMU /usr/bin/qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
