// The hub's listening socket: an ordered list of connections and their events, all on
// the window thread.
#pragma once

#include "Connection.h"
#include "ConnectionKeeper.h"
#include "DescriptorReserve.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>

#include <sys/socket.h>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace murmelo::platform {

class TcpServerSocket;

// Ends a socket without losing what was last sent: the output is flushed, then the sending
// side is shut, what the peer still sends is read and dropped, and the socket is deleted
// once the peer has closed as well. Takes the socket over; every connection of its signals
// is dropped first. False when it was not connected and has gone at once; else the caller
// sees to it that it goes after its linger at the latest (abort, then deleteLater).
bool ShutGracefully(QTcpSocket* socket);
// ShutGracefully, and the socket goes after `lingerMs` at the latest.
void CloseGracefully(QTcpSocket* socket, int lingerMs = 5000);

class TcpConnection final : public Connection {
public:
    TcpConnection(TcpServerSocket& owner, QTcpSocket* socket);
    ~TcpConnection() override;

    void send(std::string_view bytes) override;
    void close() override;
    bool isOpen() const override { return !ended_; }
    std::string remoteAddress() const override { return address_; }

    // Bytes handed to the socket that the operating system has not taken yet.
    std::int64_t pendingBytes() const;
    // The system's handle of the socket, -1 once the connection has ended.
    std::intptr_t socketDescriptor() const;

private:
    friend class TcpServerSocket;
    void end(bool byUs);
    void raiseError(int code);

    TcpServerSocket& owner_;
    QTcpSocket* socket_;
    std::string address_;
    bool ended_ = false;
    bool inError_ = false;
    bool sending_ = false;
    bool cut_ = false;
};

struct ServerSocketEvents {
    std::function<void(Connection&)> clientConnect; // joined the list
    std::function<void(Connection&)> accept;        // right after clientConnect returned
    std::function<void(Connection&, std::string_view batch)> read;
    std::function<void(Connection&)> disconnect;
    // The handler may clear the code; a code left non-zero makes the layer close the
    // connection itself.
    std::function<void(Connection&, int& errorCode)> error;
    std::function<void()> listen; // bound, before it listens
};

class TcpServerSocket final : public QObject, public ConnectionList {
    Q_OBJECT
public:
    // Error code raised when a connection's unsent output passes the bound.
    static constexpr int kErrorOutputOverflow = 10055;
    static constexpr std::int64_t kDefaultMaxPendingBytes = kDefaultOutputBound;
    // What the system may hold of a connection's unsent output; asked for once, so that it
    // does not grow to megabytes behind a peer that stopped reading.
    static constexpr int kSendBufferBytes = 64 * 1024;
    // How long a socket we closed waits for the peer to close too, at most.
    static constexpr int kLingerMs = 5000;
    // How many connections are taken in one turn of the event loop; the next ones wait in
    // the system's queue meanwhile. A server left to itself takes the whole queue at once,
    // thousands in a storm, and each holds its socket and a read buffer until a later turn
    // reads and ends it: the heap grows by a hundred megabytes and stays spread out. Far
    // fewer would make the loop turn, and the console window lay out its log anew, for
    // every few connections.
    static constexpr int kAcceptsPerTurn = 128;

    explicit TcpServerSocket(QObject* parent = nullptr);
    ~TcpServerSocket() override;

    ServerSocketEvents events;
    // Runs once connections have left in numbers (at least as many as are still connected),
    // after the longest linger of a closed socket: the owner's moment to hand the freed
    // memory back to the system. At most once per linger while they keep leaving.
    std::function<void()> crowdLeft;

    // Listens on every IPv4 address. A port outside 1..65535 or one that cannot be bound
    // leaves the listener inactive. The listen event runs inside this call.
    bool open(int port, int backlog = SOMAXCONN);
    // Stops listening; connections are the caller's to close first.
    void closeListener();
    bool isActive() const;
    int port() const;
    // Why the last open failed.
    QAbstractSocket::SocketError listenError() const;
    QString listenErrorString() const;

    int count() const override;
    Connection& at(int index) const override;

    // A connection whose unsent output grows past this is ended through the error event.
    void setMaxPendingBytes(std::int64_t bytes) { maxPending_ = bytes; }
    std::int64_t maxPendingBytes() const { return maxPending_; }

private:
    friend class TcpConnection;
    void onNewConnection();
    void considerTrim();
    void pauseAccepting();
    void resumeAccepting();
    // The event loop has turned since connections were last taken.
    void endTurn();
    // Closes a socket we ended gracefully; it goes after kLingerMs at the latest.
    void linger(QTcpSocket* socket);
    void sweepLingering();

    QTcpServer* server_;
    // Every one a TcpConnection.
    ConnectionKeeper connections_;
    std::int64_t maxPending_ = kDefaultMaxPendingBytes;
    std::size_t left_ = 0; // connections gone since a hand-back was last asked for
    bool trimQueued_ = false;
    DescriptorReserve reserve_{16};
    bool acceptPaused_ = false;
    int acceptedThisTurn_ = 0;
    bool turnPaused_ = false; // taken enough for this turn
    // Sockets closing gracefully, oldest first, with the time each goes at the latest. One
    // timer sweeps them: a crowd of closes costs no timer each.
    struct Lingering {
        QPointer<QTcpSocket> socket;
        std::int64_t untilMs;
    };
    std::deque<Lingering> lingering_;
    QTimer* lingerSweep_;
    QElapsedTimer clock_;
};

} // namespace murmelo::platform
