# The wisdom target's tests, on Linux and under Wine alike.
if(NOT TARGET ONDRELDLL::wisdom)
  return()
endif()
add_executable(ondrel_wisdom_tests wisdom_test.cpp)
target_link_libraries(ondrel_wisdom_tests PRIVATE
  ONDRELDLL::wisdom ${ondrel_fftw} GTest::gmock GTest::gtest_main Threads::Threads)
add_executable(wisdom_probe wisdom_probe.cpp)
set_target_properties(wisdom_probe PROPERTIES CXX_STANDARD 14 CXX_EXTENSIONS OFF)
target_link_libraries(wisdom_probe PRIVATE ONDRELDLL::wisdom ${ondrel_fftw})
foreach(t ondrel_wisdom_tests wisdom_probe)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${t} PRIVATE -Wall -Wextra)
  endif()
endforeach()

set(wisdom_file ${CMAKE_CURRENT_BINARY_DIR}/two-processes.wisdom)
if(WIN32 AND CMAKE_HOST_UNIX)
  set(wisdom_file "Z:${wisdom_file}")
endif()
add_test(NAME wisdom_saved_by_one_process_loads_in_the_next
  COMMAND ${CMAKE_COMMAND} -DPROBE=$<TARGET_FILE:wisdom_probe> -DFILE=${wisdom_file}
          "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/wisdom_two_processes.cmake)
if(WIN32)
  gtest_discover_tests(ondrel_wisdom_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300
    PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\."
    FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]|Unhandled (exception|page fault)|wine: [Uu]nhandled")
else()
  gtest_discover_tests(ondrel_wisdom_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
