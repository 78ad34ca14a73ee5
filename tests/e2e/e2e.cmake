# The hub service and two desk windows in one process, over loopback.
find_package(Qt6 REQUIRED COMPONENTS Test)
if(TARGET murmelo_hub_service AND TARGET murmelo_desk_lib)
  murmelo_test(desk_hub_e2e_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeskHubTest.cpp
    LIBS murmelo_desk_lib murmelo_hub_service Qt6::Test)
  target_include_directories(desk_hub_e2e_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/client
                             ${PROJECT_SOURCE_DIR}/tests/server)
endif()
