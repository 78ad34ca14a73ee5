// Stand-ins for what surrounds the hub's connection handling: a connection list that
// keeps the socket layer's promises (close runs the disconnect handler at once, ended
// connections stay listed until the event is over, a failing send runs the error path
// inside the send), a console and a policy that record what they are told, a clock the
// test moves by hand and one whose pauses pass at once. CoreOnFakes wires them to a HubCore.
#pragma once

#include "Connection.h"
#include "Cp1251.h"
#include "HubCore.h"
#include "HubInterfaces.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo::hub::fakes {

class FakeConnectionList;

class FakeConnection final : public platform::Connection {
public:
    FakeConnection(FakeConnectionList& list, int connectionId, std::string address)
        : id(connectionId), list_(list), address_(std::move(address)) {}

    void send(std::string_view bytes) override;
    void close() override;
    bool isOpen() const override { return open_; }
    std::string remoteAddress() const override { return addressCleared_ ? "" : address_; }
    bool framedByTransport() const override { return byTransport; }

    // Every send this connection took, in order.
    std::string received() const {
        std::string all;
        for (const auto& s : sent)
            all += s;
        return all;
    }

    const int id;
    std::vector<std::string> sent;
    // The next sends fail: each runs the list's error handler inside the send.
    bool failSends = false;
    // A transport that keeps messages apart, as the web desk's WebSocket does.
    bool byTransport = false;

private:
    FakeConnectionList& list_;
    std::string address_;
    bool open_ = true;
    bool addressCleared_ = false;
};

class FakeConnectionList final : public platform::ConnectionList {
public:
    int count() const override { return static_cast<int>(listed_.size()); }
    platform::Connection& at(int index) const override {
        return *listed_.at(static_cast<std::size_t>(index));
    }

    FakeConnection& join(std::string address) {
        auto c = std::make_shared<FakeConnection>(*this, nextId_++, std::move(address));
        everyone_.push_back(c);
        listed_.push_back(c);
        return *c;
    }
    // What the socket layer does once the event in which connections ended is over.
    void purge() {
        std::erase_if(listed_, [](const auto& c) { return !c->isOpen(); });
    }
    // Drops a connection object entirely, as the layer does after the purge and linger.
    void forget(const FakeConnection& c) {
        std::erase_if(listed_, [&](const auto& p) { return p.get() == &c; });
        std::erase_if(everyone_, [&](const auto& p) { return p.get() == &c; });
    }

    struct Sent {
        int id;
        std::string bytes;
    };
    // Every send to any connection, in the order made.
    std::vector<Sent> wire;

    std::function<void(platform::Connection&)> onDisconnect;
    // The console's handling of a socket error; without one the connection is closed.
    std::function<void(platform::Connection&)> onError;
    // Asked before every send to an open connection: true makes that one send fail, as
    // failSends does. A fuzzer's hand on the socket layer.
    std::function<bool(const FakeConnection&, std::string_view bytes)> failSend;

private:
    friend class FakeConnection;
    std::vector<std::shared_ptr<FakeConnection>> everyone_; // keeps references valid
    std::vector<std::shared_ptr<FakeConnection>> listed_;
    int nextId_ = 0;
};

inline void FakeConnection::send(std::string_view bytes) {
    if (!open_ || bytes.empty())
        return;
    if (failSends || (list_.failSend && list_.failSend(*this, bytes))) {
        if (list_.onError)
            list_.onError(*this);
        else
            close();
        return;
    }
    sent.emplace_back(bytes);
    list_.wire.push_back({id, std::string(bytes)});
}

inline void FakeConnection::close() {
    if (!open_)
        return;
    open_ = false;
    // Keep the object alive through the handler, as the socket layer does.
    const auto self = shared_from_this();
    if (list_.onDisconnect)
        list_.onDisconnect(*this);
    addressCleared_ = true;
}

class FakeConsole final : public OperatorConsole {
public:
    struct Entry {
        std::string nick;
        platform::ConnectionHandle connection;
    };

    void Log(std::string_view text) override { log.emplace_back(text); }
    void statusState(std::string_view text) override { state = text; }
    void statusClnNum(std::string_view text) override { clnNum = text; }
    void statusIPCln(std::string_view text) override { ipCln = text; }
    void cbBanIPAppend(std::string_view nick, platform::ConnectionHandle connection) override {
        nicks.push_back({std::string(nick), std::move(connection)});
        selected = static_cast<int>(nicks.size()) - 1;
    }
    void cbBanIPRemove(const platform::Connection& connection) override {
        const auto it = std::find_if(nicks.begin(), nicks.end(), [&](const Entry& e) {
            return e.connection.lock().get() == &connection;
        });
        if (it != nicks.end()) {
            nicks.erase(it);
            selected = -1;
        }
    }
    void cbBanIPSelectFirst() override {
        ++selectFirstCalls;
        if (!nicks.empty())
            selected = 0;
    }
    void cbBanIPRename(const platform::Connection& connection, std::string_view nick) override {
        for (Entry& e : nicks)
            if (e.connection.lock().get() == &connection) {
                e.nick = nick;
                return;
            }
    }

