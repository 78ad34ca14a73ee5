// An ordered list of connections that keeps the socket layer's promise about ended ones:
// they stay listed until the event in which they ended has been handled, so that a walk
// over the list never sees it change. A listener keeps its own connections in one; the hub
// service keeps every listener's in another, in the order they arrived.
#pragma once

#include "Connection.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace murmelo::platform {

class ConnectionKeeper final : public QObject, public ConnectionList {
public:
    explicit ConnectionKeeper(QObject* parent = nullptr) : QObject(parent) {}

    int count() const override { return static_cast<int>(listed_.size()); }
    Connection& at(int index) const override {
        return *listed_.at(static_cast<std::size_t>(index));
    }

    // Appends a connection; it joins before its first event.
    void add(std::shared_ptr<Connection> connection);
    // A listed connection has ended: it leaves once no event is being handled.
    void schedulePurge();
    // Drops every connection at once, without events (the owner's end).
    void clear() { listed_.clear(); }
    // Runs after ended connections have left, with how many did.
    std::function<void(std::size_t left)> purged;

    // Held while one of the list's events is handled, so that ended connections leave only
    // once the outermost event is over (a nested event loop may run inside one).
    class Dispatch {
    public:
        explicit Dispatch(ConnectionKeeper& keeper) : keeper_(keeper) { ++keeper_.depth_; }
        ~Dispatch();
        Dispatch(const Dispatch&) = delete;
        Dispatch& operator=(const Dispatch&) = delete;

    private:
        ConnectionKeeper& keeper_;
    };

private:
    void purge();

    std::vector<std::shared_ptr<Connection>> listed_;
    int depth_ = 0;
    bool queued_ = false;
    bool deferred_ = false;
};

} // namespace murmelo::platform
