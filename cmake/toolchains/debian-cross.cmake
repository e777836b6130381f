# What Debian's cross toolchains share: the including file names the target's
# triple (sigwire_cross_triple) and its qemu-user emulator (sigwire_cross_qemu);
# the target's programs and tests then run on this machine under that emulator.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${sigwire_cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${sigwire_cross_triple}-g++)

# Debian installs the target's C library and loader here.
set(SIGWIRE_TARGET_SYSROOT /usr/${sigwire_cross_triple} CACHE PATH "The target's libraries")
set(CMAKE_FIND_ROOT_PATH ${SIGWIRE_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest, test discovery and the end-to-end harness run target binaries
# through this; -L points the emulator at the target's loader and libraries.
find_program(SIGWIRE_QEMU ${sigwire_cross_qemu} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${SIGWIRE_QEMU} -L ${SIGWIRE_TARGET_SYSROOT})
