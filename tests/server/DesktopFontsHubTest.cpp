// The hub's windows have fixed layouts in device-independent pixels, so their text must be
// sized in pixels too. A point size is turned into pixels by the screen's logical DPI: on a
// desktop that raises the DPI while Qt's scale stays at 1 (a rounded-down scale factor, or
// scaling turned off) such text would grow out of its place while the layout stays put.
#include "BanUnit.h"
#include "HubOperator.h"
#include "MainUnit.h"

#include "PixelFonts.h"
#include "TestSupport.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

using murmelo::testing::EnsureApp;
using murmelo::testing::pointSized;

TEST(DesktopFonts, HubWindowsSizeAllTheirTextInPixels) {
    EnsureApp();
    murmelo::hub::HubOperator hub;
    murmelo::hub::TfrmMain main(hub);
    EXPECT_TRUE(pointSized(main).isEmpty()) << pointSized(main).join(u", ").toStdString();
    murmelo::hub::TfrmBan ban(hub.access());
    EXPECT_TRUE(pointSized(ban).isEmpty()) << pointSized(ban).join(u", ").toStdString();
    murmelo::hub::InputBox input(nullptr, QStringLiteral("caption"), QStringLiteral("prompt"),
                                 QStringLiteral("text"));
    EXPECT_TRUE(pointSized(input).isEmpty()) << pointSized(input).join(u", ").toStdString();
}

} // namespace
