#include "HubService.h"

#include "FieldReader.h"
#include "HubTexts.h"
#include "Protocol.h"
#include "TcpServerSocket.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>

#include <chrono>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace murmelo::hub {
namespace {

// Monotonic, so that setting the system time neither bans ordinary clients nor lets a
// flooder through.
class SteadyClock final : public Clock {
public:
    std::int64_t nowMs() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

} // namespace

HubService::HubService(OperatorConsole& console, AccessPolicy& policy)
    : HubService(console, policy, std::make_unique<SteadyClock>(), nullptr) {}

HubService::HubService(OperatorConsole& console, AccessPolicy& policy, Clock& clock)
    : HubService(console, policy, nullptr, &clock) {}

HubService::HubService(OperatorConsole& console, AccessPolicy& policy, std::unique_ptr<Clock> own,
                       Clock* external)
    : ownClock_(std::move(own)), clock_(external ? *external : *ownClock_), console_(console),
      socket_(std::make_unique<platform::TcpServerSocket>()),
      core_(roster_, console, policy, clock_), sweep_(std::make_unique<QTimer>()) {
    auto& events = socket_->events;
    BindListener(events);
    events.listen = [this] {
        if (onListen)
            onListen();
    };
    // Once the events of this turn of the loop are over, before it waits for more.
    core_.outputWaiting = [this] {
        QMetaObject::invokeMethod(
            sweep_.get(), [this] { core_.FlushOutput(); }, Qt::QueuedConnection);
    };
    QObject::connect(sweep_.get(), &QTimer::timeout, [this] { core_.SweepUnregistered(); });
    sweep_->start(HubCore::kSweepIntervalMs);
#ifdef __GLIBC__
    // The pages of the buffers of many closed sockets stay with the allocator between
    // long-lived blocks (the log); the hub's memory comes back to its size before a crowd.
    socket_->crowdLeft = [] { ::malloc_trim(0); };
#endif
}

HubService::~HubService() {
    CloseConnections();
    socket_->events = {};
    socket_->closeListener();
}

void HubService::BindListener(platform::ServerSocketEvents& events) {
    using platform::Connection;
    using Dispatch = platform::ConnectionKeeper::Dispatch;
    events.clientConnect = [this](Connection& c) {
        Dispatch d(roster_);
        roster_.add(c.shared_from_this());
        core_.ServerClientConnect(c);
    };
    events.accept = [this](Connection& c) {
        Dispatch d(roster_);
        core_.ServerAccept(c);
    };
    events.read = [this](Connection& c, std::string_view batch) {
        Dispatch d(roster_);
        core_.ServerClientRead(c, batch);
    };
    events.disconnect = [this](Connection& c) {
        Dispatch d(roster_);
        core_.ServerClientDisconnect(c);
        roster_.schedulePurge();
    };
    events.error = [this](Connection& c, int& code) {
        Dispatch d(roster_);
        ServerClientError(c, code);
    };
}

bool HubService::Open(int port, int backlog) {
    return socket_->open(port, backlog);
}

bool HubService::OpenOnFreePort(int backlog) {
    for (int attempt = 0; attempt < 10 && !IsActive(); ++attempt) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::AnyIPv4, 0))
            continue;
        const int port = probe.serverPort();
        probe.close();
        Open(port, backlog);
    }
    return IsActive();
}

bool HubService::IsActive() const {
    return socket_->isActive();
}

int HubService::Port() const {
    return socket_->port();
}

void HubService::EndConnections() {
    core_.SayFarewell();
    clock_.sleepMs(kFarewellPauseMs);
    CloseConnections();
}

void HubService::CloseConnections() {
    // Closed connections stay listed until the event loop runs again, so the count taken
    // first holds for the whole walk.
    const int n = roster_.count();
    for (int i = 0; i < n; ++i)
        core_.Close(roster_.at(i));
}

void HubService::CloseListener() {
    socket_->closeListener();
}

void HubService::StopAll() {
    EndConnections();
    CloseListener();
}

void HubService::ServerClientError(platform::Connection& connection, int& errorCode) {
    console_.Log(texts::kLogClientError.str() + protocol::IntToText(errorCode) +
                 texts::kLogClientErrorEnd.str());
    connection.close();
    console_.statusState(texts::kStateClientError);
    errorCode = 0;
}

} // namespace murmelo::hub
