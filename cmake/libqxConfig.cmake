# libqx: find_package(libqx) gives the static library as libqx::qx, with its
# include directory and the C++ standard its headers need.
include("${CMAKE_CURRENT_LIST_DIR}/libqxTargets.cmake")
