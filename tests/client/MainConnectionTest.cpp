// The connection as a user drives it: the handshake, sending, private mode and the return
// to the disconnected state, against a hub stand-in on loopback.
#include "MainTestSupport.h"

#include "Colors.h"

#include <QColorDialog>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

using namespace murmelo::desk;
using namespace murmelo::desk::testing;

namespace {

// Everything the reset promises, whichever way the connection ended.
void ExpectDisconnected(const TfrmMain& w) {
    // A missing socket and one that exists but is inactive both count as disconnected.
    EXPECT_FALSE(w.ClientSocket && w.ClientSocket->isActive());
    EXPECT_EQ(w.btnConn->toolTip(), QString::fromUtf8("Соединиться с сервером"));
    EXPECT_TRUE(w.edAddress->isEnabled());
    EXPECT_TRUE(w.edPort->isEnabled());
    EXPECT_TRUE(w.edNick->isEnabled());
    EXPECT_TRUE(w.btnClNick->isEnabled());
    EXPECT_EQ(w.conversation.transcript.count(), 0);
    EXPECT_EQ(w.lbChat->count(), 0);
    EXPECT_EQ(w.conversation.directory.count(), 0);
    EXPECT_EQ(w.conversation.FirstUser, nullptr);
    EXPECT_EQ(w.conversation.LastUser, nullptr);
    EXPECT_FALSE(w.session.PrivateMode);
    EXPECT_TRUE(w.lbUserList->isEnabled());
    // Whether the box is enabled is left to the callers, which check it where a user had been
    // selected.
    EXPECT_FALSE(w.cbPrivate->isChecked());
}

// Selects the directory entry in `row` the way a user does, with a click.
void ClickEntry(TfrmMain& w, int row) {
    // visualRect answers in viewport coordinates, so the click has to go to the viewport and not
    // to the list itself.
    const QRect r = w.lbUserList->visualRect(w.conversation.directory.index(row));
    QTest::mouseClick(w.lbUserList->viewport(), Qt::LeftButton, {}, r.center());
}

// Runs `inside` on the next modal window to open, then closes it with `accept`.
void OnNextModal(std::function<void(QWidget*)> inside) {
    // Has to be called before the action that opens the window, because a modal exec() does not
    // return until the window closes. The timer keeps ticking in that nested event loop and looks
    // for the window every 10 ms.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, inside] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Stopped before `inside` runs, since that may process events and would otherwise be
            // entered again. deleteLater is needed because the timer is still emitting its signal.
            timer->stop();
            timer->deleteLater();
            // Nothing here closes the window: `inside` has to accept or reject it, or the call
            // that opened it stays blocked.
            inside(modal);
        }
    });
    timer->start();
}

} // namespace

TEST(DeskConnection, HandshakeIsNickAndColourThenTheTwoRequests) {
    WindowFixture f;
    f.window->edNick->setText(QStringLiteral("Anna"));
    ASSERT_TRUE(f.connect());
    TfrmMain& w = *f.window;
    EXPECT_EQ(w.btnConn->toolTip(), QString::fromUtf8("Разорвать связь"));
    EXPECT_FALSE(w.edAddress->isEnabled());
    EXPECT_FALSE(w.edPort->isEnabled());
    EXPECT_FALSE(w.edNick->isEnabled());
    EXPECT_FALSE(w.btnClNick->isEnabled());
    // The limit is 253 less the length of the nick, so "Anna" leaves 249 characters for typing.
    EXPECT_EQ(w.edChat->typingLimit(), 253 - 4);
    EXPECT_EQ(w.edPort->text(), QString::number(f.hub.port()));
    EXPECT_EQ(w.edPort->cursorPosition(), 0);
    EXPECT_EQ(w.OwnUser.Nick, "Anna");
    EXPECT_EQ(w.OwnUser.Color, 255);
}

