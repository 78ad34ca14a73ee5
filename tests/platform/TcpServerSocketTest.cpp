#include "TcpServerSocket.h"
#include "SocketTestSupport.h"

#include <QCoreApplication>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

using namespace murmelo::platform;
using murmelo::platform::test::Drain;
using murmelo::platform::test::ListenerTest;
using murmelo::platform::test::WaitFor;

namespace {

// A peer of the hub: a plain Qt socket that collects what it receives.
struct Peer {
    explicit Peer(int port) {
        QObject::connect(&socket, &QTcpSocket::readyRead,
                         [this] { received += socket.readAll().toStdString(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    }
    void send(const std::string& bytes) {
        socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket.flush();
    }
    QTcpSocket socket;
    std::string received;
    bool closed = false;
};

class ServerSocketTest : public ListenerTest {
protected:
    std::unique_ptr<Peer> connectPeer() {
        auto peer = std::make_unique<Peer>(port);
        const int before = server.count();
        EXPECT_TRUE(WaitFor([&] { return server.count() > before; }));
        return peer;
    }

    std::vector<std::string> log;
};

int descriptorNoDelay(std::intptr_t fd) {
    int value = -1;
    socklen_t size = sizeof value;
    if (::getsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY, &value, &size) != 0)
        return -1;
    return value;
}

} // namespace

TEST_F(ServerSocketTest, ListenEventAndPorts) {
    TcpServerSocket other;
    int listened = 0;
    other.events.listen = [&] { ++listened; };
    EXPECT_FALSE(other.open(0));
    EXPECT_FALSE(other.open(65536));
    EXPECT_FALSE(other.open(port)) << "the port is taken by the fixture's listener";
    EXPECT_FALSE(other.isActive());
    EXPECT_EQ(listened, 0);
    const int second = openOnFreePort(other);
    ASSERT_NE(second, 0);
    EXPECT_EQ(listened, 1) << "raised inside open";
    EXPECT_TRUE(other.isActive());
    EXPECT_EQ(other.port(), second);
}

TEST_F(ServerSocketTest, NewConnectionJoinsListThenConnectAcceptRead) {
    server.events.clientConnect = [&](Connection& c) {
        log.push_back("connect count=" + std::to_string(server.count()) +
                      (&server.at(server.count() - 1) == &c ? " last" : " elsewhere") +
                      " addr=" + c.remoteAddress());
    };
    server.events.accept = [&](Connection& c) {
        log.push_back(std::string("accept open=") + (c.isOpen() ? "1" : "0"));
    };
    server.events.read = [&](Connection&, std::string_view batch) {
        log.push_back("read " + std::string(batch));
    };
    // The peer sends at once, so its bytes are already there when the hub learns of it.
    Peer peer(port);
    ASSERT_TRUE(peer.socket.waitForConnected(5000));
    peer.send("hello");
    ASSERT_TRUE(WaitFor([&] { return log.size() >= 3; }));
    EXPECT_EQ(log, (std::vector<std::string>{"connect count=1 last addr=127.0.0.1", "accept open=1",
                                             "read hello"}));
    EXPECT_EQ(server.at(0).remoteAddress(), "127.0.0.1");
}

TEST_F(ServerSocketTest, CloseInsideReadRunsDisconnectOnceBeforeReturning) {
    int disconnects = 0;
    int errors = 0;
    server.events.read = [&](Connection& c, std::string_view) {
        log.push_back("read");
        c.close();
        log.push_back(std::string("closed open=") + (c.isOpen() ? "1" : "0") + " addr='" +
                      c.remoteAddress() + "'");
        c.close();
        c.send("after close");
    };
    server.events.disconnect = [&](Connection& c) {
        ++disconnects;
        log.push_back(std::string("disconnect open=") + (c.isOpen() ? "1" : "0") +
                      " addr=" + c.remoteAddress());
        c.send("inside disconnect");
    };
    server.events.error = [&](Connection&, int&) { ++errors; };
    auto peer = connectPeer();
    peer->send("x");
    ASSERT_TRUE(WaitFor([&] { return peer->closed; }));
    ASSERT_TRUE(WaitFor([&] { return server.count() == 0; })) << "purged after the event";
    Drain();
    EXPECT_EQ(log, (std::vector<std::string>{"read", "disconnect open=0 addr=127.0.0.1",
                                             "closed open=0 addr=''"}));
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(peer->received, "") << "nothing is sent to an ended connection";
}

TEST_F(ServerSocketTest, PeerCloseRunsDisconnectOnceWithoutError) {
    int disconnects = 0;
    int errors = 0;
    server.events.disconnect = [&](Connection&) { ++disconnects; };
    server.events.error = [&](Connection&, int&) { ++errors; };
    auto peer = connectPeer();
    const ConnectionHandle handle = server.at(0).handle();
    auto kept = handle.lock();
    peer->socket.disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return disconnects == 1; }));
    EXPECT_FALSE(IsLive(handle));
    EXPECT_EQ(kept->remoteAddress(), "");
    ASSERT_TRUE(WaitFor([&] { return server.count() == 0; }));
    Drain();
    kept.reset();
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(errors, 0);
    EXPECT_TRUE(handle.expired()) << "the list let go of the ended connection";
}

