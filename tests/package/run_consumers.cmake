# Installs the built library into a fresh prefix and builds the client
# project (this directory) against it every way a user would: CMake package,
# pkg-config from a moved prefix, add_subdirectory and FetchContent of the
# source tree, at the C++ standards clients use. Each program is run.
#   -DBUILD_DIR=  the library's build tree    -DSOURCE_DIR=  its source tree
#   -DWORK_DIR=   scratch space               -DCXX=         the C++ compiler
include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

# Configures, builds and runs the client as build/<name>; further arguments
# go to its configure step. A build that takes in the library's source must
# configure without a single CMake warning.
function(client name consume)
  set(dir ${WORK_DIR}/${name})
  if(consume STREQUAL "subdirectory")
    list(APPEND ARGN -DONDREL_SOURCE=${SOURCE_DIR})
  endif()
  run(${CMAKE_COMMAND} -S ${consumer} -B ${dir} -DCMAKE_CXX_COMPILER=${CXX}
      -DONDREL_CONSUME=${consume} ${ARGN} -Werror=dev -Werror=deprecated)
  if(output MATCHES "CMake [A-Za-z ]*Warning")
    message(FATAL_ERROR "${name}: the client's configure step warns:\n${output}")
  endif()
  set(configure_output "${output}" PARENT_SCOPE)
  run(${CMAKE_COMMAND} --build ${dir})
  if(EXISTS ${dir}/ondrel/tests OR EXISTS ${dir}/_deps/ondreldll-build/tests)
    message(FATAL_ERROR "${name}: an embedding build built the library's tests")
  endif()
  run(${dir}/consumer)
  foreach(program mixed_precision layer_consumer)
    if(EXISTS ${dir}/${program})
      run(${dir}/${program})
    endif()
  endforeach()
  wisdom_in_two_processes(${dir}/wisdom_consumer)
  no_fftw_needed(${dir}/consumer)
endfunction()

# Saved by one process, loaded by the next.
function(wisdom_in_two_processes program)
  get_filename_component(dir ${program} DIRECTORY)
  file(REMOVE ${dir}/wisdom)
  run(${program} save ${dir}/wisdom)
  run(${program} load ${dir}/wisdom)
endfunction()

# A client of ONDRELDLL::ONDRELDLL alone keeps FFTW out of its own link.
find_program(READELF readelf)
function(no_fftw_needed program)
  if(READELF)
    execute_process(COMMAND ${READELF} -d ${program} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR out MATCHES "NEEDED[^\n]*fftw")
      message(FATAL_ERROR "${program} needs FFTW itself (${rc}):\n${out}")
    endif()
  endif()
endfunction()

set(consumer ${SOURCE_DIR}/tests/package)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The exported target names nothing that its clients would have to define,
# and each include directory once.
file(GLOB_RECURSE exported ${prefix}/*/ONDRELDLLTargets*.cmake)
foreach(file IN LISTS exported)
  file(READ ${file} text)
  if(text MATCHES "(Boost|FFTW3|PkgConfig)::")
    message(FATAL_ERROR "${file} names another package's target:\n${text}")
  endif()
  if(text MATCHES "INTERFACE_INCLUDE_DIRECTORIES \"([^\"]*)\"")
    set(dirs "${CMAKE_MATCH_1}")
    set(unique ${dirs})
    list(REMOVE_DUPLICATES unique)
    if(NOT dirs STREQUAL unique)
      message(FATAL_ERROR "${file} lists an include directory twice: ${dirs}")
    endif()
  endif()
endforeach()

file(GLOB_RECURSE pc ${prefix}/*/ONDRELDLL.pc)
file(STRINGS "${pc}" pc_prefix LIMIT_COUNT 1)
if(NOT pc_prefix MATCHES "^prefix=\\\${pcfiledir}/")
  message(FATAL_ERROR "${pc} does not find its prefix from where it lies: ${pc_prefix}")
endif()

# find_package, from the installed prefix only, by a C++11 client.
client(package package -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_STANDARD=11)

# pkg-config, as a Makefile user would, with the prefix moved elsewhere
# afterwards to show the .pc file does not remember where it was installed.
file(RENAME ${prefix} ${WORK_DIR}/moved)
set(prefix ${WORK_DIR}/moved)
string(REPLACE "${WORK_DIR}/prefix" "${prefix}" pc "${pc}")
get_filename_component(pcdir "${pc}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
execute_process(COMMAND pkg-config --cflags --libs ONDRELDLL
  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know ONDRELDLL")
endif()
message(STATUS "pkg-config --cflags --libs ONDRELDLL: ${flags}")
separate_arguments(flags UNIX_COMMAND "${flags}")
get_filename_component(libdir "${pcdir}" DIRECTORY)
run(${CXX} -std=c++11 ${consumer}/consumer.cpp ${flags} -Wl,-rpath,${libdir}
    -o ${WORK_DIR}/pkgconfig-consumer)
run(${WORK_DIR}/pkgconfig-consumer)
no_fftw_needed(${WORK_DIR}/pkgconfig-consumer)
execute_process(COMMAND pkg-config --cflags --libs ONDRELDLL-wisdom
  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know ONDRELDLL-wisdom")
endif()
message(STATUS "pkg-config --cflags --libs ONDRELDLL-wisdom: ${flags}")
separate_arguments(flags UNIX_COMMAND "${flags}")
file(MAKE_DIRECTORY ${WORK_DIR}/pkgconfig-wisdom)
run(${CXX} -std=c++14 ${consumer}/wisdom_consumer.cpp ${flags} -Wl,-rpath,${libdir}
    -o ${WORK_DIR}/pkgconfig-wisdom/wisdom_consumer)
wisdom_in_two_processes(${WORK_DIR}/pkgconfig-wisdom/wisdom_consumer)

# The source tree in the client's own build, with the library's tests and
# example off because it is not the top-level project. The client looks up
# single-precision FFTW through pkg-config under the name FFTW3, before the
# library or after it; each must still get its own FFTW.
client(subdirectory-fftw-before subdirectory -DCMAKE_CXX_STANDARD=14 -DONDREL_PARENT_FFTW=before)
# A parent that builds static libraries gets the shared library all the
# same, and one line saying so.
client(subdirectory-fftw-after subdirectory -DCMAKE_CXX_STANDARD=11 -DONDREL_PARENT_FFTW=after
       -DBUILD_SHARED_LIBS=OFF)
string(REGEX MATCHALL "BUILD_SHARED_LIBS is off" notes "${configure_output}")
list(LENGTH notes count)
file(GLOB shared ${WORK_DIR}/subdirectory-fftw-after/ondrel/fft/libONDRELDLL.so.*)
if(NOT count EQUAL 1 OR NOT shared)
  message(FATAL_ERROR "BUILD_SHARED_LIBS=OFF: ${count} notes, shared library: '${shared}'")
endif()

# FetchContent of a source archive on a local path, as a release would be
# fetched: the source tree without build trees or version control.
file(GLOB entries RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
list(FILTER entries EXCLUDE REGEX "^(build|\\..*)$")
set(archive ${WORK_DIR}/ondreldll-source.tar.gz)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${archive} -- ${entries}
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not archive ${SOURCE_DIR}")
endif()
client(fetchcontent fetchcontent -DCMAKE_CXX_STANDARD=14 -DONDREL_SOURCE=${archive})
