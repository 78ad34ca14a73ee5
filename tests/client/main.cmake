# The desk's main window: layout and keys, the connection against a hub stand-in, the
# incoming batches, and the drawing of the transcript and the user list.
find_package(Qt6 REQUIRED COMPONENTS Test)
murmelo_test(desk_main_tests
  SOURCES MainWindowTest.cpp MainConnectionTest.cpp MainIncomingTest.cpp MainDrawingTest.cpp
  LIBS murmelo_desk_lib Qt6::Test)
