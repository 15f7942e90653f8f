# Cross-build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu, tests
# run under qemu-user (qemu-user-static).
#   cmake --preset aarch64   (or -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(_suite_triplet aarch64-linux-gnu)
set(SUITE_QEMU qemu-aarch64-static)
# Debian's name for the processor, for the package.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
