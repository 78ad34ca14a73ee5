// The console window driven as an operator would, with real clients on loopback.
#include "AppSupport.h"

#include "BanUnit.h"
#include "HubOperator.h"
#include "MainUnit.h"
#include "TcpServerSocket.h"
#include "Text.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace murmelo::hub::test {
namespace {

using platform::T;

// Types the name into Qt's own save dialog as the operator would, and presses Enter.
void typeFileName(QFileDialog* dialog, const QString& folder, const QString& typed) {
    // The folder is set first because the typed name is relative: "hub" typed after dir.path() was
    // set ends up inside that temporary directory.
    dialog->setDirectory(folder);
    // The field is found by the object name it has in Qt's own widget dialog. A native system
    // dialog has no such child, and the pointer would be null.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // A fatal assertion returns from this helper alone, not from the test that called it, so
    // callers still check the result through their ModalWatch and the saved file.
    ASSERT_NE(name, nullptr);
    name->clear();
    QTest::keyClicks(name, typed);
    QTest::keyClick(name, Qt::Key_Return);
}

// Works on the window and hub that ConsoleTest provides and adds a start made the way an operator
// makes it. start() returns an int, so it cannot use ASSERT itself; each test that calls it
// compares the result with 0 before connecting a Peer to that port.
class HubConsoleTest : public ConsoleTest {
protected:
    // Starts on a free port through the start button; gives the port.
    int start() {
        const int port = FreePort();
        window->edPort->setText(QString::number(port));
        QTest::mouseClick(window->btnStart, Qt::LeftButton);
        // 0 can stand for a failed start because it is not a port the hub accepts, as the "zero"
        // case further down shows.
        return window->ServerSocket->isActive() ? port : 0;
    }
};

TEST_F(HubConsoleTest, CreationSetsTheFieldsAndLogsTheFirstLine) {
    EXPECT_EQ(window->windowTitle(), T("Murmelo Server"));
    EXPECT_EQ(window->size(), QSize(500, 300));
    // Equal minimum and maximum sizes mean that the operator cannot resize the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->edPort->text(), T("3242"));
    EXPECT_EQ(window->statusStateField->text(), T("Остановлен"));
    EXPECT_EQ(window->statusClnNumField->text(), T("0"));
    EXPECT_EQ(window->Label6->text(), T("Чат Murmelo - v.0.3a"));
    // The first line is logged at creation, so "save to file" is enabled at once.
    EXPECT_TRUE(window->N2->isEnabled());
    // Fatal, since the lines below read entry 0, which an empty log would not have.
    ASSERT_EQ(LogCount(*window), 1);
    EXPECT_EQ(LogTexts(*window).front(), T("Murmelo Server v.0.3a загружен..."));

    // "date, time: text" in the locale's short date and long time formats.
    const QString line = LogLine(*window, 0);
    // LogTexts gives the text alone, so the stamp is checked on the whole line. The first group is
    // greedy and runs to the last ", " that still lets the rest match, so a date format with
    // commas of its own stays whole. "D, 10:20:30: Murmelo Server" splits into "D" and "10:20:30".
    const QRegularExpression shape(QStringLiteral("^(.+), (.+): Murmelo Server"));
    const auto m = shape.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    const QLocale locale = QLocale::system();
    // The date must parse back in the same system locale that wrote it. The time is only checked
    // for being there and having a colon.
    EXPECT_TRUE(locale.toDate(m.captured(1), QLocale::ShortFormat).isValid()) << line.toStdString();
    EXPECT_FALSE(m.captured(2).isEmpty());
    EXPECT_TRUE(m.captured(2).contains(QLatin1Char(':'))) << line.toStdString();
}

TEST_F(HubConsoleTest, StartChatStopWithTwoClients) {
    const int port = start();
    ASSERT_NE(port, 0);
    EXPECT_EQ(window->btnStart->text(), T("Стоп"));
    EXPECT_FALSE(window->edPort->isEnabled());
    EXPECT_EQ(window->statusStateField->text(), T("Запущен"));
    EXPECT_FALSE(window->statusIPServer->text().isEmpty());

    // Alice connects and registers before bob. The checks below depend on that order: the nick box
    // shows the latest client, and the stop closes alice first.
    Peer alice(port), bob(port);
    ASSERT_TRUE(alice.registerAs("alice", *window));
    ASSERT_TRUE(bob.registerAs("bob", *window));
    EXPECT_EQ(window->statusClnNumField->text(), T("2"));
    EXPECT_EQ(window->statusIPClnField->text(), T("127.0.0.1"));
    EXPECT_EQ(window->cbBanIP->currentText(), T("bob"));
    alice.send("hello");
    // Text sent without a leading "\r" is chat. The others receive it with the sender's nick in
    // front, so "hello" arrives as "alice\rhello".
    ASSERT_TRUE(bob.waitFor("alice\rhello"));

    // The same button now stops the server, as its text changed to the stop label after the first
    // click.
    QTest::mouseClick(window->btnStart, Qt::LeftButton);
    ASSERT_TRUE(alice.waitClosed());
    ASSERT_TRUE(bob.waitClosed());
    // Alice's departure, announced as the stop closes her, may follow the farewell.
    EXPECT_TRUE(alice.receivedAtClose.endsWith("\rBYE"));
    // Bob's ending shows the order of a stop: BYE goes out to both clients before the first
    // connection is closed. Alice is closed first, so bob still hears of her leaving, while
    // nothing about bob reaches her after her BYE.
    EXPECT_TRUE(bob.receivedAtClose.endsWith("\rBYE\rID:alice\rDISCONNECT"))
        << bob.receivedAtClose.toStdString();

    const QStringList log = LogTexts(*window);
    const QString accepting = T("Принимаю клиента с IP: 127.0.0.1");
    const QString leaving = T("Отключается клиент с IP: 127.0.0.1");
    // Fatal, because log[6] is read below. Seven lines are due: one from creation, one from the
    // start, two for accepted clients, two for leaving ones and one from the stop. The exact count
    // is checked after the texts, so an extra line does not hide which text differs.
    ASSERT_GE(log.size(), 7);
    EXPECT_EQ(log[1], T("Сервер запущен на порту ") + QString::number(port));
    EXPECT_EQ(log[2], accepting);
    EXPECT_EQ(log[3], accepting);
    EXPECT_EQ(log[4], leaving);
    EXPECT_EQ(log[5], leaving);
    EXPECT_EQ(log[6], T("Сервер остановлен"));
    EXPECT_EQ(log.size(), 7);

    EXPECT_EQ(window->statusClnNumField->text(), T("0"));
    EXPECT_TRUE(window->statusIPClnField->text().isEmpty());
    EXPECT_TRUE(window->statusIPServer->text().isEmpty());
    EXPECT_EQ(window->statusStateField->text(), T("Остановлен"));
    EXPECT_EQ(window->btnStart->text(), T("Старт"));
    EXPECT_TRUE(window->btnStart->isEnabled());
    EXPECT_TRUE(window->edPort->isEnabled());
    EXPECT_EQ(window->cbBanIP->count(), 0);
    EXPECT_FALSE(window->ServerSocket->isActive());

    // The server starts again on the same port.
    window->edPort->setText(QString::number(port));
    // Connections the server has just closed may linger in TCP's TIME_WAIT state on this port, and
    // they must not keep it from listening again.
    QTest::mouseClick(window->btnStart, Qt::LeftButton);
    EXPECT_TRUE(window->ServerSocket->isActive());
}

TEST_F(HubConsoleTest, AStartThatCannotListenChangesNothing) {
    const int busyPort = FreePort();
    QTcpServer holder;
    // The holder lives until the end of the test, so the port stays taken when the last case tries
    // it.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, static_cast<quint16>(busyPort)));

    struct Case {
        const char* name;
        QString port;
    };
    // 65536 is one past the greatest port and 99999 still has only five digits, so limiting the
    // length of the text would not refuse them. Narrowed to 16 bits unchecked they would turn into
    // 0 and 34463, and the hub could listen somewhere nobody asked for.
    const Case cases[] = {
        {"letters", QStringLiteral("abc")},      {"empty", QString()},
        {"zero", QStringLiteral("0")},           {"above range", QStringLiteral("65536")},
        {"five nines", QStringLiteral("99999")}, {"negative", QStringLiteral("-1")},
        {"in use", QString::number(busyPort)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int lines = LogCount(*window);
        window->edPort->setText(c.port);
        QTest::mouseClick(window->btnStart, Qt::LeftButton);
        EXPECT_FALSE(window->ServerSocket->isActive());
        // A refused click adds no line, unlike StartFromCommandLine, which logs the reason for its
        // failure.
        EXPECT_EQ(LogCount(*window), lines);
        EXPECT_EQ(window->statusStateField->text(), T("Остановлен"));
        EXPECT_EQ(window->btnStart->text(), T("Старт"));
        EXPECT_TRUE(window->edPort->isEnabled());
        // The refused text stays in the box, so the operator can correct it.
        EXPECT_EQ(window->edPort->text(), c.port);
    }
}

TEST_F(HubConsoleTest, CommandLineStartActsAsTheStartButton) {
    const int port = FreePort();
    window->StartFromCommandLine(QString::number(port));
    ASSERT_TRUE(window->ServerSocket->isActive());
    // The port from the command line is also written into the box, so the window shows what the
    // server listens on.
    EXPECT_EQ(window->edPort->text(), QString::number(port));
    EXPECT_EQ(LogTexts(*window).back(), T("Сервер запущен на порту ") + QString::number(port));
    Peer peer(port);
    EXPECT_TRUE(peer.registerAs("carol", *window));
}

TEST_F(HubConsoleTest, ExitAndCloseStopFirst) {
    struct Case {
        const char* name;
        bool started;
        bool viaExitButton;
    };
    // Covers both ways out, each with a running server and without one.
    for (const Case c :
         {Case{"exit, running", true, true}, Case{"close, running", true, false},
          Case{"close, never started", false, false}, Case{"exit, never started", false, true}}) {
        SCOPED_TRACE(c.name);
        // The previous case closed its window, so each case needs a fresh one. It has to come
        // before start() and the line count, which both use the new window.
        Renew();
        // A pointer, because a client exists only in the cases that start a server, and its port
        // is known only after the start.
        std::unique_ptr<Peer> peer;
        if (c.started) {
            const int port = start();
            ASSERT_NE(port, 0);
            peer = std::make_unique<Peer>(port);
            ASSERT_TRUE(peer->registerAs("dave", *window));
        }
        // Counted after the start and the registration, so that only lines added by leaving can
        // make a difference.
        const int lines = LogCount(*window);
        if (c.viaExitButton)
            QTest::mouseClick(window->btnExit, Qt::LeftButton);
        else
            window->close();
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(window->ServerSocket->isActive());
        if (c.started) {
            ASSERT_TRUE(peer->waitClosed());
            EXPECT_TRUE(peer->receivedAtClose.endsWith("\rBYE"));
            EXPECT_EQ(LogTexts(*window).back(), T("Сервер остановлен"));
        } else {
            // With no server running there is nothing to stop, so leaving must not log a stop
            // line.
            EXPECT_EQ(LogCount(*window), lines);
        }
    }
}

TEST_F(HubConsoleTest, SelectingANickShowsItsAddress) {
    const int port = start();
    ASSERT_NE(port, 0);
    Peer alice(port), bob(port);
    ASSERT_TRUE(alice.registerAs("alice", *window));
    ASSERT_TRUE(bob.registerAs("bob", *window));
    window->statusIPClnField->clear();
    window->cbBanIP->setFocus();
    // The operator picks the other entry from the keyboard.
    QTest::keyClick(window->cbBanIP, Qt::Key_Up);
    // Bob registered last and was the current entry, at index 1, so one step up lands on alice at
    // index 0.
    EXPECT_EQ(window->cbBanIP->currentText(), T("alice"));
    EXPECT_EQ(window->statusIPClnField->text(), T("127.0.0.1"));
}

TEST_F(HubConsoleTest, ARenamedClientsEntryTakesTheNewNick) {
    const int port = start();
    ASSERT_NE(port, 0);
    Peer alice(port), bob(port);
    ASSERT_TRUE(alice.registerAs("alice", *window));
    ASSERT_TRUE(bob.registerAs("bob", *window));
    bob.send("\rNICK:robert");
    // Alice's notice proves that the hub has handled the rename. Reading the box straight after
    // the send could still find the old nick.
    ASSERT_TRUE(alice.waitFor("\rID:bob\rNICK:robert"));
    ASSERT_EQ(window->cbBanIP->count(), 2);
    EXPECT_EQ(window->cbBanIP->itemText(0), T("alice"));
    EXPECT_EQ(window->cbBanIP->itemText(1), T("robert"));
    EXPECT_EQ(window->cbBanIP->currentText(), T("robert")) << "the selected entry shows it too";
}

TEST_F(HubConsoleTest, AConnectionErrorIsLoggedAndClosesOnlyThatConnection) {
    const int port = start();
    ASSERT_NE(port, 0);
    Peer alice(port), bob(port);
    ASSERT_TRUE(alice.registerAs("alice", *window));
    ASSERT_TRUE(bob.registerAs("bob", *window));

    // The socket layer's error event, as it arrives for the first connection.
    int code = 10054;
    // The handler is called directly, so no real socket failure has to be provoked. Entry 0 is
    // alice, who connected first.
    window->ServerSocket->events.error(window->ServerSocket->at(0), code);
    // The handler takes the code by reference and sets it to 0, yet the log line below must still
    // show the original 10054.
    EXPECT_EQ(code, 0);
    const QStringList log = LogTexts(*window);
    ASSERT_GE(log.size(), 2);
    // Read from the end, because the start and both accepted clients have lines before these. The
    // error line comes ahead of the departure it causes.
    EXPECT_EQ(log[log.size() - 2], T("Ошибка клиента (10054)"));
    EXPECT_EQ(log.back(), T("Отключается клиент с IP: 127.0.0.1"));
    EXPECT_EQ(window->statusStateField->text(), T("Ошибка клиента"));
    EXPECT_TRUE(alice.waitClosed());
    EXPECT_TRUE(bob.waitFor("\rID:alice\rDISCONNECT"));
    EXPECT_TRUE(bob.connected());
    EXPECT_TRUE(window->ServerSocket->isActive());
    EXPECT_EQ(window->cbBanIP->count(), 1);
}

TEST_F(HubConsoleTest, TabWalksTheControlsInOrder) {
    // Keyboard focus only follows Tab in an active window, so the test waits for activation before
    // the first key.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->edPort->setFocus();
    // The walk starts in edPort and the list ends with it, so ten Tabs also prove that the order
    // wraps round.
    const QList<QWidget*> expected = {window->btnStart,    window->btnExit,    window->cbBanIP,
                                      window->btnBan,      window->btnBanList, window->lstLog,
                                      window->btnLogClear, window->btnLogSave, window->chbLogState,
                                      window->edPort};
    for (QWidget* next : expected) {
        // The key goes to whatever has the focus now, so each step continues from where the last
        // one landed, and one wrong stop shifts those after it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        // An editable combo box hands its focus to its line edit.
        EXPECT_TRUE(focus == next || focus->focusProxy() == next || focus->parentWidget() == next)
            << next->objectName().toStdString() << " expected, "
            << (focus ? focus->objectName().toStdString() : std::string("nothing")) << " has it";
    }
}

TEST_F(HubConsoleTest, SpaceOnTheStartButtonNeverEndsTheProgram) {
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->edPort->setText(QString::number(FreePort()));
    window->edPort->setFocus();
    QTest::keyClick(window->edPort, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), window->btnStart);
    // Start, stop, start: the focus stays on the button throughout.
    for (const bool running : {true, false, true}) {
        // Space is sent to the focused widget, not to btnStart by name. Qt moves the focus on when
        // a focused widget is disabled, and the next control in the tab order is btnExit. If
        // starting or stopping did that, the next Space would close the window.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        EXPECT_EQ(window->ServerSocket->isActive(), running);
        EXPECT_EQ(QApplication::focusWidget(), window->btnStart);
        EXPECT_TRUE(window->isVisible());
    }
}

TEST_F(HubConsoleTest, LogSwitchClearAndMenu) {
    // Clearing empties the log and disables "save to file" until a line comes.
    window->N1->trigger();
    EXPECT_EQ(LogCount(*window), 0);
    EXPECT_FALSE(window->N2->isEnabled());
    hub->Log("x");
    EXPECT_TRUE(window->N2->isEnabled());
    window->N1->trigger();
    EXPECT_EQ(LogCount(*window), 0);
    EXPECT_FALSE(window->N2->isEnabled());

    // N3 flips the switch; lines are dropped while it is off, but the state still changes.
    window->N3->trigger();
    EXPECT_FALSE(window->chbLogState->isChecked());
    const int port = start();
    ASSERT_NE(port, 0);
    EXPECT_EQ(window->statusStateField->text(), T("Запущен"));
    EXPECT_EQ(LogCount(*window), 0);
    EXPECT_FALSE(window->N2->isEnabled());
    window->N3->trigger();
    EXPECT_TRUE(window->chbLogState->isChecked());
    hub->Log("y");
    // One line and not two: the start line dropped while the switch was off does not come back
    // when it is turned on.
    EXPECT_EQ(LogCount(*window), 1);

    QTest::mouseClick(window->btnLogClear, Qt::LeftButton);
    EXPECT_EQ(LogCount(*window), 0);
    EXPECT_FALSE(window->N2->isEnabled());

    // The menu's texts.
    EXPECT_EQ(window->N1->text(), T("Очистить"));
    EXPECT_EQ(window->N2->text(), T("Сохранить в файл"));
    EXPECT_EQ(window->N3->text(), T("Включить/выключить лог"));
}

TEST_F(HubConsoleTest, SavingWritesWindows1251WithCrLf) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Log takes Windows-1251 bytes, hence the escapes. \xB8 is worth having in the sample because
    // that letter lies outside the code page's continuous run of Russian letters, \xC0 to \xFF.
    hub->Log("\xCF\xF0\xE8\xE2\xE5\xF2, \xB8\xEB\xEA\xE0"); // "Привет, ёлка" in Windows-1251
    ASSERT_EQ(LogCount(*window), 2);

