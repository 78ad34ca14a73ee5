// The main window as it opens: layout, look, resources, keys and the double click.
#include "MainTestSupport.h"

#include "Colors.h"

#include <QColorDialog>
#include <QTimer>

#include <gtest/gtest.h>

using namespace murmelo::desk;
using namespace murmelo::desk::testing;

namespace {
// One row of the layout table below. The rectangle is x, y, width and height in the parent's
// coordinates, so it means something only together with the parent; the name just labels a
// failure.
struct Place {
    const char* name;
    QWidget* control;
    QWidget* parent;
    QRect rect;
};
} // namespace

// Builds a fresh window and compares it with a table of parents and rectangles, then checks the
// state it opens in: hidden pictures, disabled controls, Russian captions and the first focus.
TEST(DeskWindow, LayoutAsDesigned) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Murmelo"));
    // Size, minimum and maximum are the same, which is what keeps the user from resizing the
    // window; a new size has to be set in all three.
    EXPECT_EQ(w.size(), QSize(692, 523));
    EXPECT_EQ(w.minimumSize(), QSize(692, 523));
    EXPECT_EQ(w.maximumSize(), QSize(692, 523));
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);

    // The panels tile pnMain inside an edge of 2 pixels. Across: 2 + 550 = 552, where pnStatus
    // starts, and 552 + 138 = 690 = 692 - 2. Down: 2 + 450 = 452 for pnType, 452 + 50 = 502 for
    // statusPanel, and 502 + 19 = 521 = 523 - 2. Changing one panel therefore moves its neighbours
    // too.
    const std::vector<Place> places = {
        {"pnMain", w.pnMain, &w, {0, 0, 692, 523}},
        {"statusPanel", w.statusPanel, w.pnMain, {2, 502, 688, 19}},
        {"pnType", w.pnType, w.pnMain, {2, 452, 688, 50}},
        {"pnStatus", w.pnStatus, w.pnMain, {552, 2, 138, 450}},
        {"pnChat", w.pnChat, w.pnMain, {2, 2, 550, 450}},
        {"lbChat", w.lbChat, w.pnChat, {1, 1, 548, 448}},
        {"imgBgType", w.imgBgType, w.pnType, {1, 1, 686, 48}},
        {"btnSend", w.btnSend, w.pnType, {555, 10, 30, 30}},
        {"edChat", w.edChat, w.pnType, {5, 10, 545, 28}},
        {"imgBgStatus", w.imgBgStatus, w.pnStatus, {1, 1, 136, 448}},
        {"Label1", w.Label1, w.pnStatus, {8, 375, 27, 14}},
        {"Label2", w.Label2, w.pnStatus, {43, 375, 90, 13}},
        {"Label3", w.Label3, w.pnStatus, {8, 5, 86, 13}},
        {"btnConn", w.btnConn, w.pnStatus, {5, 415, 30, 30}},
        {"Label4", w.Label4, w.pnStatus, {8, 300, 68, 13}},
        {"btnClNick", w.btnClNick, w.pnStatus, {5, 340, 30, 30}},
        {"Bevel1", w.Bevel1, w.pnStatus, {0, 295, 137, 6}},
        {"btnAvatar", w.btnAvatar, w.pnStatus, {45, 340, 30, 30}},
        {"Bevel2", w.Bevel2, w.pnStatus, {1, 215, 137, 6}},
        {"Label5", w.Label5, w.pnStatus, {8, 220, 30, 13}},
        {"edPort", w.edPort, w.pnStatus, {5, 390, 30, 19}},
        {"edAddress", w.edAddress, w.pnStatus, {40, 390, 85, 19}},
        {"edNick", w.edNick, w.pnStatus, {5, 315, 128, 22}},
        {"lbUserList", w.lbUserList, w.pnStatus, {5, 25, 128, 150}},
        {"cbPrivate", w.cbPrivate, w.pnStatus, {5, 180, 65, 17}},
        {"cbSkinSelect", w.cbSkinSelect, w.pnStatus, {5, 235, 128, 21}},
        {"stAbout", w.stAbout, w.pnStatus, {5, 260, 127, 32}},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.name);
        ASSERT_NE(p.control, nullptr);
        EXPECT_EQ(p.control->parentWidget(), p.parent);
        EXPECT_EQ(p.control->geometry(), p.rect);
    }
    // The pictures lie behind their panels' other controls, hidden, stretched.
    for (QLabel* picture : {w.imgBgStatus, w.imgBgType}) {
        EXPECT_TRUE(picture->isHidden());
        EXPECT_TRUE(picture->hasScaledContents());
        // Qt stacks siblings in the order of the child list, the first at the bottom, so index 0
        // keeps the picture under the controls once it is shown.
        EXPECT_EQ(picture->parentWidget()->children().indexOf(picture), 0);
    }
    EXPECT_TRUE(w.btnAvatar->isHidden());
    EXPECT_FALSE(w.cbPrivate->isEnabled());
    EXPECT_FALSE(w.session.PrivateMode);
    EXPECT_EQ(w.edChat->maxLength(), 32767);
    EXPECT_EQ(w.edChat->typingLimit(), -1);
    ASSERT_GE(w.cbSkinSelect->count(), 1);
    EXPECT_EQ(w.cbSkinSelect->itemText(0), QString::fromUtf8("Обычный"));
    EXPECT_EQ(w.cbPrivate->text(), QString::fromUtf8("Приват"));
    EXPECT_EQ(w.Label1->text(), QString::fromUtf8("Порт"));
    EXPECT_EQ(w.Label2->text(), QString::fromUtf8("Адрес сервера"));
    EXPECT_EQ(w.Label3->text(), QString::fromUtf8("Пользователи"));
    EXPECT_EQ(w.Label4->text(), QString::fromUtf8("Псевдоним"));
    EXPECT_EQ(w.Label5->text(), QString::fromUtf8("Скин"));
    EXPECT_TRUE(w.statusPanel->text().endsWith(QStringLiteral(" - Version: 0.3a")));
    // Something must stand before the version suffix; endsWith alone would also accept the bare
    // suffix.
    EXPECT_GT(w.statusPanel->text().size(), QStringLiteral(" - Version: 0.3a").size());
    EXPECT_EQ(QApplication::focusWidget(), w.edNick);
}

