# Cross-build for 64-bit Windows with Debian's MinGW-w64, tests run under Wine.
#   cmake --preset windows   (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_suite_triplet x86_64-w64-mingw32)
# The posix-threads variant: GoogleTest needs std::mutex, which the win32
# variant of this GCC lacks.
set(CMAKE_C_COMPILER ${_suite_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_suite_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_suite_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_suite_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every .exe stands alone: no DLL of the compiler's (libstdc++, libgcc,
# winpthread) next to it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest (and GoogleTest's discovery) run each .exe under Wine, in a prefix
# of this build's own: nothing of the user's ~/.wine is read or changed.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
