// The hub service on a free port with raw loopback clients that keep every byte they
// receive: the fixture of the service's tests.
#pragma once

#include "HubFakes.h"
#include "HubService.h"
#include "HubTexts.h"
#include "Protocol.h"
#include "TcpServerSocket.h"
#include "TestSupport.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo::hub::test {

using fakes::FakeConsole;
using fakes::FakePolicy;
using fakes::QuickClock;
namespace proto = protocol;

using murmelo::testing::EnsureApp;
using murmelo::testing::WaitFor;

// Long inputs are cut in failure messages.
inline std::string printable(std::string_view bytes) {
    return murmelo::testing::Printable(bytes, 400);
}

struct Client {
    // From `from` when given, else from any loopback address the system picks.
    explicit Client(quint16 port, const QHostAddress& from = QHostAddress()) {
        if (!from.isNull())
            socket.bind(from);
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] {
            const QByteArray data = socket.readAll();
            in.append(data.constData(), static_cast<std::size_t>(data.size()));
        });
        QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [this] { ended = true; });
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    }
    void send(std::string_view bytes) {
        socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket.flush();
    }
    QTcpSocket socket;
    std::string in;
    bool ended = false;
};

// The bytes the client must receive next, exactly; they are taken off its input.
inline ::testing::AssertionResult receives(Client& c, std::string_view expected) {
    WaitFor([&] { return c.in.size() >= expected.size(); });
    if (c.in.compare(0, expected.size(), expected) != 0)
        return ::testing::AssertionFailure()
               << "got \"" << printable(c.in) << "\", want \"" << printable(expected) << "\"";
    c.in.erase(0, expected.size());
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult receivesSomewhere(Client& c, std::string_view expected) {
    if (WaitFor([&] { return c.in.find(expected) != std::string::npos; }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "never got \"" << printable(expected) << "\"";
}

class HubLoopback : public ::testing::Test {
protected:
    // Before the fixture: the service's sockets and timers need the application.
    static void SetUpTestSuite() { EnsureApp(); }
    void SetUp() override { ASSERT_TRUE(service.OpenOnFreePort()); }

    void TearDown() override {
        service.CloseConnections();
        service.CloseListener();
        clients.clear();
        WaitFor([&] { return server.count() == 0; }, 5000);
    }

    Client& connect() {
        clients.push_back(std::make_unique<Client>(static_cast<quint16>(server.port())));
        Client& c = *clients.back();
        EXPECT_TRUE(WaitFor([&] { return c.socket.state() == QAbstractSocket::ConnectedState; }));
        return c;
    }
    bool listed(std::string_view nick) const {
        for (const auto& e : console.nicks)
            if (e.nick == nick)
                return true;
        return false;
    }
    // Connected, and registered by one batch of "NICK" and "NICK_COLOR".
    Client& registered(const std::string& nick, int color = 0) {
        Client& c = connect();
        c.send("\rNICK:" + nick + "\rNICK_COLOR:" + std::to_string(color));
        EXPECT_TRUE(WaitFor([&] { return listed(nick); })) << nick;
        return c;
    }
    // A request answered by the hub itself: once the answer is in, everything the hub
    // sent this client before is in too, and the hub has read all the client sent before.
    ::testing::AssertionResult sync(Client& c) {
        // A request kind is answered once per interval: time moves past it.
        clock.ahead += HubCore::kRequestIntervalMs;
        c.send(proto::kMsgGetServerInfo);
        if (!WaitFor([&] { return c.in.find(proto::kMsgServerInfo) != std::string::npos; }))
            return ::testing::AssertionFailure() << "no answer";
        return ::testing::AssertionSuccess();
    }

    // The codes of the socket errors, as the service logged them.
    std::vector<int> errors() const {
        std::vector<int> codes;
        for (const std::string& line : console.log)
            if (line.starts_with(texts::kLogClientError.view()))
                codes.push_back(std::atoi(line.c_str() + texts::kLogClientError.size));
        return codes;
    }

    FakeConsole console;
    FakePolicy policy;
    QuickClock clock;
    HubService service{console, policy, clock};
    platform::TcpServerSocket& server = service.Socket();
    std::vector<std::unique_ptr<Client>> clients;
};

} // namespace murmelo::hub::test