    // The expected bytes are built from the lines on show, since their date and time cannot be
    // written down beforehand. The two assertions after the loop compare them with literal bytes,
    // so a wrong conversion in Cp1251 cannot go unnoticed by matching itself.
    QByteArray expected;
    for (int i = 0; i < LogCount(*window); ++i)
        expected += QByteArray::fromStdString(Cp1251(LogLine(*window, i))) + "\r\n";
    ASSERT_TRUE(expected.contains("Murmelo Server v.0.3a \xE7\xE0\xE3\xF0\xF3\xE6\xE5\xED...\r\n"));
    ASSERT_TRUE(expected.endsWith(": \xCF\xF0\xE8\xE2\xE5\xF2, \xB8\xEB\xEA\xE0\r\n"));

    // A name without an extension gets ".log"; the log and the switch stay as they were.
    QStringList filters;
    // The watch has to exist before the click. The modal dialog runs its own event loop inside the
    // click, which returns only once the dialog is closed, so the typing must happen from this
    // callback.
    ModalWatch saveAs(isA<QFileDialog>(), [&](QWidget* w) {
        auto* d = static_cast<QFileDialog*>(w);
        filters = d->nameFilters();
        EXPECT_EQ(d->selectedNameFilter(), T("Файлы протокола (*.log)"));
        typeFileName(d, dir.path(), QStringLiteral("hub"));
    });
    QTest::mouseClick(window->btnLogSave, Qt::LeftButton);
    EXPECT_TRUE(saveAs.handled());
    EXPECT_EQ(saveAs.strays(), 0) << saveAs.strayTitles.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(filters, QStringList({T("Файлы протокола (*.log)"), T("Текстовые файлы (*.txt)"),
                                    T("Все файлы (*.*)")}));
    QFile saved(dir.filePath(QStringLiteral("hub.log")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), expected);
    // Closed so that the same QFile can be opened again after the second save.
    saved.close();
    EXPECT_EQ(LogCount(*window), 2);
    EXPECT_TRUE(window->chbLogState->isChecked());

