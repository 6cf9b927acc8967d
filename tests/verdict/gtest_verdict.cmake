# Runs a GoogleTest program, under the cross-compiling emulator where there
# is one, and gives CTest a verdict drawn from everything the run shows, since
# no one sign of it is enough: CTest with a pass pattern ignores the exit
# status, and a program can print GoogleTest's pass line and then abort,
# terminate or exit non-zero, while Wine has returned 0 from a program that
# crashed after printing a failure. A run passes only when
#   - the program's listing (--gtest_list_tests, with the same arguments and
#     environment) names at least one test for this filter and shard,
#   - the run exits 0 and prints no failure or crash report, and
#   - GoogleTest ran exactly the tests that listing gives and reports each as
#     passed or skipped, and at least one as passed.
# A run whose tests were all skipped is reported with a first line that
# starts with SKIP_LINE, the one place CTest can tell a skip from, since a
# CMake script's exit status is 0 or 1: the tests set SKIP_REGULAR_EXPRESSION
# to it, anchored, which the program's own output, printed after it, cannot
# meet. With --gtest_list_tests among the arguments it judges the listing
# itself, and passes it on unchanged for test discovery to read.
#   cmake -DSKIP_LINE=TEXT [-DTIMEOUT=SECONDS] -P gtest_verdict.cmake -- [EMULATOR...] -- PROGRAM [ARGS...]
# TIMEOUT bounds the listing and the run together, and should be a little
# shorter than the test's own: CTest ends this script at its timeout, not
# the program under it.
cmake_minimum_required(VERSION 3.18)

set(emulator "")
set(program "")
set(args "")
set(part 0)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${last})
  set(arg "${CMAKE_ARGV${i}}")
  if(part LESS 2 AND arg STREQUAL "--")
    math(EXPR part "${part} + 1")
  elseif(part EQUAL 1)
    list(APPEND emulator "${arg}")
  elseif(part EQUAL 2 AND program STREQUAL "")
    set(program "${arg}")
  elseif(part EQUAL 2)
    list(APPEND args "${arg}")
  endif()
endforeach()
if(program STREQUAL "" OR NOT DEFINED SKIP_LINE)
  message(FATAL_ERROR "usage: cmake -DSKIP_LINE=TEXT [-DTIMEOUT=SECONDS] -P gtest_verdict.cmake "
                      "-- [EMULATOR...] -- PROGRAM [ARGS...]")
endif()

string(TIMESTAMP started "%s" UTC)
# The time left of TIMEOUT, as execute_process arguments.
function(time_left out)
  set(limit "")
  if(DEFINED TIMEOUT)
    string(TIMESTAMP now "%s" UTC)
    math(EXPR left "${TIMEOUT} - (${now} - ${started})")
    if(left LESS 1)
      set(left 1)
    endif()
    set(limit TIMEOUT ${left})
  endif()
  set(${out} ${limit} PARENT_SCOPE)
endfunction()

# What a failed or crashed run prints, whatever its exit status: GoogleTest's
# failure line, Wine's reports of a fault, libstdc++'s and the C runtime's
# words on the way to abort().
set(crash_patterns
  "\\[  FAILED  \\]"
  "Unhandled (exception|page fault)"
  "wine: [Uu]nhandled"
  "terminate called"
  "requested the Runtime to terminate"
  "Assertion failed")

set(reasons "")
function(refuse reason)
  set(reasons "${reasons}\n  ${reason}" PARENT_SCOPE)
endfunction()

function(check_crash_patterns text)
  foreach(pattern IN LISTS crash_patterns)
    if(text MATCHES "${pattern}")
      string(APPEND reasons "\n  it printed \"${CMAKE_MATCH_0}\"")
    endif()
  endforeach()
  set(reasons "${reasons}" PARENT_SCOPE)
endfunction()

