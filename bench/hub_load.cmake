# Load on the hub service over loopback; prints deliveries per second and send-to-last-receipt
# latency. Run by hand: hub_load --help.
find_package(Threads REQUIRED)
add_executable(hub_load ${CMAKE_CURRENT_LIST_DIR}/hub_load.cpp)
target_link_libraries(hub_load PRIVATE murmelo_hub_service Threads::Threads)