TEST(DeskConnection, NickIsSentAsTypedInWindows1251) {
    WindowFixture f;
    // The outer spaces belong to the nick and are sent. In Windows-1251 it takes 6 bytes where
    // UTF-8 would take 10, and the limit below goes by the 6.
    f.window->edNick->setText(QString::fromUtf8(" Вера "));
    ASSERT_TRUE(f.connect("\rNICK:" + Cp1251(" Вера ") +
                          "\rNICK_COLOR:255\rGET_USER_LIST\rGET_SERVER_INFO"));
    EXPECT_EQ(f.window->edChat->typingLimit(), 253 - 6);
}

TEST(DeskConnection, EmptyNickShowsTheMessageBoxAndChangesNothing) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    // Gives the transcript something to lose, so the count of 1 further down proves that a refused
    // attempt does not clear it.
    w.conversation.AddChatLine("kept", "omicron", kKindOrdinary);
    w.edNick->clear();
    QString text, caption;
    bool secondBox = false;
    // The captures by reference hold, because click() below returns after the box has been closed.
    OnNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        text = box->text();
        caption = box->windowTitle();
        // A click on the connect button while the box is up does nothing.
        w.btnConn->click();
        secondBox = QApplication::activeModalWidget() != box;
        box->accept();
    });
    w.btnConn->click();
    EXPECT_EQ(text, QString::fromUtf8("Ник не должен быть пустым!"));
    EXPECT_EQ(caption, QString::fromUtf8("Ошибка!"));
    EXPECT_FALSE(secondBox);
    EXPECT_EQ(w.conversation.transcript.count(), 1);
    // -1 stands for no limit, the state before a connection.
    EXPECT_EQ(w.edChat->typingLimit(), -1);
    EXPECT_EQ(w.edPort->text(), QString::number(f.hub.port()));
    // Lets the hub take up a connection if one had been started; a null peer then means that none
    // was.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.hub.peer, nullptr);
    // The button works again afterwards.
    w.edNick->setText(QStringLiteral("Anna"));
    EXPECT_TRUE(f.connect());
}

TEST(DeskConnection, PortThatIsNoNumberBecomes3242AndBadAttemptsResetSilently) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    // `shown` is what the port box holds after the click. Text that is no number turns into 3242,
    // while numbers outside the range of ports stay as typed and simply fail.
    struct Case {
        const char* port;
        const char* shown;
    };
    // No address at all, so that even the attempt to 3242 fails wherever a hub listens.
    for (const Case c : {Case{"abc", "3242"}, Case{"", "3242"}, Case{"99999", "99999"},
                         Case{"0", "0"}, Case{"-5", "-5"}}) {
        SCOPED_TRACE(c.port);
        w.edAddress->clear();
        w.edPort->setText(QString::fromUtf8(c.port));
        // The count runs on through all cases, so each one waits for an increase over its own
        // starting value.
        const int errors = f.errors;
        w.btnConn->click();
        EXPECT_EQ(w.edPort->text(), QString::fromUtf8(c.shown));
        // The box shows the beginning of what it holds, as for a loaded value.
        EXPECT_EQ(w.edPort->cursorPosition(), 0);
        EXPECT_LT(w.edPort->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), 5);
        // The error may arrive after click() has returned, so the reset is checked once it has
        // been counted.
        ASSERT_TRUE(WaitFor([&] { return f.errors > errors; }));
        ExpectDisconnected(w);
    }
    // A host name is no numeric address.
    w.edAddress->setText(QStringLiteral("localhost"));
    // The port is the hub's real one, so the missing peer is due to the name alone: it is not
    // looked up.
    w.edPort->setText(QString::number(f.hub.port()));
    const int errors = f.errors;
    w.btnConn->click();
    ASSERT_TRUE(WaitFor([&] { return f.errors > errors; }));
    EXPECT_EQ(f.hub.peer, nullptr);
    ExpectDisconnected(w);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(DeskConnection, TypedLineGoesOutBareAndIsShownAsOwnLine) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    // Nothing goes out, nor is shown, before the connection stands; the text stays.
    QTest::keyClicks(w.edChat, QStringLiteral("early"));
    QTest::keyClick(w.edChat, Qt::Key_Return);
    EXPECT_EQ(w.edChat->text(), QStringLiteral("early"));
    EXPECT_EQ(w.conversation.transcript.count(), 0);
    w.edChat->clear();

    ASSERT_TRUE(f.connect());
    // The last character has no place in Windows-1251. It goes out as a question mark, and the own
    // line shows the same replaced text and not what was typed.
    TypeText(w.edChat, QString::fromUtf8("привет: мир 日"));
    QTest::keyClick(w.edChat, Qt::Key_Return);
    // The hub collects everything since the connect in one buffer, so each expected text repeats
    // the handshake and all that was sent before.
    ASSERT_TRUE(f.hub.waitReceived(kHandshakeAnna + Cp1251("привет: мир ?")));
    EXPECT_TRUE(w.edChat->text().isEmpty());
    ASSERT_EQ(Lines(w).size(), 1u);
    EXPECT_EQ(Lines(w)[0], (LineView{"привет: мир ?", "Anna", kKindOrdinary}));
    EXPECT_EQ(w.lbChat->currentIndex(), 0);

    // An empty line sends nothing and shows nothing.
    QTest::keyClick(w.edChat, Qt::Key_Return);
    // The "x" makes the empty line testable: had the Return before it sent anything, the bytes
    // would stand between the two texts.
    QTest::keyClicks(w.edChat, QStringLiteral("x"));
    QTest::keyClick(w.edChat, Qt::Key_Return);
    ASSERT_TRUE(f.hub.waitReceived(kHandshakeAnna + Cp1251("привет: мир ?") + "x"));
    EXPECT_EQ(Lines(w).size(), 2u);
}

