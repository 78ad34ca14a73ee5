/*
 * Gives the server tests a hub layer with its window, raw loopback clients and a watch over modal
 * windows. Most of it is driven by signals: a peer's bytes and close state, and a watch's polls,
 * advance only while an event loop runs, so callers wait on conditions instead of reading at once.
 * The window is built on a reference to the hub layer, hence it goes first whenever the two are
 * torn down. Live watches share one list, through which each can see whether a modal window
 * belongs to another.
 */
#include "AppSupport.h"

#include "HubFakes.h"
#include "HubOperator.h"
#include "MainUnit.h"
#include "TcpServerSocket.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHostAddress>
#include <QListView>
#include <QWidget>

#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace murmelo::hub::test {

// The clock is static because the layer is given its address; one clock serves all layers made
// here and outlives each test's.
std::unique_ptr<HubOperator> NewHub() {
    static fakes::QuickClock clock;
    return std::make_unique<HubOperator>(false, &clock);
}

int OpenFifoReader(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (::mkfifo(name.constData(), 0600) != 0)
        return -1;
    // O_NONBLOCK lets the open succeed before there is a writer. O_CLOEXEC keeps a started program
    // from inheriting the reading end, which would hold the pipe open after the test closes it.
    return ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

void ConsoleTest::SetUp() {
    EnsureApp(labels::kAppTitle);
    Renew();
}

void ConsoleTest::Renew() {
    window.reset();
    hub = NewHub();
    window = std::make_unique<TfrmMain>(*hub);
    window->show();
}

void ConsoleTest::TearDown() {
    if (window->ServerSocket->isActive())
        window->StopServer();
    window.reset();
    hub.reset();
    Drain();
}

int LogCount(const TfrmMain& window) {
    return window.lstLog->model()->rowCount();
}

QString LogLine(const TfrmMain& window, int row) {
    const QAbstractItemModel* model = window.lstLog->model();
    return model->data(model->index(row, 0)).toString();
}

QStringList LogTexts(const TfrmMain& window) {
    QStringList out;
    for (int i = 0; i < LogCount(window); ++i) {
        const QString line = LogLine(window, i);
        // The colons within a time have no space after them, so "d, 12:30:05: a: b" gives "a: b".
        const int cut = line.indexOf(QStringLiteral(": "));
        out << (cut < 0 ? line : line.mid(cut + 2));
    }
    return out;
}

Peer::Peer(int port) : socket_(std::make_unique<QTcpSocket>()) {
    QObject::connect(socket_.get(), &QTcpSocket::readyRead,
                     [this] { received += socket_->readAll(); });
    QObject::connect(socket_.get(), &QTcpSocket::disconnected, [this] {
        // Takes the last unread bytes before the snapshot, so receivedAtClose is complete when
        // closed_ turns true.
        received += socket_->readAll();
        receivedAtClose = received;
        closed_ = true;
    });
    socket_->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    WaitFor([this] { return socket_->state() == QAbstractSocket::ConnectedState || closed_; });
}

Peer::~Peer() {
    // Drops the signal connections, so that abort() cannot call the lambdas on a peer being
    // destroyed.
    socket_->disconnect();
    socket_->abort();
}

bool Peer::connected() const {
    return socket_->state() == QAbstractSocket::ConnectedState;
}

void Peer::send(const QByteArray& bytes) {
    socket_->write(bytes);
    socket_->flush();
}

bool Peer::registerAs(const QByteArray& nick, TfrmMain& window) {
    // Counted before sending, and matched exactly: another nick coming or going meanwhile would
    // spoil the wait.
    const int before = window.cbBanIP->count();
    send("\rNICK:" + nick + "\rNICK_COLOR:255");
    return WaitFor([&] { return window.cbBanIP->count() == before + 1; });
}

bool Peer::waitFor(const QByteArray& bytes, int boundMs) {
    return WaitFor([&] { return received.contains(bytes); }, boundMs);
}

bool Peer::waitClosed(int boundMs) {
    return WaitFor([this] { return closed_; }, boundMs);
}

namespace {
std::vector<ModalWatch*>& liveWatches() {
    static std::vector<ModalWatch*> watches;
    return watches;
}
} // namespace

ModalWatch::ModalWatch(Match match, Act act, int boundMs)
    : match_(std::move(match)), act_(std::move(act)), base_(QApplication::activeModalWidget()),
      remainingTicks_(boundMs / 10) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
    liveWatches().push_back(this);
}

std::unique_ptr<ModalWatch> ModalWatch::forbidAll() {
    return std::make_unique<ModalWatch>([](QWidget*) { return false; }, [](QWidget*) {}, 600000);
}

ModalWatch::~ModalWatch() {
    timer_.stop();
    // Without this, another watch's poll would call waitsFor through a dangling pointer.
    std::erase(liveWatches(), this);
}

bool ModalWatch::waitsFor(QWidget* modal) const {
    return !handled_ && timer_.isActive() && match_(modal);
}

void ModalWatch::poll() {
    if (busy_)
        return;
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == base_) {
        // Only ticks without a new modal window use up the bound: 10000 ms is 1000 such ticks,
        // after which the watch stops with handled() still false.
        if (!handled_ && --remainingTicks_ <= 0)
            timer_.stop();
        return;
    }
    if (!handled_ && match_(modal)) {
        handled_ = true;
        // The action may open modal windows of its own; this watch keeps guarding them.
        busy_ = true;
        // Turns null if the action deletes the window, which the check below relies on.
        QPointer<QWidget> acted(modal);
        act_(modal);
        busy_ = false;
        timer_.stop();
        // An action that failed to close its window would leave the test blocked.
        if (acted && acted->isVisible() && QApplication::activeModalWidget() == acted) {
            ++strays_;
            strayTitles << acted->windowTitle();
            acted->close();
        }
        return;
    }
    // Another watch's window is left to that watch.
    for (const ModalWatch* other : liveWatches())
        if (other != this && other->waitsFor(modal))
            return;
    ++strays_;
    // The title is read first, as closing may delete the window.
    strayTitles << modal->windowTitle();
    modal->close();
}

} // namespace murmelo::hub::test
