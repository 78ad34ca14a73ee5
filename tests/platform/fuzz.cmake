# Bounded fuzzing of every fuzz target (about a minute), in the ordinary build only: the
# script makes its own clang build with the sanitizers, one per build folder so that two
# build folders never share it.
if(NOT MURMELO_SANITIZE AND NOT MURMELO_FUZZ)
  add_test(NAME fuzzing COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz.sh ${CMAKE_BINARY_DIR}/fuzz-build)
  set_tests_properties(fuzzing PROPERTIES TIMEOUT 1800 RUN_SERIAL TRUE)
endif()
