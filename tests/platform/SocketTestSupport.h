// The socket tests' fixture: the application object for the suite's sockets, and a
// listener on a free port.
#pragma once

#include "TcpServerSocket.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace murmelo::platform::test {

using murmelo::testing::Drain;
using murmelo::testing::WaitFor;

class LoopbackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { murmelo::testing::EnsureApp(); }

    // Opens the listener on a port nobody else holds; 0 when none was found.
    static int openOnFreePort(TcpServerSocket& server) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int port = murmelo::testing::FreePort();
            if (port != 0 && server.open(port))
                return port;
        }
        return 0;
    }
};

// A listener on a free port for each test, closed with every connection afterwards.
class ListenerTest : public LoopbackTest {
protected:
    void SetUp() override {
        port = openOnFreePort(server);
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        server.events = {};
        for (int i = 0; i < server.count(); ++i)
            server.at(i).close();
        server.closeListener();
    }

    TcpServerSocket server;
    int port = 0;
};

} // namespace murmelo::platform::test
