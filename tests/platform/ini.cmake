murmelo_test(platform_ini_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/IniFileTest.cpp LIBS murmelo_platform)
