// The listener at the system's limits: a peer that never reads, a process out of file
// descriptors, and a queue full of connections.
#include "SocketTestSupport.h"
#include "TcpServerSocket.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <string>
#include <vector>

using namespace murmelo::platform;
using murmelo::platform::test::Drain;
using murmelo::platform::test::ListenerTest;
using murmelo::platform::test::WaitFor;

namespace {

using ServerLimitsTest = ListenerTest;

int sendBufferOf(std::intptr_t fd) {
    int value = -1;
    socklen_t size = sizeof value;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_SNDBUF, &value, &size) != 0)
        return -1;
    return value;
}

// A loopback client that never reads, on a raw socket whose connect is started only when
// asked, so that it needs no new descriptor then.
struct RawClient {
    RawClient() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~RawClient() {
        if (fd >= 0)
            ::close(fd);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    void connectTo(int port) const { murmelo::testing::StartLoopbackConnect(fd, port); }
    // Whether the system has made the connection, whether or not the listener took it.
    bool made() const {
        pollfd p{fd, POLLOUT, 0};
        int error = -1;
        socklen_t size = sizeof error;
        return ::poll(&p, 1, 5000) == 1 &&
               ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    int fd;
};

double cpuSeconds() {
    rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

// The system's own buffer of a connection stays small and fixed, so that the bound on our
// side is what decides when a peer that stopped reading is cut.
TEST_F(ServerLimitsTest, APeerThatNeverReadsIsCutBeforeMegabytesPileUpInTheSystem) {
    int errors = 0;
    server.events.error = [&](Connection&, int&) { ++errors; };
    RawClient peer;
    peer.connectTo(port);
    ASSERT_TRUE(WaitFor([&] { return server.count() == 1; }));
    auto& c = static_cast<TcpConnection&>(server.at(0));
    const int fixed = sendBufferOf(c.socketDescriptor());
    EXPECT_GT(fixed, 0);
    // The system doubles what it is asked for, to cover its own bookkeeping.
    EXPECT_LE(fixed, 2 * TcpServerSocket::kSendBufferBytes);

    const std::string chunk(4 * 1024, 'q');
    std::int64_t sent = 0;
    while (c.isOpen() && sent < (std::int64_t{64} << 20)) {
        c.send(chunk);
        sent += static_cast<std::int64_t>(chunk.size());
        // Acknowledgements and window updates arrive while the loop runs.
        if (sent % (256 * 1024) == 0)
            Drain();
    }
    EXPECT_FALSE(c.isOpen());
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(sendBufferOf(c.socketDescriptor()), -1);
    // Our bound, the fixed system buffer and the peer's receive window; without a fixed
    // buffer the system grows its own to megabytes first.
    EXPECT_LT(sent, 1024 * 1024) << sent;
}

// Out of descriptors, the listener neither spins nor gives up: pending connections wait in
// the system's queue and are taken as soon as descriptors are free again.
TEST_F(ServerLimitsTest, AtTheDescriptorLimitAcceptingPausesAndResumes) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime opens files of its own while it checks calls, and finds none.
    GTEST_SKIP() << "needs every descriptor taken, which the sanitizer runtime cannot bear";
#endif
    int joined = 0;
    server.events.clientConnect = [&](Connection&) { ++joined; };
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 4; ++i)
        clients.push_back(std::make_unique<RawClient>());

    rlimit original = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // Every descriptor below a lowered limit is taken, so the accept fails.
    std::vector<int> fillers;
    rlimit lowered = original;
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fillers.push_back(fd);
    const auto freeAll = [&] {
        for (const int fd : fillers)
            ::close(fd);
        fillers.clear();
        ::setrlimit(RLIMIT_NOFILE, &original);
    };

    for (const auto& client : clients)
        client->connectTo(port);
    // The loop runs for a second with the connections pending: a listener that retries
    // without pause keeps this thread busy the whole time.
    const double cpuBefore = cpuSeconds();
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpuUsed = cpuSeconds() - cpuBefore;
    const int joinedAtLimit = joined;
    freeAll();
    EXPECT_EQ(joinedAtLimit, 0);
    EXPECT_LT(cpuUsed, 0.3);

    EXPECT_TRUE(WaitFor([&] { return joined == 4; })) << joined;
    EXPECT_EQ(server.count(), 4);
}

// A storm that has filled the system's queue is taken a few connections at a time, and
// those taken are read and ended before the next few come: taken all at once, each of
// thousands holds its socket and a read buffer until a later turn of the loop ends it.
TEST_F(ServerLimitsTest, AFullQueueIsTakenAFewConnectionsAtATime) {
    constexpr int kStorm = 4 * TcpServerSocket::kAcceptsPerTurn;
    // The system's queue must hold them all while the loop does not run.
    int queue = 0;
    std::ifstream("/proc/sys/net/core/somaxconn") >> queue;
    if (queue < kStorm)
        GTEST_SKIP() << "the system queues at most " << queue << " connections";
    int joined = 0, reads = 0, ended = 0;
    // Connections taken one after the other with no read or end of another in between.
    int run = 0, longestRun = 0;
    server.events.clientConnect = [&](Connection&) {
        ++joined;
        longestRun = std::max(longestRun, ++run);
    };
    server.events.read = [&](Connection&, std::string_view) {
        ++reads;
        run = 0;
    };
    server.events.disconnect = [&](Connection&) {
        ++ended;
        run = 0;
    };
    // Every connection is made by the system, has sent its byte and has closed before the
    // loop runs once.
    for (int i = 0; i < kStorm; ++i) {
        RawClient client;
        client.connectTo(port);
        ASSERT_TRUE(client.made()) << "connection " << i;
        ASSERT_EQ(::send(client.fd, "x", 1, MSG_NOSIGNAL), 1);
    }
    EXPECT_TRUE(WaitFor([&] { return ended == kStorm; })) << ended;
    EXPECT_EQ(joined, kStorm);
    EXPECT_EQ(reads, kStorm);
    EXPECT_LE(longestRun, 2 * TcpServerSocket::kAcceptsPerTurn);
    EXPECT_TRUE(WaitFor([&] { return server.count() == 0; }));
}

// Connections that come and go one at a time free as much as a crowd that leaves at once:
// once as many have gone as are still here, the owner may hand the memory back, after the
// linger of those it closed.
TEST_F(ServerLimitsTest, AStreamOfShortConnectionsIsACrowdThatLeft) {
    int told = 0;
    server.crowdLeft = [&] { ++told; };
    int ended = 0;
    server.events.disconnect = [&](Connection&) { ++ended; };
    RawClient stays;
    stays.connectTo(port);
    ASSERT_TRUE(WaitFor([&] { return server.count() == 1; }));
    for (int i = 0; i < 40; ++i) {
        RawClient client;
        client.connectTo(port);
        ASSERT_TRUE(client.made()) << i;
        ASSERT_TRUE(WaitFor([&] { return server.count() == 2; })) << i;
        ::close(client.fd);
        client.fd = -1;
        ASSERT_TRUE(WaitFor([&] { return ended == i + 1; })) << i;
    }
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(WaitFor([&] { return told == 1; }, 3 * TcpServerSocket::kLingerMs)) << told;
}
