# Installs the built project into a fresh prefix, moves the prefix, and runs
# the tool from where it landed, with no LD_LIBRARY_PATH: it must find the
# library of its own prefix through its relative RPATH.
#   -DBUILD_DIR=  the project's build tree    -DWORK_DIR=  scratch space
include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)
file(RENAME ${WORK_DIR}/prefix ${WORK_DIR}/moved)
set(tool ${WORK_DIR}/moved/bin/ondrel_spectrum)

# The loader takes the library from the moved prefix, not from the build
# tree or anywhere on the system.
run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ldd ${tool})
if(NOT output MATCHES "libONDRELDLL\\.so\\.1 => ${WORK_DIR}/moved/(bin/\\.\\./)?lib[^ ]*/libONDRELDLL\\.so\\.1 ")
  message(FATAL_ERROR "the installed tool does not load the library of its own prefix:\n${output}")
endif()

# cos(pi n / 2) at 1000 Hz: a tone of amplitude 1 at 250 Hz, exactly on a bin.
string(REPEAT "1\n0\n-1\n0\n" 256 samples)
file(WRITE ${WORK_DIR}/tone.txt "${samples}")
run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${tool} --rate 1000 ${WORK_DIR}/tone.txt)
if(NOT output MATCHES "(^|\n)250 1 ")
  message(FATAL_ERROR "the installed tool misread a 250 Hz tone of amplitude 1:\n${output}")
endif()
message(STATUS "the installed tool ran from a moved prefix")
