// The hub's connection handling: admission and registry, routing, flood guard. Plain C++;
// it reaches the windows only through OperatorConsole and AccessPolicy.
#pragma once

#include "Connection.h"
#include "HubInterfaces.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murmelo::hub {

// How the messages on a connection are told apart.
enum class Framing : std::uint8_t {
    None,      // the base protocol: a batch is what one read gives
    LineFeed,  // asked for and granted: every message in either direction ends with LF
    Transport, // the transport keeps them apart: one message per send and per read
};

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
    std::int64_t ConnectedAt = 0; // Clock::nowMs() at admission
    // When each request kind was last answered and the nick last changed, on
    // Clock::nowMs().
    std::optional<std::int64_t> UserListAt;
    std::optional<std::int64_t> ServerInfoAt;
    std::optional<std::int64_t> RenamedAt;
};

class HubCore {
public:
    // A connection that has not registered this long after its admission is closed.
    static constexpr std::int64_t kRegistrationTimeoutMs = 10'000;
    // How often the owner should call SweepUnregistered.
    static constexpr int kSweepIntervalMs = 1000;
    // Each request kind is answered, and a nick changed, at most once per batch and once
    // per this interval.
    static constexpr std::int64_t kRequestIntervalMs = 2000;
    // Connections from one address at a time, beyond which the next is refused.
    static constexpr int kDefaultMaxPerAddress = 32;
    // New connections from one address within a second, beyond which the rest of that
    // second's are refused.
    static constexpr int kDefaultMaxNewPerSecond = 100;
    static constexpr std::int64_t kRateWindowMs = 1000;
    // What may wait for a connection before its first batch has been read; one that would
    // be owed more is closed, as a connection that does not read is.
    static constexpr std::size_t kMaxHeldBytes = platform::kDefaultOutputBound;
    // What waits for a framed connection goes at once when it reaches this much.
    static constexpr std::size_t kMaxWaitingBytes = 16 * 1024;

    HubCore(platform::ConnectionList& connections, OperatorConsole& console, AccessPolicy& policy,
            const Clock& clock);
    ~HubCore();
    HubCore(const HubCore&) = delete;
    HubCore& operator=(const HubCore&) = delete;

    // Event handlers of the listening socket.
    void ServerClientConnect(platform::Connection& connection);
    void ServerAccept(platform::Connection& connection);
    // Each read of the connection: its batch, or for a connection framed by LF its
    // messages, each a batch.
    void ServerClientRead(platform::Connection& connection, std::string_view read);
    void ServerClientDisconnect(platform::Connection& connection);

    // Sends to every connection, or to every connection but `except` (compared by identity),
    // each in its framing; a connection whose first batch has not been read holds it.
    void Broadcast(std::string_view text, const platform::Connection* except = nullptr);
    // The stop's "\rBYE" to every connection at once: after what waits for a framed one,
    // and unframed to one whose first batch has not been read. Nothing waits afterwards.
    void SayFarewell();
    // Closes the connection once what waits for it has been sent.
    void Close(platform::Connection& connection);

    // What goes to a connection framed by LF waits, so that it leaves in as few sends as
    // can be: this runs when something starts to wait, and the owner calls FlushOutput
    // once the event being handled is over, before it waits for more. Without it nothing
    // goes before FlushOutput.
    std::function<void()> outputWaiting;
    // Sends what waits, one send per connection, the messages in order.
    void FlushOutput();
    // How the connection's messages are told apart: decided at its admission for a
    // transport that frames, else by its first batch (None before it).
    Framing FramingOf(const platform::Connection& connection) const;

    bool IsNickAcceptable(std::string_view candidate) const;
    platform::Connection* FindConnectionByNick(std::string_view nick) const;

    // Handles every field of a field batch from `connection` (the hub's reader variant).
    void DispatchCommands(std::string_view batch, platform::Connection& connection);
    // Counts one batch of a registered connection; true when it has just banned and
    // closed the connection, and the batch must be dropped.
    bool CheckFlood(platform::Connection& connection);

    // Closes every connection still without a nick kRegistrationTimeoutMs after its
    // admission, and forgets the addresses that have gone quiet. The owner calls it every
    // kSweepIntervalMs.
    void SweepUnregistered();
    // At most this many connections from one address, unless it is on the allow list;
    // 0 for no such limit.
    void setMaxPerAddress(int cap) { maxPerAddress_ = cap; }
    int maxPerAddress() const { return maxPerAddress_; }
    // At most this many new connections from one address within kRateWindowMs, unless it
    // is on the allow list; the rest are refused before they are logged, and the log has
    // one line for each burst. 0 for no such limit.
    void setMaxNewPerSecond(int rate) { maxNewPerSecond_ = rate; }
    int maxNewPerSecond() const { return maxNewPerSecond_; }

