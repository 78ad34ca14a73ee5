// What the hub's connection handling needs of one connection and of the listener's list.
// The TCP listener implements these; tests can supply their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace murmelo::platform {

// What a connection may owe its peer, unsent, before it is ended as one that does not read
// (its listener may be told another bound).
inline constexpr std::int64_t kDefaultOutputBound = 256 * 1024;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    virtual ~Connection() = default;

    // Hands the bytes to the operating system at once. A connection that has ended takes
    // nothing and reports nothing; a send that fails runs the error event inside the send.
    virtual void send(std::string_view bytes) = 0;
    // Runs the disconnect event at once, before returning, exactly once per connection.
    virtual void close() = 0;
    // False from the moment the connection ended (its disconnect event has started).
    virtual bool isOpen() const = 0;
    // Dotted IPv4 text; empty once the connection has been closed.
    virtual std::string remoteAddress() const = 0;
    // True when the transport keeps messages apart: each send reaches the peer as one
    // message and each read is one message of the peer (a WebSocket), not a byte stream.
    virtual bool framedByTransport() const { return false; }

    // Connections are owned by shared pointers, so a handle can always be had.
    std::weak_ptr<Connection> handle() { return weak_from_this(); }
};

// A reference to a connection that never dangles: it reads as ended once the connection
// has ended, and as null once the connection object is gone.
using ConnectionHandle = std::weak_ptr<Connection>;

inline bool IsLive(const ConnectionHandle& handle) {
    const auto c = handle.lock();
    return c && c->isOpen();
}

// The ordered list of the listener's connections. An ended connection stays in it until
// the event in which it ended has been handled, so positions stay valid during a walk.
class ConnectionList {
public:
    virtual ~ConnectionList() = default;
    virtual int count() const = 0;
    virtual Connection& at(int index) const = 0;
};

} // namespace murmelo::platform
