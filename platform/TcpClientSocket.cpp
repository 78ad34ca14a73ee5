#include "TcpClientSocket.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

namespace murmelo::platform {

TcpClientSocket::TcpClientSocket(QObject* parent) : QObject(parent), socket_(new QTcpSocket(this)) {
    connect(socket_, &QTcpSocket::connected, this, &TcpClientSocket::onConnected);
    connect(socket_, &QTcpSocket::readyRead, this, &TcpClientSocket::onReadyRead);
    connect(socket_, &QTcpSocket::disconnected, this, &TcpClientSocket::onDisconnected);
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        // A peer that closes is reported by the disconnect event alone.
        if (e == QAbstractSocket::RemoteHostClosedError)
            return;
        raiseError(static_cast<int>(e) + 1);
    });
}

TcpClientSocket::~TcpClientSocket() {
    events = {};
    socket_->disconnect(this);
    socket_->abort();
}

void TcpClientSocket::open(const std::string& address, int port) {
    ++attempt_;
    if (socket_->state() != QAbstractSocket::UnconnectedState) {
        const bool wasActive = active_;
        active_ = false;
        socket_->blockSignals(true);
        socket_->abort();
        socket_->blockSignals(false);
        if (wasActive && events.disconnect)
            events.disconnect();
    }
    QHostAddress host;
    int failure = 0;
    if (!host.setAddress(QString::fromStdString(address)) ||
        host.protocol() != QAbstractSocket::IPv4Protocol)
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
    socket_->connectToHost(host, static_cast<quint16>(port));
}

void TcpClientSocket::close() {
    ++attempt_;
    if (!active_) {
        socket_->abort();
        return;
    }
    if (closing_)
        return;
    closing_ = true;
    if (events.disconnect)
        events.disconnect();
    active_ = false;
    closing_ = false;
    socket_->flush();
    socket_->disconnectFromHost();
}

void TcpClientSocket::send(std::string_view bytes) {
    if (!active_ || bytes.empty() || socket_->state() != QAbstractSocket::ConnectedState)
        return;
    if (socket_->write(bytes.data(), static_cast<qint64>(bytes.size())) < 0) {
        raiseError(static_cast<int>(socket_->error()) + 1);
        return;
    }
    socket_->flush();
}

void TcpClientSocket::raiseError(int code) {
    int errorCode = code;
    if (events.error)
        events.error(errorCode);
    if (socket_->state() == QAbstractSocket::UnconnectedState)
        active_ = false;
    if (errorCode != 0)
        std::fprintf(stderr, "socket error %d\n", errorCode);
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
    closing_ = true;
    if (events.disconnect)
        events.disconnect();
    active_ = false;
    closing_ = false;
}

} // namespace murmelo::platform