// The boxes limit typing only: a longer text from the settings file is shown whole and
// typing can then only shorten it.
TEST(DeskWindow, TypingLimitsApplyToTypingOnly) {
    // QLineEdit's own maxLength would cut text given to setText as well, so the limit tested here
    // has to act on key input alone. For edNick with 20: 25 keys leave 20 characters, a stored
    // text of 26 stays whole, a further key is refused, and Backspace leaves 25.
    WindowFixture f;
    TfrmMain& w = *f.window;
    const struct {
        QLineEdit* edit;
        int limit;
    } boxes[] = {{w.edNick, 20}, {w.edPort, 5}, {w.edAddress, 15}};
    for (const auto& box : boxes) {
        // The three limits differ, so the number is enough to tell which box failed.
        SCOPED_TRACE(box.limit);
        box.edit->clear();
        box.edit->setFocus();
        QTest::keyClicks(box.edit, QString(box.limit + 5, QLatin1Char('7')));
        EXPECT_EQ(box.edit->text().size(), box.limit);

        const QString stored(box.limit + 6, QLatin1Char('8'));
        box.edit->setText(stored);
        EXPECT_EQ(box.edit->text(), stored);
        // Puts the cursor at the end with nothing selected. With a selection the key would replace
        // text instead of lengthening it, and the refusal would not be tested.
        box.edit->end(false);
        QTest::keyClicks(box.edit, QStringLiteral("9"));
        EXPECT_EQ(box.edit->text(), stored);
        QTest::keyClick(box.edit, Qt::Key_Backspace);
        EXPECT_EQ(box.edit->text(), stored.left(stored.size() - 1));
    }
}

