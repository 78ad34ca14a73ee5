// The hub's windows have fixed layouts in device-independent pixels, so their text must be
// sized in pixels too. A point size is turned into pixels by the screen's logical DPI: on a
// desktop that raises the DPI while Qt's scale stays at 1 (a rounded-down scale factor, or
// scaling turned off) such text would grow out of its place while the layout stays put.
#include "BanUnit.h"
#include "MainUnit.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

// Made on first use, so that listing the tests needs no display.
void needApplication() {
    static int argc = 1;
    static char name[] = "desktop_fonts";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

// The controls of `window` itself (not of other windows it owns) whose font has no pixel size.
QStringList pointSized(QWidget& window) {
    QStringList found;
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets.prepend(&window);
    for (QWidget* widget : widgets) {
        if (widget->window() == &window && widget->font().pixelSize() <= 0)
            found << QStringLiteral("%1 %2 (%3 pt)")
                         .arg(QString::fromLatin1(widget->metaObject()->className()),
                              widget->objectName(), QString::number(widget->font().pointSizeF()));
    }
    return found;
}

TEST(DesktopFonts, HubWindowsSizeAllTheirTextInPixels) {
    needApplication();
    murmelo::hub::TfrmMain main;
    EXPECT_TRUE(pointSized(main).isEmpty()) << pointSized(main).join(u", ").toStdString();
    murmelo::hub::TfrmBan ban;
    EXPECT_TRUE(pointSized(ban).isEmpty()) << pointSized(ban).join(u", ").toStdString();
    murmelo::hub::InputBox input(nullptr, QStringLiteral("caption"), QStringLiteral("prompt"),
                                 QStringLiteral("text"));
    EXPECT_TRUE(pointSized(input).isEmpty()) << pointSized(input).join(u", ").toStdString();
}

} // namespace
