// The hub's connection handling: admission and registry, routing, flood guard. Plain C++;
// it reaches the windows only through OperatorConsole and AccessPolicy.
#pragma once

#include "Connection.h"
#include "HubInterfaces.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace murmelo::hub {

struct TUser {
    std::string Nick; // Windows-1251, as received
    std::int32_t Color = 0;
};

struct TVirtualChannel {
    platform::ConnectionHandle Target; // reads as ended once its connection has ended
    std::string TargetNick;
    bool Active = false;
};

struct TClientInfo {
    TUser User;
    std::uint8_t FloodCount = 0;
    std::int64_t FloodStart = 0; // Clock::nowMs()
    TVirtualChannel Channel;
};

// Records are released only by ServerClientDisconnect: the owner closes every connection
// (the service does, in its stop and as it goes) before it destroys the core.
class HubCore {
public:
    HubCore(platform::ConnectionList& connections, OperatorConsole& console, AccessPolicy& policy,
            const Clock& clock);

    // Event handlers of the listening socket.
    void ServerClientConnect(platform::Connection& connection);
    void ServerAccept(platform::Connection& connection);
    void ServerClientRead(platform::Connection& connection, std::string_view batch);
    void ServerClientDisconnect(platform::Connection& connection);

    // Sends to every connection, or to every connection but `except` (compared by identity).
    void Broadcast(std::string_view text, const platform::Connection* except = nullptr);

    bool IsNickAcceptable(std::string_view candidate) const;
    platform::Connection* FindConnectionByNick(std::string_view nick) const;

    // Handles every field of a field batch from `connection` (the hub's reader variant).
    void DispatchCommands(std::string_view batch, platform::Connection& connection);
    // Counts one batch of a registered connection; true when it has just banned and
    // closed the connection, and the batch must be dropped.
    bool CheckFlood(platform::Connection& connection);

    static TClientInfo* Info(const platform::Connection& connection) {
        return static_cast<TClientInfo*>(connection.record());
    }

private:
    // Connections that have not ended: the ones the operator still sees.
    int liveCount() const;
    void relayPrivate(const TClientInfo& sender, platform::Connection& target,
                      std::string_view text);
    void relayPublic(const TClientInfo& sender, platform::Connection& connection,
                     std::string_view text);

    platform::ConnectionList& connections_;
    OperatorConsole& console_;
    AccessPolicy& policy_;
    const Clock& clock_;
    // The relayed line is built here once per batch and reused, so a relay allocates
    // nothing in steady state. No relay runs inside another: a failing send only ends
    // connections, and a departure builds its own message.
    std::string relay_;
    bool relaying_ = false;
};

} // namespace murmelo::hub