TEST(DeskWindow, HintsFontsAndColours) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    const std::vector<std::pair<QWidget*, const char*>> hints = {
        {w.btnConn, "Соединиться с сервером"},
        {w.btnSend, "Послать сообщение"},
        {w.btnClNick, "Выбрать цвет псевдонима"},
        {w.btnAvatar, "Выбрать аватар"},
        {w.edPort, "Порт сервера"},
        {w.edAddress, "Адрес сервера"},
        {w.edNick, "Ник (псевдоним)"},
        {w.lbUserList, "Список подключенных пользователей"},
        {w.cbPrivate, "Послать частное сообщение"},
        {w.cbSkinSelect, "Выбор скина"},
    };
    for (const auto& [control, hint] : hints)
        EXPECT_EQ(control->toolTip(), QString::fromUtf8(hint));

    struct FontCase {
        QWidget* control;
        int pixels;
        bool bold;
        bool italic;
    };
    // pixelSize() gives -1 for a font set in points, so these rows also require the sizes to be
    // set in pixels, independent of the screen's resolution.
    for (const FontCase& c :
         {FontCase{w.lbChat, 16, true, false}, FontCase{w.edChat, 19, false, false},
          FontCase{w.edNick, 13, true, true}, FontCase{w.lbUserList, 13, true, true},
          FontCase{w.Label1, 11, true, false}, FontCase{w.Label2, 11, true, false},
          FontCase{w.cbPrivate, 11, true, false}, FontCase{w.edPort, 11, false, false}}) {
        SCOPED_TRACE(c.control->metaObject()->className());
        EXPECT_EQ(c.control->font().pixelSize(), c.pixels);
        EXPECT_EQ(c.control->font().bold(), c.bold);
        EXPECT_EQ(c.control->font().italic(), c.italic);
    }
    // QFontInfo reports the font really used after matching, not the one asked for, so this line
    // needs Liberation Sans to be available where the test runs.
    EXPECT_EQ(QFontInfo(w.lbChat->font()).family(), QStringLiteral("Liberation Sans"));

    EXPECT_EQ(w.ServerUser.Nick, "omicron");
    EXPECT_EQ(w.ServerUser.Color, 0x808080);
    EXPECT_EQ(w.colours.PrivRecvHL, 0x7DF57D);
    EXPECT_EQ(w.colours.PrivSendHL, 0x7D7DFF);
    EXPECT_EQ(w.colours.Color(w.pnType), clSkyBlue);
    EXPECT_EQ(w.pnType->palette().color(QPalette::Window), QColor(0xA6, 0xCA, 0xF0));
    EXPECT_EQ(w.colours.Color(w.edPort), clNavy);
    EXPECT_EQ(w.edPort->palette().color(QPalette::Base), QColor(0, 0, 0x80));
    EXPECT_EQ(w.edPort->palette().color(QPalette::Text), QColor(255, 255, 255));
    EXPECT_EQ(w.colours.FontColor(w.Label3), clMaroon);

    // The nick box and the skin box follow the right panel's colour.
    w.colours.SetColor(w.pnStatus, 0x123456);
    // Colour numbers hold red in the lowest byte: 0x123456 is red 0x56, green 0x34 and blue 0x12,
    // the reverse of the usual RGB notation. The colour is set on the panel and read back from the
    // nick box.
    EXPECT_EQ(w.colours.Color(w.edNick), 0x123456);
    EXPECT_EQ(w.edNick->palette().color(QPalette::Base), QColor(0x56, 0x34, 0x12));
    EXPECT_EQ(w.cbSkinSelect->palette().color(QPalette::Button), QColor(0x56, 0x34, 0x12));
    // The window's font colour is the skin box's, and stAbout's until it has its own.
    w.colours.SetFontColor(&w, 0x0000FF);
    EXPECT_EQ(w.cbSkinSelect->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
    EXPECT_EQ(w.stAbout->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    // The order matters: the window's colour first reaches stAbout, then stAbout gets green of its
    // own, and setting the window's red again must leave that green alone.
    w.colours.SetFontColor(w.stAbout, 0x00FF00);
    w.colours.SetFontColor(&w, 0x0000FF);
    EXPECT_EQ(w.stAbout->palette().color(QPalette::WindowText), QColor(0, 255, 0));
    EXPECT_EQ(w.colours.FontColor(w.stAbout), 0x00FF00);
}

TEST(DeskWindow, ResourcesHaveTheirSizes) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    EXPECT_EQ(w.BmpOpen.size(), QSize(26, 26));
    EXPECT_EQ(w.BmpClose.size(), QSize(27, 24));
    EXPECT_FALSE(w.BmpOpen.hasAlphaChannel());
    EXPECT_EQ(QImage(QStringLiteral(":/BTN_SEND")).size(), QSize(20, 20));
    EXPECT_EQ(QImage(QStringLiteral(":/BTN_SEND")).depth(), 32);
    EXPECT_EQ(QImage(QStringLiteral(":/BTN_CLNICK")).size(), QSize(48, 24));
    EXPECT_EQ(QImage(QStringLiteral(":/BTN_AVATAR")).size(), QSize(26, 26));
    EXPECT_FALSE(w.btnConn->icon().isNull());
    EXPECT_FALSE(w.btnSend->icon().isNull());
    // The colour strip's second image serves the disabled button.
    const QImage normal = w.btnClNick->icon().pixmap(24, 24, QIcon::Normal).toImage();
    // Without a picture for the disabled state QIcon would derive a greyed one from the normal
    // picture. That would differ from the normal one too, so the comparison with the strip's right
    // half, x from 24 to 47, is the one that settles it.
    const QImage disabled = w.btnClNick->icon().pixmap(24, 24, QIcon::Disabled).toImage();
    EXPECT_NE(normal, disabled);
    // QImage's comparison also looks at the format, so both sides are brought to ARGB32 and only
    // the pixels decide.
    EXPECT_EQ(disabled.convertToFormat(QImage::Format_ARGB32),
              QImage(QStringLiteral(":/BTN_CLNICK"))
                  .copy(24, 0, 24, 24)
                  .convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(w.ClNickColor(), clRed);
}

TEST(DeskWindow, ColourValues) {
    // No window is built here, but the palette used for the system colours needs an application
    // object.
    EnsureApp();
    // Red is the low byte, so 0x0000FF is pure red and not blue. This pins the byte order, which
    // the round trip at the end cannot do alone: two conversions swapped alike would cancel out.
    EXPECT_EQ(TColorToQColor(0x0000FF), QColor(255, 0, 0));
    EXPECT_EQ(TColorToQColor(0x7DF57D), QColor(125, 245, 125));
    EXPECT_EQ(TColorToQColor(0x12345678),
              QColor(0x78, 0x56, 0x34)); // other high bytes: low 24 bits
    EXPECT_EQ(TColorToQColor(clWindow), QGuiApplication::palette().color(QPalette::Base));
    EXPECT_EQ(TColorToQColor(clWindowText), QGuiApplication::palette().color(QPalette::Text));
    EXPECT_EQ(TColorToQColor(clBtnFace), QGuiApplication::palette().color(QPalette::Button));
    // A high byte of 0xFF with an index that names no known system colour gives black. Falling
    // back to the low 24 bits would instead turn 0xFF00001F into QColor(31, 0, 0) and 0xFFFFFFFF
    // into white.
    for (const std::uint32_t outside : {0xFF00001Fu, 0xFF0000FFu, 0xFFFFFFFFu})
        EXPECT_EQ(TColorToQColor(static_cast<std::int32_t>(outside)), QColor(0, 0, 0));
    // Plain colours survive the way there and back. System colours are left out, as they become
    // ordinary RGB values on the way.
    for (const std::int32_t c : {0, 0xFFFFFF, 0x0000FF, 0x7D7DFF, 0xC0DCC0})
        EXPECT_EQ(QColorToTColor(TColorToQColor(c)), c);
}

TEST(DeskWindow, FocusOrder) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    const std::vector<QWidget*> order = {w.lbChat, w.edChat,     w.edPort,    w.edAddress,
                                         w.edNick, w.lbUserList, w.cbPrivate, w.cbSkinSelect};
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        // The focus chain holds every widget of the window, including labels and panels, so the
        // walk skips what Tab would skip. The chain is a ring, and the loop ends because some
        // widget in it can take the focus.
        QWidget* next = order[i]->nextInFocusChain();
        while (next->focusPolicy() == Qt::NoFocus || !next->isEnabled() || !next->isVisible())
            next = next->nextInFocusChain();
        // With no user selected cbPrivate is disabled and the walk from lbUserList passes over it,
        // so that pair is not compared. cbPrivate still serves as a starting point, whose
        // successor must be cbSkinSelect.
        if (order[i + 1]->isEnabled()) {
            EXPECT_EQ(next, order[i + 1]) << i;
        }
    }
    // Buttons without focus let a click leave the cursor in the box being typed in, and keep them
    // out of the Tab order.
    for (QWidget* b : {w.btnConn, w.btnSend, w.btnClNick})
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
}

