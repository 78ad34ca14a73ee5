# How both programs behave on a desktop.

# Text sized in pixels in every window, offscreen.
murmelo_test(desk_desktop_fonts_tests SOURCES DesktopFontsDeskTest.cpp LIBS murmelo_desk_lib)
if(TARGET murmelo_hub_ui)
  murmelo_test(hub_desktop_fonts_tests SOURCES DesktopFontsHubTest.cpp LIBS murmelo_hub_ui)
endif()
