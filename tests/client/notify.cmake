# The desk's desktop notifications, against a session bus and a notification service of the
# tests' own, and its local history.
find_package(Qt6 REQUIRED COMPONENTS Test DBus)
find_program(MURMELO_DBUS_DAEMON dbus-daemon REQUIRED)
murmelo_test(desk_notify_tests
  SOURCES NotifyTest.cpp HistoryTest.cpp
  LIBS murmelo_desk_lib Qt6::Test Qt6::DBus)
