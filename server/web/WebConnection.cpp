#include "WebConnection.h"

#include "PeerAddress.h"
#include "Protocol.h"
#include "WebListener.h"

#include <QWebSocket>

#include <algorithm>

namespace murmelo::hub {

WebConnection::WebConnection(WebListener& owner, std::unique_ptr<QWebSocket> socket)
    : owner_(owner), socket_(socket.release()),
      address_(platform::DottedIPv4(socket_->peerAddress())) {
    socket_->setMaxAllowedIncomingFrameSize(WebListener::kMaxMessageBytes);
    socket_->setMaxAllowedIncomingMessageSize(WebListener::kMaxMessageBytes);
}

WebConnection::~WebConnection() {
    // Only a connection that never ended still holds its socket here.
    if (socket_) {
        socket_->disconnect();
        socket_->abort();
        delete socket_;
    }
}

std::int64_t WebConnection::pendingBytes() const {
    return socket_ ? socket_->bytesToWrite() : 0;
}

void WebConnection::send(std::string_view bytes) {
    if (ended_ || bytes.empty())
        return;
    socket_->sendBinaryMessage(
        QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // A peer gone while we write shows as closed; here that is a failed send, an error.
    sending_ = true;
    socket_->flush();
    sending_ = false;
    if (!ended_ && socket_->bytesToWrite() > owner_.maxPending_)
        raiseError(platform::TcpServerSocket::kErrorOutputOverflow);
}

void WebConnection::close() {
    end(true);
}

void WebConnection::raiseError(int code) {
    // A send that fails inside this connection's own error event raises no second one.
    if (ended_ || inError_)
        return;
    int errorCode = code;
    inError_ = true;
    {
        platform::ConnectionKeeper::Dispatch d(owner_.connections_);
        if (owner_.events.error)
            owner_.events.error(*this, errorCode);
    }
    inError_ = false;
    if (errorCode != 0 && !ended_)
        end(false);
}

void WebConnection::end(bool byUs, QWebSocketProtocol::CloseCode code) {
    if (ended_)
        return;
    ended_ = true;
    // Keep the object alive through the handler even if a list lets go of it.
    const auto self = shared_from_this();
    {
        platform::ConnectionKeeper::Dispatch d(owner_.connections_);
        if (owner_.events.disconnect)
            owner_.events.disconnect(*this);
    }
    address_.clear();
    QWebSocket* socket = socket_;
    socket_ = nullptr;
    socket->disconnect();
    if (byUs && socket->state() == QAbstractSocket::ConnectedState) {
        // What was sent before goes out ahead of the close frame; the socket underneath
        // lingers until the peer has closed too, so that nothing of ours is lost to a reset.
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        std::erase_if(owner_.lingering_, [](const auto& s) { return s.isNull(); });
        owner_.lingering_.emplace_back(socket);
        socket->close(code);
    } else {
        socket->abort();
        socket->deleteLater();
    }
    owner_.connections_.schedulePurge();
}

void WebConnection::received(const QByteArray& message) {
    if (ended_)
        return;
    silentPings_ = 0;
    if (message.isEmpty())
        return;
    // The hub keeps 255 bytes of a batch; a message is one.
    const auto size = std::min(static_cast<std::size_t>(message.size()), protocol::kMaxServerBatch);
    platform::ConnectionKeeper::Dispatch d(owner_.connections_);
    if (owner_.events.read)
        owner_.events.read(*this, std::string_view(message.constData(), size));
}

bool WebConnection::pingOrGiveUp(int silentLimit) {
    if (ended_)
        return false;
    if (silentPings_ >= silentLimit)
        return true;
    ++silentPings_;
    socket_->ping();
    socket_->flush();
    return false;
}

} // namespace murmelo::hub
