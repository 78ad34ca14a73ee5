// The web desk's listener: it serves the page's files from the program's resources and
// upgrades "/chat" to a WebSocket, whose participants it hands on as connections with the
// same events as the TCP listener's.
#pragma once

#include "ConnectionKeeper.h"
#include "TcpServerSocket.h"

#include <QAbstractSocket>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QTimer;
class QWebSocket;

namespace murmelo::hub {

class WebConnection;

class WebListener final : public QObject {
public:
    // A request's head (request line and headers) holds at most this much; the page asks
    // for files and the WebSocket only, none with a body.
    static constexpr int kMaxHeadBytes = 8 * 1024;
    // A request not complete this long after its connection was made is answered 408.
    static constexpr int kRequestTimeoutMs = 10'000;
    // Connections still sending their request at one time; the next is answered 503.
    static constexpr int kMaxWaitingRequests = 64;
    // A WebSocket message larger than this ends its connection (close code 1009); what is
    // kept of a smaller one is the batch cut, 255 bytes.
    static constexpr std::int64_t kMaxMessageBytes = 64 * 1024;
    // How often each participant is pinged, and after how many pings in a row without a
    // word from it the peer counts as gone.
    static constexpr int kPingIntervalMs = 15'000;
    static constexpr int kSilentPingsLimit = 3;

    explicit WebListener(QObject* parent = nullptr);
    // Ends every connection without events: the owner has closed them before.
    ~WebListener() override;

    // clientConnect, accept, read, disconnect and error as the TCP listener raises them;
    // listen once bound.
    platform::ServerSocketEvents events;

    // Listens on every IPv4 address; false when the port is outside 1..65535 or cannot be
    // bound. The listen event runs inside.
    bool open(int port);
    void closeListener();
    bool isActive() const;
    int port() const;
    QAbstractSocket::SocketError listenError() const;
    QString listenErrorString() const;

    // The WebSocket participants, in arrival order.
    const platform::ConnectionList& connections() const { return connections_; }

    void setPingIntervalMs(int ms);
    void setRequestTimeoutMs(int ms);
    // A participant whose unsent output grows past this is ended through the error event.
    void setMaxPendingBytes(std::int64_t bytes) { maxPending_ = bytes; }
    std::int64_t maxPendingBytes() const { return maxPending_; }

    class Pages;
    class Gate;

private:
    friend class WebConnection;
    void adopt();
    void pingAll();

    std::unique_ptr<Pages> pages_;
    Gate* gate_; // a child of pages_
    platform::ConnectionKeeper connections_;
    // Sockets we closed that wait for their peer; they go before the listener does.
    std::vector<QPointer<QWebSocket>> lingering_;
    std::unique_ptr<QTimer> ping_;
    std::int64_t maxPending_ = platform::TcpServerSocket::kDefaultMaxPendingBytes;
    bool bound_ = false;
};

} // namespace murmelo::hub
