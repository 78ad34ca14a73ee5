murmelo_test(platform_qt_translation_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtTranslationTest.cpp
  LIBS murmelo_qt_translation Qt6::Widgets)
