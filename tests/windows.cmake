# The Windows suite: every test that needs nothing but the library, run
# under the cross-compiling emulator (Wine) when cross-built. The FFTW call
# recorder stands in front of libfftw3 through dlsym(RTLD_NEXT), which
# Windows has no form of, so the tests built on it are Linux-only.

# The toolchain's C++ runtime DLLs beside the tests, as beside any client
# (cmake/Dependencies.cmake).
foreach(dll IN LISTS ondrel_mingw_runtime)
  file(COPY ${dll} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endforeach()
get_target_property(fftw_type ${ondrel_fftw} TYPE)
if(fftw_type STREQUAL "SHARED_LIBRARY")
  add_custom_target(ondrel_fftw_dll ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${ondrel_fftw}>
            ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endif()

add_executable(ondrel_tests contract_test.cpp layer_test.cpp transform_test.cpp)
target_link_libraries(ondrel_tests PRIVATE
  ONDRELDLL::ONDRELDLL GTest::gmock GTest::gtest_main Threads::Threads)

add_executable(ondrel_stress_tests stress_test.cpp)
target_link_libraries(ondrel_stress_tests PRIVATE
  ONDRELDLL::ONDRELDLL GTest::gtest_main Threads::Threads)

# Loads the DLL itself, so it must not link it.
add_executable(ondrel_load_tests windows_load_test.cpp)
target_link_libraries(ondrel_load_tests PRIVATE GTest::gtest_main Threads::Threads)
add_dependencies(ondrel_load_tests ONDRELDLL)

# For the test of the verdict below: it needs nothing of the library.
add_executable(ondrel_verdict_fixture verdict/fixture.cpp)
target_link_libraries(ondrel_verdict_fixture PRIVATE GTest::gtest Threads::Threads)

add_analysis_tests()

foreach(t ondrel_tests ondrel_stress_tests ondrel_load_tests ondrel_verdict_fixture)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${t} PRIVATE -Wall -Wextra)
  endif()
endforeach()
# A test passes on the verdict of verdict/gtest_verdict.cmake, which runs
# each GoogleTest program under the emulator and weighs its exit status,
# GoogleTest's counts against the program's own listing, and failure and
# crash reports together: Wine has returned 0 from a program that crashed
# after printing a failure, and a pass pattern alone lets a program that
# aborts after its tests pass. It stands in as the targets' emulator, so
# that test discovery's listings go through it too, and a program that lists
# no test fails discovery instead of adding none. Its limit is a little
# under the test's, so that it is the one that ends a program that hangs.
set(gtest_verdict_skip "gtest verdict: skipped")
function(verdict_command out timeout)
  math(EXPR limit "${timeout} - 10")
  set(${out} ${CMAKE_COMMAND} "-DSKIP_LINE=${gtest_verdict_skip}" -DTIMEOUT=${limit}
             -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/verdict/gtest_verdict.cmake
             -- ${CMAKE_CROSSCOMPILING_EMULATOR} -- PARENT_SCOPE)
endfunction()
function(judge_by_verdict target timeout)
  verdict_command(command ${timeout})
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${command}")
endfunction()
# The verdict says a skip in its first line; GoogleTest's own skip line, which
# discovery looks for anywhere in the output, would outweigh a failure in
# CTest.
set(verdict SKIP_REGULAR_EXPRESSION "^${gtest_verdict_skip}")

judge_by_verdict(ondrel_tests 300)
gtest_discover_tests(ondrel_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES TIMEOUT 300 ${verdict})
judge_by_verdict(ondrel_analysis_tests 600)
add_analysis_shards(${verdict})
# The two-channel suite in one run.
add_spectral_tests()
judge_by_verdict(ondrel_spectral_tests 600)
add_test(NAME spectral_tests COMMAND ondrel_spectral_tests)
set_tests_properties(spectral_tests PROPERTIES TIMEOUT 600 ${verdict})
judge_by_verdict(ondrel_stress_tests 300)
gtest_discover_tests(ondrel_stress_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES TIMEOUT 300 LABELS stress RUN_SERIAL TRUE ${verdict})
judge_by_verdict(ondrel_sine_tests 300)
gtest_discover_tests(ondrel_sine_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES TIMEOUT 300 ${verdict})
judge_by_verdict(ondrel_levels_tests 300)
gtest_discover_tests(ondrel_levels_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES TIMEOUT 300 ${verdict})
judge_by_verdict(ondrel_load_tests 300)
gtest_discover_tests(ondrel_load_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE ${verdict})

# The verdict's own test: a GoogleTest program that passes, or ends in one of
# the ways that a verdict on its output alone, or on its exit status alone,
# takes for a pass; each case names the reason the verdict must give.
function(verdict_case name mode expect reason)
  cmake_parse_arguments(PARSE_ARGV 4 case "" "" "ENV;ARGS")
  verdict_command(verdict 110)
  add_test(NAME windows_verdict_${name}
    COMMAND ${CMAKE_COMMAND} -DMODE=${mode} -DEXPECT=${expect} "-DREASON=${reason}"
            "-DSKIP_LINE=${gtest_verdict_skip}" -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/verdict/verdict_test.cmake
            -- ${CMAKE_COMMAND} -E env ${case_ENV} ${verdict} $<TARGET_FILE:ondrel_verdict_fixture> ${case_ARGS})
  set_tests_properties(windows_verdict_${name} PROPERTIES TIMEOUT 120)
endfunction()
set(shard_0 GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=0)
set(shard_1 GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=1)
verdict_case(passes passes passed "passed, 3 of 3 tests")
verdict_case(passes_one passes passed "passed, 1 of 1 tests" ARGS --gtest_filter=Fixture.Second)
verdict_case(passes_shard_0 passes passed "passed, 2 of 2 tests" ENV ${shard_0})
verdict_case(passes_shard_1 passes passed "passed, 1 of 1 tests" ENV ${shard_1})
verdict_case(lists passes passed "Fixture\\..*  First.*  Second.*  Third" ARGS --gtest_list_tests)
verdict_case(skips skips skipped "all 3 of its tests")
verdict_case(passes_then_aborts abort failed "it ended with status")
verdict_case(passes_then_terminates terminate failed "it ended with status")
verdict_case(passes_then_exits_3 exit_3 failed "it ended with status 3")
verdict_case(passes_then_leaves_a_joinable_thread joinable_thread failed "it ended with status")
verdict_case(passes_then_throws throws failed "it ended with status")
verdict_case(fails_then_exits_0 fails_exits_0 failed "it printed \"\\[  FAILED  \\]\"")
verdict_case(lists_nothing lists_nothing failed "its listing names no test")
verdict_case(lists_nothing_to_discovery lists_nothing failed "its listing names no test" ARGS --gtest_list_tests)
verdict_case(runs_none runs_none failed "0 passed and 0 skipped of the 3 tests")
verdict_case(runs_none_in_a_shard runs_none failed "0 passed and 0 skipped of the 2 tests" ENV ${shard_0})
verdict_case(runs_fewer_than_it_lists runs_one failed "it ran 1 tests where its listing gives 3")

add_test(NAME exports_are_the_seven_entry_points
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:ONDRELDLL> -DOBJDUMP=${CMAKE_OBJDUMP}
          -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/exports.txt
          -P ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.cmake)
