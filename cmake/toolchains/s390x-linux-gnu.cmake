# IBM Z Linux (s390x) with Debian's cross compilers (g++-s390x-linux-gnu), run
# under qemu-s390x. It is big-endian: the most significant byte of a value is
# stored first.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(sigwire_cross_triple s390x-linux-gnu)
set(sigwire_cross_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
