# What the Linux cross-builds share; the toolchain file of each processor
# sets _suite_triplet and SUITE_QEMU, then includes this.
set(CMAKE_C_COMPILER ${_suite_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${_suite_triplet}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${_suite_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static, the tests too: qemu then needs no -L for the target's
# libraries (which would also redirect every path the tests open that
# exists under /usr/<triplet>), and a program a test starts runs the same
# whether binfmt_misc hands it to qemu or a helper does.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest (and GoogleTest's discovery) run each program under qemu-user.
find_program(_suite_qemu_path ${SUITE_QEMU})
if(NOT _suite_qemu_path)
  set(_suite_qemu_path ${SUITE_QEMU})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${_suite_qemu_path})
