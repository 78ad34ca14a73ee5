#include "TcpClientSocket.h"

#include "TcpServerSocket.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace murmelo::platform {
namespace {

// Four decimal parts of 0..255 and nothing else: no short forms ("127.1"), no octal or
// hexadecimal parts and no blanks, which the system's own address parsing would take.
std::optional<quint32> parseDottedIPv4(const std::string& text) {
    quint32 address = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        const std::size_t start = i;
        unsigned part = 0;
        while (i < text.size() && i - start < 3 && text[i] >= '0' && text[i] <= '9')
            part = part * 10 + static_cast<unsigned>(text[i++] - '0');
        if (i == start || part > 255)
            return std::nullopt;
        address = (address << 8) | part;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.')
                return std::nullopt;
            ++i;
        }
    }
    if (i != text.size())
        return std::nullopt;
    return address;
}

} // namespace

TcpClientSocket::TcpClientSocket(QObject* parent) : QObject(parent) {
    attachSocket();
}

TcpClientSocket::~TcpClientSocket() {
    events = {};
    socket_->disconnect(this);
    socket_->abort();
}

void TcpClientSocket::attachSocket() {
    socket_ = new QTcpSocket(this);
    connect(socket_, &QTcpSocket::connected, this, &TcpClientSocket::onConnected);
    connect(socket_, &QTcpSocket::readyRead, this, &TcpClientSocket::onReadyRead);
    connect(socket_, &QTcpSocket::disconnected, this, &TcpClientSocket::onDisconnected);
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        // A peer that closes is reported by the disconnect event alone, unless a send of
        // ours is what found out: that is a failed send.
        if (e == QAbstractSocket::RemoteHostClosedError && !sending_)
            return;
        raiseError(static_cast<int>(e) + 1);
    });
}

void TcpClientSocket::open(const std::string& address, int port) {
    if (active_)
        close();
    ++attempt_;
    if (socket_->state() != QAbstractSocket::UnconnectedState) {
        // An attempt still pending is abandoned without a report.
        socket_->blockSignals(true);
        socket_->abort();
        socket_->blockSignals(false);
    }
    const std::optional<quint32> host = parseDottedIPv4(address);
    int failure = 0;
    if (!host)
        failure = kErrorBadAddress;
    else if (port < 1 || port > 65535)
        failure = kErrorBadPort;
    if (failure != 0) {
        // Reported like any failed attempt: later, from the event loop.
        const unsigned attempt = attempt_;
        QTimer::singleShot(0, this, [this, attempt, failure] {
            if (attempt == attempt_)
                raiseError(failure);
        });
        return;
    }
    socket_->connectToHost(QHostAddress(*host), static_cast<quint16>(port));
}

void TcpClientSocket::close() {
    ++attempt_;
    if (closing_)
        return;
    if (!active_) {
        socket_->blockSignals(true);
        socket_->abort();
        socket_->blockSignals(false);
        return;
    }
    endConnection();
    // The old socket finishes its delivery on its own; the next attempt gets a fresh one.
    QTcpSocket* old = socket_;
    attachSocket();
    CloseGracefully(old);
}

void TcpClientSocket::send(std::string_view bytes) {
    if (!active_ || bytes.empty() || socket_->state() != QAbstractSocket::ConnectedState)
        return;
    if (socket_->write(bytes.data(), static_cast<qint64>(bytes.size())) < 0) {
        raiseError(static_cast<int>(socket_->error()) + 1);
        return;
    }
    sending_ = true;
    socket_->flush();
    sending_ = false;
}

std::intptr_t TcpClientSocket::socketDescriptor() const {
    return static_cast<std::intptr_t>(socket_->socketDescriptor());
}

void TcpClientSocket::raiseError(int code) {
    int errorCode = code;
    if (events.error)
        events.error(errorCode);
    if (errorCode != 0)
        std::fprintf(stderr, "socket error %d\n", errorCode);
    // An error that ended the connection still ends it through the disconnect event.
    if (active_ && socket_->state() == QAbstractSocket::UnconnectedState)
        onDisconnected();
}

void TcpClientSocket::onConnected() {
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    active_ = true;
    if (events.connect)
        events.connect();
}

void TcpClientSocket::onReadyRead() {
    const QByteArray data = socket_->readAll();
    if (data.isEmpty() || !active_)
        return;
    if (events.read)
        events.read(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
}

void TcpClientSocket::onDisconnected() {
    if (!active_ || closing_)
        return;
    endConnection();
}

void TcpClientSocket::endConnection() {
    // A close from inside the handler finds the connection ending and does not tell again.
    closing_ = true;
    if (events.disconnect)
        events.disconnect();
    active_ = false;
    closing_ = false;
}

} // namespace murmelo::platform
