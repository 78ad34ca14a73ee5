# The run command's start-up logic, against the programs of this build.
if(TARGET murmelo_hub AND TARGET murmelo_desk)
  add_test(NAME run_script
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/run-script.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(run_script PROPERTIES TIMEOUT 90)
endif()
