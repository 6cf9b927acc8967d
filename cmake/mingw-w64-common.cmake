# Shared part of the MinGW-w64 cross toolchains; the per-architecture files
# set ONDREL_MINGW_ARCH and include this. The posix thread model is the one
# with std::thread and std::mutex, which the tests need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${ONDREL_MINGW_ARCH})
set(triple ${ONDREL_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
# Libraries, headers and packages come only from Windows trees: the MinGW-w64
# sysroot and the CMAKE_PREFIX_PATH entries (FFTW, GoogleTest for Windows),
# which count as roots of their own. The build machine's own libfftw3.a or
# fftw3.pc would otherwise be taken and fail only at compile or link time.
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config likewise: its default search path is the build machine's.
set(_ondrel_pc_dirs "")
foreach(_ondrel_root IN LISTS CMAKE_FIND_ROOT_PATH)
  list(APPEND _ondrel_pc_dirs ${_ondrel_root}/lib/pkgconfig ${_ondrel_root}/share/pkgconfig)
endforeach()
string(REPLACE ";" ":" _ondrel_pc_dirs "${_ondrel_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_ondrel_pc_dirs}")
