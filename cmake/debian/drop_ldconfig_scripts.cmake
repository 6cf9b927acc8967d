# Run by CPack on the built Debian packages. CPack's DEB generator gives a
# package with a shared library under /usr/lib a postinst and a postrm that
# call ldconfig, and only lets a package's own postinst and postrm take
# their place. The runtime package's ldconfig trigger does that work, as
# Debian wants, so those two scripts are taken out here and the package is
# built again with dpkg-deb. A script that does more than CPack's ldconfig
# call is not CPack's, and stops the build rather than being lost.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}")
  endif()
endfunction()

set(cpack_script "^#!/bin/sh[\n]+set -e[\n]+if \\[ \"\\$1\" = \"[a-z]+\" \\]; then[\n]+[\t ]*ldconfig[\n]+fi[\n]*$")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  run(dpkg-deb --raw-extract ${deb} ${tree})
  set(changed FALSE)
  foreach(script postinst postrm)
    set(path ${tree}/DEBIAN/${script})
    if(EXISTS ${path})
      file(READ ${path} text)
      if(NOT text MATCHES "${cpack_script}")
        message(FATAL_ERROR "${deb}: ${script} is not CPack's ldconfig call:\n${text}")
      endif()
      file(REMOVE ${path})
      set(changed TRUE)
    endif()
  endforeach()
  if(changed)
    run(dpkg-deb --root-owner-group --build ${tree} ${deb})
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
