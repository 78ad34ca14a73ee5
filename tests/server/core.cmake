# The hub's connection handling against fakes: it links no Qt.
murmelo_test(hub_core_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CoreLogicTest.cpp ${CMAKE_CURRENT_LIST_DIR}/CoreRelayCostTest.cpp
  LIBS murmelo_hub_core)
# The hub service: the connection handling on the real listening socket, over loopback.
murmelo_test(hub_service_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CoreLoopbackTest.cpp
  LIBS murmelo_hub_service)