    // Saving over an existing file asks first; confirmed, the file is replaced. The button
    // saves an empty log too, as an empty file.
    window->N1->trigger();
    bool asked = false;
    ModalWatch again(isA<QFileDialog>(), [&](QWidget* w) {
        auto* d = static_cast<QFileDialog*>(w);
        // Nested for the same reason: the question appears while Return is being handled inside
        // typeFileName, so its watch must already be in place when the name is typed.
        ModalWatch confirm(isA<QMessageBox>(), [&](QWidget* box) {
            asked = true;
            static_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
        });
        typeFileName(d, dir.path(), QStringLiteral("hub.log"));
    });
    QTest::mouseClick(window->btnLogSave, Qt::LeftButton);
    EXPECT_TRUE(again.handled());
    EXPECT_TRUE(asked);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Empty content shows that the two lines saved before were cut off and not merely written over
    // from the start.
    EXPECT_EQ(saved.readAll(), QByteArray());
}

TEST_F(HubConsoleTest, AFailedSaveSaysWhyAndKeepsTheLog) {
    const int lines = LogCount(*window);
    // The chosen name leads into /proc, where nobody, root included, creates a file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("hub.log"));
    // The link's target does not exist, so Qt sees no file there and asks nothing about
    // overwriting. Opening it for writing follows the link into /proc and fails.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/murmelo-hub.log"), path));
    QString message;
    ModalWatch saveAs(isA<QFileDialog>(), [&](QWidget* w) {
        typeFileName(static_cast<QFileDialog*>(w), dir.path(), QStringLiteral("hub.log"));
    });
    // Both watches are set before the action is triggered, because the save dialog and then the
    // report open within that one call.
    ModalWatch report(isA<QMessageBox>(), [&](QWidget* box) {
        message = static_cast<QMessageBox*>(box)->text();
        box->close();
    });
    window->N2->trigger();
    EXPECT_TRUE(saveAs.handled());
    EXPECT_TRUE(report.handled());
    EXPECT_EQ(saveAs.strays() + report.strays(), 0);
    EXPECT_TRUE(message.contains(QDir::toNativeSeparators(path))) << message.toStdString();
    EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/murmelo-hub.log")));
    // The failure is told in the message box alone: no line is added, and none is lost.
    EXPECT_EQ(LogCount(*window), lines);
    EXPECT_TRUE(window->chbLogState->isChecked());
    EXPECT_TRUE(window->N2->isEnabled());
}

