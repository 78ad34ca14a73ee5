// What a window shows on a real X server, read back from the server: for the tests that
// make sure a window's drawing reaches the screen, not only the widget's own picture.
#pragma once

#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

class QWidget;

namespace murmelo::testing {

// The pixels the X server holds where `widget` (or `area` of it, in its coordinates) lies
// on the screen: the root window's contents there, as a capture of the screen shows them.
QImage ScreenPixels(const QWidget* widget, QRect area = {});

// Waits (within boundMs) until the window is shown and the screen holds what it draws
// (QWidget::grab()), pixel for pixel but for a few: a window the server shows as one
// black or stale rectangle fails, and the message says how much differed and how many
// colours the screen held. The window's contents themselves are the caller's to check.
::testing::AssertionResult ScreenShowsDrawing(QWidget* window, int boundMs = 5000);

// Whether the screen shows more than a flat area where `part` (or `area` of it) lies: a few
// colours, and pixels far from the most common one (text, a frame, a glyph).
::testing::AssertionResult ScreenHasInk(const QWidget* part, QRect area = {});

} // namespace murmelo::testing
