# Helpers that turn folders of files into targets, so a new suite, fuzz target or benchmark
# needs no build edit.

# Folders of the programs beside the sonar library, added when KESTRUNE_PROGRAMS is on.
set(KESTRUNE_PROGRAM_FOLDERS vireon desktop installer)

# One GoogleTest executable per folder of tests/ (tests/garmin -> kestrune_garmin_tests).
function(kestrune_test_folder folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  get_filename_component(name ${folder} NAME)
  # The suite of a program folder (tests/vireon for vireon/) links the program's library
  # kestrune_<name>_lib; it is left out when the programs are not built.
  if(name IN_LIST KESTRUNE_PROGRAM_FOLDERS AND NOT KESTRUNE_PROGRAMS)
    return()
  endif()
  set(target kestrune_${name}_tests)
  string(REPLACE "-" "_" target ${target})
  add_executable(${target} ${sources})
  # Suites build in batches of eight files, and their own code at -O1: they call the library
  # (built as it ships), and the build of the tests is most of a fresh clone's CI time.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_compile_options(${target} PRIVATE ${KESTRUNE_TEST_OPTIMIZE})
  target_precompile_headers(${target} REUSE_FROM kestrune_test_pch)
  target_link_libraries(${target} PRIVATE kestrune_fixtures GTest::gmock GTest::gtest_main)
  if(TARGET kestrune_${name}_lib)
    target_link_libraries(${target} PRIVATE kestrune_${name}_lib)
  endif()
  # A program folder may also offer what only its tests need (fixture programs, paths).
  if(TARGET kestrune_${name}_test_support)
    target_link_libraries(${target} PRIVATE kestrune_${name}_test_support)
  endif()
  # Suites that start the program itself find it through KESTRUNE_PROGRAM_PATH. The program
  # target is named after its folder unless the folder names another one.
  get_property(program GLOBAL PROPERTY KESTRUNE_PROGRAM_TARGET_${name})
  if(NOT program)
    set(program ${name})
  endif()
  if(name IN_LIST KESTRUNE_PROGRAM_FOLDERS AND TARGET ${program})
    add_dependencies(${target} ${program})
    target_compile_definitions(${target} PRIVATE KESTRUNE_PROGRAM_PATH="$<TARGET_FILE:${program}>")
  endif()
  # The time limit only stops a hung test from stalling the run; tests take seconds. The
  # product check runs whole requests with every product on, the video among them.
  set(timeout 600)
  if(name STREQUAL "products")
    set(timeout 1800)
  endif()
  # CTest starts the costliest tests first. A fresh clone has no times from earlier runs, so
  # the suites of whole runs and of pages in Chromium (a minute or more each, the rest take
  # seconds) say so here; numbered late, they would otherwise start last and run on alone.
  set(cost 0)
  if(name STREQUAL "products")
    set(cost 100)
  elseif(name STREQUAL "browser")
    set(cost 50)
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KESTRUNE_REALDATA=${KESTRUNE_REALDATA_DIR}" TIMEOUT ${timeout}
    COST ${cost})
endfunction()
