// The desk's client socket: connects to a numeric IPv4 address, events on the window thread.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QTcpSocket;

namespace murmelo::platform {

struct ClientSocketEvents {
    std::function<void()> connect;
    std::function<void(std::string_view batch)> read;
    std::function<void()> disconnect;
    // The handler may clear the code; a code left non-zero is reported on stderr.
    std::function<void(int& errorCode)> error;
};

class TcpClientSocket final : public QObject {
    Q_OBJECT
public:
    // Codes of the errors the layer raises itself.
    static constexpr int kErrorBadAddress = 11001;
    static constexpr int kErrorBadPort = 10049;

    explicit TcpClientSocket(QObject* parent = nullptr);
    ~TcpClientSocket() override;

    ClientSocketEvents events;

    // Starts a connection attempt; its outcome arrives as the connect or the error event.
    // An address that is not four dotted decimal numbers or a port outside 1..65535 fails
    // through the error event, later. A pending attempt is dropped first; an active
    // connection is closed first (as by close()).
    void open(const std::string& address, int port);
    // When active: runs the disconnect event at once, while the connection can still carry
    // data (sends made inside it are delivered), then shuts. A pending attempt is dropped.
    void close();
    // From the connect event until the disconnect event.
    bool isActive() const { return active_; }
    // Dropped without an error when not active; a failing send raises the error event.
    void send(std::string_view bytes);
    // The system's handle of the socket, -1 while there is none.
    std::intptr_t socketDescriptor() const;

private:
    void attachSocket();
    void raiseError(int code);
    void onConnected();
    void onReadyRead();
    void onDisconnected();
    // The disconnect event, once, and the connection inactive.
    void endConnection();

    QTcpSocket* socket_;
    bool active_ = false;
    bool closing_ = false;
    bool sending_ = false;
    unsigned attempt_ = 0;
};

} // namespace murmelo::platform