    std::vector<std::string> nickTexts() const {
        std::vector<std::string> out;
        for (const auto& e : nicks)
            out.push_back(e.nick);
        return out;
    }

    std::vector<std::string> log;
    std::string state, clnNum, ipCln;
    std::vector<Entry> nicks;
    int selected = -1;
    int selectFirstCalls = 0;
};

class FakePolicy final : public AccessPolicy {
public:
    bool cbRejectConn() const override { return rejectConn; }
    bool cbAntiFlood() const override { return antiFlood; }
    int IndexOfBanned(std::string_view address) const override { return indexOf(banned, address); }
    int IndexOfAllowed(std::string_view address) const override {
        return indexOf(allowed, address);
    }
    void AddBanned(std::string_view address) override {
        if (!address.empty() && IndexOfBanned(address) < 0)
            banned.emplace_back(address);
    }

    bool rejectConn = false;
    bool antiFlood = true;
    std::vector<std::string> banned, allowed;

private:
    static int indexOf(const std::vector<std::string>& list, std::string_view address) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (protocol::Cp1251EqualsNoCase(list[i], address))
                return static_cast<int>(i);
        return -1;
    }
};

class FakeClock final : public Clock {
public:
    std::int64_t nowMs() const override { return now; }
    // A pause passes at once; the time moves on by it.
    void sleepMs(int ms) override { now += ms; }
    std::int64_t now = 5'000'000;
};

// The steady clock, except that a pause passes at once: the time moves on by it all the
// same, and the test hears of it.
class QuickClock final : public Clock {
public:
    std::int64_t nowMs() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count() +
               skippedMs_ + ahead;
    }
    void sleepMs(int ms) override {
        skippedMs_ += ms;
        if (onSleep)
            onSleep(ms);
    }
    std::function<void(int ms)> onSleep;
    // Moves the clock on, as time passing would.
    std::int64_t ahead = 0;

private:
    std::int64_t skippedMs_ = 0;
};

// A core on fakes, with helpers that play the socket layer's events. Each helper is one
// event and a turn of the event loop: connections that ended in an earlier one have left
// the list, and what waits for a framed connection goes at its end.
struct CoreOnFakes {
    CoreOnFakes() {
        list.onDisconnect = [this](platform::Connection& c) { core.ServerClientDisconnect(c); };
    }

    // The console's stop: every connection is closed, so every record is released.
    ~CoreOnFakes() {
        list.purge();
        const int n = list.count();
        for (int i = 0; i < n; ++i)
            list.at(i).close();
    }
    CoreOnFakes(const CoreOnFakes&) = delete;
    CoreOnFakes& operator=(const CoreOnFakes&) = delete;

    FakeConnection& connect(std::string address = "10.0.0.1", bool byTransport = false) {
        list.purge();
        FakeConnection& c = list.join(std::move(address));
        c.byTransport = byTransport;
        core.ServerClientConnect(c);
        core.ServerAccept(c);
        core.FlushOutput();
        return c;
    }
    void read(FakeConnection& c, std::string_view bytes) {
        list.purge();
        if (c.isOpen())
            core.ServerClientRead(c, bytes);
        core.FlushOutput();
    }
    void peerClose(FakeConnection& c) {
        list.purge();
        c.close();
        core.FlushOutput();
    }
    // The owner's periodic sweep, at the clock's present time.
    void sweep() {
        list.purge();
        core.SweepUnregistered();
        core.FlushOutput();
    }
    // Connected and registered with one batch of "NICK" and "NICK_COLOR".
    FakeConnection& registered(std::string_view nick, std::int32_t color = 0,
                               std::string address = "10.0.0.1") {
        FakeConnection& c = connect(std::move(address));
        read(c, "\rNICK:" + std::string(nick) + "\rNICK_COLOR:" + std::to_string(color));
        c.sent.clear();
        return c;
    }
    // Registered with framing asked for, granted and switched to with the lone LF.
    FakeConnection& framed(std::string_view nick, std::int32_t color = 0,
                           std::string address = "10.0.0.1") {
        FakeConnection& c = connect(std::move(address));
        read(c, "\rNICK:" + std::string(nick) + "\rNICK_COLOR:" + std::to_string(color) +
                    "\rFRAMED:1");
        read(c, "\n");
        c.sent.clear();
        return c;
    }
    const TClientInfo* info(const platform::Connection& c) const { return core.Info(c); }

    FakeConnectionList list;
    FakeConsole console;
    FakePolicy policy;
    FakeClock clock;
    HubCore core{list, console, policy, clock};
};

} // namespace murmelo::hub::fakes
