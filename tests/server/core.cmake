# The hub's connection handling: against fakes, and over loopback with the real sockets.
murmelo_test(hub_core_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CoreLogicTest.cpp ${CMAKE_CURRENT_LIST_DIR}/CoreLoopbackTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CoreRelayCostTest.cpp
  LIBS murmelo_hub_core Qt6::Network)
