# Load on the hub's connection handling over loopback; prints deliveries per second and
# send-to-last-receipt latency. Run by hand: hub_load --help.
if(TARGET murmelo_hub_core)
  find_package(Threads REQUIRED)
  add_executable(hub_load ${CMAKE_CURRENT_LIST_DIR}/hub_load.cpp)
  target_link_libraries(hub_load PRIVATE murmelo_hub_core Qt6::Network Threads::Threads)
endif()
