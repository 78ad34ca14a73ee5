murmelo_test(jpeg_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/JpegTest.cpp
             LIBS murmelo_platform JPEG::JPEG)
target_compile_definitions(jpeg_tests PRIVATE
                           MURMELO_SPLASH_DIR="${PROJECT_SOURCE_DIR}/client/resources")