# The tests the listing names that a run with these arguments and this
# environment would run: those not disabled (unless the arguments run
# disabled tests too) and, under GoogleTest's sharding variables, this
# shard's share of them, as GoogleTest deals them out: the i-th runnable
# test to shard i mod the shard count.
function(count_listed listing out_listed out_runnable)
  # Neutral characters for those that CMake's lists treat specially, so that
  # every line, whatever parameter it prints, is one list element.
  string(REGEX REPLACE "[][;\\\r]" "_" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(disabled_too FALSE)
  if("--gtest_also_run_disabled_tests" IN_LIST args OR "--gtest_also_run_disabled_tests=1" IN_LIST args)
    set(disabled_too TRUE)
  endif()
  set(suite "")
  set(listed 0)
  set(runnable 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^  ([^ ]+)")
      set(test "${CMAKE_MATCH_1}")
      if(suite STREQUAL "")
        continue()
      endif()
      math(EXPR listed "${listed} + 1")
      if(disabled_too OR NOT (suite MATCHES "^DISABLED_" OR test MATCHES "^DISABLED_"))
        math(EXPR runnable "${runnable} + 1")
      endif()
    elseif(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( |$)")
      set(suite "${CMAKE_MATCH_1}")
    else()
      set(suite "")
    endif()
  endforeach()
  if(DEFINED ENV{GTEST_TOTAL_SHARDS} AND DEFINED ENV{GTEST_SHARD_INDEX})
    set(total "$ENV{GTEST_TOTAL_SHARDS}")
    set(index "$ENV{GTEST_SHARD_INDEX}")
    if(NOT total MATCHES "^[1-9][0-9]*$" OR NOT index MATCHES "^[0-9]+$" OR NOT index LESS total)
      message(FATAL_ERROR "gtest verdict: shard ${index} of ${total} is no shard")
    endif()
    if(index LESS runnable)
      math(EXPR runnable "(${runnable} - ${index} + ${total} - 1) / ${total}")
    else()
      set(runnable 0)
    endif()
  endif()
  set(${out_listed} ${listed} PARENT_SCOPE)
  set(${out_runnable} ${runnable} PARENT_SCOPE)
endfunction()

set(listing_args ${args})
set(list_only FALSE)
if("--gtest_list_tests" IN_LIST args)
  set(list_only TRUE)
else()
  list(APPEND listing_args --gtest_list_tests)
endif()
# Runs the program with ARGN. Wine, on a loaded machine, has now and then
# failed to start a program at all ("ShellExecuteEx failed"): a run that
# never reached the program (gtest_main's first line is missing) is made once
# more. A program that started is judged on its one run, whatever it did.
function(run_program status_var output_var errors_var)
  foreach(attempt 1 2)
    time_left(limit)
    execute_process(COMMAND ${emulator} ${program} ${ARGN} ${limit}
      RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT "${output}${errors}" MATCHES "ShellExecuteEx failed" OR "${output}" MATCHES "Running main\\(\\)")
      break()
    endif()
    message(NOTICE "gtest verdict: Wine did not start ${program} (${errors}); once more")
  endforeach()
  set(${status_var} "${status}" PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
  set(${errors_var} "${errors}" PARENT_SCOPE)
endfunction()

run_program(list_status listing list_errors ${listing_args})
if(NOT list_status STREQUAL "0")
  refuse("its listing ended with status ${list_status}")
endif()
check_crash_patterns("${listing}${list_errors}")
count_listed("${listing}" listed expected)
if(listed EQUAL 0)
  refuse("its listing names no test")
endif()

if(list_only)
  if(NOT reasons STREQUAL "")
    message(FATAL_ERROR "gtest verdict: ${program} failed to list its tests:${reasons}\n"
                        "Its listing:\n${listing}${list_errors}")
  endif()
  # A script writes to its standard output only through another process.
  string(RANDOM LENGTH 16 name)
  set(copy "${CMAKE_CURRENT_BINARY_DIR}/gtest_verdict_listing_${name}.txt")
  file(WRITE "${copy}" "${listing}")
  if(NOT list_errors STREQUAL "")
    message(NOTICE "${list_errors}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E cat "${copy}")
  file(REMOVE "${copy}")
  return()
endif()

if(listed GREATER 0 AND expected EQUAL 0)
  refuse("its listing leaves no test to run with these arguments on this shard")
endif()

# Colour codes would come between GoogleTest's words and its counts.
run_program(status output errors ${args} --gtest_color=no)
string(APPEND output "${errors}")
if(NOT status STREQUAL "0")
  refuse("it ended with status ${status}")
endif()
check_crash_patterns("${output}")

# The closing summary, once: how many tests ran, passed and were skipped.
function(summary_count pattern what out)
  string(REGEX MATCHALL "${pattern}" found "${output}")
  list(LENGTH found times)
  set(count "")
  if(times EQUAL 1 AND found MATCHES "${pattern}")
    set(count ${CMAKE_MATCH_1})
  elseif(times GREATER 1)
    set(reasons "${reasons}\n  it printed GoogleTest's ${what} line ${times} times" PARENT_SCOPE)
  endif()
  set(${out} "${count}" PARENT_SCOPE)
endfunction()
summary_count("\\[==========\\] ([0-9]+) tests? from [0-9]+ test suites? ran" "tests ran" ran)
summary_count("\\[  PASSED  \\] ([0-9]+) tests?\\." "passed" passed)
summary_count("\\[  SKIPPED \\] ([0-9]+) tests?, listed below" "skipped" skipped)
if(ran STREQUAL "" OR passed STREQUAL "")
  refuse("it printed no GoogleTest summary of the tests it ran and passed")
else()
  if(skipped STREQUAL "")
    set(skipped 0)
  endif()
  if(NOT ran EQUAL expected)
    refuse("it ran ${ran} tests where its listing gives ${expected}")
  endif()
  math(EXPR accounted "${passed} + ${skipped}")
  if(NOT accounted EQUAL expected)
    refuse("${passed} passed and ${skipped} skipped of the ${expected} tests its listing gives")
  endif()
endif()

if(NOT reasons STREQUAL "")
  message(NOTICE "${output}")
  message(FATAL_ERROR "gtest verdict: ${program} failed:${reasons}")
elseif(passed EQUAL 0)
  message(NOTICE "${SKIP_LINE}: all ${skipped} of its tests\n${output}")
else()
  message(NOTICE "gtest verdict: passed, ${passed} of ${expected} tests (${skipped} skipped)\n${output}")
endif()