TEST(DeskWindow, EscClosesFromAnywhere) {
    EnsureApp();
    // Each turn needs a window of its own, since Esc closes it. The loop therefore counts, and the
    // targets are looked up in the new window.
    for (int which = 0; which < 6; ++which) {
        SCOPED_TRACE(which);
        WindowFixture f;
        TfrmMain& w = *f.window;
        w.edChat->setText(QStringLiteral("typed"));
        QWidget* targets[] = {w.edChat, w.edNick, w.edAddress, w.edPort, w.lbUserList, w.lbChat};
        QTest::keyClick(targets[which], Qt::Key_Escape);
        EXPECT_FALSE(w.isVisible());
        // Esc must close the window without clearing the line first, whichever control had the
        // key.
        EXPECT_EQ(w.edChat->text(), QStringLiteral("typed"));
    }
}

// Asked to end from outside (a signal, a logout) while the colour dialog is open: the
// dialog goes as Esc closes it, then the window, and chat.ini is written as the window goes.
TEST(DeskWindow, ClosedFromOutsideWithTheColourDialogOpen) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    const std::int32_t before = w.colours.FontColor(w.edNick);
    // The click below does not return while the dialog is open, so a timer running in the dialog's
    // own event loop has to do the closing. It polls until the dialog is the active modal widget.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget() == w.dlgClNick) {
            // Stopped first, so that events handled during the closing cannot start a second
            // round.
            poll.stop();
            // A colour is picked but not confirmed. Had the dialog been accepted instead of
            // cancelled, the nick's colour would differ from the one saved in `before`.
            w.dlgClNick->setCurrentColor(QColor(0, 128, 0));
            w.CloseFromOutside();
        }
    });
    poll.start();
    w.btnClNick->click();
    EXPECT_FALSE(w.dlgClNick->isVisible());
    EXPECT_EQ(w.colours.FontColor(w.edNick), before);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.ClientSocket, nullptr);
    // Destroys the window, after which `w` refers to nothing; the fixture stays alive because its
    // profile folder is still needed for the check.
    f.window.reset();
    EXPECT_TRUE(
        QFileInfo::exists(f.profile.path() + QStringLiteral("/Application Data/Murmelo/chat.ini")));
}

