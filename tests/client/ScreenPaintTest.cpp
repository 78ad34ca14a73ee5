// The desk's pop-ups on a real X server: what the server shows where the skin list and the
// transcript's menu lie is what they draw, entries and text, read back from the screen, in
// the built-in look and in a dark skin. Offscreen, a window's drawing never has to reach a
// server, so only this shows a pop-up the server leaves black.
#include "DeskLook.h"
#include "MainUnit.h"
#include "ScreenCheck.h"
#include "TestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>

#include <gtest/gtest.h>

#include <memory>

namespace murmelo::desk {
namespace {

using murmelo::testing::ScreenHasInk;
using murmelo::testing::ScreenShowsDrawing;
using murmelo::testing::WaitFor;

class DeskScreenTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        murmelo::testing::EnsureApp();
        SetSkinsFolder(QStringLiteral(MURMELO_SAMPLE_SKINS));
        window = std::make_unique<TfrmMain>();
        window->show();
        ASSERT_TRUE(ScreenShowsDrawing(window.get()));
        const int skin = window->cbSkinSelect->findText(QString::fromUtf8(GetParam()));
        ASSERT_GE(skin, 0) << GetParam();
        if (skin != window->cbSkinSelect->currentIndex()) {
            window->cbSkinSelect->setCurrentIndex(skin);
            emit window->cbSkinSelect->activated(skin);
        }
    }
    void TearDown() override {
        window.reset();
        SetSkinsFolder({});
    }

    std::unique_ptr<TfrmMain> window;
};

TEST_P(DeskScreenTest, SkinListShowsItsEntries) {
    FlatComboBox* box = window->cbSkinSelect;
    ASSERT_GE(box->count(), 3);
    box->showPopup();
    QAbstractItemView* list = box->view();
    QWidget* popup = list->window();
    ASSERT_TRUE(WaitFor([popup] { return popup->isVisible(); }));
    EXPECT_TRUE(ScreenShowsDrawing(popup));
    for (int row = 0; row < box->count(); ++row) {
        SCOPED_TRACE(box->itemText(row).toStdString());
        const QRect entry = list->visualRect(list->model()->index(row, 0));
        EXPECT_TRUE(ScreenHasInk(list->viewport(), entry));
    }
    box->hidePopup();
}

TEST_P(DeskScreenTest, TranscriptMenuShowsItsEntry) {
    auto* menu = window->lbChat->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    // What the window gets from a right click.
    QWidget* viewport = window->lbChat->viewport();
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(100, 100),
                            viewport->mapToGlobal(QPoint(100, 100)));
    QApplication::sendEvent(viewport, &click);
    ASSERT_TRUE(WaitFor([menu] { return menu->isVisible(); })) << "no menu on a right click";
    EXPECT_TRUE(ScreenShowsDrawing(menu));
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_TRUE(ScreenHasInk(menu, menu->actionGeometry(menu->actions().front())));
    menu->close();
}

INSTANTIATE_TEST_SUITE_P(Looks, DeskScreenTest, ::testing::Values("Обычный", "Ночь"));

} // namespace
} // namespace murmelo::desk

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    murmelo::testing::EnsureApp();
    return RUN_ALL_TESTS();
}
