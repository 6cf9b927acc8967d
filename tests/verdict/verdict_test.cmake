# One case of the verdict's own test: runs COMMAND (the verdict over the
# fixture program) with ONDREL_VERDICT_FIXTURE=MODE and checks what it
# decided. EXPECT is passed, skipped or failed; the output must also match
# REASON, so that a failure is the one this case is about and not, say, a
# program that did not start. SKIP_LINE is the verdict's first line for a skip.
#   cmake -DMODE=... -DEXPECT=... -DREASON=... -DSKIP_LINE=... -P verdict_test.cmake -- COMMAND...
cmake_minimum_required(VERSION 3.18)

set(command "")
set(started FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${last})
  if(started)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(started TRUE)
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E env ONDREL_VERDICT_FIXTURE=${MODE} ${command}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
message(NOTICE "${output}")

string(FIND "${output}" "${SKIP_LINE}" skip_at)
if(NOT status STREQUAL "0")
  set(verdict failed)
elseif(skip_at EQUAL 0)
  set(verdict skipped)
else()
  set(verdict passed)
endif()
if(NOT verdict STREQUAL EXPECT)
  message(FATAL_ERROR "the verdict on a fixture that ${MODE} was '${verdict}', not '${EXPECT}'")
endif()
if(NOT output MATCHES "${REASON}")
  message(FATAL_ERROR "the verdict on a fixture that ${MODE} was '${verdict}', but not for \"${REASON}\"")
endif()
