# 32-bit ARM Linux, hard-float (Debian's armhf), with Debian's cross compilers
# (g++-arm-linux-gnueabihf), run under qemu-arm. long, size_t and pointers are
# 32 bits there.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(sigwire_cross_triple arm-linux-gnueabihf)
set(sigwire_cross_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
