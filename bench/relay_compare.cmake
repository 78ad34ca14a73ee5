# The relay comparison: a one-thread yardstick relay, the hub service on a real listener, and
# the load program that drives them (and an IRC server) side by side.
add_executable(yardstick_relay ${CMAKE_CURRENT_LIST_DIR}/yardstick_relay.cpp)

find_package(Threads REQUIRED)
add_executable(relay_compare ${CMAKE_CURRENT_LIST_DIR}/relay_compare.cpp)
target_link_libraries(relay_compare PRIVATE Threads::Threads)

add_executable(hub_server ${CMAKE_CURRENT_LIST_DIR}/hub_server.cpp)
target_link_libraries(hub_server PRIVATE murmelo_hub_service)
set_target_properties(yardstick_relay relay_compare PROPERTIES AUTOMOC OFF)
