// The hub's send hands bytes to the system directly while nothing is queued and queues the
// rest in the socket otherwise; whichever road each send takes, the peer must get every
// byte, once, in order.
#include "SocketTestSupport.h"
#include "TcpServerSocket.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

using namespace murmelo::platform;
using murmelo::platform::test::ListenerTest;
using murmelo::platform::test::WaitFor;

namespace {

using SendPathTest = ListenerTest;

std::string record(int i) {
    char text[48];
    std::snprintf(text, sizeof text, "<%08d:the same line, numbered>", i);
    return text;
}

} // namespace

// More than the system's buffers hold goes out while the peer does not read: the first
// sends go straight through, then the queue takes over, and later sends must line up
// behind it rather than overtake it. Then the peer reads everything.
TEST_F(SendPathTest, DirectAndQueuedSendsKeepTheirOrder) {
    server.setMaxPendingBytes(std::int64_t{256} << 20);
    int errors = 0;
    server.events.error = [&](Connection&, int&) { ++errors; };

    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    ASSERT_TRUE(WaitFor([&] { return server.count() == 1; }));
    auto& c = static_cast<TcpConnection&>(server.at(0));

    constexpr int kRecords = 200000; // about 7 MB
    std::string expected;
    bool queued = false;
    for (int i = 0; i < kRecords; ++i) {
        const std::string r = record(i);
        c.send(r);
        expected += r;
        queued = queued || c.pendingBytes() > 0;
    }
    EXPECT_TRUE(queued) << "the system took everything; the queue was never used";
    EXPECT_EQ(errors, 0);

    std::string received;
    QObject::connect(&peer, &QTcpSocket::readyRead,
                     [&] { received += peer.readAll().toStdString(); });
    ASSERT_TRUE(WaitFor([&] { return received.size() >= expected.size(); }, 60000))
        << received.size() << " of " << expected.size();
    EXPECT_EQ(c.pendingBytes(), 0);
    ASSERT_EQ(received.size(), expected.size());
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), received.begin());
    EXPECT_TRUE(mismatch.first == expected.end())
        << "first difference at byte " << (mismatch.first - expected.begin());
}