// The input line's limit holds back typing only: a longer draft survives the connect and
// goes out whole, and the double click appends past the limit.
TEST(DeskConnection, ConnectingKeepsALongerDraftAndLimitsTypingOnly) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    // 260 characters are more than the 245 that an eight-letter nick leaves, so the draft is over
    // the limit as soon as the connection stands.
    const QString draft(260, QLatin1Char('d'));
    QTest::keyClicks(w.edChat, draft);
    ASSERT_EQ(w.edChat->text().toStdString(), draft.toStdString());
    w.edNick->setText(QStringLiteral("Veronika"));
    const std::string handshake = "\rNICK:Veronika\rNICK_COLOR:255\rGET_USER_LIST\rGET_SERVER_INFO";
    ASSERT_TRUE(f.connect(handshake));
    EXPECT_EQ(w.edChat->text().toStdString(), draft.toStdString());
    // Typing cannot grow it; it can shorten it.
    w.edChat->end(false);
    QTest::keyClicks(w.edChat, QStringLiteral("x"));
    EXPECT_EQ(w.edChat->text().toStdString(), draft.toStdString());
    QTest::keyClick(w.edChat, Qt::Key_Backspace);
    QTest::keyClick(w.edChat, Qt::Key_Return);
    // 260 less the one deleted character: 259 go out, still above the limit of 245.
    ASSERT_TRUE(f.hub.waitReceived(handshake + std::string(259, 'd')));

    // An empty line takes 253 minus the nick's 8 characters.
    QTest::keyClicks(w.edChat, QString(300, QLatin1Char('t')));
    EXPECT_EQ(w.edChat->text().size(), 245);
    // Leaves 244 characters, one below the limit. The double click then adds the five of "Bob, "
    // and reaches 249, which typing could not.
    QTest::keyClick(w.edChat, Qt::Key_Backspace);
    ASSERT_TRUE(f.deliver("\rID:Bob\rONLINE\rNICK_COLOR:5"));
    const QRect bob = w.lbUserList->visualRect(w.conversation.directory.index(0));
    QTest::mouseClick(w.lbUserList->viewport(), Qt::LeftButton, {}, bob.center());
    QTest::mouseDClick(w.lbUserList->viewport(), Qt::LeftButton, {}, bob.center());
    EXPECT_EQ(w.edChat->text().toStdString(), std::string(244, 't') + "Bob, ");
}

