/*
 * Drives the client socket over real loopback connections and checks which events it raises, how
 * often and in what order. The fixture's handlers append to one log, which the tests compare with
 * an expected sequence; a test that needs to act inside an event puts its own handler in place of
 * the fixture's. The peer is a plain Qt listener that collects what it receives, except in the
 * last test, where the server socket takes that part. Client and peer share one thread, so the
 * tests wait for a condition between steps, and drain before final checks to catch surplus events.
 */
#include "TcpClientSocket.h"
#include "SocketTestSupport.h"
#include "TcpServerSocket.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace murmelo::platform;
using murmelo::platform::test::Drain;
using murmelo::platform::test::LoopbackTest;
using murmelo::platform::test::WaitFor;

namespace {

// The desk's peer: a plain Qt listener on loopback that keeps the one connection it gets.
struct Hub {
    // Port 0 lets the system pick a free port, which port() then reports. The socket's handlers
    // are attached in the same call that takes the connection, before control returns to the event
    // loop, so no bytes or disconnect go unnoticed.
    Hub() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead,
                             [this] { received += socket->readAll().toStdString(); });
            QObject::connect(socket, &QTcpSocket::disconnected, [this] { closed = true; });
        });
    }
    int port() const { return server.serverPort(); }
    // Needs a connection already taken, as socket is null until then. The flush hands the bytes to
    // the system now instead of on a later turn of the loop.
    void send(const std::string& bytes) {
        socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket->flush();
    }
    QTcpServer server;
    QTcpSocket* socket = nullptr;
    std::string received;
    bool closed = false;
};

class ClientSocketTest : public LoopbackTest {
protected:
    // Each read event makes one entry, so a test that expects a single "read ..." sends its bytes
    // in one small write. The error handler logs the code before it writes 0 back through the
    // reference.
    void SetUp() override {
        client.events.connect = [this] { log.push_back("connect"); };
        client.events.read = [this](std::string_view b) {
            log.push_back("read " + std::string(b));
        };
        client.events.disconnect = [this] { log.push_back("disconnect"); };
        client.events.error = [this](int& code) {
            log.push_back("error " + std::to_string(code));
            code = 0;
        };
    }
    // Waits for both ends: the client can become active before the hub's newConnection handler has
    // run, and hub.socket would still be null.
    bool connectTo(Hub& hub) {
        client.open("127.0.0.1", hub.port());
        return WaitFor([&] { return client.isActive() && hub.socket; });
    }

    TcpClientSocket client;
    std::vector<std::string> log;
};

} // namespace

// Only four plain decimal parts are an address here. Short and hexadecimal forms such as "127.1"
// and "0x7f.0.0.1", which some system parsers accept, must fail, and so must host names, IPv6 and
// a trailing space. Ports 0 and 65536 lie just outside the valid range.
TEST_F(ClientSocketTest, BadAddressOrPortFailsLaterThroughTheErrorEvent) {
    struct Case {
        std::string address;
        int port;
        int code;
    };
    const std::string bad = std::to_string(TcpClientSocket::kErrorBadAddress);
    const Case cases[] = {
        {"", 3242, TcpClientSocket::kErrorBadAddress},
        {"192.168.", 3242, TcpClientSocket::kErrorBadAddress},
        {"localhost", 3242, TcpClientSocket::kErrorBadAddress},
        {"::1", 3242, TcpClientSocket::kErrorBadAddress},
        {"::ffff:127.0.0.1", 3242, TcpClientSocket::kErrorBadAddress},
        {"127.1", 3242, TcpClientSocket::kErrorBadAddress},
        {"127.0.0.256", 3242, TcpClientSocket::kErrorBadAddress},
        {"127.0.0.1 ", 3242, TcpClientSocket::kErrorBadAddress},
        {"127.0.0.1.5", 3242, TcpClientSocket::kErrorBadAddress},
        {"0x7f.0.0.1", 3242, TcpClientSocket::kErrorBadAddress},
        {"127.0.0.1", 0, TcpClientSocket::kErrorBadPort},
        {"127.0.0.1", 65536, TcpClientSocket::kErrorBadPort},
        {"127.0.0.1", -1, TcpClientSocket::kErrorBadPort},
        {"127.0.0.1", 99999, TcpClientSocket::kErrorBadPort},
    };
    // One client serves all the cases, so a failed attempt must also leave it ready for the next
    // open.
    for (const auto& c : cases) {
        log.clear();
        client.open(c.address, c.port);
        EXPECT_TRUE(log.empty()) << "not inside open: " << c.address << ':' << c.port;
        ASSERT_TRUE(WaitFor([&] { return !log.empty(); })) << c.address << ':' << c.port;
        // The wait ends at the first entry; draining gives a second report the chance to show up
        // and break the comparison.
        Drain();
        EXPECT_EQ(log, std::vector<std::string>{"error " + std::to_string(c.code)})
            << c.address << ':' << c.port;
        EXPECT_FALSE(client.isActive());
    }
}

