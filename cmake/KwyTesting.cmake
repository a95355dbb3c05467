# Test and benchmark helpers shared by every folder under tests/ and bench/.
find_package(GTest REQUIRED)
include(GoogleTest)

# kwy_add_test_suite(<name> SOURCES <files...> LIBS <libs...>)
# One GoogleTest executable; each test case becomes its own CTest test.
function(kwy_add_test_suite name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# kwy_add_benchmark(<name> SOURCES <files...> LIBS <libs...>)
# Benchmarks are built (bench/ is only added when KWY_BENCHMARKS is on) but never run by CTest.
function(kwy_add_benchmark name)
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
