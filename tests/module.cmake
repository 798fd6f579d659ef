# kmt_module_tests(NAME LIBS... [RESOURCE_LOCK LOCK]): one GoogleTest executable from every
# *_test.cpp in this folder. RESOURCE_LOCK keeps its tests from running beside other tests that
# hold the same lock (for example the one shared test database).
function(kmt_module_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "RESOURCE_LOCK" "")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${arg_UNPARSED_ARGUMENTS} kmt_fakes kmt_testenv kmt_warnings
                        GTest::gmock GTest::gtest_main)
  if(arg_RESOURCE_LOCK)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES RESOURCE_LOCK ${arg_RESOURCE_LOCK})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
