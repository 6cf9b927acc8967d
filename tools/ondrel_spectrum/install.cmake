# The tool as a shipped program: bin/ondrel_spectrum of the install, in the
# Debian package ondrel-spectrum with its manual page, and in the Windows ZIP
# beside the DLLs it needs.
include(GNUInstallDirs)

# Installed to a prefix of its own, the tool finds the library in that
# prefix, wherever the prefix is moved to; in a system libdir the loader
# finds it without help, and Debian packages must not carry an RPATH.
if(NOT WIN32 AND NOT APPLE)
  list(FIND CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" system_libdir)
  if(system_libdir EQUAL -1)
    file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(ondrel_spectrum PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
  endif()
endif()
install(TARGETS ondrel_spectrum RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tool)

