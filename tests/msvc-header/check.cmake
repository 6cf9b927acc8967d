# MSVC exports every inline member of a dllexport class, so a header that
# marks the class rather than its members grows entry points under MSVC
# that no other compiler shows. clang compiles the header alone as MSVC
# compiles the library (MSVC ABI, dllexport) and the object must export
# nothing: every entry point is defined in the library, none in the header.
# The standard headers are stand-ins, as no MSVC library is at hand.
#   -DCLANG=  -DHEADERS=<fft/include>  -DGENERATED=<the build's fft/include>  -DWORK_DIR=
set(object ${WORK_DIR}/header.obj)
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/header.cpp "#include <ondrel/fft.h>\n")
execute_process(
  COMMAND ${CLANG} -target x86_64-pc-windows-msvc -fms-extensions -std=c++17
          -nostdinc++ -nostdlibinc -isystem ${CMAKE_CURRENT_LIST_DIR} -I${HEADERS} -I${GENERATED}
          "-DONDREL_EXPORT=__declspec(dllexport)" -DONDREL_NO_EXPORT=
          -c ${WORK_DIR}/header.cpp -o ${object}
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the header does not compile as MSVC would:\n${err}")
endif()
file(STRINGS ${object} exports REGEX "/EXPORT:")
if(exports)
  message(FATAL_ERROR "the header alone exports under MSVC: ${exports}")
endif()
message(STATUS "the header exports nothing of its own under MSVC")
