#include "TcpServerSocket.h"

#include "PeerAddress.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

#include <sys/socket.h>

namespace murmelo::platform {
namespace {

// How often the sockets that linger are looked at; one goes this much late at the most.
constexpr int kLingerSweepMs = 250;
// The crowd has left once the longest linger of a closed socket is over.
constexpr int kTrimDelayMs = TcpServerSocket::kLingerMs + 2 * kLingerSweepMs;
// Fewer connections leaving than this free too little to be worth handing back.
constexpr std::size_t kCrowd = 16;
// How long the listener rests when it cannot take a connection (out of descriptors, say);
// the connections wait in the system's queue meanwhile.
constexpr int kAcceptPauseMs = 100;
// The server's own default: how many accepted connections it keeps before they are taken.
constexpr int kMaxPendingAccepts = 30;

} // namespace

TcpConnection::TcpConnection(TcpServerSocket& owner, QTcpSocket* socket)
    : owner_(owner), socket_(socket), address_(DottedIPv4(socket->peerAddress())) {
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const int sendBuffer = TcpServerSocket::kSendBufferBytes;
    ::setsockopt(static_cast<int>(socket_->socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &sendBuffer,
                 sizeof sendBuffer);
}

TcpConnection::~TcpConnection() {
    // Only a connection that never ended still owns its socket here; an ended one handed
    // it to the linger logic in end().
    if (socket_) {
        socket_->disconnect();
        socket_->abort();
        delete socket_;
    }
}

std::int64_t TcpConnection::pendingBytes() const {
    return socket_ ? socket_->bytesToWrite() : 0;
}

std::intptr_t TcpConnection::socketDescriptor() const {
    return socket_ ? static_cast<std::intptr_t>(socket_->socketDescriptor()) : -1;
}

void TcpConnection::send(std::string_view bytes) {
    if (ended_ || bytes.empty())
        return;
    // While nothing waits in the socket's own buffer the bytes go straight to the system:
    // no copy into that buffer and no write notifier switched on and off for every line.
    // What the system does not take, or an error, takes the buffered road below.
    if (socket_->bytesToWrite() == 0) {
        const ssize_t n = ::send(static_cast<int>(socket_->socketDescriptor()), bytes.data(),
                                 bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(bytes.size()))
            return;
        if (n > 0)
            bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    const qint64 written = socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    if (written < 0) {
        raiseError(static_cast<int>(socket_->error()) + 1);
        return;
    }
    // A peer gone while we write shows as closed; here that is a failed send, an error.
    sending_ = true;
    socket_->flush();
    sending_ = false;
    if (!ended_ && socket_->bytesToWrite() > owner_.maxPending_)
        raiseError(TcpServerSocket::kErrorOutputOverflow);
}

void TcpConnection::close() {
    end(true);
}

void TcpConnection::raiseError(int code) {
    // A send that fails inside this connection's own error event raises no second one.
    if (ended_ || inError_)
        return;
    // A peer that stopped reading will not take the rest either: no point draining to it.
    if (code == TcpServerSocket::kErrorOutputOverflow)
        cut_ = true;
    int errorCode = code;
    inError_ = true;
    {
        ConnectionKeeper::Dispatch d(owner_.connections_);
        if (owner_.events.error)
            owner_.events.error(*this, errorCode);
    }
    inError_ = false;
    if (errorCode != 0 && !ended_)
        end(false);
}

void TcpConnection::end(bool byUs) {
    if (ended_)
        return;
    ended_ = true;
    // Keep the object alive through the handler even if the list lets go of it.
    const auto self = shared_from_this();
    {
        ConnectionKeeper::Dispatch d(owner_.connections_);
        if (owner_.events.disconnect)
            owner_.events.disconnect(*this);
    }
    address_.clear();
    QTcpSocket* socket = socket_;
    socket_ = nullptr;
    if (byUs && !cut_)
        owner_.linger(socket);
    else {
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    }
    owner_.connections_.schedulePurge();
}

bool ShutGracefully(QTcpSocket* socket) {
    socket->disconnect();
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
        return false;
    }
    // Bytes of the peer left unread when the socket shuts make the system reset the
    // connection, and a reset throws away whatever of ours is still on its way. So the
    // socket sends its end only once all output has left, reads and drops what still comes,
    // and shuts for good when the peer has closed too.
    const auto shut = std::make_shared<bool>(false);
    const auto shutWhenWritten = [socket, shut] {
        if (*shut || socket->bytesToWrite() > 0)
            return;
        *shut = true;
        ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
    };
    QObject::connect(socket, &QIODevice::readyRead, socket,
                     [socket] { socket->skip(socket->bytesAvailable()); });
    QObject::connect(socket, &QIODevice::bytesWritten, socket, shutWhenWritten);
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    socket->skip(socket->bytesAvailable());
    socket->flush();
    shutWhenWritten();
    return true;
}

void CloseGracefully(QTcpSocket* socket, int lingerMs) {
    if (!ShutGracefully(socket))
        return;
    QTimer::singleShot(lingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

TcpServerSocket::TcpServerSocket(QObject* parent)
    : QObject(parent), server_(new QTcpServer(this)), lingerSweep_(new QTimer(this)) {
    clock_.start();
    connections_.purged = [this](std::size_t left) {
        left_ += left;
        considerTrim();
    };
    connect(lingerSweep_, &QTimer::timeout, this, &TcpServerSocket::sweepLingering);
    connect(server_, &QTcpServer::newConnection, this, &TcpServerSocket::onNewConnection);
    // After a failed accept the server stops accepting for good; ours tries again shortly.
    connect(server_, &QTcpServer::acceptError, this, &TcpServerSocket::pauseAccepting);
}

TcpServerSocket::~TcpServerSocket() {
    // No events at the program's end: the owner has stopped the server before.
    events = {};
    // A connection object may outlive the listener in someone's hands; its socket does not.
    for (int i = 0; i < connections_.count(); ++i) {
        auto& c = static_cast<TcpConnection&>(connections_.at(i));
        c.ended_ = true;
        c.address_.clear();
        if (c.socket_) {
            c.socket_->disconnect();
            c.socket_->abort();
            delete c.socket_;
            c.socket_ = nullptr;
        }
    }
    connections_.clear();
}

bool TcpServerSocket::open(int port, int backlog) {
    if (server_->isListening() || port < 1 || port > 65535)
        return server_->isListening();
    server_->setListenBacklogSize(backlog);
    if (!server_->listen(QHostAddress::AnyIPv4, static_cast<quint16>(port)))
        return false;
    acceptPaused_ = false;
    server_->setMaxPendingConnections(kMaxPendingAccepts);
    if (!reserve_.acquire())
        pauseAccepting();
    if (events.listen)
        events.listen();
    return true;
}

void TcpServerSocket::closeListener() {
    server_->close();
    acceptPaused_ = false;
    reserve_.release();
}

bool TcpServerSocket::isActive() const {
    return server_->isListening();
}

int TcpServerSocket::port() const {
    return server_->serverPort();
}

QAbstractSocket::SocketError TcpServerSocket::listenError() const {
    return server_->serverError();
}

QString TcpServerSocket::listenErrorString() const {
    return server_->errorString();
}

int TcpServerSocket::count() const {
    return connections_.count();
}

Connection& TcpServerSocket::at(int index) const {
    return connections_.at(index);
}

void TcpServerSocket::onNewConnection() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        if (acceptedThisTurn_++ == 0)
            QTimer::singleShot(0, this, &TcpServerSocket::endTurn);
        auto conn = std::make_shared<TcpConnection>(*this, socket);
        std::weak_ptr<TcpConnection> weak = conn;
        connections_.add(conn);

        connect(socket, &QTcpSocket::readyRead, this, [this, weak] {
            const auto c = weak.lock();
            if (!c || c->ended_)
                return;
            const QByteArray data = c->socket_->readAll();
            if (data.isEmpty())
                return;
            ConnectionKeeper::Dispatch d(connections_);
            if (events.read)
                events.read(
                    *c, std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
        });
        connect(socket, &QTcpSocket::disconnected, this, [weak] {
            if (const auto c = weak.lock())
                c->end(false);
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [weak](QAbstractSocket::SocketError e) {
            const auto c = weak.lock();
            if (!c || c->ended_)
                return;
            // A peer that closes is an end, not an error, unless it shows in a send.
            if (e == QAbstractSocket::RemoteHostClosedError && !c->sending_) {
                c->end(false);
                return;
            }
            c->raiseError(static_cast<int>(e) + 1);
        });

        {
            ConnectionKeeper::Dispatch d(connections_);
            if (events.clientConnect)
                events.clientConnect(*conn);
            if (events.accept)
                events.accept(*conn);
        }
    }
    if (!server_->isListening())
        return;
    if (!reserve_.roomBeside())
        pauseAccepting();
    else if (acceptedThisTurn_ >= kAcceptsPerTurn && !turnPaused_) {
        turnPaused_ = true;
        // As in pauseAccepting: no room for one more pending connection ends the server's
        // accept loop.
        server_->setMaxPendingConnections(0);
        server_->pauseAccepting();
    }
}

void TcpServerSocket::endTurn() {
    acceptedThisTurn_ = 0;
    if (!turnPaused_)
        return;
    turnPaused_ = false;
    // A pause for want of descriptors ends by its own timer.
    if (acceptPaused_ || !server_->isListening())
        return;
    server_->setMaxPendingConnections(kMaxPendingAccepts);
    server_->resumeAccepting();
}

void TcpServerSocket::pauseAccepting() {
    // The server may be inside its accept loop, which goes on while connections wait; no
    // room for one more pending connection ends it.
    server_->setMaxPendingConnections(0);
    server_->pauseAccepting();
    reserve_.release();
    if (acceptPaused_ || !server_->isListening())
        return;
    acceptPaused_ = true;
    QTimer::singleShot(kAcceptPauseMs, this, &TcpServerSocket::resumeAccepting);
}

void TcpServerSocket::resumeAccepting() {
    if (!acceptPaused_)
        return;
    if (!server_->isListening()) {
        acceptPaused_ = false;
        return;
    }
    if (!reserve_.acquire()) {
        QTimer::singleShot(kAcceptPauseMs, this, &TcpServerSocket::resumeAccepting);
        return;
    }
    acceptPaused_ = false;
    server_->setMaxPendingConnections(kMaxPendingAccepts);
    server_->resumeAccepting();
}

void TcpServerSocket::linger(QTcpSocket* socket) {
    if (!ShutGracefully(socket))
        return;
    lingering_.push_back({socket, clock_.elapsed() + kLingerMs});
    if (!lingerSweep_->isActive())
        lingerSweep_->start(kLingerSweepMs);
}

void TcpServerSocket::sweepLingering() {
    const std::int64_t now = clock_.elapsed();
    // Every socket lingers as long, so the oldest are at the front; those whose peers
    // closed have gone already and left an empty pointer.
    while (!lingering_.empty() &&
           (lingering_.front().untilMs <= now || lingering_.front().socket.isNull())) {
        if (QTcpSocket* const socket = lingering_.front().socket) {
            socket->abort();
            socket->deleteLater();
        }
        lingering_.pop_front();
    }
    if (lingering_.empty())
        lingerSweep_->stop();
}

void TcpServerSocket::considerTrim() {
    // Worth it once as many have left as are still here: a crowd that came and went
    // together, or a stream of short connections that never were many at once.
    const auto here = static_cast<std::size_t>(connections_.count());
    if (trimQueued_ || left_ < kCrowd || left_ < here)
        return;
    trimQueued_ = true;
    left_ = 0;
    QTimer::singleShot(kTrimDelayMs, this, [this] {
        trimQueued_ = false;
        if (crowdLeft)
            crowdLeft();
        // Those that left meanwhile count for the next time, even if none follows them.
        considerTrim();
    });
}

} // namespace murmelo::platform
