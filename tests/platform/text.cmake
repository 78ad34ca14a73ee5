murmelo_test(platform_text_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextTest.cpp LIBS murmelo_platform)
