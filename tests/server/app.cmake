# The hub's windows, driven as an operator would, over real loopback connections.
find_package(Qt6 REQUIRED COMPONENTS Test)
file(GLOB hub_app_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/App*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/App*.h)
if(TARGET murmelo_hub_ui AND TARGET murmelo_hub AND hub_app_test_sources)
  murmelo_test(hub_app_tests SOURCES ${hub_app_test_sources} LIBS murmelo_hub_ui Qt6::Test)
  target_compile_definitions(hub_app_tests PRIVATE
    MURMELO_HUB_PROGRAM="$<TARGET_FILE:murmelo_hub>")
  add_dependencies(hub_app_tests murmelo_hub)
endif()
