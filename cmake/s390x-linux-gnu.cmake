# Cross-build for s390x (64-bit, big-endian) Linux with Debian's g++-s390x-linux-gnu, tests run
# under qemu-user (qemu-user-static): the big-endian host the suite is
# tested on.
#   cmake --preset s390x   (or -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(_suite_triplet s390x-linux-gnu)
set(SUITE_QEMU qemu-s390x-static)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
