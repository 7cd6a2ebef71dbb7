# What the tests share (included by the top-level CMakeLists.txt when OSTREL_TESTS is on):
# GoogleTest, the folder of test pictures, and one way to add a GoogleTest program.
find_package(GTest REQUIRED)
include(GoogleTest)

set(OSTREL_TEST_DATA ${PROJECT_SOURCE_DIR}/tests/data)

# ostrel_add_gtest(NAME SOURCES source... [LIBS library...])
# The GoogleTest program NAME, built from SOURCES and linked with LIBS and GoogleTest's main();
# each of its tests becomes a CTest test of its own, named Suite.Test.
function(ostrel_add_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBS")
  if(NOT arg_SOURCES OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ostrel_add_gtest(${name} SOURCES ... [LIBS ...]): got ${ARGN}")
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
