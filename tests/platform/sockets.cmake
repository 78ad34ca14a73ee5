murmelo_test(platform_socket_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TcpServerSocketTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TcpServerLimitsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TcpClientSocketTest.cpp
  LIBS murmelo_platform)