// A refusal or a farewell: what was sent just before the close reaches the peer, also when
// the peer's own bytes are still unread (closing over unread bytes resets the connection,
// which would throw away what is still on its way) and when the reply is larger than the
// system takes at once.
TEST_F(ServerSocketTest, ReplyThenCloseArrives) {
    struct Case {
        const char* name;
        bool inConnectEvent;
        std::size_t size;
    };
    const Case cases[] = {
        {"refused on joining, peer's bytes unread", true, 40},
        {"closed inside a read", false, 40},
        {"large reply on joining, peer's bytes unread", true, 8 * 1024 * 1024},
        {"large reply inside a read", false, 8 * 1024 * 1024},
    };
    // More than the system takes at once stays with the layer; the bound must allow it.
    server.setMaxPendingBytes(std::int64_t{1} << 30);
    for (const auto& k : cases) {
        std::string reply(k.size, 'r');
        reply.front() = '\r';
        reply.back() = 'E';
        server.events = {};
        if (k.inConnectEvent) {
            server.events.clientConnect = [&](Connection& c) {
                c.send(reply);
                c.close();
            };
        } else {
            server.events.read = [&](Connection& c, std::string_view) {
                c.send(reply);
                c.close();
            };
        }
        Peer peer(port);
        ASSERT_TRUE(peer.socket.waitForConnected(5000));
        peer.send(std::string(4096, 'n'));
        ASSERT_TRUE(WaitFor([&] { return peer.closed; }, 30000)) << k.name;
        peer.received += peer.socket.readAll().toStdString();
        EXPECT_EQ(peer.received.size(), reply.size()) << k.name;
        EXPECT_TRUE(peer.received == reply) << k.name;
        ASSERT_TRUE(WaitFor([&] { return server.count() == 0; })) << k.name;
    }
}

// A walk over the list in which one entry ends: positions stay valid, the ended entry stays
// in place, closed, and takes nothing; it leaves the list once the event is over.
TEST_F(ServerSocketTest, WalkDuringWhichAConnectionEndsKeepsPositions) {
    auto a = connectPeer();
    auto b = connectPeer();
    auto c = connectPeer();
    ASSERT_EQ(server.count(), 3);
    Connection* const first = &server.at(0);
    Connection* const third = &server.at(2);
    std::vector<std::string> seen;
    server.events.read = [&](Connection&, std::string_view) {
        for (int i = 0; i < server.count(); ++i) {
            Connection& each = server.at(i);
            if (i == 1)
                each.close();
            each.send("x" + std::to_string(i));
            seen.push_back(std::to_string(i) + (each.isOpen() ? " open" : " ended"));
        }
        seen.push_back("count " + std::to_string(server.count()));
    };
    a->send("go");
    ASSERT_TRUE(WaitFor([&] { return b->closed && a->received == "x0" && c->received == "x2"; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"0 open", "1 ended", "2 open", "count 3"}));
    EXPECT_EQ(b->received, "");
    ASSERT_TRUE(WaitFor([&] { return server.count() == 2; }));
    EXPECT_EQ(&server.at(0), first);
    EXPECT_EQ(&server.at(1), third);
}

TEST_F(ServerSocketTest, ConnectionsSetNoDelay) {
    auto peer = connectPeer();
    auto& c = static_cast<TcpConnection&>(server.at(0));
    ASSERT_GE(c.socketDescriptor(), 0);
    EXPECT_EQ(descriptorNoDelay(c.socketDescriptor()), 1);
}

