# Installs, beside ONDRELDLL.dll (or the tool's .exe), every DLL it imports
# directly or through another that is not Windows' own: FFTW's (libsndfile's)
# and, with MinGW-w64, the C++ runtime. What a program needs to run is then
# all in one directory.
#   ondrel_dll          the library's DLL (the tool's .exe) in the build tree
#   ondrel_dll_sources  full paths of the DLLs it may import
#   ondrel_objdump      objdump for the target, to read import tables (without
#                       it, every one of ondrel_dll_sources is installed)
#   ondrel_strip        strip for the target, used as for the library itself
#   ondrel_bindir       the destination, relative to the prefix
set(wanted "")
if(ondrel_objdump)
  set(queue "${ondrel_dll}")
  set(seen "")
  while(queue)
    list(GET queue 0 module)
    list(REMOVE_AT queue 0)
    execute_process(COMMAND "${ondrel_objdump}" -p "${module}"
      OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${ondrel_objdump} cannot read the imports of ${module}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${out}")
    foreach(line IN LISTS imports)
      string(REGEX REPLACE "^DLL Name: " "" name "${line}")
      string(STRIP "${name}" name)
      # Windows matches DLL names without regard to case.
      string(TOLOWER "${name}" name)
      # list(FIND), not IN_LIST: install scripts run without the project's policies.
      list(FIND seen "${name}" at)
      if(NOT at EQUAL -1)
        continue()
      endif()
      list(APPEND seen "${name}")
      foreach(source IN LISTS ondrel_dll_sources)
        get_filename_component(file "${source}" NAME)
        string(TOLOWER "${file}" file)
        if(file STREQUAL name)
          list(APPEND wanted "${source}")
          list(APPEND queue "${source}")
        endif()
      endforeach()
    endforeach()
  endwhile()
else()
  set(wanted ${ondrel_dll_sources})
endif()

set(destination "${CMAKE_INSTALL_PREFIX}/${ondrel_bindir}")
foreach(source IN LISTS wanted)
  file(INSTALL DESTINATION "${destination}" TYPE SHARED_LIBRARY FILES "${source}")
  get_filename_component(file "${source}" NAME)
  if(CMAKE_INSTALL_DO_STRIP AND ondrel_strip)
    execute_process(COMMAND "${ondrel_strip}" "$ENV{DESTDIR}${destination}/${file}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${ondrel_strip} failed on ${file}")
    endif()
  endif()
endforeach()
