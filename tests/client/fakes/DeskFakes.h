// The window's part of a desk session, for the session's and the conversation's tests, the
// desk's fuzz target and benches: a client socket that keeps the socket layer's promises
// (a close runs the session's disconnect handling before it returns, a send while not
// connected is dropped, a failing send runs the error handling inside the send) and records
// every send and close, and a chooser of the phrases.
#pragma once

#include "Session.h"

#include <functional>
#include <string>
#include <vector>

namespace murmelo::desk::fakes {

class FakeHost {
public:
    // Marks a close among the sends.
    static constexpr const char* kClose = "<close>";

    explicit FakeHost(Session& session) : session_(session) {
        session.socket.open = [this](const std::string& address, int port) {
            ++opens;
            openedAddress = address;
            openedPort = port;
        };
        session.socket.close = [this] { close(); };
        session.socket.active = [this] { return active; };
        session.socket.send = [this](std::string_view bytes) { send(bytes); };
        session.random = [this](int n) { return choose ? choose(n) : n - 1; };
    }
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // The attempt succeeded: the connect event, with the nick box holding `nick`.
    void connect(const std::string& nick = "Anna") {
        active = true;
        failing_ = false;
        session_.SocketConnect(nick);
    }
    // The hub closed the connection.
    void hangUp() {
        if (!active)
            return;
        session_.SocketDisconnect();
        active = false;
    }
    // One batch, as one read of the socket.
    void deliver(std::string_view batch) { session_.SocketRead(batch); }

    // The handshake's three sends.
    static constexpr std::size_t kHandshakeSends = 3;
    // The sends from the one numbered `from` on, in one string; closes as kClose.
    std::string sent(std::size_t from = 0) const {
        std::string all;
        for (std::size_t i = from; i < sends.size(); ++i)
            all += sends[i];
        return all;
    }

    bool active = false;
    // The next send fails, and the connection with it.
    bool failNextSend = false;
    int opens = 0;
    int closes = 0;
    std::string openedAddress;
    int openedPort = 0;
    std::vector<std::string> sends;
    // The last choice, unless it says otherwise.
    std::function<int(int n)> choose;

private:
    void close() {
        ++closes;
        if (!active || closing_)
            return;
        closing_ = true;
        session_.SocketDisconnect();
        active = false;
        closing_ = false;
        sends.push_back(kClose);
    }
    void send(std::string_view bytes) {
        if (!active || failing_ || bytes.empty())
            return;
        if (failNextSend) {
            failNextSend = false;
            failing_ = true;
            int code = 1;
            session_.SocketError(code);
            session_.SocketDisconnect();
            active = false;
            return;
        }
        sends.emplace_back(bytes);
    }

    Session& session_;
    bool closing_ = false;
    bool failing_ = false;
};

} // namespace murmelo::desk::fakes
