# Debian package: library, header, CMake package and pkg-config file in one,
# depending on the FFTW and Boost.Thread runtime packages it links against.
# Configure with -DCMAKE_INSTALL_PREFIX=/usr so the multiarch libdir is used.
set(CPACK_PACKAGE_NAME libondreldll)
set(CPACK_PACKAGE_VENDOR "ONDRELDLL developers")
set(CPACK_PACKAGE_CONTACT "ONDRELDLL developers <ondreldll@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  # One archive of the install, relative to its root: the DLL, the import
  # library, the headers and the CMake package.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(NOT WIN32)
  set(CPACK_GENERATOR DEB)
endif()
include(CPack)