TEST(DeskConnection, PrivateModeOnOffAndTheTickWithoutSelection) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    ASSERT_TRUE(f.connect());
    // The list keeps the order of arrival here: Bob is row 0 and Carl row 1 in the clicks below.
    ASSERT_TRUE(f.deliver("\rID:Bob\rONLINE\rNICK_COLOR:5\rID:Carl\rONLINE\rNICK_COLOR:6"));
    ASSERT_EQ(w.conversation.directory.count(), 2);
    EXPECT_FALSE(w.cbPrivate->isEnabled());

    ClickEntry(w, 0);
    ASSERT_TRUE(w.cbPrivate->isEnabled());
    QTest::mouseClick(w.cbPrivate, Qt::LeftButton);
    ASSERT_TRUE(f.hub.waitReceived(kHandshakeAnna + "\rPRIVATE:Bob"));
    EXPECT_TRUE(w.session.PrivateMode);
    EXPECT_TRUE(w.cbPrivate->isChecked());
    // The list is locked during private mode, so a click cannot change the partner meanwhile.
    EXPECT_FALSE(w.lbUserList->isEnabled());

    QTest::keyClicks(w.edChat, QStringLiteral("psst"));
    QTest::keyClick(w.edChat, Qt::Key_Return);
    // The line itself carries no private marker on the wire; the hub knows the mode from the
    // PRIVATE command, and just the kind shown in the window differs.
    ASSERT_TRUE(f.hub.waitReceived(kHandshakeAnna + "\rPRIVATE:Bob" + "psst"));
    EXPECT_EQ(Lines(w).back(), (LineView{"psst", "Anna", kKindPrivateSent}));

    QTest::mouseClick(w.cbPrivate, Qt::LeftButton);
    ASSERT_TRUE(f.hub.waitReceived(kHandshakeAnna + "\rPRIVATE:Bob" + "psst" + "\rPUBLIC"));
    EXPECT_FALSE(w.session.PrivateMode);
    EXPECT_FALSE(w.cbPrivate->isChecked());
    EXPECT_TRUE(w.lbUserList->isEnabled());
    EXPECT_TRUE(w.cbPrivate->isEnabled()); // Bob is still selected

    // A tick with nothing selected clears itself and sends nothing.
    w.lbUserList->clearSelection();
    QTest::mouseClick(w.cbPrivate, Qt::LeftButton);
    EXPECT_FALSE(w.cbPrivate->isChecked());
    EXPECT_FALSE(w.session.PrivateMode);
    // Leaving private mode with nothing selected disables the box.
    ClickEntry(w, 1);
    QTest::mouseClick(w.cbPrivate, Qt::LeftButton);
    // Waits for the end of the buffer alone; the full sequence is compared once at the end of the
    // test.
    ASSERT_TRUE(WaitFor([&] { return f.hub.received.endsWith("\rPRIVATE:Carl"); }));
    w.lbUserList->clearSelection();
    QTest::mouseClick(w.cbPrivate, Qt::LeftButton);
    EXPECT_FALSE(w.cbPrivate->isEnabled());
    // Nothing stands between the first PUBLIC and PRIVATE:Carl, which confirms that the tick
    // without a selection sent nothing.
    EXPECT_TRUE(f.hub.waitReceived(kHandshakeAnna + "\rPRIVATE:Bob"
                                                    "psst"
                                                    "\rPUBLIC"
                                                    "\rPRIVATE:Carl"
                                                    "\rPUBLIC"));
}

