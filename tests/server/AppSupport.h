// Helpers for driving the hub's windows: the console as the program makes it, loopback
// peers that speak raw bytes, and a watch that answers modal windows from inside their
// nested event loop. The application (named as the program names itself,
// labels::kAppTitle), the waits and the free port come from the shared test support.
#pragma once

#include "TestSupport.h"
#include "WindowTexts.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class QWidget;

namespace murmelo::hub {
class HubOperator;
class TfrmMain;
} // namespace murmelo::hub

namespace murmelo::hub::test {

using murmelo::testing::Cp1251;
using murmelo::testing::Drain;
using murmelo::testing::EnsureApp;
using murmelo::testing::FreePort;
using murmelo::testing::WaitFor;

// The operator layer as the program makes it, on a clock whose pauses pass at once, so a
// stop does not hold the test up.
std::unique_ptr<HubOperator> NewHub();

// A shown console window on an operator layer of its own for each test, stopped and gone
// afterwards.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A new layer and window in place of the test's.
    void Renew();

    std::unique_ptr<HubOperator> hub;
    std::unique_ptr<TfrmMain> window;
};

// Makes a named pipe at path and opens its reading end without blocking; -1 on failure.
int OpenFifoReader(const QString& path);

// The lines the console's log list shows, and their texts without the "date, time: "
// prefix.
int LogCount(const TfrmMain& window);
QString LogLine(const TfrmMain& window, int row);
QStringList LogTexts(const TfrmMain& window);

// A client on a real loopback connection; it keeps every byte it received, and what it
// had received when the hub closed it.
class Peer {
public:
    explicit Peer(int port);
    ~Peer();
    bool connected() const;
    void send(const QByteArray& bytes);
    // Sends a registration batch and waits until the console lists the nick.
    bool registerAs(const QByteArray& nick, TfrmMain& window);
    bool waitFor(const QByteArray& bytes, int boundMs = 10000);
    bool waitClosed(int boundMs = 10000);
    bool isClosed() const { return closed_; }

    QByteArray received;
    QByteArray receivedAtClose;

private:
    std::unique_ptr<QTcpSocket> socket_;
    bool closed_ = false;
};

// Waits for a modal window that `match` accepts and hands it to `act`, from inside the
// nested event loop. Whatever other modal window shows up before it, and that no other
// watch waits for, is closed and counted, so a test never stays blocked in exec(); once it
// has acted, the watch is done. The modal window that was active when the watch
// began is left to its own watch.
class ModalWatch {
public:
    using Match = std::function<bool(QWidget*)>;
    using Act = std::function<void(QWidget*)>;

    ModalWatch(Match match, Act act, int boundMs = 10000);
    // A watch that expects no modal window at all: it closes any that shows.
    static std::unique_ptr<ModalWatch> forbidAll();
    ~ModalWatch();

    bool handled() const { return handled_; }
    int strays() const { return strays_; }
    bool waitsFor(QWidget* modal) const;
    QStringList strayTitles;

private:
    void poll();

    Match match_;
    Act act_;
    QPointer<QWidget> base_;
    QTimer timer_;
    int remainingTicks_;
    bool handled_ = false;
    bool busy_ = false;
    int strays_ = 0;
};

template <class W> ModalWatch::Match isA() {
    return [](QWidget* w) { return qobject_cast<W*>(w) != nullptr; };
}

} // namespace murmelo::hub::test