TEST(DeskWindow, EnterClicksTheEditsButtonAndIsSwallowed) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    // edChat: btnSend, which sends nothing while disconnected.
    QTest::keyClicks(w.edChat, QStringLiteral("abc"));
    QTest::keyClick(w.edChat, Qt::Key_Return);
    EXPECT_EQ(w.edChat->text(), QStringLiteral("abc"));
    // Tabbing into the input line leaves its text unselected.
    w.lbChat->setFocus();
    // QLineEdit normally selects its whole text when Tab brings the focus, and the next key would
    // then wipe a half-written message.
    QTest::keyClick(w.lbChat, Qt::Key_Tab);
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == w.edChat; }));
    // Lets any work queued by the focus change run before the selection is looked at.
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.edChat->hasSelectedText());
    // edNick: the colour dialog.
    bool dialogShown = false;
    // Queued before the key is sent, because the key click stays inside the dialog until something
    // closes it. Closing counts as cancelling.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(WaitFor([] { return QApplication::activeModalWidget() != nullptr; }));
        dialogShown = qobject_cast<QColorDialog*>(QApplication::activeModalWidget()) != nullptr;
        QApplication::activeModalWidget()->close();
    });
    QTest::keyClick(w.edNick, Qt::Key_Return);
    EXPECT_TRUE(dialogShown);
    EXPECT_EQ(w.edNick->text(), QStringLiteral("Anna"));
    // Enter in a box that cannot take it does nothing; the window stays.
    QTest::keyClick(w.lbUserList, Qt::Key_Return);
    // cbPrivate is still disabled here, as nobody is selected.
    QTest::keyClick(w.cbPrivate, Qt::Key_Return);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.cbPrivate->isChecked());
    // edPort, then edAddress: btnConn, the toggle.
    QTest::keyClick(w.edPort, Qt::Key_Enter);
    ASSERT_TRUE(WaitFor([&] { return f.connected(); }));
    ASSERT_TRUE(f.hub.waitReceived(kHandshakeAnna));
    // The same button ends the connection, and the check follows without waiting because the state
    // changes within the click.
    w.btnConn->click();
    EXPECT_FALSE(f.connected());
    // Forgets the first handshake, so that the wait below can be met only by that of the second
    // connection.
    f.hub.received.clear();
    QTest::keyClick(w.edAddress, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return f.connected(); }));
    ASSERT_TRUE(f.hub.waitReceived(kHandshakeAnna));
    EXPECT_EQ(w.edAddress->text(), QStringLiteral("127.0.0.1"));
}

