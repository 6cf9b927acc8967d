# Installs the built library into a fresh prefix and builds a client three
# ways (CMake package, pkg-config, add_subdirectory), running each.
#   -DBUILD_DIR=  the library's build tree    -DSOURCE_DIR=  its source tree
#   -DWORK_DIR=   scratch space               -DCXX=         the C++ compiler
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

set(consumer ${SOURCE_DIR}/tests/package)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# find_package, from the installed prefix only.
run(${CMAKE_COMMAND} -S ${consumer} -B ${WORK_DIR}/package -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_PREFIX_PATH=${prefix} -DONDREL_CONSUME=package)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/package)
run(${WORK_DIR}/package/consumer)

# pkg-config, as a Makefile user would, with the prefix moved elsewhere
# afterwards to show the .pc file does not remember where it was installed.
file(RENAME ${prefix} ${WORK_DIR}/moved)
set(prefix ${WORK_DIR}/moved)
file(GLOB_RECURSE pc ${prefix}/*/ONDRELDLL.pc)
get_filename_component(pcdir "${pc}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
execute_process(COMMAND pkg-config --cflags --libs ONDRELDLL
  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know ONDRELDLL")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX} ${consumer}/consumer.cpp ${flags} -o ${WORK_DIR}/pkgconfig-consumer)
get_filename_component(libdir "${pcdir}" DIRECTORY)
set(ENV{LD_LIBRARY_PATH} ${libdir})
run(${WORK_DIR}/pkgconfig-consumer)

# add_subdirectory of the source tree: the user's own build, with the
# library's tests and examples off because it is not the top-level project.
run(${CMAKE_COMMAND} -S ${consumer} -B ${WORK_DIR}/subdirectory -DCMAKE_CXX_COMPILER=${CXX}
    -DONDREL_CONSUME=subdirectory -DONDREL_SOURCE_DIR=${SOURCE_DIR})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/subdirectory)
if(EXISTS ${WORK_DIR}/subdirectory/ondrel/tests)
  message(FATAL_ERROR "an embedding build built the library's tests")
endif()
run(${WORK_DIR}/subdirectory/consumer)
