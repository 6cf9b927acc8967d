# Binary packages of the installed library (cpack, or the package preset).
set(CPACK_PACKAGE_NAME ondreldll)
set(CPACK_PACKAGE_VENDOR "ONDRELDLL developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})

if(WIN32)
  # One archive of the install, relative to its root: the DLL and the DLLs it
  # imports (stripped), import library, headers, CMake package, and the
  # licences, with FFTW's source when ONDREL_FFTW_DOCS gives it. CPack names
  # it ondreldll-<version>-win64.zip, or -win32.zip for 32-bit.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()

# Debian: libondreldll1, the shared library alone, libondreldll-dev,
# everything to build against it, and ondrel-spectrum, the tool. Configure with -DCMAKE_INSTALL_PREFIX=/usr
# so that the multiarch libdir is used.
# Whoever publishes the packages puts their own address here, or in
# DEBFULLNAME and DEBEMAIL as for Debian's own tools.
set(ondrel_maintainer "ONDRELDLL developers <ondreldll@example.org>")
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(ondrel_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
endif()
set(ONDREL_PACKAGE_MAINTAINER "${ondrel_maintainer}"
  CACHE STRING "Maintainer of the Debian packages, as Name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ONDREL_PACKAGE_MAINTAINER}")
# Each package's description brings its own summary line; CPack would
# put this one in front of both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
# CPack indents these into the control file's form.
set(ondrel_about [[
ONDRELDLL turns real sampled signals into single-sided complex spectra,
with the same factor 2/N on every bin, and spectra back into signals,
computing the transforms with FFTW 3 in double precision. A reusable plan
runs many inverse transforms of one size; every call is safe from any
thread.
]])

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libondreldll1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "real signals to single-sided spectra and back, on FFTW 3 (library)
${ondrel_about}
This package contains the shared library.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The trigger runs ldconfig; CPack's own postinst and postrm that would
# run it as well come out again once the packages are built (CMake 3.19
# and newer; before, they stay, and do no harm).
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/drop_ldconfig_scripts.cmake)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libondreldll-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "real signals to single-sided spectra and back, on FFTW 3 (development)
${ondrel_about}
This package contains the headers, the CMake package and the pkg-config
file for building programs that use the library.")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# ondrel-spectrum, the tool and its manual page, where it is built. It
# depends on the library's package; the library's packages know nothing of
# it. dpkg-shlibdeps finds the library in the build tree, and the
# dependency on its package comes from the component's.
if(TARGET ondrel_spectrum)
  list(APPEND CPACK_COMPONENTS_ALL Tool)
  set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ondrel-spectrum)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_TOOL_DESCRIPTION
    "tones, spectra, PSDs and spectrograms of sampled signals
ondrel_spectrum measures a signal read from a WAV, FLAC or other sound
file, a sox .dat file or a text table: its strongest tones, its amplitude
spectrum, its power spectral density by Welch's method as scipy computes
it, SVG plots of either, and a spectrogram. Results are printed as text or
CSV; long inputs are streamed.
.
It is built on the ONDRELDLL library (FFTW 3, double precision).")
  set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/fft)
  set(CPACK_COMPONENT_TOOL_DEPENDS Runtime)
endif()

# python3-ondrel, the Python package, where it is built: the extension
# module links libONDRELDLL.so.1, and dpkg-shlibdeps gives the dependency on
# libondreldll1 at this version through the component's.
if(TARGET ondrel_python)
  list(APPEND CPACK_COMPONENTS_ALL Python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-ondrel)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
    "spectra, PSDs, sine tests and streaming estimates for NumPy (Python 3)
The module ondrel computes what scipy.signal's welch, csd, coherence,
periodogram and spectrogram compute, with their parameters and results,
and adds streaming estimates in constant memory that pickle and merge,
frequency responses, tone estimates and sine tests (THD, SNR, SINAD, SFDR,
ENOB). ondrel.dask averages one estimate over a Dask array chunked along
time.
.
It is built on the ONDRELDLL library (FFTW 3, double precision).")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/fft)
  # The interpreter the module was built for (python/CMakeLists.txt), and NumPy.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${ondrel_python_depends}, python3-numpy")
  set(CPACK_COMPONENT_PYTHON_DEPENDS Runtime)
endif()

# Debian wants the copyright file and the changelog in each package's own
# doc directory; plain installs carry LICENSE instead.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE ondrel_licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" _ "${ondrel_licence}")
set(ondrel_copyright "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*\n\n(Permission)" "\\1" ondrel_expat "${ondrel_licence}")
string(STRIP "${ondrel_expat}" ondrel_expat)
string(REPLACE "\n\n" "\n.\n" ondrel_expat "${ondrel_expat}")
string(REPLACE "\n" "\n " ondrel_expat " ${ondrel_expat}")
set(ondrel_debian ${PROJECT_BINARY_DIR}/debian)
configure_file(cmake/debian/copyright.in ${ondrel_debian}/copyright @ONLY)

configure_file(cmake/debian/changelog.in ${ondrel_debian}/changelog @ONLY)
file(STRINGS ${ondrel_debian}/changelog ondrel_newest LIMIT_COUNT 1)
if(NOT ondrel_newest MATCHES "^[a-z0-9.+-]+ \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog.in has no entry for ${PROJECT_VERSION} on top")
endif()
find_program(ONDREL_GZIP gzip REQUIRED)
execute_process(COMMAND ${ONDREL_GZIP} -9n -c ${ondrel_debian}/changelog
  OUTPUT_FILE ${ondrel_debian}/changelog.gz RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${ondrel_debian}/changelog")
endif()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  install(FILES ${ondrel_debian}/copyright ${ondrel_debian}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
