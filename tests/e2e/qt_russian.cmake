# Qt's dialogs in both real programs, under an X server of the test's own.
if(TARGET murmelo_hub AND TARGET murmelo_desk)
  add_test(NAME qt_russian_dialogs
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/qt-russian.sh $<TARGET_FILE:murmelo_hub>
                   $<TARGET_FILE:murmelo_desk>)
  set_tests_properties(qt_russian_dialogs PROPERTIES TIMEOUT 60)
endif()
