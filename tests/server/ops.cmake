# The hub run as a service: its state file and its control command, against the program.
find_package(Qt6 REQUIRED COMPONENTS Test)
if(TARGET murmelo_hub_ui AND TARGET murmelo_hub)
  murmelo_test(hub_ops_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/OpsHubTest.cpp ${CMAKE_CURRENT_LIST_DIR}/OpsCommandTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/AppSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/AppSupport.h
    LIBS murmelo_hub_ui Qt6::Test)
  target_compile_definitions(hub_ops_tests PRIVATE MURMELO_HUB_PROGRAM="$<TARGET_FILE:murmelo_hub>")
  add_dependencies(hub_ops_tests murmelo_hub)
endif()
