# Cross toolchain for i686 Windows (Debian package g++-mingw-w64-i686).
set(ONDREL_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