    // The connection's record: from its admission until its disconnect handling is over,
    // else null.
    const TClientInfo* Info(const platform::Connection& connection) const;
    // Connections that have joined and not ended, and those among them from one address.
    int LiveCount() const { return live_; }
    int LiveCountFrom(const std::string& address) const;

private:
    // What the core keeps of one connection from the moment it joins until its disconnect
    // handling is over. Handlers that send hold it by a shared pointer, so a connection
    // that ends inside one of their sends leaves them nothing that dangles.
    struct Client;
    struct Lines;
    class Outgoing;
    using ClientRef = std::shared_ptr<Client>;
    struct AddressCount {
        int live = 0;
        std::int64_t since = 0; // when its present rate window began
        int opened = 0;         // new connections in that window
        bool refusing = false;  // a burst is going on, and it has been logged
    };

    // Sends what concerns `subject` to every other connection, in list order and each in its
    // framing, until a send has ended `subject`: its departure has gone out by then, and
    // nothing of it may follow. Gives the position the walk stopped at, the list's length
    // when it went through.
    int tellOthers(const Outgoing& message, const platform::Connection& subject);
    int tellOthers(std::string_view text, const platform::Connection& subject);
    // Sends the message to the connection in its framing, or keeps it back while the
    // connection's registration is not decided.
    void deliver(Client& client, platform::Connection& connection, const Outgoing& message);
    void deliver(Client& client, platform::Connection& connection, std::string_view message);
    // One message to one connection, in its framing if it is a client's.
    void tell(platform::Connection& connection, const Outgoing& message);
    void hold(Client& client, platform::Connection& connection, const Outgoing& message);
    // A framed connection's message joins what waits for it.
    void queue(Client& client, platform::Connection& connection, std::string_view framed);
    // Sends what waits for the client, if anything does.
    void sendWaiting(const ClientRef& client);
    // The registration is decided: the connection is framed from here on when it asked,
    // the grant its first message, and what was held goes to a registered one. False when
    // a send ended the connection.
    bool release(Client& client, platform::Connection& connection, bool registered);
    void closeAfterOutput(Client& client, platform::Connection& connection);
    // One batch of a registered connection: the flood guard, then its commands or its text.
    void handleBatch(Client& client, platform::Connection& connection, std::string_view batch);
    // The client without a reference that keeps it, for a walk that sends to each in turn:
    // a send ends at most the connection it goes to, and the walk moves on from it.
    Client* clientOf(const platform::Connection& connection) const;
    // Counts a new connection from the address; true when it is one too many.
    bool tooFast(AddressCount& from);
    ClientRef find(const platform::Connection& connection) const;
    TClientInfo* record(const platform::Connection& connection) const;
    // A registered connection takes a new nick; everyone else hears of it.
    void rename(platform::Connection& connection, Client& client, const std::string& nick);
    // Points the connection's channel at `target` (none for null), keeping the count of
    // channels that point at each connection.
    void setTarget(Client& client, platform::Connection* target);
    // True when a request of this kind (or a rename) may be answered now; marks it
    // answered.
    bool requestDue(std::optional<std::int64_t>& lastAnswered);
    void relayPrivate(const TClientInfo& sender, Client& target,
                      platform::Connection& targetConnection, std::string_view text);
    void relayPublic(const TClientInfo& sender, platform::Connection& connection,
                     std::string_view text);

    platform::ConnectionList& connections_;
    OperatorConsole& console_;
    AccessPolicy& policy_;
    const Clock& clock_;
    int maxPerAddress_ = kDefaultMaxPerAddress;
    int maxNewPerSecond_ = kDefaultMaxNewPerSecond;
    std::unordered_map<const platform::Connection*, ClientRef> clients_;
    std::unordered_map<std::string, AddressCount> addresses_;
    int live_ = 0;
    // The relayed line is built here once per batch and reused, so a relay allocates
    // nothing in steady state. No relay runs inside another: a failing send only ends
    // connections, and a departure builds its own message.
    std::string relay_;
    std::unique_ptr<Outgoing> relayed_;
    bool relaying_ = false;
    // Framed connections whose output waits, in the order it began to.
    std::vector<ClientRef> waiting_;
    bool flushAsked_ = false;
    bool flushing_ = false;
};

} // namespace murmelo::hub
