# The desk's transcript and user list under load, on the real main window.
if(TARGET murmelo_desk_lib)
  add_executable(desk_load ${CMAKE_CURRENT_LIST_DIR}/desk_load.cpp)
  target_link_libraries(desk_load PRIVATE murmelo_desk_lib)
endif()
