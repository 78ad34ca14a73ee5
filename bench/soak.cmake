# The soak program: many clients against the hub's connection handling, checked afterwards.
add_executable(soak ${CMAKE_CURRENT_LIST_DIR}/soak.cpp)
set_target_properties(soak PROPERTIES AUTOMOC OFF)
# Desks' reads are taken apart with the protocol's own reader.
target_link_libraries(soak PRIVATE murmelo_protocol)
