# Test and benchmark helpers shared by every folder under tests/ and bench/.
find_package(GTest REQUIRED)
include(GoogleTest)

# Leaks that X11, SDL and Mesa report of their own at exit are suppressed by library name in the
# sanitizer build; any session can reach SDL (a window mode that fails to open is one), so every
# suite gets the list.
# Scratch files go into this build tree rather than the shared /tmp, so two build trees (the normal
# and the sanitizer one, or two checkouts) running at once never meet on a fixed file name.
set(KWY_TEST_SCRATCH "${CMAKE_BINARY_DIR}/test-scratch/")
file(MAKE_DIRECTORY "${KWY_TEST_SCRATCH}")
set(KWY_TEST_ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/display_lsan.supp")
# Display tests load and unload graphics libraries that keep thread-local storage; the leak scan
# at exit crashed now and then reading it, so it skips thread-local storage there (the dynamic
# loader's own records, reachable only through it, are in the suppressions).
set(KWY_DISPLAY_TEST_ENVIRONMENT "${KWY_TEST_ENVIRONMENT}:use_tls=0")
# A separate property: test discovery would split a two-item ENVIRONMENT list into properties.
set(KWY_TEST_SCRATCH_VARIABLE "TEST_TMPDIR=set:${KWY_TEST_SCRATCH}")

# kwy_add_test_suite(<name> SOURCES <files...> LIBS <libs...> [TEST_PREFIX <prefix>])
# One GoogleTest executable; each test case becomes its own CTest test, its name starting with
# TEST_PREFIX when given (so `ctest -R <prefix>` selects a whole area).
function(kwy_add_test_suite name)
  cmake_parse_arguments(ARG "" "TEST_PREFIX" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${ARG_TEST_PREFIX}"
    PROPERTIES ENVIRONMENT "${KWY_TEST_ENVIRONMENT}" ENVIRONMENT_MODIFICATION "${KWY_TEST_SCRATCH_VARIABLE}")
endfunction()

# kwy_add_benchmark(<name> SOURCES <files...> LIBS <libs...>)
# Benchmarks are built (bench/ is only added when KWY_BENCHMARKS is on) but never run by CTest.
function(kwy_add_benchmark name)
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# kwy_add_display_test_suite(<name> SOURCES <files...> LIBS <libs...> [TEST_PREFIX <prefix>])
# Like kwy_add_test_suite, for tests that need a display: every test process starts its own Xvfb on a
# free display (tests/support/xvfb_display.h), so plain ctest runs them.
function(kwy_add_display_test_suite name)
  cmake_parse_arguments(ARG "" "TEST_PREFIX" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kwy_test_xvfb_main GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${ARG_TEST_PREFIX}"
    PROPERTIES ENVIRONMENT "${KWY_DISPLAY_TEST_ENVIRONMENT}" ENVIRONMENT_MODIFICATION "${KWY_TEST_SCRATCH_VARIABLE}")
endfunction()
