# Shared part of the MinGW-w64 cross toolchains; the per-architecture files
# set ONDREL_MINGW_ARCH and include this. The posix thread model is the one
# with std::thread and std::mutex, which the tests need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${ONDREL_MINGW_ARCH})
set(triple ${ONDREL_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
# CMAKE_PREFIX_PATH entries (FFTW, GoogleTest for Windows) are searched as
# they are; only the host's own directories stay out of reach.
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