// The two attempts fail with different codes, so the log tells which one reported: close must
// cancel the pending bad-address report, leaving just the bad port of the second open.
TEST_F(ClientSocketTest, AbandonedBadAttemptReportsNothing) {
    client.open("nonsense", 3242);
    client.close();
    client.open("127.0.0.1", 0);
    Drain();
    EXPECT_EQ(log,
              std::vector<std::string>{"error " + std::to_string(TcpClientSocket::kErrorBadPort)});
}

TEST_F(ClientSocketTest, NoListenerFailsThroughTheErrorEvent) {
    int port = 0;
    {
        // The hub lives only long enough to be given a port; once it is destroyed, nothing listens
        // there and the attempt is refused.
        Hub gone;
        port = gone.port();
    }
    client.open("127.0.0.1", port);
    // A send during the attempt must add no error of its own; the log is held to one entry below.
    client.send("while the attempt is pending");
    ASSERT_TRUE(WaitFor([&] { return !log.empty(); }));
    Drain();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("error ")) << log[0];
    EXPECT_FALSE(client.isActive());
}

TEST_F(ClientSocketTest, ConnectReadAndNoDelay) {
    Hub hub;
    client.send("before connect");
    ASSERT_TRUE(connectTo(hub));
    EXPECT_EQ(log, std::vector<std::string>{"connect"});
    ASSERT_GE(client.socketDescriptor(), 0);
    int value = -1;
    socklen_t size = sizeof value;
    ASSERT_EQ(::getsockopt(static_cast<int>(client.socketDescriptor()), IPPROTO_TCP, TCP_NODELAY,
                           &value, &size),
              0);
    EXPECT_EQ(value, 1);
    hub.send("\rID:__SERVER__");
    ASSERT_TRUE(WaitFor([&] { return log.size() == 2; }));
    EXPECT_EQ(log[1], "read \rID:__SERVER__");
    client.send("hello");
    // Compares all that the hub has received: had the early send been queued, the text would be
    // "before connecthello" and the wait would time out.
    ASSERT_TRUE(WaitFor([&] { return hub.received == "hello"; }))
        << "the send before the connection was dropped";
}

// The desk's disconnect: the handler runs inside close, while a last message can still go.
TEST_F(ClientSocketTest, CloseRunsDisconnectAtOnceAndFlushesItsSends) {
    Hub hub;
    ASSERT_TRUE(connectTo(hub));
    // Replaces the fixture's handler to record that the client still counts as active here, which
    // is why this send goes out while the one after close does not.
    client.events.disconnect = [&] {
        log.push_back(std::string("disconnect active=") + (client.isActive() ? "1" : "0"));
        client.send("\rPUBLIC");
    };
    client.close();
    log.push_back("closed");
    EXPECT_FALSE(client.isActive());
    client.send("after close");
    // A second close must not run the handler again; the log below allows one disconnect.
    client.close();
    ASSERT_TRUE(WaitFor([&] { return hub.closed; }));
    Drain();
    EXPECT_EQ(hub.received, "\rPUBLIC");
    EXPECT_EQ(log, (std::vector<std::string>{"connect", "disconnect active=1", "closed"}));
}

TEST_F(ClientSocketTest, PeerCloseRunsDisconnectOnceWithoutError) {
    Hub hub;
    ASSERT_TRUE(connectTo(hub));
    // These bytes and the close may reach the client together; the read event must still come
    // before the disconnect.
    hub.send("\rBYE");
    hub.socket->disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return !client.isActive(); }));
    Drain();
    EXPECT_EQ(log, (std::vector<std::string>{"connect", "read \rBYE", "disconnect"}));
}