// A peer that never reads: its output piles up until the bound, then the connection ends
// through the error event.
TEST_F(ServerSocketTest, UnreadOutputPastTheBoundEndsTheConnection) {
    EXPECT_EQ(server.maxPendingBytes(), 256 * 1024);
    server.setMaxPendingBytes(64 * 1024);
    std::vector<int> errors;
    int disconnects = 0;
    server.events.error = [&](Connection&, int& code) { errors.push_back(code); };
    server.events.disconnect = [&](Connection&) { ++disconnects; };
    auto peer = connectPeer();
    peer->socket.setReadBufferSize(1);
    QObject::disconnect(&peer->socket, &QTcpSocket::readyRead, nullptr, nullptr);
    auto& c = static_cast<TcpConnection&>(server.at(0));
    const std::string chunk(16 * 1024, 'z');
    std::int64_t sent = 0;
    std::int64_t pendingBeforeEnd = 0;
    // The system's own buffers take their share first; the bound caps what stays with us.
    while (c.isOpen() && sent < (std::int64_t{1} << 30)) {
        pendingBeforeEnd = c.pendingBytes();
        c.send(chunk);
        sent += static_cast<std::int64_t>(chunk.size());
        if ((sent / static_cast<std::int64_t>(chunk.size())) % 64 == 0)
            QCoreApplication::processEvents();
    }
    EXPECT_FALSE(c.isOpen());
    EXPECT_EQ(errors, std::vector<int>{TcpServerSocket::kErrorOutputOverflow});
    EXPECT_EQ(disconnects, 1);
    EXPECT_LE(pendingBeforeEnd, 64 * 1024);
    ASSERT_TRUE(WaitFor([&] { return server.count() == 0; }));
}

// The hub's own error handler closes the connection and clears the code.
TEST_F(ServerSocketTest, ErrorHandlerThatClosesAndClearsTheCode) {
    server.setMaxPendingBytes(16 * 1024);
    int errors = 0;
    int disconnects = 0;
    server.events.error = [&](Connection& c, int& code) {
        ++errors;
        c.close();
        code = 0;
    };
    server.events.disconnect = [&](Connection&) { ++disconnects; };
    auto peer = connectPeer();
    peer->socket.setReadBufferSize(1);
    QObject::disconnect(&peer->socket, &QTcpSocket::readyRead, nullptr, nullptr);
    Connection& c = server.at(0);
    const std::string chunk(16 * 1024, 'z');
    for (int i = 0; i < 65536 && c.isOpen(); ++i)
        c.send(chunk);
    EXPECT_FALSE(c.isOpen());
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(disconnects, 1);
}

// A peer that reset the connection before the hub noticed: the send that finds out runs
// the error event inside the send, and the connection ends there.
TEST_F(ServerSocketTest, SendThatFailsRunsTheErrorEventInsideTheSend) {
    server.events.error = [&](Connection&, int& code) {
        log.push_back("error " + std::to_string(code));
    };
    server.events.disconnect = [&](Connection&) { log.push_back("disconnect"); };
    auto peer = connectPeer();
    auto& c = static_cast<TcpConnection&>(server.at(0));
    const int fd = static_cast<int>(c.socketDescriptor());
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(static_cast<int>(peer->socket.socketDescriptor()), SOL_SOCKET, SO_LINGER,
                           &reset, sizeof reset),
              0);
    peer->socket.abort();
    // Wait for the reset at the system level, without letting the layer see it first.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ASSERT_NE(p.revents & (POLLERR | POLLHUP), 0);
    log.push_back("send");
    c.send("into the void");
    log.push_back("sent");
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "send");
    EXPECT_TRUE(log[1].starts_with("error ")) << log[1];
    EXPECT_NE(log[1], "error 0");
    EXPECT_EQ(log[2], "disconnect");
    EXPECT_EQ(log[3], "sent");
    EXPECT_FALSE(c.isOpen());
}

// A modal window inside an event runs a nested event loop; a connection that ends meanwhile
// stays in the list until the outer event is over, since the outer code may be walking it.
TEST_F(ServerSocketTest, EndedConnectionStaysThroughANestedEventLoop) {
    auto a = connectPeer();
    auto b = connectPeer();
    int disconnects = 0;
    int countInside = -1;
    bool nested = false;
    server.events.disconnect = [&](Connection&) { ++disconnects; };
    server.events.read = [&](Connection&, std::string_view) {
        nested = true;
        b->socket.disconnectFromHost();
        EXPECT_TRUE(WaitFor([&] { return disconnects == 1; }));
        Drain();
        countInside = server.count();
        nested = false;
    };
    a->send("open a dialog");
    ASSERT_TRUE(WaitFor([&] { return countInside != -1 && !nested; }));
    EXPECT_EQ(countInside, 2);
    ASSERT_TRUE(WaitFor([&] { return server.count() == 1; }));
    EXPECT_EQ(server.at(0).remoteAddress(), "127.0.0.1");
}
