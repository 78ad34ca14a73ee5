// Binds the listener's connection events to the connection handling. The error and listen
// events are left to the caller: what a socket error does is the console's decision.
#pragma once

#include "HubCore.h"
#include "TcpServerSocket.h"

namespace murmelo::hub {

inline void BindConnectionEvents(platform::ServerSocketEvents& events, HubCore& core) {
    events.clientConnect = [&core](platform::Connection& c) { core.ServerClientConnect(c); };
    events.accept = [&core](platform::Connection& c) { core.ServerAccept(c); };
    events.read = [&core](platform::Connection& c, std::string_view batch) {
        core.ServerClientRead(c, batch);
    };
    events.disconnect = [&core](platform::Connection& c) { core.ServerClientDisconnect(c); };
}

} // namespace murmelo::hub
