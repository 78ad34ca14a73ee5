// The hub's nested windows on a real X server: what the server shows where the access-list
// window's input box and the save dialog's question lie is what they draw, prompt, text
// and buttons, read back from the screen. Offscreen, a window's drawing never has to reach
// a server, so only this shows a window the server leaves black.
#include "AccessLists.h"
#include "AppSupport.h"
#include "BanUnit.h"
#include "HubOperator.h"
#include "MainUnit.h"
#include "ScreenCheck.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace murmelo::hub::test {
namespace {

using murmelo::testing::ScreenHasInk;
using murmelo::testing::ScreenShowsDrawing;

// The console with its access-list window open, as "Конфиг" opens it.
class HubScreenTest : public ConsoleTest {
protected:
    // Runs `inBan` inside the access-list window's own event loop, then closes the window.
    void inAccessList(const std::function<void(TfrmBan&)>& inBan) {
        bool reached = false;
        ModalWatch watch(isA<TfrmBan>(), [&](QWidget* w) {
            reached = true;
            inBan(*static_cast<TfrmBan*>(w));
            w->close();
        });
        QTest::mouseClick(window->btnBanList, Qt::LeftButton);
        ASSERT_TRUE(reached) << "the access-list window did not open";
    }
};

// The box as the operator opens it: "+", Insert, Enter and a double click on an entry,
// each more than once, as a box that painted once could leave the next one black.
TEST_F(HubScreenTest, InputBoxShowsItsPromptAndButtons) {
    inAccessList([this](TfrmBan& ban) {
        ASSERT_TRUE(ScreenShowsDrawing(&ban));
        window->hub().access().AddBanned("10.0.0.1");
        ASSERT_EQ(ban.lbItemsList->count(), 1);
        const QPoint entry = ban.lbItemsList->visualItemRect(ban.lbItemsList->item(0)).center();
        const std::vector<std::pair<const char*, std::function<void()>>> openers = {
            {"+", [&] { QTest::mouseClick(ban.btnAdd, Qt::LeftButton); }},
            {"Insert", [&] { QTest::keyClick(ban.lbItemsList, Qt::Key_Insert); }},
            {"Enter",
             [&] {
                 ban.lbItemsList->setCurrentRow(0);
                 QTest::keyClick(ban.lbItemsList, Qt::Key_Return);
             }},
            {"double click",
             [&] { QTest::mouseDClick(ban.lbItemsList->viewport(), Qt::LeftButton, {}, entry); }},
        };
        for (int round = 0; round < 2; ++round)
            for (const auto& [how, open] : openers) {
                SCOPED_TRACE(how);
                bool shown = false;
                ModalWatch watch(isA<InputBox>(), [&](QWidget* w) {
                    auto* box = static_cast<InputBox*>(w);
                    shown = true;
                    EXPECT_TRUE(ScreenShowsDrawing(box));
                    for (const QWidget* part : std::initializer_list<const QWidget*>{
                             box->prompt, box->edit, box->btnOk, box->btnCancel})
                        EXPECT_TRUE(ScreenHasInk(part));
                    QTest::mouseClick(box->btnCancel, Qt::LeftButton);
                });
                open();
                EXPECT_TRUE(shown);
            }
    });
}

TEST_F(HubScreenTest, SaveDialogsReplaceQuestionShowsItsTextAndButtons) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString existing = folder.filePath(QStringLiteral("hub.log"));
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old\r\n");
    }
    bool asked = false;
    ModalWatch watch(isA<QFileDialog>(), [&](QWidget* w) {
        auto* dialog = static_cast<QFileDialog*>(w);
        EXPECT_TRUE(ScreenShowsDrawing(dialog));
        dialog->setDirectory(folder.path());
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(QStringLiteral("hub.log"));
        ModalWatch question(isA<QMessageBox>(), [&](QWidget* q) {
            auto* box = static_cast<QMessageBox*>(q);
            asked = true;
            EXPECT_TRUE(ScreenShowsDrawing(box));
            const auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            ASSERT_NE(text, nullptr);
            EXPECT_TRUE(ScreenHasInk(text));
            const auto buttons = box->buttons();
            EXPECT_EQ(buttons.size(), 2);
            for (const QAbstractButton* b : buttons)
                EXPECT_TRUE(ScreenHasInk(b));
            // No: the old file stays and the dialog with it.
            box->button(QMessageBox::No)->click();
        });
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_NE(buttons, nullptr);
        ASSERT_NE(buttons->button(QDialogButtonBox::Save), nullptr);
        buttons->button(QDialogButtonBox::Save)->click();
        dialog->reject();
    });
    QTest::mouseClick(window->btnLogSave, Qt::LeftButton);
    EXPECT_TRUE(asked) << "no question before replacing " << existing.toStdString();
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("old\r\n"));
}

} // namespace
} // namespace murmelo::hub::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    murmelo::testing::EnsureApp(murmelo::hub::labels::kAppTitle);
    return RUN_ALL_TESTS();
}
