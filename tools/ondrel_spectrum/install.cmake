# The tool as a shipped program: bin/ondrel_spectrum of the install, in the
# Debian package ondrel-spectrum with its manual page, and in the Windows ZIP
# beside the DLLs it needs.
include(GNUInstallDirs)

# Installed to a prefix of its own, the tool finds the library in that
# prefix, wherever the prefix is moved to; in a system libdir the loader
# finds it without help, and Debian packages must not carry an RPATH.
if(NOT WIN32 AND NOT APPLE)
  # The compiler's own list holds the multiarch libdir; the platform's does not.
  set(system_libdirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
  list(FIND system_libdirs "${CMAKE_INSTALL_FULL_LIBDIR}" system_libdir)
  if(system_libdir EQUAL -1)
    file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(ondrel_spectrum PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
  endif()
endif()
install(TARGETS ondrel_spectrum RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tool)

if(WIN32)
  # bin/ then runs the tool as it is: libsndfile's DLL goes beside it,
  # stripped as the library's own are, with what its licence asks to go
  # with it when ONDREL_SNDFILE_DOCS gives that.
  get_target_property(sndfile_type ${ondrel_sndfile} TYPE)
  if(sndfile_type STREQUAL "SHARED_LIBRARY")
    install(CODE "set(ondrel_dll \"$<TARGET_FILE:ondrel_spectrum>\")
set(ondrel_dll_sources \"$<TARGET_FILE:${ondrel_sndfile}>;${ondrel_mingw_runtime}\")
set(ondrel_objdump \"${CMAKE_OBJDUMP}\")
set(ondrel_strip \"${CMAKE_STRIP}\")
set(ondrel_bindir \"${CMAKE_INSTALL_BINDIR}\")"
      COMPONENT Tool)
    install(SCRIPT ${PROJECT_SOURCE_DIR}/fft/install_runtime_dlls.cmake COMPONENT Tool)
  endif()
  set(ONDREL_SNDFILE_DOCS "" CACHE PATH
    "Directory of libsndfile's licence, copyright notice and source, installed as share/doc/libsndfile")
  if(ONDREL_SNDFILE_DOCS)
    install(DIRECTORY ${ONDREL_SNDFILE_DOCS}/
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libsndfile COMPONENT License)
  endif()
else()
  # Compressed as Debian wants its manual pages, and as man reads them
  # anywhere; copied first so that an edit of the page configures again.
  find_program(ONDREL_GZIP gzip REQUIRED)
  set(manpage ${CMAKE_CURRENT_BINARY_DIR}/ondrel_spectrum.1)
  configure_file(ondrel_spectrum.1 ${manpage} COPYONLY)
  execute_process(COMMAND ${ONDREL_GZIP} -9n -c ${manpage} OUTPUT_FILE ${manpage}.gz RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${manpage}")
  endif()
  install(FILES ${manpage}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tool)
endif()
