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
# The suite's programs are linked as on the host (static, or static-pie:
# the two flags together make a program that crashes at its start), so
# only the other programs take -static (see CMakeLists.txt).
set(SUITE_STATIC_TESTS ON)

# CTest (and GoogleTest's discovery) run each program under qemu-user.
find_program(_suite_qemu_path ${SUITE_QEMU})
if(NOT _suite_qemu_path)
  set(_suite_qemu_path ${SUITE_QEMU})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${_suite_qemu_path})

# The tests start the suite's programs, which start others: the kernel runs
# each through qemu only where binfmt_misc has an entry for the processor.
get_property(_suite_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT _suite_in_try_compile AND NOT EXISTS /proc/sys/fs/binfmt_misc/qemu-${CMAKE_SYSTEM_PROCESSOR})
  message(WARNING "binfmt_misc has no qemu-${CMAKE_SYSTEM_PROCESSOR} entry, so the programs the tests start "
    "cannot run; as root: cmake/qemu-binfmt.sh ${CMAKE_SYSTEM_PROCESSOR}")
endif()
