// The hub without its windows: the listening socket, the connection handling bound to its
// events, and the clock they run on. The console window owns one; the tests and the load
// programs run one as it is, with a console and a policy of their own.
#pragma once

#include "ConnectionKeeper.h"
#include "HubCore.h"
#include "HubInterfaces.h"

#include <functional>
#include <memory>

#include <sys/socket.h>

class QTimer;

namespace murmelo::platform {
class TcpServerSocket;
struct ServerSocketEvents;
} // namespace murmelo::platform

namespace murmelo::hub {

class HubService {
public:
    // Desks that connect at once (after a restart, say) all find room in the queue.
    static constexpr int kListenBacklog = SOMAXCONN;
    // The farewell's time on the wire before the connections are closed.
    static constexpr int kFarewellPauseMs = 1500;

    // Runs on a monotonic clock whose pause blocks the thread.
    HubService(OperatorConsole& console, AccessPolicy& policy);
    HubService(OperatorConsole& console, AccessPolicy& policy, Clock& clock);
    // Closes every connection, so that each record is released; no farewell.
    ~HubService();
    HubService(const HubService&) = delete;
    HubService& operator=(const HubService&) = delete;

    // Listens on every IPv4 address; false when the port is outside 1..65535 or cannot be
    // bound. The listen hook runs inside.
    bool Open(int port, int backlog = kListenBacklog);
    // Listens on a port that nobody listened on a moment before.
    bool OpenOnFreePort(int backlog = kListenBacklog);
    bool IsActive() const;
    int Port() const;

    // The orderly end of every connection: the farewell "\rBYE" to all, a pause of
    // kFarewellPauseMs in which the thread handles nothing, then each closed in turn.
    void EndConnections();
    // Closes each connection, without a farewell.
    void CloseConnections();
    void CloseListener();
    // EndConnections, then CloseListener.
    void StopAll();

    // What a socket error does: logged, the connection closed, the error cleared.
    void ServerClientError(platform::Connection& connection, int& errorCode);

    // Binds another listener's connection events to the core as the TCP listener's are:
    // its connections join the one list the core walks, in arrival order with everyone
    // else's, and its socket errors take the same path. The listener must not outlive the
    // service, and its connections are closed (CloseConnections) before it goes, so that
    // their records are released.
    void BindListener(platform::ServerSocketEvents& events);

    platform::TcpServerSocket& Socket() const { return *socket_; }
    // Every listener's connections, in the order they arrived.
    const platform::ConnectionList& Connections() const { return roster_; }
    HubCore& Core() { return core_; }
    const HubCore& Core() const { return core_; }

    // Runs when the listener has been bound, before it listens.
    std::function<void()> onListen;

private:
    HubService(OperatorConsole& console, AccessPolicy& policy, std::unique_ptr<Clock> own,
               Clock* external);

    std::unique_ptr<Clock> ownClock_;
    Clock& clock_;
    OperatorConsole& console_;
    std::unique_ptr<platform::TcpServerSocket> socket_;
    platform::ConnectionKeeper roster_;
    HubCore core_;
    // Closes connections that never registered.
    std::unique_ptr<QTimer> sweep_;
};

} // namespace murmelo::hub