TEST_F(HubConsoleTest, Label6AnswersOnlyARightDoubleClickWithAltAndCtrl) {
    struct Case {
        const char* name;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        bool shows;
    };
    // The first case meets all the conditions. Each of the others breaks exactly one: Ctrl
    // missing, Alt missing, then the wrong button.
    const Case cases[] = {
        {"right, Alt+Ctrl", Qt::RightButton, Qt::AltModifier | Qt::ControlModifier, true},
        {"right, Alt", Qt::RightButton, Qt::AltModifier, false},
        {"right, Ctrl", Qt::RightButton, Qt::ControlModifier, false},
        {"left, Alt+Ctrl", Qt::LeftButton, Qt::AltModifier | Qt::ControlModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString title, text;
        // A new watch for each case, so a box handled in one cannot count for the next.
        ModalWatch watch(
            isA<QMessageBox>(),
            [&](QWidget* w) {
                title = w->windowTitle();
                text = static_cast<QMessageBox*>(w)->text();
                w->close();
            },
            300);
        QTest::mouseDClick(window->Label6, c.button, c.modifiers);
        // A single press never shows it.
        QTest::mouseClick(window->Label6, c.button, c.modifiers);
        if (c.shows) {
            EXPECT_TRUE(watch.handled());
            EXPECT_EQ(title, T("Murmelo Server"));
            EXPECT_EQ(text, T("Взрывая, возмутишь ключи.\nПитайся ими и молчи..."));
        } else {
            // This covers the double click and the single click after it, as the watch spans both.
            EXPECT_FALSE(watch.handled());
        }
        EXPECT_EQ(watch.strays(), 0);
    }
}

} // namespace
} // namespace murmelo::hub::test