// Enter held with Ctrl, Shift or Alt is another key: it sends nothing, opens no dialog and
// starts no connection.
TEST(DeskWindow, EnterWithAModifierIsNoEnter) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    int dialogs = 0;
    QTimer closer;
    // A dialog opened by mistake would hold the key click forever. The timer closes it and counts
    // it, so the test fails at the counter instead of hanging.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            ++dialogs;
            modal->close();
        }
    });
    closer.start(10);
    const Qt::KeyboardModifiers modifiers[] = {Qt::ControlModifier, Qt::ShiftModifier,
                                               Qt::AltModifier};
    // A port with a leading zero shows whether the connect routine ran: it rewrites the box.
    const QString port = QStringLiteral("0") + QString::number(f.hub.port());
    // With a port such as 40000 this is "040000", six characters in a box limited to five; setText
    // is not bound by the typing limit.
    w.edPort->setText(port);
    for (const Qt::KeyboardModifiers modifier : modifiers)
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(int(modifier));
            QTest::keyClick(w.edNick, key, modifier);
            QTest::keyClick(w.edPort, key, modifier);
            QTest::keyClick(w.edAddress, key, modifier);
            EXPECT_EQ(dialogs, 0);
            EXPECT_EQ(w.edPort->text(), port);
            EXPECT_EQ(w.edNick->text(), QStringLiteral("Anna"));
        }
    // The plain key still works, from the keypad too.
    QTest::keyClick(w.edPort, Qt::Key_Enter, Qt::KeypadModifier);
    // The leading zero is gone, which also proves that the unchanged text above was a real sign of
    // the routine not running.
    EXPECT_EQ(w.edPort->text(), QString::number(f.hub.port()));
    ASSERT_TRUE(WaitFor([&] { return f.connected(); }));
    ASSERT_TRUE(f.hub.waitReceived(kHandshakeAnna));

    QTest::keyClicks(w.edChat, QStringLiteral("hi"));
    for (const Qt::KeyboardModifiers modifier : modifiers)
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(int(modifier));
            QTest::keyClick(w.edChat, key, modifier);
            EXPECT_EQ(w.edChat->text(), QStringLiteral("hi"));
            EXPECT_EQ(w.conversation.transcript.count(), 0);
        }
    QTest::keyClick(w.edChat, Qt::Key_Return);
    // The hub's record still begins with the handshake, so the expected bytes are the handshake
    // followed by a single "hi", with nothing from the modified keys between.
    EXPECT_TRUE(f.hub.waitReceived(kHandshakeAnna + "hi"));
    EXPECT_EQ(w.conversation.transcript.count(), 1);
}

TEST(DeskWindow, DoubleClickAppendsTheNickToTheInputLine) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    ASSERT_TRUE(f.connect());
    // An empty list leaves the input line alone.
    QTest::mouseDClick(w.lbUserList->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    // Calls the handler directly as well, in case a click on an empty list never reaches it.
    w.lbUserListDblClick();
    EXPECT_EQ(w.edChat->text(), QString());

    ASSERT_TRUE(f.deliver("\rID:" + Cp1251("Вера") +
                          "\rONLINE\rNICK_COLOR:1\rID:Bob\rONLINE\rNICK_COLOR:2"));
    w.edChat->setText(QStringLiteral("hi "));
    // Вера is found in row 1 although she was announced before Bob: the list does not simply
    // append arrivals, so rows cannot be taken from the order of sending.
    const QRect second = w.lbUserList->visualRect(w.conversation.directory.index(1));
    // The single click selects the row first; the double click then appends the selected nick with
    // a comma and a space, once.
    QTest::mouseClick(w.lbUserList->viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseDClick(w.lbUserList->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(w.edChat->text(), QString::fromUtf8("hi Вера, "));
    EXPECT_EQ(w.edChat->cursorPosition(), w.edChat->text().size());
    EXPECT_EQ(QApplication::focusWidget(), w.edChat);
    // Below the entries: the selection stays, and a double click there counts too.
    const QPoint below(10, w.lbUserList->viewport()->height() - 5);
    QTest::mouseClick(w.lbUserList->viewport(), Qt::LeftButton, {}, below);
    QTest::mouseDClick(w.lbUserList->viewport(), Qt::LeftButton, {}, below);
    EXPECT_EQ(w.edChat->text(), QString::fromUtf8("hi Вера, Вера, "));
    // The selection that survived the clicks below the entries also keeps private sending
    // available.
    EXPECT_TRUE(w.cbPrivate->isEnabled());
}
