// A participant of the web desk: one WebSocket, carrying the chat protocol's bytes one
// message per binary WebSocket message, seen by the hub as a connection like a TCP one.
#pragma once

#include "Connection.h"

#include <QWebSocketProtocol>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class QByteArray;
class QWebSocket;

namespace murmelo::hub {

class WebListener;

class WebConnection final : public platform::Connection {
public:
    // Takes the socket over; its events reach the listener's.
    WebConnection(WebListener& owner, std::unique_ptr<QWebSocket> socket);
    ~WebConnection() override;

    // One binary message per send, handed to the system at once.
    void send(std::string_view bytes) override;
    void close() override;
    bool isOpen() const override { return !ended_; }
    std::string remoteAddress() const override { return address_; }
    // One WebSocket message is one protocol message, either way.
    bool framedByTransport() const override { return true; }

    // Bytes handed to the socket that the system has not taken yet.
    std::int64_t pendingBytes() const;

private:
    friend class WebListener;
    // The disconnect event, once; the socket is closed with `code` when we end it, and
    // dropped when the peer or an error did.
    void end(bool byUs, QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal);
    void raiseError(int code);
    void received(const QByteArray& message);
    // One turn of the listener's pings: true once the peer has stayed silent too long.
    bool pingOrGiveUp(int silentLimit);

    WebListener& owner_;
    QWebSocket* socket_;
    std::string address_;
    int silentPings_ = 0;
    bool ended_ = false;
    bool inError_ = false;
    bool sending_ = false;
};

} // namespace murmelo::hub
