# Cross toolchain for x86_64 Windows (Debian package g++-mingw-w64-x86-64).
set(ONDREL_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
