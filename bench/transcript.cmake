# The transcript at length: time to add a line, to repaint a screen, and memory per line.
if(TARGET murmelo_desk_lib)
  add_executable(transcript_bench ${CMAKE_CURRENT_LIST_DIR}/transcript.cpp)
  target_link_libraries(transcript_bench PRIVATE murmelo_desk_lib)
endif()
