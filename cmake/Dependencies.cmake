# FFTW and Boost for the library and for the tests and benchmarks beside it.
# Found here, in the project's own directory scope, so that the imported
# targets stay out of an embedding parent's scope; the library links both
# privately, so its consumers need neither.
#
# FFTW's own CMake package first (what its CMake build and the Windows
# package managers install), then pkg-config (what Linux distributions ship).
find_package(FFTW3 CONFIG QUIET)
if(TARGET FFTW3::fftw3)
  set(ondrel_fftw FFTW3::fftw3)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ONDREL_FFTW3 IMPORTED_TARGET fftw3)
  if(NOT ONDREL_FFTW3_FOUND)
    message(FATAL_ERROR "FFTW 3 (double precision) not found: neither FFTW's CMake package "
      "(FFTW3Config.cmake, on CMAKE_PREFIX_PATH or in FFTW3_DIR) nor pkg-config's fftw3. "
      "On Debian install libfftw3-dev; cross-building, give CMAKE_PREFIX_PATH a prefix that "
      "holds FFTW built for the target.")
  endif()
  set(ondrel_fftw PkgConfig::ONDREL_FFTW3)
endif()
# boost::mutex is header-only everywhere; on POSIX the library still links
# Boost.Thread for its thread-exit housekeeping (fft/CMakeLists.txt); on
# Windows it links no compiled Boost at all.
if(WIN32)
  find_package(Boost 1.74 REQUIRED CONFIG)
  set(ondrel_boost Boost::headers)
else()
  find_package(Boost 1.74 REQUIRED CONFIG COMPONENTS thread)
  set(ondrel_boost Boost::thread)
endif()

# MinGW-w64's C++ runtime DLLs, as the compiler has them. The library is
# linked with them, not with a static runtime, and so are its clients:
# vectors and thrown strings cross the DLL boundary, so both sides must use
# one runtime. They go beside the tests and into Windows packages.
set(ondrel_mingw_runtime "")
if(MINGW)
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
      get_filename_component(path "${path}" ABSOLUTE)
      list(APPEND ondrel_mingw_runtime ${path})
    endif()
  endforeach()
endif()
