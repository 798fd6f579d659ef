# kmt_module_tests(NAME LIBS... [RESOURCE_LOCK LOCK] [NEEDS TARGET...]): one GoogleTest executable
# from every *_test.cpp in this folder. RESOURCE_LOCK keeps its tests from running beside other
# tests that hold the same lock (for example the one shared test database). NEEDS names programs
# the tests run as child processes (the built KelvoMigrationTool, standin-server), so they are
# built before the tests.
function(kmt_module_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "RESOURCE_LOCK" "NEEDS")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${arg_UNPARSED_ARGUMENTS} kmt_test_support kmt_warnings
                        GTest::gmock GTest::gtest_main)
  if(arg_NEEDS)
    add_dependencies(${name} ${arg_NEEDS})
  endif()
  if(arg_RESOURCE_LOCK)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES RESOURCE_LOCK ${arg_RESOURCE_LOCK})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
