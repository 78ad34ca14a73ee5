// The web desk's tests: a listener on a free port, raw HTTP exchanges, and WebSocket peers
// as a browser's page would be (with the page's own Origin) or not.
#pragma once

#include "TestSupport.h"
#include "WebListener.h"

#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace murmelo::hub::test {

using murmelo::testing::Drain;
using murmelo::testing::WaitFor;

// What came back for one request, the connection having been closed by the listener.
struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    bool closed = false;
};

// Sends `request` on a new connection and reads until the listener closes it.
HttpReply Exchange(int port, const std::string& request);

// The handshake a browser sends for the chat's socket, with the Origin given (none if
// empty); the caller appends the final blank line.
std::string UpgradeHead(int port, const std::string& path, const std::string& origin);

// A page's WebSocket: binary messages in, the close as the peer saw it.
struct WebPeer {
    WebPeer(int port, const QString& origin);
    explicit WebPeer(int port);
    void send(const std::string& bytes);
    bool waitOpen();
    std::string all() const;

    QWebSocket socket;
    std::vector<std::string> messages;
    bool opened = false;
    bool closed = false;
    QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;
};

// A peer that does the opening handshake by hand and then says and reads nothing: what a
// vanished phone looks like to the hub.
struct SilentPeer {
    explicit SilentPeer(int port);
    bool waitUpgraded();
    QTcpSocket socket;
};

// A listener on a free port; every event it raises is written down.
class WebListenerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { murmelo::testing::EnsureApp(); }
    void SetUp() override;
    void TearDown() override;

    // The first connection the listener adopted, or null.
    platform::Connection* first() const;
    std::string origin() const;

    WebListener listener;
    int port = 0;
    std::vector<std::string> log;
    std::vector<std::string> reads;
    std::map<const platform::Connection*, int> ids;
};

} // namespace murmelo::hub::test
