# Coverage for afl-fuzz without AFL++'s compiler plugins, which do not load into this g++:
# g++ instruments every basic block with -fsanitize-coverage=trace-pc and a small bridge
# (tests/fuzz/afl_coverage_bridge.cpp) counts the edges in AFL++'s map; AFL++'s runtime object
# supplies the map, the fork server and the persistent loop. Included before any target, so
# that every target of the build is instrumented.
if(NOT KESTRUNE_FUZZ_DRIVER)
  return()
endif()
find_file(KESTRUNE_AFL_RUNTIME afl-compiler-rt.o PATHS /usr/lib/afl /usr/local/lib/afl
  NO_DEFAULT_PATH)
if(NOT KESTRUNE_AFL_RUNTIME)
  message(FATAL_ERROR "afl-compiler-rt.o not found: install the Debian package afl++")
endif()

add_library(kestrune_afl_bridge STATIC ${CMAKE_SOURCE_DIR}/tests/fuzz/afl_coverage_bridge.cpp)
# Made before the coverage flag below, so the bridge does not call itself; no sanitizer checks
# on this hot path either.
target_compile_options(kestrune_afl_bridge PRIVATE -fno-sanitize=all)
target_link_libraries(kestrune_afl_bridge PUBLIC ${KESTRUNE_AFL_RUNTIME})

add_compile_options(-fsanitize-coverage=trace-pc)