TEST(DeskConnection, DeclinedPrivateModeIsLeftWithPublicEvenWhenOff) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    ASSERT_TRUE(f.connect());
    ASSERT_TRUE(f.deliver("\rID:Bob\rONLINE\rNICK_COLOR:5"));
    ClickEntry(w, 0);
    QTest::mouseClick(w.cbPrivate, Qt::LeftButton);
    ASSERT_TRUE(w.session.PrivateMode);
    // The partner left: the hub removes him, then declines.
    ASSERT_TRUE(f.deliver("\rID:Bob\rDISCONNECT"));
    // The hub's refusal ends private mode but not the connection, unlike the error codes in
    // ResetAfterEveryKindOfEnd.
    ASSERT_TRUE(f.deliver("\rERROR:ERR_PRIVATE_DECLINED"));
    ASSERT_TRUE(f.hub.waitReceived(kHandshakeAnna + "\rPRIVATE:Bob\rPUBLIC"));
    EXPECT_FALSE(w.session.PrivateMode);
    EXPECT_FALSE(w.cbPrivate->isChecked());
    EXPECT_FALSE(w.cbPrivate->isEnabled());
    EXPECT_TRUE(w.lbUserList->isEnabled());
    EXPECT_TRUE(f.connected());

    // Private mode is already off at this point, yet the window answers with a second PUBLIC.
    ASSERT_TRUE(f.deliver("\rERROR:ERR_PRIVATE_DECLINED"));
    ASSERT_TRUE(f.hub.waitReceived(kHandshakeAnna + "\rPRIVATE:Bob\rPUBLIC\rPUBLIC"));
    EXPECT_TRUE(f.connected());
}

// The list's own choice of a neighbour is no click of the user's: when the selected user
// goes, nobody is selected and there is nobody to talk to privately.
TEST(DeskConnection, SelectedUserLeavingLeavesNothingSelected) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    ASSERT_TRUE(f.connect());
    ASSERT_TRUE(f.deliver("\rID:Bob\rONLINE\rNICK_COLOR:5\rID:Carl\rONLINE\rNICK_COLOR:6"
                          "\rID:Dan\rONLINE\rNICK_COLOR:7\rID:Eve\rONLINE\rNICK_COLOR:8"));
    // Rows follow the arrival: Bob 0, Carl 1, Dan 2, Eve 3. Carl has a neighbour on both sides, so
    // there is one the list could move to when he goes.
    ClickEntry(w, 1);
    ASSERT_TRUE(w.cbPrivate->isEnabled());
    // Someone else leaving keeps the choice.
    ASSERT_TRUE(f.deliver("\rID:Dan\rDISCONNECT"));
    ASSERT_EQ(w.lbUserList->selectionModel()->selectedRows().size(), 1);
    // Dan stood below Carl, so his departure does not shift Carl's row.
    EXPECT_EQ(w.lbUserList->selectionModel()->selectedRows().front().row(), 1);
    EXPECT_TRUE(w.cbPrivate->isEnabled());

    ASSERT_TRUE(f.deliver("\rID:Carl\rDISCONNECT"));
    EXPECT_TRUE(w.lbUserList->selectionModel()->selectedRows().isEmpty());
    EXPECT_FALSE(w.cbPrivate->isEnabled());
    // A later departure of a neighbour selects nobody either.
    ASSERT_TRUE(f.deliver("\rID:Eve\rDISCONNECT"));
    EXPECT_TRUE(w.lbUserList->selectionModel()->selectedRows().isEmpty());
    EXPECT_FALSE(w.cbPrivate->isEnabled());

    // The partner of a private conversation leaves; the hub then declines.
    ASSERT_TRUE(f.deliver("\rID:Fay\rONLINE\rNICK_COLOR:9"));
    // Bob is still row 0; Eve and the others have gone, and Fay has joined behind him.
    ClickEntry(w, 0);
    QTest::mouseClick(w.cbPrivate, Qt::LeftButton);
    ASSERT_TRUE(w.session.PrivateMode);
    ASSERT_TRUE(f.deliver("\rID:Bob\rDISCONNECT"));
    EXPECT_TRUE(w.lbUserList->selectionModel()->selectedRows().isEmpty());
    EXPECT_FALSE(w.cbPrivate->isEnabled());
    ASSERT_TRUE(f.deliver("\rERROR:ERR_PRIVATE_DECLINED"));
    // One PUBLIC in all: the departure and the refusal together lead to a single message.
    ASSERT_TRUE(f.hub.waitReceived(kHandshakeAnna + "\rPRIVATE:Bob\rPUBLIC"));
    EXPECT_FALSE(w.session.PrivateMode);
    EXPECT_TRUE(w.lbUserList->isEnabled());
    EXPECT_TRUE(w.lbUserList->selectionModel()->selectedRows().isEmpty());
    EXPECT_FALSE(w.cbPrivate->isEnabled());
}

