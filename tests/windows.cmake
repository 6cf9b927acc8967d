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

add_analysis_tests()

foreach(t ondrel_tests ondrel_stress_tests ondrel_load_tests)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${t} PRIVATE -Wall -Wextra)
  endif()
endforeach()
# A test passes on GoogleTest's own verdict, not on Wine's exit status: Wine
# has returned 0 from a program that crashed after printing a failure. Each
# run is one test, so GoogleTest's last line for a pass is "[  PASSED  ] 1
# test."; a failure, or a crash report from Wine, fails it whatever else it
# printed. (Skipped tests are still reported as skipped.)
set(verdict
  PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\."
  FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]|Unhandled (exception|page fault)|wine: [Uu]nhandled")
gtest_discover_tests(ondrel_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES TIMEOUT 300 ${verdict})
# A shard runs many tests: its pass line counts them.
add_analysis_shards(
  PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ tests?\\."
  FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]|Unhandled (exception|page fault)|wine: [Uu]nhandled")
# The two-channel suite in one run, judged as a shard is.
add_spectral_tests()
add_test(NAME spectral_tests COMMAND ondrel_spectral_tests)
set_tests_properties(spectral_tests PROPERTIES TIMEOUT 600
  PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ tests?\\."
  FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]|Unhandled (exception|page fault)|wine: [Uu]nhandled")
gtest_discover_tests(ondrel_stress_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES TIMEOUT 300 LABELS stress RUN_SERIAL TRUE ${verdict})
gtest_discover_tests(ondrel_load_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE ${verdict})

add_test(NAME exports_are_the_seven_entry_points
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:ONDRELDLL> -DOBJDUMP=${CMAKE_OBJDUMP}
          -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/exports.txt
          -P ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.cmake)
