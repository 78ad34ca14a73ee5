// What the desk's window tests share: a fresh profile folder per window (the window writes
// chat.ini when it goes), typing, a hub stand-in on a real loopback listener, a window
// connected to it, and the transcript and the user list as text. The application, the
// waits and Windows-1251 bytes come from the shared test support.
#pragma once

#include "ConversationView.h"
#include "DeskLook.h"
#include "MainUnit.h"
#include "TcpClientSocket.h"
#include "TestSupport.h"
#include "Text.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QKeyEvent>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

namespace murmelo::desk::testing {

using murmelo::testing::Cp1251;
using murmelo::testing::EnsureApp;
using murmelo::testing::WaitFor;

// A profile folder of its own, so that no window reads or writes the user's chat.ini or
// history.
class ScopedProfile {
public:
    ScopedProfile() {
        qputenv("USERPROFILE", dir_.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", dir_.path().toLocal8Bit());
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// Types any text, also what has no key of its own, as key presses with that text.
inline void TypeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// The hub's side of one desk connection, on a real listener at 127.0.0.1.
class LoopbackHub {
public:
    LoopbackHub() {
        server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                peer = s;
                QObject::connect(s, &QTcpSocket::readyRead,
                                 [this, s] { received += s->readAll(); });
                QObject::connect(s, &QTcpSocket::disconnected, [this] { peerClosed = true; });
            }
        });
    }
    int port() const { return server_.serverPort(); }

    void send(const std::string& bytes) {
        peer->write(bytes.data(), static_cast<qint64>(bytes.size()));
        peer->flush();
    }
    bool waitReceived(const std::string& bytes) {
        return WaitFor([&] { return received.toStdString() == bytes; });
    }

    QTcpServer server_;
    QTcpSocket* peer = nullptr;
    QByteArray received;
    bool peerClosed = false;
};

inline const std::string kHandshakeAnna =
    "\rNICK:Anna\rNICK_COLOR:255\rFRAMED:1\rGET_USER_LIST\rGET_SERVER_INFO";

// A window in its own profile, shown, with a hub to talk to. Every read of its socket is
// counted, so a test can hand it one batch and wait until that batch has been read. The
// profile's chat.ini, when given, is there before the window reads it.
class WindowFixture {
public:
    explicit WindowFixture(const char* chatIni = nullptr) {
        if (chatIni) {
            const QString path = SettingsPath();
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(chatIni);
        }
        window = std::make_unique<TfrmMain>();
        window->edAddress->setText(QStringLiteral("127.0.0.1"));
        window->edPort->setText(QString::number(hub.port()));
        window->edNick->setText(QStringLiteral("Anna"));
        window->SetClNickColor(255);
        window->show();
        exposed = QTest::qWaitForWindowExposed(window.get());
        auto read = window->ClientSocket->events.read;
        window->ClientSocket->events.read = [this, read](std::string_view batch) {
            bytesRead += batch.size();
            ++reads;
            read(batch);
        };
        auto error = window->ClientSocket->events.error;
        window->ClientSocket->events.error = [this, error](int& code) {
            ++errors;
            error(code);
        };
    }
    ~WindowFixture() { window.reset(); }

    bool connected() const { return window->ClientSocket && window->ClientSocket->isActive(); }
    // Connects and waits for the handshake to reach the hub.
    bool connect(const std::string& handshake = kHandshakeAnna) {
        window->btnConn->click();
        return WaitFor([&] { return connected() && hub.peer; }) && hub.waitReceived(handshake);
    }
    // One batch, delivered and read on its own.
    bool deliver(const std::string& batch) {
        const std::size_t target = bytesRead + batch.size();
        hub.send(batch);
        return WaitFor([&] { return bytesRead >= target; });
    }
    // What the hub received after the handshake.
    std::string afterHandshake(const std::string& handshake = kHandshakeAnna) const {
        const std::string all = hub.received.toStdString();
        return all.size() >= handshake.size() ? all.substr(handshake.size()) : std::string();
    }

    // The application comes first: the hub's listener needs its event loop.
    struct AppFirst {
        AppFirst() { EnsureApp(); }
    } appFirst;
    ScopedProfile profile;
    LoopbackHub hub;
    std::unique_ptr<TfrmMain> window;
    std::size_t bytesRead = 0;
    int reads = 0;
    bool exposed = false;
    int errors = 0;
};

// Shows the window and makes it the active one, as a click on it would; false when the
// window system does not agree within the bound.
inline bool Activate(QWidget& window) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    window.activateWindow();
    return WaitFor([&] { return window.isActiveWindow(); });
}

inline std::vector<LineView> Lines(const TfrmMain& w) {
    return Lines(w.conversation);
}

inline std::vector<std::string> Users(const TfrmMain& w) {
    return Users(w.conversation);
}

} // namespace murmelo::desk::testing
