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
  pkg_check_modules(ONDREL_FFTW3 REQUIRED IMPORTED_TARGET fftw3)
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