TEST_F(ClientSocketTest, PeerResetEndsTheConnectionWithItsDisconnectEvent) {
    Hub hub;
    ASSERT_TRUE(connectTo(hub));
    hub.socket->setSocketOption(QAbstractSocket::KeepAliveOption, 0);
    // Unread bytes at the close make the system reset the connection.
    client.send("unread");
    ASSERT_TRUE(WaitFor([&] { return hub.socket->bytesAvailable() > 0 || !hub.received.empty(); }));
    QObject::disconnect(hub.socket, &QTcpSocket::readyRead, nullptr, nullptr);
    hub.socket->abort();
    ASSERT_TRUE(WaitFor([&] { return !client.isActive(); }));
    Drain();
    // Just the last entry and the number of disconnects are fixed, so an error entry ahead of the
    // disconnect is accepted.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "disconnect") << "active until the disconnect event";
    EXPECT_EQ(std::count(log.begin(), log.end(), "disconnect"), 1);
}

// The hub reset the connection before the desk noticed: the send that finds out runs the
// error event inside the send; the disconnect event follows, once.
TEST_F(ClientSocketTest, SendThatFailsRunsTheErrorEventInsideTheSend) {
    Hub hub;
    ASSERT_TRUE(connectTo(hub));
    // Linger switched on with a time of zero makes the close send a reset instead of an orderly
    // end.
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(static_cast<int>(hub.socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                           &reset, sizeof reset),
              0);
    hub.socket->abort();
    // Waits for the reset on the descriptor itself, without running the event loop. Otherwise the
    // client could learn of it there, and the send would no longer be the call that finds out.
    // POLLERR and POLLHUP are reported even though only POLLIN is asked for.
    pollfd p{static_cast<int>(client.socketDescriptor()), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ASSERT_NE(p.revents & (POLLERR | POLLHUP), 0);
    // The two markers bracket the call. The full log is connect, send, error, disconnect, sent, so
    // both events run before send returns.
    log.push_back("send");
    client.send("\rPUBLIC");
    log.push_back("sent");
    Drain();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[1], "send");
    EXPECT_TRUE(log[2].starts_with("error ")) << log[2];
    EXPECT_EQ(log[3], "disconnect");
    EXPECT_EQ(log[4], "sent");
    EXPECT_FALSE(client.isActive());
}

TEST_F(ClientSocketTest, OpenWhileActiveEndsTheOldConnectionFirst) {
    Hub first;
    Hub second;
    ASSERT_TRUE(connectTo(first));
    client.open("127.0.0.1", second.port());
    // Checked without a wait: the old connection's disconnect must run inside open, before the new
    // one connects.
    EXPECT_EQ(log, (std::vector<std::string>{"connect", "disconnect"}));
    ASSERT_TRUE(WaitFor([&] { return client.isActive() && second.socket; }));
    ASSERT_TRUE(WaitFor([&] { return first.closed; }));
    EXPECT_EQ(log, (std::vector<std::string>{"connect", "disconnect", "connect"}));
}

// Both layers together, as the hub refuses a desk: the desk registers at once, the hub
// answers with an error batch and closes; the desk reads the answer before its disconnect.
TEST_F(ClientSocketTest, RefusalByTheHubArrivesBeforeTheDisconnect) {
    TcpServerSocket hub;
    const int port = openOnFreePort(hub);
    ASSERT_NE(port, 0);
    std::string address;
    // The answer is sent and the connection closed in one handler, while the desk's registration
    // may still be on its way. Closing a TCP socket with unread input can reset it and cost the
    // peer data it has not read yet, so this checks that the answer survives.
    hub.events.clientConnect = [&](Connection& c) {
        address = c.remoteAddress();
        c.send("\rID:__SERVER__\rERROR:ERR_BANNED");
        c.close();
    };
    client.events.connect = [&] {
        log.push_back("connect");
        client.send("\rNICK:bob\rNICK_COLOR:255");
    };
    client.open("127.0.0.1", port);
    ASSERT_TRUE(WaitFor([&] { return log.size() >= 3; }));
    Drain();
    EXPECT_EQ(log, (std::vector<std::string>{"connect", "read \rID:__SERVER__\rERROR:ERR_BANNED",
                                             "disconnect"}));
    EXPECT_EQ(address, "127.0.0.1");
}
