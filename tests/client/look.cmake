# The desk's look and memory: skins, chat.ini and the splash window.
find_package(Qt6 REQUIRED COMPONENTS Test)
murmelo_test(desk_look_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LookSkinsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/LookSettingsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/LookSplashTest.cpp
  LIBS murmelo_desk_lib Qt6::Test)
target_compile_definitions(desk_look_tests PRIVATE
                           MURMELO_SAMPLE_SKINS="${PROJECT_SOURCE_DIR}/skins")
