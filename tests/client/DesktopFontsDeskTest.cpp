// The desk's windows have fixed layouts in device-independent pixels, so their text must be
// sized in pixels too. A point size is turned into pixels by the screen's logical DPI: on a
// desktop that raises the DPI while Qt's scale stays at 1 (a rounded-down scale factor, or
// scaling turned off) such text would grow out of its place while the layout stays put.
#include "MainUnit.h"
#include "SplashUnit.h"

#include "PixelFonts.h"
#include "TestSupport.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

using murmelo::testing::EnsureApp;
using murmelo::testing::pointSized;

TEST(DesktopFonts, DeskWindowsSizeAllTheirTextInPixels) {
    EnsureApp();
    murmelo::desk::TfrmMain main;
    EXPECT_TRUE(pointSized(main).isEmpty()) << pointSized(main).join(u", ").toStdString();
    murmelo::desk::TfrmSplash splash(nullptr, 0);
    EXPECT_TRUE(pointSized(splash).isEmpty()) << pointSized(splash).join(u", ").toStdString();
}

} // namespace
