# AArch64 Linux with Debian's cross compilers (g++-aarch64-linux-gnu); the
# target's programs and tests run on this machine under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Debian installs the target's C library and loader here.
set(SIGWIRE_TARGET_SYSROOT /usr/aarch64-linux-gnu CACHE PATH "The target's libraries")
set(CMAKE_FIND_ROOT_PATH ${SIGWIRE_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest, test discovery and the end-to-end harness run target binaries
# through this; -L points the emulator at the target's loader and libraries.
find_program(SIGWIRE_QEMU qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${SIGWIRE_QEMU} -L ${SIGWIRE_TARGET_SYSROOT})
