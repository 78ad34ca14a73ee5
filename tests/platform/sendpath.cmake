murmelo_test(platform_send_path_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SendPathTest.cpp
  LIBS murmelo_platform)
