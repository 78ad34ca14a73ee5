# How both programs behave on a desktop.

# Text sized in pixels in every window, offscreen.
murmelo_test(desk_desktop_fonts_tests SOURCES DesktopFontsDeskTest.cpp LIBS murmelo_desk_lib)
if(TARGET murmelo_hub_ui)
  murmelo_test(hub_desktop_fonts_tests SOURCES DesktopFontsHubTest.cpp LIBS murmelo_hub_ui)
endif()

# The desk on a real X server (Xvfb), where its taskbar attention request can be seen.
find_package(Qt6 REQUIRED COMPONENTS Test)
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
find_program(MURMELO_XVFB_RUN xvfb-run REQUIRED)
add_executable(desk_desktop_tests DesktopTest.cpp)
target_link_libraries(desk_desktop_tests PRIVATE murmelo_desk_lib Qt6::Test PkgConfig::XCB
                      GTest::gtest)
add_test(NAME desk_desktop_tests
         COMMAND ${MURMELO_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                 $<TARGET_FILE:desk_desktop_tests>)
# The offscreen default of the other tests would keep the windows away from the X server.
set_tests_properties(desk_desktop_tests PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb" TIMEOUT 60)
