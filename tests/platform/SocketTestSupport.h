// Loopback helpers for the socket tests: one application object per test suite, waiting
// on conditions with a bound, and a free port.
#pragma once

#include "TcpServerSocket.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace murmelo::platform::test {

class LoopbackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "socket_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    static void TearDownTestSuite() { app_.reset(); }

    // Spins the event loop until the condition holds; the bound only guards against a
    // fault that would otherwise hang the test.
    template <class Condition> static bool waitFor(Condition condition, int boundMs = 10000) {
        const QDeadlineTimer deadline(boundMs);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            20);
        }
        return true;
    }

    // Lets every event that is already due run (queued calls, timers of 0 ms).
    static void drainEvents() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // A listener on a port nobody else holds; the layer takes ports 1..65535 only.
    static int openOnFreePort(TcpServerSocket& server) {
        std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<int> ports(20000, 60000);
        for (int attempt = 0; attempt < 200; ++attempt) {
            const int port = ports(random);
            if (server.open(port))
                return port;
        }
        return 0;
    }

    static inline std::unique_ptr<QCoreApplication> app_;
};

} // namespace murmelo::platform::test