TEST(DeskConnection, DisconnectingInPrivateModeSendsPublicBeforeTheClose) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    ASSERT_TRUE(f.connect());
    ASSERT_TRUE(f.deliver("\rID:Bob\rONLINE\rNICK_COLOR:5"));
    ClickEntry(w, 0);
    QTest::mouseClick(w.cbPrivate, Qt::LeftButton);
    ASSERT_TRUE(f.hub.waitReceived(kHandshakeAnna + "\rPRIVATE:Bob"));
    w.btnConn->click();
    ExpectDisconnected(w);
    EXPECT_FALSE(w.cbPrivate->isEnabled());
    // Waiting for the close first means that no more bytes can arrive, so the comparison below
    // covers the whole exchange.
    ASSERT_TRUE(WaitFor([&] { return f.hub.peerClosed; }));
    EXPECT_EQ(f.afterHandshake(), "\rPRIVATE:Bob\rPUBLIC");
}

// Every way a connection ends leaves the same disconnected window, and it connects again.
TEST(DeskConnection, ResetAfterEveryKindOfEnd) {
    struct Case {
        const char* name;
        std::function<void(WindowFixture&)> end;
    };
    // Three groups: the user's own click, the socket ending without a message, and messages after
    // which the window itself has to hang up. An error code the window does not know belongs to
    // the last group.
    const std::vector<Case> cases = {
        {"button", [](WindowFixture& f) { f.window->btnConn->click(); }},
        {"hub closes", [](WindowFixture& f) { f.hub.peer->disconnectFromHost(); }},
        {"hub aborts", [](WindowFixture& f) { f.hub.peer->abort(); }},
        {"BYE", [](WindowFixture& f) { f.hub.send("\rBYE"); }},
        {"ERR_BANNED", [](WindowFixture& f) { f.hub.send("\rID:__SERVER__\rERROR:ERR_BANNED"); }},
        {"ERR_CLIENT_LIMIT_EXCEED",
         [](WindowFixture& f) { f.hub.send("\rID:__SERVER__\rERROR:ERR_CLIENT_LIMIT_EXCEED"); }},
        {"NICK_VOID", [](WindowFixture& f) { f.hub.send("\rID:NULL\rERROR:NICK_VOID"); }},
        {"unknown error", [](WindowFixture& f) { f.hub.send("\rERROR:whatever"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own window and hub, so nothing is left over from the case before.
        WindowFixture f;
        TfrmMain& w = *f.window;
        ASSERT_TRUE(f.connect());
        // CONNECT and ONLINE both put a user into the list; Bob comes first and is the one
        // clicked.
        ASSERT_TRUE(f.deliver("\rID:Bob\rCONNECT\rNICK_COLOR:5\rID:Carl\rONLINE\rNICK_COLOR:6"));
        ClickEntry(w, 0);
        QTest::mouseClick(w.cbPrivate, Qt::LeftButton);
        // Every case starts out of private mode's locked list and ticked box, so the reset has
        // something to undo.
        ASSERT_TRUE(w.session.PrivateMode);
        c.end(f);
        // All but the button case end through the event loop, so the change has to be waited for.
        ASSERT_TRUE(WaitFor([&] { return !f.connected(); }));
        ExpectDisconnected(w);
        EXPECT_FALSE(w.cbPrivate->isEnabled());
        ASSERT_TRUE(WaitFor([&] { return f.hub.peerClosed; }));
        // The name learned from the hub and the own user stay.
        EXPECT_EQ(w.OwnUser.Nick, "Anna");
        // connect() checks the handshake against this buffer, so bytes from the first connection
        // would spoil the second. Clearing waits until the hub has seen the close, or late bytes
        // could still come in.
        f.hub.received.clear();
        f.hub.peerClosed = false;
        EXPECT_TRUE(f.connect());
    }
}

TEST(DeskConnection, RefusedAttemptResetsSilently) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    // The port box still holds the hub's port, so the attempt goes to a port that refuses it.
    f.hub.server_.close(); // nobody listens on that port any more
    w.btnConn->click();
    ASSERT_TRUE(WaitFor([&] { return f.errors > 0; }));
    ExpectDisconnected(w);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(DeskConnection, ClosingTheWindowClosesTheConnectionFirst) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    ASSERT_TRUE(f.connect());
    ASSERT_TRUE(f.deliver("\rID:Bob\rCONNECT\rNICK_COLOR:5"));
    QTest::keyClick(w.edChat, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
    // Stricter than ExpectDisconnected: closing the window leaves no socket object behind.
    EXPECT_EQ(w.ClientSocket, nullptr);
    EXPECT_EQ(w.conversation.directory.count(), 0);
    EXPECT_EQ(w.conversation.FirstUser, nullptr);
    EXPECT_TRUE(WaitFor([&] { return f.hub.peerClosed; }));
    // Buttons of a closed window do nothing.
    w.btnConn->click();
    w.btnSend->click();
}

TEST(DeskConnection, ColourDialogSetsTheNickColourButWhiteOnlyTheSentColour) {
    WindowFixture f;
    TfrmMain& w = *f.window;
    const std::int32_t before = w.colours.FontColor(w.edNick);
    OnNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<QColorDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->setCurrentColor(QColor(255, 255, 255));
        dialog->accept();
    });
    // Return in the nick box opens the dialog. The handler had to be set up first, since this call
    // returns after the dialog is closed.
    QTest::keyClick(w.edNick, Qt::Key_Return);
    EXPECT_EQ(w.colours.FontColor(w.edNick), before);
    // White is kept as the colour to send, 0xFFFFFF or 16777215 in the handshake below, while the
    // nick box keeps its old text colour.
    EXPECT_EQ(w.ClNickColor(), 0xFFFFFF);
    ASSERT_TRUE(f.connect("\rNICK:Anna\rNICK_COLOR:16777215\rGET_USER_LIST\rGET_SERVER_INFO"));
    // Disconnects, because btnClNick is disabled while a connection stands.
    w.btnConn->click();

    OnNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<QColorDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // The dialog starts from the colour that is sent, here white, and not from the one the
        // nick box shows.
        EXPECT_EQ(dialog->currentColor(), QColor(255, 255, 255));
        dialog->setCurrentColor(QColor(0, 128, 0));
        dialog->accept();
    });
    w.btnClNick->click();
    EXPECT_EQ(w.colours.FontColor(w.edNick), 0x008000);
    EXPECT_EQ(w.edNick->palette().color(QPalette::Text), QColor(0, 128, 0));

    OnNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<QColorDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->setCurrentColor(QColor(0, 0, 255));
        dialog->reject();
    });
    w.btnClNick->click();
    // The rejected blue leaves no trace: the green accepted before it stays.
    EXPECT_EQ(w.ClNickColor(), 0x008000);
}
