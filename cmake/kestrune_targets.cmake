# Helpers that turn folders of files into targets, so a new suite, fuzz target or benchmark
# needs no build edit.

# One GoogleTest executable per folder of tests/ (tests/garmin -> kestrune_garmin_tests).
function(kestrune_test_folder folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  get_filename_component(name ${folder} NAME)
  set(target kestrune_${name}_tests)
  string(REPLACE "-" "_" target ${target})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE kestrune_fixtures GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KESTRUNE_REALDATA=${KESTRUNE_REALDATA_DIR}")
endfunction()
