# AArch64 Linux with Debian's cross compilers (g++-aarch64-linux-gnu), run
# under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(sigwire_cross_triple aarch64-linux-gnu)
set(sigwire_cross_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
